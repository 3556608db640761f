// A clock for tests that several threads may read while the test moves it,
// and a way to move it until something has happened.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "engine/base/clock.h"

namespace halvox::handsets::sim {

class TestClock final : public halvox::Clock {
 public:
  halvox::Micros now() const override { return now_.load(); }
  void advance_ms(int64_t ms) { now_ += ms * 1000; }

 private:
  std::atomic<halvox::Micros> now_{1'000'000'000};
};

// Moves `clock` on in steps of `step_ms`, giving the handset threads a
// moment of real time after each, until `done` holds or `limit_ms` of clock
// time have passed. True when `done` held.
bool advance_until(TestClock& clock, const std::function<bool()>& done, int64_t limit_ms, int64_t step_ms = 5);

// Waits in real time (bounded) for `done` without moving any clock.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace halvox::handsets::sim
