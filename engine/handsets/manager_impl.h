// The inside of the handset manager, shared by its operations, its scan and
// its threads.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/handsets/byte_pipe.h"
#include "engine/handsets/handset.h"
#include "engine/handsets/handset_manager.h"
#include "engine/handsets/ring_player.h"

namespace halvox::handsets {

// An auto-reset event that is pulsed: a signal wakes the scanner only while
// it waits for one, so signals that come during a scan do not pile up into
// further scans.
class PulseEvent {
 public:
  void pulse();
  // False once cancel() was called.
  bool wait();
  void cancel();

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool waiting_ = false;
  bool signalled_ = false;
  bool cancelled_ = false;
};

// One present handset and the thread that polls it for keys.
struct HandsetEntry {
  std::unique_ptr<Handset> handset;
  std::thread key_thread;
};

constexpr int kListSize = 10;

struct HandsetManager::Impl {
  // Guards the list against a scan replacing handsets while the engine's
  // requests fan out to them; never held while a thread is joined.
  std::mutex list_lock;
  std::array<std::unique_ptr<HandsetEntry>, kListSize> list;

  std::atomic<int32_t> count{0};
  std::atomic<int (*)(int32_t)> callback{nullptr};
  std::atomic<bool> ringing{false};
  bool single_hook_key = false;

  BytePipe key_queue;
  std::atomic<bool> closing{false};
  std::mutex readers_lock;
  std::condition_variable readers_gone;
  int readers = 0;

  PulseEvent rescan;
  StopSignal scanner_stop;
  std::thread scanner;

  std::mutex ring_lock;
  std::unique_ptr<RingThread> ring_thread;

  void scanner_loop();
  int ScanHandsets();
  void start_key_thread(HandsetEntry& entry);
  void key_loop(HandsetEntry& entry);
  void stop_and_release(std::unique_ptr<HandsetEntry> entry);
  void notify(int32_t word);
  // Calls `op` on every handset from entry 0 up to the first empty one.
  template <typename Op>
  void for_each(Op op) {
    std::lock_guard<std::mutex> hold(list_lock);
    for (auto& entry : list) {
      if (!entry) break;
      op(*entry->handset);
    }
  }
};

}  // namespace halvox::handsets
