// The ring-tone player: the output devices by name, one play of the ring
// sound (the ring file, else the built-in tone) on a device, and the thread
// that repeats it every two seconds while the ring loop is on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/handsets/handsets_state.h"

namespace halvox::handsets {

// Names of the sound output devices, in the order their indexes count.
std::vector<std::string> output_device_names();
// The lookups behind FindHandsetWaveOut and FindWaveOutByName over a list.
int find_handset_wave_out(const std::vector<std::string>& names);
int find_wave_out_by_name(const std::vector<std::string>& names, const std::string& name);

enum class PlayResult { played, cut_off, no_source, bad_format, no_device };
// Plays the ring sound once on output device `wave_out`, with the device's
// volume at full scale meanwhile; `cancel` cuts it off.
PlayResult play_ring_once(int wave_out, const StopSignal* cancel);

class RingThread {
 public:
  // Switches the ring loop on and starts playing on `wave_out`.
  explicit RingThread(int wave_out);
  // Cuts off whatever plays and joins.
  ~RingThread();
  RingThread(const RingThread&) = delete;
  RingThread& operator=(const RingThread&) = delete;

  // Switches the ring loop off (for every ring thread), gives a tone that
  // plays `grace_ms` to end, then cuts it off and joins.
  void Stop(int64_t grace_ms);

 private:
  void run();

  const int wave_out_;
  StopSignal cancel_;
  std::thread thread_;
};

// The ring of a handset that plays the ring sound on its own sound device.
class HandsetRing {
 public:
  // Starts the ring on the handset's sound device unless it rings already;
  // with `fallback`, on the first sound device when the handset has none.
  void start(bool fallback);
  // Ends the ring, giving a tone that plays 100 ms to end.
  void stop();
  // For the handset's release: a ring it started goes on until a ring-off
  // ends the ring loop.
  void hand_over();

 private:
  std::unique_ptr<RingThread> thread_;
};

// Cuts off and joins the ring threads handed over by released handsets.
void end_adopted_ring_threads();

}  // namespace halvox::handsets
