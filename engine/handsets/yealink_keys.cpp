// The three Yealink key loops: standard, hook-gated (desk phones that scan
// keys only while lifted) and gateway. Each pass asks the device for the
// number of the key it holds and then for that key's scancode.
#include "engine/handsets/handset_manager.h"
#include "engine/handsets/yealink_handset.h"

namespace halvox::handsets {

using namespace yealink;

namespace {

// Key numbers above this mean the loop has not yet caught up with the device.
constexpr int kHighestKeyNumber = 31;
// Passes with the same key number before it counts as held down.
constexpr int kRepeatAfter = 40;
// follow_hook queries the hook on every 15th call from a pass.
constexpr int kHookQueryEvery = 15;

// Key number n gives index n - 1, and number 0 wraps to 126; for example last = 2 gives index 1.
int key_index(int last) { return last - 1 < 0 ? 126 : last - 1; }

}  // namespace

// Built in the member report buffer rather than a copy, and written directly with the full packet
// size.
bool YealinkHandset::send_scancode_request(int index) {
  const Packet p = scancode_request(index);
  std::copy(p.begin(), p.end(), report);
  return port->WriteReport(report, kPacketSize) != 0;
}

int YealinkHandset::read_scancode(YealinkLoopState& loop) {
  report[kCommandByte] = 0;  // a stale reply must not pass for the answer
  read_reply(report);
  // last goes back to the number the pass saved before the request, whatever the reply was.
  loop.last = loop.saved;
  return report[kCommandByte] == kCmdScancode ? report[kData] : -1;
}

int YealinkHandset::hook_query() {
  send(subtype_ == kBramka ? kHookQueryGateway : kHookQueryPhone);
  read_reply(report);
  // hook_state gives 1 or 0, or 2 for a reply of neither hook command; follow_hook changes nothing
  // on 2.
  return hook_state(report);
}

bool YealinkHandset::catching_up(YealinkLoopState& loop) {
  const int d0 = report[kData];
  // Worked case: last = 200, report[0] = 0 and d0 = 7 set last to 6, which ends catching up, so
  // the pass goes on with 7 as a new key number; with report[0] non-zero, last only comes down
  // once two replies in a row carry consecutive numbers, n then n + 1.
  if (loop.last > kHighestKeyNumber && report[0] == 0) loop.last = d0 - 1;
  if (report[kCommandByte] != kCmdKeyScan || loop.last <= kHighestKeyNumber) return false;
  if (loop.previous + 1 == d0) loop.last = d0;
  loop.previous = d0;
  return true;
}

bool YealinkHandset::follow_hook(YealinkLoopState& loop) {
  if (++loop.hook_counter < kHookQueryEvery) return false;
  loop.hook_counter = 0;
  const int hook = hook_query();
  // Only changes of state are queued, so a handset put down reports 21 once however many queries
  // follow.
  if (hook == 1 && !loop.off_hook) {
    loop.off_hook = 1;
    queue(kKeyOffHook);
    return true;
  }
  if (hook == 0 && loop.off_hook) {
    loop.off_hook = 0;
    queue(kKeyHangUp);
  }
  return false;
}

void YealinkHandset::standard_pass() {
  YealinkLoopState& v = handsets_state().yealink.standard;
  int key = -1;
  // A failed write queues 0xFF but the pass still reads; a read of nothing ends the pass.
  if (!send(kKeyScan)) queue(0xFF);
  if (port->Read(report) == 0) return;
  if (catching_up(v)) return;
  const int d0 = report[kData];
  if (report[kCommandByte] == kCmdKeyScan) {
    // A new press brings a new key number; the same number means the key is still held.
    if (d0 == v.last) {
      // Held down: the key comes again only after a while.
      if (++v.repeat_counter < kRepeatAfter) {
        wait_ms(6, &poll_stop_);
        return;
      }
    } else {
      v.repeat_counter = 0;
    }
    v.last = d0;
    v.saved = v.last;
    if (!send_scancode_request(key_index(v.last))) queue(0xFF);
    key = read_scancode(v);
  }
  if (key >= 0) {
    // Scancodes outside the standard map give -1 and are dropped.
    const int code = standard_key(key);
    if (code >= 0) queue(static_cast<uint8_t>(code));
  }
}

void YealinkHandset::hook_gated_pass() {
  YealinkLoopState& v = handsets_state().yealink.hook_gated;
  int key = -1;
  follow_hook(v);
  // On hook nothing is scanned; keys pressed meanwhile are read once the handset is lifted.
  if (!v.off_hook) return;

  if (!send(kKeyScan)) {
    queue(0xFF);
    return;
  }
  port->Read(report);
  if (!catching_up(v) && report[kCommandByte] == kCmdKeyScan) {
    v.last = report[kData];
    v.saved = v.last;
    if (!send_scancode_request(key_index(v.last))) {
      queue(0xFF);
      return;
    }
    key = read_scancode(v);
  }
  if (key < 0) return;
  // Scancode 32 is the hands-free key: it never reaches the map, and switching on also reports
  // off-hook (25).
  if (key == 32) {
    wait_ms(10, &poll_stop_);
    if (hands_free_ == 0) {
      switch_hands_free(true);
      hands_free_ = 1;
      queue(kKeyOffHook);
    } else {
      switch_hands_free(false);
      hands_free_ = 0;
    }
    return;
  }
  const int code = hook_gated_key(key);
  if (code >= 0) queue(static_cast<uint8_t>(code));
}

void YealinkHandset::gateway_off_hook_sync() {
  YealinkLoopState& v = handsets_state().yealink.gateway;
  // Runs right after lifting: scans repeat until the key number stops changing, so keys already
  // counted are not taken as new; it gives up on a stop, on ten empty reads or on a reply that is
  // not a key scan.
  do {
    if (!wait_ms(5, &poll_stop_)) return;
    send(kGatewayKeyScan);
    int r = 0;
    for (int attempt = 0; attempt < 10 && r == 0; ++attempt) r = port->Read(report);
    if (r == 0) return;
    const int d0 = report[kData];
    // The same rule as catching_up, with 32 as the first number out of range.
    if (v.last >= 32 && report[0] == 0) v.last = d0 - 1;
    if (report[kCommandByte] == kCmdKeyScan && v.last < 32) {
      if (d0 == v.last) return;
      v.last = d0;
    }
  } while (report[kCommandByte] == kCmdKeyScan);
}

void YealinkHandset::gateway_pass() {
  YealinkLoopState& v = handsets_state().yealink.gateway;
  int key = -1;
  if (follow_hook(v)) gateway_off_hook_sync();
  if (!v.off_hook) return;

  if (!send(kGatewayKeyScan)) queue(0xFF);
  if (port->Read(report) == 0) return;
  if (!catching_up(v) && report[kCommandByte] == kCmdKeyScan) {
    const int d0 = report[kData];
    // Unlike the standard loop there is no repeat: a held key is taken once.
    if (d0 == v.last) return;
    v.last = d0;
    v.saved = v.last;
    if (!send_scancode_request(key_index(v.last))) queue(0xFF);
    key = read_scancode(v);
  }
  if (key < 0) return;
  // The line key both switches line mode and falls through to gateway_key, which maps 11 to 10.
  if (key == 11) {
    if (line_mode_ == 0) {
      switch_line_mode(true);
      queue(kKeyOffHook);
    } else {
      switch_line_mode(false);
      queue(kKeyHangUp);
    }
  }
  const int code = gateway_key(key);
  if (code >= 0) queue(static_cast<uint8_t>(code));
}

}  // namespace halvox::handsets
