// What the handset subsystem keeps once per process: the HID backend, the
// clock its timers run on, the ring-loop flag and ring file, and the protocol
// state that the family drivers keep across scans. Tests reset it in one call.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/handsets/hid_backend.h"

namespace halvox::handsets {

class RingThread;

// A stop request another thread can raise; waits on the handset clock end
// early when it is raised.
class StopSignal {
 public:
  void raise();
  void clear();
  bool raised() const { return raised_.load(); }

 private:
  friend bool wait_ms(int64_t, const StopSignal*);
  std::atomic<bool> raised_{false};
  mutable std::mutex lock_;
  mutable std::condition_variable wake_;
};

// Waits `ms` milliseconds of the handset clock; false when `stop` was raised
// first (or already).
bool wait_ms(int64_t ms, const StopSignal* stop = nullptr);

halvox::Clock& handset_clock();

// The key-scan memory of one Yealink loop.
struct YealinkLoopState {
  int last = 255;
  int saved = 255;
  int previous = 0;
  int hook_counter = 0;
  int off_hook = 0;
  int repeat_counter = 0;
};

struct YealinkShared {
  std::array<uint8_t, 24> image{};   // the segment image of the display
  std::array<uint8_t, 17> display_packet{};
  YealinkLoopState standard;
  YealinkLoopState hook_gated;
  YealinkLoopState gateway;
};

struct PlanetScanState {
  int row = 0;
  int last_code = 255;
  int repeat_counter = 0;
  int report_row = 0;
};

struct BeyondRepeatState {
  int last_byte = 0;
  int repeat_counter = 0;
};

struct HandsetsState {
  std::mutex lock;  // guards backend_factory, backend, clock and ring_file
  std::function<std::unique_ptr<HidBackend>()> backend_factory;
  std::shared_ptr<HidBackend> backend;
  halvox::Clock* clock = nullptr;
  std::string ring_file;

  // Cleared to end every ring-tone loop; one flag for all of them.
  std::atomic<bool> ring_loop{false};
  // Ring threads of handsets released while ringing; they ring on until a
  // ring-off, which ends them.
  std::mutex adopted_lock;
  std::vector<std::unique_ptr<RingThread>> adopted_rings;

  YealinkShared yealink;
  PlanetScanState planet;
  BeyondRepeatState beyond;
  std::array<uint8_t, 16> webtalker_report{};
};

HandsetsState& handsets_state();
// Back to the start-up values (keeps the backend factory and the clock).
void reset_handsets_state();

// The backend every port uses; made from the factory on first use.
std::shared_ptr<HidBackend> current_backend();
std::string current_ring_file();
void set_current_ring_file(const std::string& path);

}  // namespace halvox::handsets
