// The scanner thread, the scan that rebuilds the handset list, the key
// threads and the events they send the engine.
#include <ctime>

#include "engine/base/diag.h"
#include "engine/handsets/manager_impl.h"
#include "engine/handsets/model_table.h"

namespace halvox::handsets {
namespace {

constexpr int64_t kFirstScanDelayMs = 1500;
constexpr int64_t kSettleMs = 1000;
constexpr int64_t kRetryMs = 10000;
constexpr int64_t kNotAvailablePauseMs = 150;
constexpr int64_t kPresentPauseMs = 10;

}  // namespace

void PulseEvent::pulse() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!waiting_) return;  // nobody waits: the signal is lost
  signalled_ = true;
  wake_.notify_all();
}

bool PulseEvent::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  waiting_ = true;
  wake_.wait(hold, [this] { return signalled_ || cancelled_; });
  waiting_ = false;
  signalled_ = false;
  return !cancelled_;
}

void PulseEvent::cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  cancelled_ = true;
  wake_.notify_all();
}

void HandsetManager::Impl::notify(int32_t word) {
  if (auto* fn = callback.load()) fn(word);
}

void HandsetManager::Impl::key_loop(HandsetEntry& entry) {
  Handset& handset = *entry.handset;
  while (!handset.stop.raised()) {
    const int32_t r = handset.PollKey();
    if (handset.stop.raised()) break;
    if (r == kPollNotAvailable) {
      rescan.pulse();
      wait_ms(kNotAvailablePauseMs, &handset.stop);
    } else if (r >= 0 && r != kPollNoKey) {
      // The key is queued before the engine hears of it.
      key_queue.write_byte(static_cast<uint8_t>(r));
      if (r < kPollNoKey) notify(MakeEventWord(kEventKey, r));
    } else if (r < 0) {
      rescan.pulse();
    }
  }
}

void HandsetManager::Impl::start_key_thread(HandsetEntry& entry) {
  entry.key_thread = std::thread(&Impl::key_loop, this, std::ref(entry));
}

void HandsetManager::Impl::stop_and_release(std::unique_ptr<HandsetEntry> entry) {
  if (!entry) return;
  entry->handset->WakePoll();  // raises the handset's stop signal
  if (entry->key_thread.joinable()) entry->key_thread.join();
  entry->handset->Release();
}

int HandsetManager::Impl::ScanHandsets() {
  // Release what is there; every handset, still plugged in or not, is made anew.
  std::array<std::unique_ptr<HandsetEntry>, kListSize> old;
  {
    std::lock_guard<std::mutex> hold(list_lock);
    old.swap(list);
  }
  for (auto& entry : old) stop_and_release(std::move(entry));

  int position = 0;
  for (const ModelRow& row : kModelTable) {
    if (scanner_stop.raised()) break;
    int found;
    {
      HidPort probe(row.vendor_id, row.product_id, "0", PortVariant::background);
      found = probe.Open();
      probe.Close();
    }
    if (!found) continue;
    diag::trace(row.family);
    auto entry = std::make_unique<HandsetEntry>();
    entry->handset = row.create();
    HandsetEntry& added = *entry;
    {
      std::lock_guard<std::mutex> hold(list_lock);
      list[static_cast<size_t>(position)] = std::move(entry);
    }
    start_key_thread(added);
    ++position;
  }
  count = position;

  if (position > 0) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    for_each([&](Handset& h) {
      h.SetClock(local.tm_mday, local.tm_mon + 1, local.tm_wday + 1, local.tm_hour, local.tm_min);
    });
    for_each([](Handset& h) { h.SetClock(0, 0, 0, 0, 1); });
  }
  return 1;
}

void HandsetManager::Impl::scanner_loop() {
  // The first scan comes unasked, once the host has settled.
  if (!wait_ms(kFirstScanDelayMs, &scanner_stop)) return;
  bool first = count.load() == 0;
  // Handsets found in the first round are not announced; those of later
  // rounds, and those found after none were, are.
  bool announce_present = false;
  for (;;) {
    if (!first && !rescan.wait()) return;
    first = false;
    const int32_t before = count.load();
    if (!wait_ms(kSettleMs, &scanner_stop)) return;
    ScanHandsets();
    if (count.load() == 0) {
      announce_present = true;
      if (before > 0) notify(MakeEventWord(kEventAllGone, count.load()));
      while (count.load() == 0) {
        if (!wait_ms(kRetryMs, &scanner_stop)) return;
        ScanHandsets();
      }
    }
    if (announce_present) {
      notify(MakeEventWord(kEventPresent, 1));
      wait_ms(kPresentPauseMs, &scanner_stop);
    }
    announce_present = true;
  }
}

}  // namespace halvox::handsets
