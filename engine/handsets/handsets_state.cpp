// The process-wide values of the handset subsystem and the clock waits.
#include "engine/handsets/handsets_state.h"

#include <algorithm>
#include <chrono>

#include "engine/handsets/handset_manager.h"
#include "engine/handsets/ring_player.h"

namespace halvox::handsets {
namespace {

// With a clock that only moves when told to, a waiter looks again this often.
constexpr auto kManualClockPoll = std::chrono::microseconds(200);

YealinkShared initial_yealink() {
  YealinkShared y;
  y.display_packet = {0x00, 0x04, 0x0A, 0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  return y;
}

}  // namespace

HandsetsState& handsets_state() {
  // Built once on first use and never deleted, so it stays usable for any code that runs during
  // static destruction.
  static HandsetsState* state = [] {
    auto* s = new HandsetsState;
    s->yealink = initial_yealink();
    return s;
  }();
  return *state;
}

// The backend factory and the clock are kept. The backend, ring file, ring loop and per-family
// scan state return to their starting values.
void reset_handsets_state() {
  HandsetsState& s = handsets_state();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.backend.reset();
    s.ring_file.clear();
  }
  end_adopted_ring_threads();
  s.ring_loop = false;
  s.yealink = initial_yealink();
  s.planet = PlanetScanState{};
  s.beyond = BeyondRepeatState{};
  s.webtalker_report.fill(0);
}

void set_backend_factory(std::function<std::unique_ptr<HidBackend>()> factory) {
  HandsetsState& s = handsets_state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.backend_factory = std::move(factory);
  // Dropping the backend makes the next current_backend build one from the new factory.
  s.backend.reset();
}

void set_clock(halvox::Clock* clock) {
  HandsetsState& s = handsets_state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.clock = clock;
}

halvox::Clock& handset_clock() {
  HandsetsState& s = handsets_state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.clock ? *s.clock : system_clock();
}

std::shared_ptr<HidBackend> current_backend() {
  HandsetsState& s = handsets_state();
  std::lock_guard<std::mutex> hold(s.lock);
  // The backend is built lazily on first use: from the factory if one is set, otherwise hidapi.
  if (!s.backend) s.backend = s.backend_factory ? s.backend_factory() : make_hidapi_backend();
  return s.backend;
}

std::string current_ring_file() {
  HandsetsState& s = handsets_state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.ring_file;
}

void set_current_ring_file(const std::string& path) {
  HandsetsState& s = handsets_state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.ring_file = path;
}

void StopSignal::raise() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The flag is set under the same lock wait_ms checks it under, so a waiter cannot miss a raise
    // between its check and its wait.
    raised_ = true;
  }
  wake_.notify_all();
}

void StopSignal::clear() { raised_ = false; }

// Returns true once the deadline passes and false as soon as `stop` is raised. On the system clock
// it sleeps for the remaining time. On any other clock it looks again every 200 µs, so a 10 ms
// wait returns at the first check after that clock has moved 10000 µs.
bool wait_ms(int64_t ms, const StopSignal* stop) {
  halvox::Clock& clock = handset_clock();
  const bool real_time = &clock == &system_clock();
  const Micros deadline = clock.now() + ms * 1000;
  static std::mutex idle_lock;
  static std::condition_variable idle;
  // Without a stop signal, waits use a shared static mutex and condition variable that nothing
  // notifies, so they end only on time.
  std::mutex& lock = stop ? stop->lock_ : idle_lock;
  std::condition_variable& wake = stop ? stop->wake_ : idle;
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    if (stop && stop->raised_) return false;
    const Micros now = clock.now();
    if (now >= deadline) return true;
    if (real_time) {
      wake.wait_for(hold, std::chrono::microseconds(deadline - now));
    } else {
      wake.wait_for(hold, kManualClockPoll);
    }
  }
}

}  // namespace halvox::handsets
