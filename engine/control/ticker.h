// A periodic callback on a thread of its own: the control has no window and
// no message loop to deliver a timer through.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace halvox::control {

class Ticker {
 public:
  // The first call comes one period after construction.
  Ticker(std::chrono::milliseconds period, std::function<void()> tick);
  // Stops and joins; a tick in progress finishes first.
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  void run();

  const std::chrono::milliseconds period_;
  const std::function<void()> tick_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace halvox::control
