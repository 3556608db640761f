// The time source of the protocol timers, replaceable so tests run exactly.
#pragma once

#include <atomic>
#include <cstdint>

namespace halvox {

// Microseconds on a monotonic time line; only differences mean anything.
using Micros = int64_t;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Micros now() const = 0;
};

// The system's monotonic clock: immune to the user setting the wall clock.
class SystemClock final : public Clock {
 public:
  Micros now() const override;
};

// Moves only when told to; other threads may read it while a test moves it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Micros start = 1'000'000'000) : now_(start) {}
  Micros now() const override { return now_.load(); }
  void advance_ms(int64_t ms) { now_ += ms * 1000; }
  void advance_us(int64_t us) { now_ += us; }

 private:
  std::atomic<Micros> now_;
};

SystemClock& system_clock();

}  // namespace halvox
