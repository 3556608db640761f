// The control's periodic tick.
#include "engine/control/ticker.h"

namespace halvox::control {

Ticker::Ticker(std::chrono::milliseconds period, std::function<void()> tick)
    : period_(period), tick_(std::move(tick)), thread_([this] { run(); }) {}

Ticker::~Ticker() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Ticker::run() {
  std::unique_lock lock(lock_);
  auto next = std::chrono::steady_clock::now() + period_;
  while (!wake_.wait_until(lock, next, [this] { return stop_; })) {
    next += period_;
    lock.unlock();
    try {
      tick_();
    } catch (...) {
      // A failed tick is retried at the next period.
    }
    lock.lock();
  }
}

}  // namespace halvox::control
