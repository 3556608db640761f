// Driving the test clock.
#include "engine/handsets/sim/test_clock.h"

#include <thread>

namespace halvox::handsets::sim {

// The check precedes each step, so limit 20 with step 5 moves the clock five times, to 25 ms,
// before the last check.
bool advance_until(halvox::ManualClock& clock, const std::function<bool()>& done, int64_t limit_ms, int64_t step_ms) {
  for (int64_t moved = 0; moved <= limit_ms; moved += step_ms) {
    if (done()) return true;
    clock.advance_ms(step_ms);
    std::this_thread::sleep_for(std::chrono::microseconds(400));
  }
  return done();
}

// The thread holds clock by reference, so the clock must outlive the Ticker.
Ticker::Ticker(halvox::ManualClock& clock, int64_t step_ms, std::chrono::microseconds period) {
  thread_ = std::thread([this, &clock, step_ms, period] {
    while (run_) {
      clock.advance_ms(step_ms);
      std::this_thread::sleep_for(period);
    }
  });
}

// The thread sees run_ cleared after its current sleep, then exits and is joined.
Ticker::~Ticker() {
  run_ = false;
  thread_.join();
}

// Polls each millisecond, with one last check after the deadline.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace halvox::handsets::sim
