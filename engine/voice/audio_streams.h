// What a sound driver's stream callback and the processing thread share:
// the capture and playback rings, the DC filter and the playback drop rule.
#pragma once

#include <cstdint>

#include "engine/voice/ring_buffer.h"

namespace halvox::voice {

constexpr uint32_t kCaptureRingBytes = 2048;    // 1024 samples
constexpr uint32_t kPlaybackRingBytes = 32768;
// Above this fill, and an average fill above it, playback drops what it is
// given: it keeps the playback latency near 80 ms.
constexpr int kPlaybackDropBytes = 1280;
constexpr int kStreamRate = 8000;
constexpr int kFramesPerBuffer = 320;  // 40 ms

class StreamBuffers {
 public:
  StreamBuffers() : capture_(kCaptureRingBytes), playback_(kPlaybackRingBytes) {}

  // Stream callback side. Fills `out` (frames, two channels when `stereo`)
  // from the playback ring, silence where the ring runs dry.
  void play_into(int16_t* out, int frames, bool stereo);
  // Filters captured samples (the left channel when `stereo`) into the
  // capture ring; what does not fit is lost.
  void capture_from(const int16_t* in, int frames, bool stereo);

  // Processing side: exactly *count samples or none (*count := 0).
  int input(int16_t* samples, int* count);
  // Queues samples for playback; returns the fill in samples (see the .cpp).
  int output(const int16_t* samples, int count);

  // Both rings empty again; only while no stream runs.
  void reset();

  uint32_t capture_fill() const { return capture_.available(); }
  uint32_t playback_fill() const { return playback_.available(); }
  int average_fill() const { return average_fill_; }

 private:
  int16_t remove_dc(int x);

  RingBuffer capture_;
  RingBuffer playback_;
  int dc_state_ = 0;
  int average_fill_ = 0;  // bytes, a running average of the playback ring
};

}  // namespace halvox::voice
