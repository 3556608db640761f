// The ring sound on PortAudio (see ring_sound.h).
#include "desktop/ring_sound.h"

#include <portaudio.h>

#include <algorithm>
#include <memory>

#include "engine/handsets/ring_tone.h"
#include "engine/handsets/ring_wave.h"

namespace halvox::desktop {
namespace {

// PortAudio calls this with 16-bit interleaved output; paComplete ends the stream once fill
// reports the sound is over.
int streamCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* ring) {
  return static_cast<RingSound*>(ring)->fill(static_cast<int16_t*>(output), frames) ? paContinue : paComplete;
}

}  // namespace

std::span<const uint8_t> ringToneImage() { return halvox::handsets::ring_tone_image(); }

WaveSound parseWave(std::span<const uint8_t> image) {
  using halvox::handsets::WaveFormat;
  using halvox::handsets::WaveSource;
  const std::unique_ptr<WaveSource> source = WaveSource::from_memory(image);
  WaveFormat format;
  uint32_t dataBytes = 0;
  // An unreadable header or a format the ring player cannot play gives an empty WaveSound.
  if (!source->open(format, dataBytes) || !halvox::handsets::playable(format)) return {};
  // The data chunk's size is only claimed: the image may end sooner.
  std::vector<uint8_t> data(std::min<size_t>(dataBytes, image.size()));
  // Keeps only the bytes actually read.
  data.resize(source->read(data.data(), data.size()));
  WaveSound sound;
  sound.channels = format.channels;
  sound.sampleRate = static_cast<int>(format.samples_per_second);
  if (format.bits_per_sample == 8) {
    // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0, 255 becomes 32512.
    for (const uint8_t byte : data) sound.samples.push_back(int16_t((byte - 128) << 8));
  } else {
    // 16-bit samples are little-endian pairs; an odd final byte is dropped.
    for (size_t i = 0; i + 1 < data.size(); i += 2) sound.samples.push_back(int16_t(data[i] | (data[i + 1] << 8)));
  }
  if (sound.samples.empty()) return {};
  return sound;
}

RingSound::RingSound(WaveSound sound) : sound_(std::move(sound)) {}

RingSound::~RingSound() {
  stop();
  if (initialised_) Pa_Terminate();
}

bool RingSound::fill(int16_t* out, unsigned long frames) {
  // A frame holds one sample per channel, so 256 stereo frames need 512 samples.
  const size_t wanted = frames * sound_.channels;
  std::lock_guard lock(mutex_);
  const size_t left = sound_.samples.size() - position_;
  const size_t copied = std::min(wanted, left);
  std::copy_n(sound_.samples.data() + position_, copied, out);
  // Past the end of the sound, the rest of the buffer is filled with silence.
  std::fill(out + copied, out + wanted, int16_t{0});
  position_ += copied;
  // Returns false on the first call that runs short, so that last, partly filled buffer still
  // plays before paComplete ends the stream.
  return copied == wanted;
}

bool RingSound::play() {
  // The sound library starts with the first ring, not with the program.
  if (!initialised_) initialised_ = !sound_.samples.empty() && Pa_Initialize() == paNoError;
  if (!initialised_) return false;
  // Closing any running stream first lets a new play start over from the beginning.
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
  // Aborting drops queued audio at once instead of letting it drain.
  Pa_AbortStream(stream);
  Pa_CloseStream(stream);
  stream_ = nullptr;
}

}  // namespace halvox::desktop
