// The program's built-in ring sound, played on the default output device
// without waiting; a new play starts it over.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace halvox::desktop {

// A wave's samples, widened to 16 bits.
struct WaveSound {
  int sampleRate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Read as the handsets' ring player reads it; empty unless that player could
// play it too (8 or 16-bit PCM, one or two channels).
WaveSound parseWave(std::span<const uint8_t> image);

// The built-in ring tone (wave resource 1).
std::span<const uint8_t> ringToneImage();

class RingSound {
 public:
  explicit RingSound(WaveSound sound);
  ~RingSound();
  RingSound(const RingSound&) = delete;
  RingSound& operator=(const RingSound&) = delete;

  // Starts playing from the beginning; false when no output could be opened.
  bool play();
  void stop();

  // The output stream's callback: the next frames, false once the sound is over.
  bool fill(int16_t* out, unsigned long frames);

 private:
  WaveSound sound_;
  bool initialised_ = false;
  void* stream_ = nullptr;  // PaStream
  std::mutex mutex_;
  size_t position_ = 0;
};

}  // namespace halvox::desktop
