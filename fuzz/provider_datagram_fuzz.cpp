// Fuzzes the provider's IAX2 server: datagrams and the passing of time against live calls.
//
// An input is a sequence of records, each
//
//   [kind] [selector] [length] [length bytes of body]
//
// By kind % 4:
//
//   0  the body is a datagram from sources[selector % 7]
//   1  the body is a full frame "in step" with leg selector % 6: its call
//      numbers and sequence numbers are overwritten with what that leg's
//      client would send next, so the fuzzer reaches deep states without
//      guessing them; with kind bit 0x10 the destination call number is 0
//      (a new request from the same client call number)
//   2  the body is the voice payload of a mini frame of leg selector % 6
//   3  the clock moves selector * 20 ms in at most eight steps, the timers
//      running after each (a long step is a stall the server must catch up on)
//
// Every input starts from the same stage, built by a scripted prefix on a
// server that is never started: a registration done and one waiting for its
// challenge to be answered, an answered echo call with voice, the information
// line playing in µ-law, and a bridged call between two clients in the middle
// of its media transfer (one side ready, the other not yet).
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


#include "engine/base/clock.h"
#include "engine/base/diag.h"
#include "engine/iax2/frame.h"
#include "engine/iax2/md5.h"
#include "engine/iax2/ie.h"
#include "tools/provider/iax_server.h"
#include "tools/provider/provider_state.h"

using namespace halvox;
using namespace halvox::iax2;
using namespace halvox::provider;

using halvox::iax2::md5_hex;

namespace {

constexpr size_t kGsmFrame = 33;
constexpr int kMaxRecords = 2000;
constexpr int kMaxDialogs = 1024;  // the server's bound

sockaddr_in address(const char* dotted, int port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &out.sin_addr);
  out.sin_port = htons(static_cast<uint16_t>(port));
  return out;
}

const sockaddr_in kSources[] = {address("127.0.0.1", 5001), address("127.0.0.1", 5002), address("127.0.0.1", 5003),
                                address("127.0.0.1", 5005), address("127.0.0.1", 4569), address("10.1.2.3", 5001),
                                address("127.0.0.1", 6000)};
constexpr int kSourceCount = static_cast<int>(sizeof kSources / sizeof kSources[0]);

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "provider_datagram: %s\n", what);
  __builtin_trap();
}

ProviderConfig stage_config() {
  ProviderConfig config;
  config.state_dir = "/nonexistent";
  config.accounts.push_back({"alice", "pw", "u201", "fuzz-secret-a", "1.00", "48220000201", "Alicja", 60, {}});
  config.accounts.push_back({"bob", "pw", "u202", "fuzz-secret-b", "1.00", "48220000202", "Bob", 60, {}});
  return config;
}

// One client's end of one dialog.
struct Leg {
  sockaddr_in address{};
  uint16_t client_callno = 0;
  uint16_t server_callno = 0;
  uint8_t oseqno = 0;
  uint8_t iseqno = 0;
  uint32_t ts = 0;
  std::string challenge;
};

Leg leg_at(const sockaddr_in& address, uint16_t callno) {
  Leg leg;
  leg.address = address;
  leg.client_callno = callno;
  return leg;
}

enum LegIndex { kEcho, kInfo, kCaller, kCallee, kRegistered, kWaiting, kLegCount };

class Stage {
 public:
  Stage() : state_(stage_config()), server_(state_, IaxServerOptions{&clock_, 7, 200}) {
    server_.set_send_hook([this](const uint8_t* datagram, size_t length, const sockaddr_in& to) {
      check_sent(datagram, length);
      sent_.emplace_back(std::vector<uint8_t>(datagram, datagram + length), to);
    });
    legs_[kEcho] = leg_at(kSources[0], 21);
    legs_[kInfo] = leg_at(kSources[0], 22);
    legs_[kCaller] = leg_at(kSources[2], 31);
    legs_[kCallee] = leg_at(kSources[1], 41);  // the server calls the registered client
    legs_[kRegistered] = leg_at(kSources[1], 11);
    legs_[kWaiting] = leg_at(kSources[3], 12);

    IeBuffer ies;
    ie_append_str(ies, kIeUsername, "u202");
    ie_append_short(ies, kIeRefresh, 60);
    send_iax(legs_[kRegistered], kIaxRegReq, ies);
    ie_append_str(ies, kIeMd5Result, md5_hex(legs_[kRegistered].challenge + "fuzz-secret-b").c_str());
    send_iax(legs_[kRegistered], kIaxRegReq, ies);
    IeBuffer waiting;
    ie_append_str(waiting, kIeUsername, "u201");
    send_iax(legs_[kWaiting], kIaxRegReq, waiting);

    dial(legs_[kEcho], "904", kFormatGsm);
    send_full(legs_[kEcho], kFrameVoice, kFormatGsm, std::vector<uint8_t>(kGsmFrame, 0x11));
    dial(legs_[kInfo], "*1234567", kFormatUlaw);
    dial(legs_[kCaller], "48220000202", kFormatGsm);
    Leg& callee = legs_[kCallee];
    send_iax(callee, kIaxAccept, IeBuffer{});
    send_full(callee, kFrameControl, kControlRinging, {});
    send_full(callee, kFrameControl, kControlAnswer, {});
    for (int i = 0; i < 15; ++i) {
      send_full(legs_[kCaller], kFrameVoice, kFormatGsm, std::vector<uint8_t>(kGsmFrame, 0x22));
      send_full(callee, kFrameVoice, kFormatGsm, std::vector<uint8_t>(kGsmFrame, 0x33));
      advance(20);
    }
    IeBuffer ready;
    ie_append_short(ready, kIeCallNumber, callee.client_callno);
    send_iax(callee, kIaxTxReady, ready);
    // A stage that did not come about would fuzz nothing of interest.
    if (server_.counters().calls != 3 || !transfer_requested_ || legs_[kWaiting].challenge.empty()) {
      fail("the scripted prefix did not build the stage");
    }
  }

  void run(const uint8_t* data, size_t size) {
    size_t at = 0;
    for (int records = 0; records < kMaxRecords && at + 3 <= size; ++records) {
      const uint8_t kind = data[at];
      const uint8_t selector = data[at + 1];
      const size_t length = std::min<size_t>(data[at + 2], size - at - 3);
      const std::vector<uint8_t> body(data + at + 3, data + at + 3 + length);
      at += 3 + length;
      switch (kind % 4) {
        case 0:
          deliver(body, kSources[selector % kSourceCount]);
          break;
        case 1:
          in_step(legs_[selector % kLegCount], body, (kind & 0x10) != 0);
          break;
        case 2: {
          Leg& leg = legs_[selector % kLegCount];
          std::vector<uint8_t> datagram(kMiniHeaderSize);
          encode_mini_header(MiniHeader{leg.client_callno, static_cast<uint16_t>(leg.ts += 20)}, datagram.data());
          datagram.insert(datagram.end(), body.begin(), body.end());
          deliver(datagram, leg.address);
          break;
        }
        default:
          advance(20 * selector);
          break;
      }
      if (server_.counters().dialogs > kMaxDialogs) fail("more dialogs than the bound");
    }
  }

 private:
  // Everything the server sends must be a frame it could parse itself.
  static void check_sent(const uint8_t* datagram, size_t length) {
    if (length < kMiniHeaderSize) fail("runt datagram sent");
    if (!is_full_frame(datagram, length)) return;
    FullHeader h;
    if (!decode_full_header(datagram, length, h)) fail("short full frame sent");
    if (h.source_call == 0) fail("full frame from call number 0");
    if (h.type != kFrameIax) return;
    std::vector<uint8_t> ies(datagram + kFullHeaderSize, datagram + length);
    ies.push_back(0);
    IeSet parsed;
    if (parse_ies(parsed, ies.data(), static_cast<int>(length - kFullHeaderSize)) != 0) fail("malformed IEs sent");
  }

  void deliver(const std::vector<uint8_t>& datagram, const sockaddr_in& from) {
    server_.handle_datagram(datagram.data(), datagram.size(), from);
    take_sent();
  }

  void advance(int ms) {
    const int step = std::max(20, (ms + 7) / 8);
    for (int done = 0; done < ms; done += step) {
      clock_.advance_ms(std::min(step, ms - done));
      server_.run_timers();
    }
    take_sent();
  }

  // Keeps each leg's numbering in step with what the server sent it.
  void take_sent() {
    for (auto& [bytes, to] : sent_) {
      FullHeader h;
      if (!is_full_frame(bytes.data(), bytes.size()) || !decode_full_header(bytes.data(), bytes.size(), h)) continue;
      for (Leg& leg : legs_) {
        if (leg.address.sin_port != to.sin_port || leg.address.sin_addr.s_addr != to.sin_addr.s_addr) continue;
        const int command = h.type == kFrameIax ? decompress_subclass(h.subclass) : -1;
        // The server's NEW to the registered client opens the callee leg.
        const bool opens = command == kIaxNew && h.dest_call == 0 && &leg == &legs_[kCallee];
        if (h.dest_call != leg.client_callno && !opens) continue;
        if (leg.server_callno == 0 || opens) leg.server_callno = h.source_call;
        if (command != kIaxAck && command != kIaxVnak && h.oseqno == leg.iseqno) ++leg.iseqno;
        if (command == kIaxTxReq) transfer_requested_ = true;
        if (command == kIaxAuthReq || command == kIaxRegAuth) {
          std::vector<uint8_t> ies(bytes.begin() + kFullHeaderSize, bytes.end());
          ies.push_back(0);
          IeSet parsed;
          if (parse_ies(parsed, ies.data(), static_cast<int>(ies.size() - 1)) == 0 && parsed.challenge) {
            leg.challenge = parsed.challenge;
          }
        }
        break;
      }
    }
    sent_.clear();
  }

  void send_full(Leg& leg, int type, int subclass, const std::vector<uint8_t>& payload, bool numbered = true) {
    FullHeader h;
    h.source_call = leg.client_callno;
    h.dest_call = leg.server_callno;
    h.timestamp = leg.ts += 20;
    h.oseqno = numbered ? leg.oseqno++ : leg.oseqno;
    h.iseqno = leg.iseqno;
    h.type = static_cast<uint8_t>(type);
    h.subclass = compress_subclass(subclass);
    std::vector<uint8_t> datagram(kFullHeaderSize);
    encode_full_header(h, datagram.data());
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    deliver(datagram, leg.address);
  }

  void send_iax(Leg& leg, int command, const IeBuffer& ies) {
    send_full(leg, kFrameIax, command, std::vector<uint8_t>(ies.buf, ies.buf + ies.pos));
  }

  void dial(Leg& leg, const char* number, int format) {
    IeBuffer ies;
    ie_append_str(ies, kIeUsername, "u201");
    ie_append_str(ies, kIeCalledNumber, number);
    ie_append_int(ies, kIeFormat, static_cast<uint32_t>(format));
    ie_append_int(ies, kIeCapability, static_cast<uint32_t>(format));
    send_iax(leg, kIaxNew, ies);
    IeBuffer reply;
    ie_append_str(reply, kIeMd5Result, md5_hex(leg.challenge + "fuzz-secret-a").c_str());
    send_iax(leg, kIaxAuthRep, reply);
  }

  void in_step(Leg& leg, std::vector<uint8_t> frame, bool to_new_dialog) {
    if (frame.size() < kFullHeaderSize) frame.resize(kFullHeaderSize);
    FullHeader h;
    decode_full_header(frame.data(), frame.size(), h);
    h.source_call = leg.client_callno;
    h.dest_call = to_new_dialog ? 0 : leg.server_callno;
    const int command = h.type == kFrameIax ? decompress_subclass(h.subclass) : -1;
    h.oseqno = command == kIaxAck || command == kIaxVnak ? leg.oseqno : leg.oseqno++;
    h.iseqno = leg.iseqno;
    encode_full_header(h, frame.data());
    deliver(frame, leg.address);
  }

  ProviderState state_;
  ManualClock clock_;
  IaxServer server_;
  std::vector<std::pair<std::vector<uint8_t>, sockaddr_in>> sent_;
  Leg legs_[kLegCount];
  bool transfer_requested_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The IE parser notes what it skips; a fuzzer would print that millions of times.
  diag::set_writer([](diag::Stream, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stage stage;
  stage.run(data, size);
  return 0;
}
