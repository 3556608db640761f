// What the handset tests share: a thread that collects a handset's key results.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/handsets/handset.h"

namespace halvox::handsets {

// Calls PollKey in a loop on its own thread and keeps every result except 255, until the collector
// is destroyed.
class KeyCollector {
 public:
  explicit KeyCollector(Handset& handset) : handset_(handset) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const int32_t r = handset_.PollKey();
        // The result of a poll ended by WakePoll during destruction is dropped here.
        if (stop_) break;
        if (r == kPollNoKey) continue;
        std::lock_guard<std::mutex> hold(lock_);
        keys_.push_back(r);
      }
    });
  }
  ~KeyCollector() {
    // `stop_` is set before WakePoll, so the woken loop exits instead of polling again; join then
    // waits for it.
    stop_ = true;
    handset_.WakePoll();
    thread_.join();
  }
  std::vector<int32_t> keys() const {
    std::lock_guard<std::mutex> hold(lock_);
    return keys_;
  }
  size_t size() const { return keys().size(); }

 private:
  Handset& handset_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<int32_t> keys_;
  std::thread thread_;
};

}  // namespace halvox::handsets
