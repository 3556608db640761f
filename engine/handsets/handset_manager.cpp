// The handset manager's operations, its creation and its teardown.
#include "engine/handsets/handset_manager.h"

#include "engine/handsets/manager_impl.h"
#include "engine/handsets/model_table.h"

namespace halvox::handsets {
namespace {

// Milliseconds the ring-tone thread gets in StopRingOn to stop playing.
constexpr int64_t kRingOffGraceMs = 2000;

}  // namespace

HandsetManager::HandsetManager() : impl_(std::make_unique<Impl>()) {
  {
    // A positive Open on the castel IDs sets single_hook_key. The probe is closed again before the
    // scanner thread starts.
    HidPort probe(kCastelVendor, kCastelProduct, "0", PortVariant::background);
    impl_->single_hook_key = probe.Open() > 0;
    probe.Close();
  }
  impl_->scanner = std::thread(&Impl::scanner_loop, impl_.get());
}

HandsetManager::~HandsetManager() {
  // The displays are blanked while the handsets are still in the list, before anything is stopped.
  ClearDisplayAll();
  // The scanner is stopped and joined before the list is swapped out, so no scan can add an entry
  // afterwards.
  impl_->scanner_stop.raise();
  impl_->rescan.cancel();
  if (impl_->scanner.joinable()) impl_->scanner.join();

  std::array<std::unique_ptr<HandsetEntry>, kListSize> old;
  {
    std::lock_guard<std::mutex> hold(impl_->list_lock);
    // Only the swap runs under list_lock; each handset is stopped and released after the lock is
    // dropped.
    old.swap(impl_->list);
  }
  for (auto& entry : old) impl_->stop_and_release(std::move(entry));

  // Nothing may play on once its owner is gone.
  {
    std::lock_guard<std::mutex> hold(impl_->ring_lock);
    impl_->ring_thread.reset();
  }
  end_adopted_ring_threads();

  // Release whoever waits for a key, and wait until they have left.
  impl_->closing = true;
  impl_->key_queue.wake();
  std::unique_lock<std::mutex> hold(impl_->readers_lock);
  // `impl_` must not be destroyed while a ReadKey still uses key_queue, so this waits until every
  // reader has decremented `readers`.
  impl_->readers_gone.wait(hold, [this] { return impl_->readers == 0; });
}

int HandsetManager::SetEventCallback(int (*fn)(int32_t)) {
  impl_->callback = fn;
  return fn ? 1 : 0;
}

int HandsetManager::ReadKey() {
  {
    std::lock_guard<std::mutex> hold(impl_->readers_lock);
    if (impl_->closing) return kNoKey;
    ++impl_->readers;
  }
  // This blocks without holding readers_lock; a negative byte means the queue was woken without a
  // key and becomes kNoKey.
  const int b = impl_->key_queue.read_byte();
  {
    std::lock_guard<std::mutex> hold(impl_->readers_lock);
    --impl_->readers;
  }
  impl_->readers_gone.notify_all();
  return b < 0 ? kNoKey : b;
}

void HandsetManager::LampOffAll() {
  impl_->for_each([](Handset& h) { h.LampOff(); });
}

void HandsetManager::LampOnAll() {
  impl_->for_each([](Handset& h) { h.LampOn(); });
}

void HandsetManager::ShowTextAll(const std::string& text) {
  impl_->for_each([&](Handset& h) { h.ShowText(text); });
}

void HandsetManager::ClearDisplayAll() {
  impl_->for_each([](Handset& h) { h.ClearDisplay(); });
}

void HandsetManager::DialToneOnAll() {
  impl_->for_each([](Handset& h) { h.DialToneOn(); });
}

void HandsetManager::DialToneOffAll() {
  impl_->for_each([](Handset& h) { h.DialToneOff(); });
}

void HandsetManager::SetClockAll(int day, int month, int weekday, int hour, int minute) {
  impl_->for_each([&](Handset& h) { h.SetClock(day, month, weekday, hour, minute); });
}

int HandsetManager::RingAll() {
  // Only the call that flips `ringing` from false acts; later calls return 1 until StopRingAll or
  // StopRingOn clears it.
  if (impl_->ringing.exchange(true)) return 1;
  // The count may name more handsets than the list holds (the engine writes
  // it from presence events): only those present are rung.
  const int32_t count = impl_->count.load();
  int position = 0;
  impl_->for_each([&](Handset& h) {
    // `position` follows list order. With count 1 and two handsets, only list entry 0 has its dial
    // tone stopped and rings.
    if (position++ >= count) return;
    h.DialToneOff();
    h.StartRinging();
  });
  return 0;
}

int HandsetManager::StopRingAll() {
  impl_->for_each([](Handset& h) { h.StopRinging(); });
  impl_->ringing = false;
  return 0;
}

int HandsetManager::StartRingOn(const std::string& device_name) {
  // StartRingOn shares the `ringing` flag with RingAll, so a request from either blocks the other.
  if (impl_->ringing.exchange(true)) return 1;
  std::lock_guard<std::mutex> hold(impl_->ring_lock);
  if (impl_->ring_thread) return 0;
  const int device = FindWaveOutByName(device_name);
  // With no output device of that name, ring_thread stays null and the result is 0.
  if (device != kNoWaveDevice) impl_->ring_thread = std::make_unique<RingThread>(device);
  return impl_->ring_thread ? 1 : 0;
}

int HandsetManager::StopRingOn() {
  {
    std::lock_guard<std::mutex> hold(impl_->ring_lock);
    if (impl_->ring_thread) {
      impl_->ring_thread->Stop(kRingOffGraceMs);
      impl_->ring_thread.reset();
    }
  }
  impl_->ringing = false;
  return 0;
}

int32_t HandsetManager::handset_count() const { return impl_->count.load(); }
void HandsetManager::set_handset_count(int32_t count) { impl_->count = count; }
bool HandsetManager::single_hook_key() const { return impl_->single_hook_key; }
void HandsetManager::set_ring_file(const std::string& path) { set_current_ring_file(path); }
std::string HandsetManager::ring_file() const { return current_ring_file(); }

}  // namespace halvox::handsets
