// The rings between a stream callback and the processing thread.
#include "engine/voice/audio_streams.h"

#include <algorithm>
#include <cstring>

namespace halvox::voice {
namespace {

// A stereo callback converts through this many samples at a time, so the
// callback needs no allocation whatever buffer size the library chose.
constexpr int kScratchSamples = 512;

}  // namespace

int16_t StreamBuffers::remove_dc(int x) {
  // A slow high-pass: s follows the input's DC level scaled by 2^15.
  const int64_t s = dc_state_ + ((int64_t{x} * 32768 - dc_state_) >> 14);
  dc_state_ = static_cast<int>(s);
  const int y = x - static_cast<int>(s >> 15);
  return static_cast<int16_t>(std::clamp(y, -32768, 32767));
}

void StreamBuffers::play_into(int16_t* out, int frames, bool stereo) {
  if (!stereo) {
    const uint32_t bytes = static_cast<uint32_t>(frames) * 2;
    const uint32_t got = playback_.read(out, bytes);
    std::memset(reinterpret_cast<uint8_t*>(out) + got, 0, bytes - got);
    return;
  }
  int16_t mono[kScratchSamples];
  while (frames > 0) {
    const int n = std::min(frames, kScratchSamples);
    const uint32_t bytes = static_cast<uint32_t>(n) * 2;
    const uint32_t got = playback_.read(mono, bytes);
    std::memset(reinterpret_cast<uint8_t*>(mono) + got, 0, bytes - got);
    for (int i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = mono[i];
    out += 2 * n;
    frames -= n;
  }
}

void StreamBuffers::capture_from(const int16_t* in, int frames, bool stereo) {
  int16_t filtered[kScratchSamples];
  const int step = stereo ? 2 : 1;
  while (frames > 0) {
    const int n = std::min(frames, kScratchSamples);
    for (int i = 0; i < n; ++i) filtered[i] = remove_dc(in[i * step]);
    capture_.write(filtered, static_cast<uint32_t>(n) * 2);
    in += n * step;
    frames -= n;
  }
}

int StreamBuffers::input(int16_t* samples, int* count) {
  const uint32_t wanted = static_cast<uint32_t>(*count) * 2;
  if (*count <= 0 || capture_.available() < wanted) {
    *count = 0;
    return 0;
  }
  capture_.read(samples, wanted);
  return 0;
}

int StreamBuffers::output(const int16_t* samples, int count) {
  const int fill = static_cast<int>(playback_.available());
  average_fill_ = (fill + 9 * average_fill_) / 10;
  if (fill > kPlaybackDropBytes && average_fill_ > kPlaybackDropBytes) return fill / 2;
  playback_.write(samples, static_cast<uint32_t>(std::max(count, 0)) * 2);
  return (fill + 2 * count) / 2;
}

void StreamBuffers::reset() {
  capture_.reset();
  playback_.reset();
}

}  // namespace halvox::voice
