// The ring sound on PortAudio (see ring_sound.h).
#include "desktop/ring_sound.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>

#include "engine/handsets/ring_tone.h"

namespace halvox::desktop {
namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

int streamCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* ring) {
  return static_cast<RingSound*>(ring)->fill(static_cast<int16_t*>(output), frames) ? paContinue : paComplete;
}

}  // namespace

std::span<const uint8_t> ringToneImage() { return halvox::handsets::ring_tone_image(); }

WaveSound parseWave(std::span<const uint8_t> image) {
  WaveSound sound;
  if (image.size() < 12 || std::memcmp(image.data(), "RIFF", 4) != 0 ||
      std::memcmp(image.data() + 8, "WAVE", 4) != 0) {
    return sound;
  }
  int bits = 0;
  size_t at = 12;
  while (at + 8 <= image.size()) {
    const uint8_t* chunk = image.data() + at;
    const size_t size = le32(chunk + 4);
    const size_t available = std::min(size, image.size() - at - 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
      if (le16(chunk + 8) != 1) return {};  // PCM only
      sound.channels = le16(chunk + 10);
      sound.sampleRate = static_cast<int>(le32(chunk + 12));
      bits = le16(chunk + 22);
    } else if (std::memcmp(chunk, "data", 4) == 0 && bits != 0) {
      const uint8_t* data = chunk + 8;
      if (bits == 8) {
        for (size_t i = 0; i < available; ++i) sound.samples.push_back(int16_t((data[i] - 128) << 8));
      } else if (bits == 16) {
        for (size_t i = 0; i + 1 < available; i += 2) sound.samples.push_back(int16_t(le16(data + i)));
      } else {
        return {};
      }
    }
    at += 8 + size + (size & 1);
  }
  if (sound.channels <= 0 || sound.sampleRate <= 0 || sound.samples.empty()) return {};
  return sound;
}

RingSound::RingSound(WaveSound sound) : sound_(std::move(sound)) {}

RingSound::~RingSound() {
  stop();
  if (initialised_) Pa_Terminate();
}

bool RingSound::fill(int16_t* out, unsigned long frames) {
  const size_t wanted = frames * sound_.channels;
  std::lock_guard lock(mutex_);
  const size_t left = sound_.samples.size() - position_;
  const size_t copied = std::min(wanted, left);
  std::copy_n(sound_.samples.data() + position_, copied, out);
  std::fill(out + copied, out + wanted, int16_t{0});
  position_ += copied;
  return copied == wanted;
}

bool RingSound::play() {
  // The sound library starts with the first ring, not with the program.
  if (!initialised_) initialised_ = !sound_.samples.empty() && Pa_Initialize() == paNoError;
  if (!initialised_) return false;
  stop();
  {
    std::lock_guard lock(mutex_);
    position_ = 0;
  }
  PaStream* stream = nullptr;
  if (Pa_OpenDefaultStream(&stream, 0, sound_.channels, paInt16, sound_.sampleRate, paFramesPerBufferUnspecified,
                           &streamCallback, this) != paNoError) {
    return false;
  }
  if (Pa_StartStream(stream) != paNoError) {
    Pa_CloseStream(stream);
    return false;
  }
  stream_ = stream;
  return true;
}

void RingSound::stop() {
  if (!stream_) return;
  auto* stream = static_cast<PaStream*>(stream_);
  Pa_AbortStream(stream);
  Pa_CloseStream(stream);
  stream_ = nullptr;
}

}  // namespace halvox::desktop
