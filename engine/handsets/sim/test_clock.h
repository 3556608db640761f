// Ways to move a test's manual clock until something has happened.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/base/clock.h"

namespace halvox::handsets::sim {

// Moves `clock` on in steps of `step_ms`, giving the handset threads a
// moment of real time after each, until `done` holds or `limit_ms` of clock
// time have passed. True when `done` held.
bool advance_until(halvox::ManualClock& clock, const std::function<bool()>& done, int64_t limit_ms, int64_t step_ms = 5);

// Moves the clock on by `step_ms` every `period` of real time while it
// lives: the handset threads then run at a multiple of real speed.
class Ticker {
 public:
  Ticker(halvox::ManualClock& clock, int64_t step_ms, std::chrono::microseconds period = std::chrono::microseconds(500));
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  std::atomic<bool> run_{true};
  std::thread thread_;
};

// Waits in real time (bounded) for `done` without moving any clock.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace halvox::handsets::sim
