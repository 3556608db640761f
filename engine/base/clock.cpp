// The system's monotonic clock.
#include "engine/base/clock.h"

#include <chrono>

namespace halvox {

// steady_clock's epoch is unspecified, so only differences between readings mean anything.
// duration_cast truncates to whole microseconds.
Micros SystemClock::now() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The function-local static is built on the first call, and C++ makes that initialisation
// thread-safe.
SystemClock& system_clock() {
  static SystemClock instance;
  return instance;
}

}  // namespace halvox
