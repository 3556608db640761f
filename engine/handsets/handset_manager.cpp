// First cut of the manager boundary: the operations answer as with no
// handset present while the drivers are being written.
#include "engine/handsets/handset_manager.h"

#include <atomic>
#include <mutex>

namespace halvox::handsets {

struct HandsetManager::Impl {
  std::atomic<int32_t> count{0};
  std::atomic<bool> ringing{false};
  mutable std::mutex lock;
  std::string ring_file;
};

bool IsHandsetSoundDeviceName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return lower.find("usb") != std::string::npos || lower.find("doro 212ipc") != std::string::npos;
}
int FindHandsetWaveOut() { return kNoWaveDevice; }
int FindWaveOutByName(const std::string&) { return kNoWaveDevice; }

HandsetManager::HandsetManager() : impl_(std::make_unique<Impl>()) {}
HandsetManager::~HandsetManager() = default;
int HandsetManager::SetEventCallback(int (*fn)(int32_t)) { return fn ? 1 : 0; }
int HandsetManager::ReadKey() { return kNoKey; }
void HandsetManager::LampOffAll() {}
void HandsetManager::LampOnAll() {}
void HandsetManager::ShowTextAll(const std::string&) {}
void HandsetManager::ClearDisplayAll() {}
void HandsetManager::DialToneOnAll() {}
void HandsetManager::DialToneOffAll() {}
void HandsetManager::SetClockAll(int, int, int, int, int) {}
int HandsetManager::RingAll() { return impl_->ringing.exchange(true) ? 1 : 0; }
int HandsetManager::StopRingAll() {
  impl_->ringing = false;
  return 0;
}
int HandsetManager::StartRingOn(const std::string&) { return impl_->ringing.exchange(true) ? 1 : 0; }
int HandsetManager::StopRingOn() {
  impl_->ringing = false;
  return 0;
}
int32_t HandsetManager::handset_count() const { return impl_->count; }
void HandsetManager::set_handset_count(int32_t count) { impl_->count = count; }
bool HandsetManager::single_hook_key() const { return false; }
void HandsetManager::set_ring_file(const std::string& path) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->ring_file = path;
}
std::string HandsetManager::ring_file() const {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->ring_file;
}

void set_backend_factory(std::function<std::unique_ptr<HidBackend>()>) {}
void set_clock(halvox::Clock*) {}

}  // namespace halvox::handsets
