// Ring sound playback on PortAudio, the device's volume through ALSA's mixer.
#include "engine/handsets/ring_player.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/handsets/handset_manager.h"
#include "engine/handsets/ring_tone.h"
#include "engine/handsets/ring_wave.h"
#include "engine/voice/alsa_mixer.h"

namespace halvox::handsets {
namespace {

// The pause is counted from the end of each play, because run waits only after play_ring_once
// returns.
constexpr int64_t kRingPauseMs = 2000;

// PortAudio's set-up and tear-down are not safe to run from two threads.
std::mutex& portaudio_lock() {
  static std::mutex lock;
  return lock;
}

// ALSA error handler that drops every message. It is installed before Pa_Initialize so that the
// device probing prints nothing.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// Holds the library initialised; the device list is the one of that moment.
class PortAudioSession {
 public:
  PortAudioSession() {
    std::lock_guard<std::mutex> hold(portaudio_lock());
    snd_lib_error_set_handler(quiet_alsa);
    ok_ = Pa_Initialize() == paNoError;
  }
  ~PortAudioSession() {
    std::lock_guard<std::mutex> hold(portaudio_lock());
    if (ok_) Pa_Terminate();
  }
  bool ok() const { return ok_; }

  // PortAudio device indexes of the output devices, in order.
  std::vector<int> outputs(std::vector<std::string>* names = nullptr) const {
    // Indexes are pushed together with names, so position i in both lists is the same device; that
    // position is the wave_out number.
    std::vector<int> list;
    if (!ok_) return list;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      if (!info || info->maxOutputChannels <= 0) continue;
      list.push_back(i);
      if (names) names->emplace_back(info->name ? info->name : "");
    }
    return list;
  }

 private:
  bool ok_ = false;
};

// Full scale for the ring, the earlier level back afterwards.
class RingVolume {
 public:
  // saved_ stays -1 when there is no mixer, no output control or no readable level; then the level
  // is neither raised nor restored.
  explicit RingVolume(const std::string& device_name) {
    mixer_ = voice::AlsaMixer::open(voice::mixer_device_for(device_name));
    if (!mixer_ || !mixer_->has_output_control()) return;
    saved_ = mixer_->output_level();
    if (saved_ >= 0) mixer_->set_output_level(1.0);
  }
  ~RingVolume() {
    if (mixer_ && saved_ >= 0) mixer_->set_output_level(saved_);
  }

 private:
  std::unique_ptr<voice::AlsaMixer> mixer_;
  double saved_ = -1;
};

// An empty ring file name selects the built-in tone.
std::unique_ptr<WaveSource> open_ring_source() {
  const std::string file = current_ring_file();
  if (file.empty()) return WaveSource::from_memory(ring_tone_image());
  return WaveSource::from_file(file);
}

}  // namespace

std::vector<std::string> output_device_names() {
  PortAudioSession session;
  std::vector<std::string> names;
  session.outputs(&names);
  return names;
}

int find_handset_wave_out(const std::vector<std::string>& names) {
  // The last matching name wins, not the first.
  int found = kNoWaveDevice;
  for (size_t i = 0; i < names.size(); ++i) {
    if (IsHandsetSoundDeviceName(names[i])) found = static_cast<int>(i);
  }
  return found;
}

int find_wave_out_by_name(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return kNoWaveDevice;
}

bool IsHandsetSoundDeviceName(const std::string& name) {
  // Matching ignores case and looks for substrings, so "Speaker USB Audio" matches through "usb".
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("usb") != std::string::npos || lower.find("doro 212ipc") != std::string::npos;
}

// Each call starts its own session, so the list reflects the devices present at that moment.
int FindHandsetWaveOut() { return find_handset_wave_out(output_device_names()); }
int FindWaveOutByName(const std::string& name) { return find_wave_out_by_name(output_device_names(), name); }

PlayResult play_ring_once(int wave_out, const StopSignal* cancel) {
  // The sound is opened and checked before PortAudio is touched, so a missing or unplayable file
  // fails without any device set-up.
  std::unique_ptr<WaveSource> source = open_ring_source();
  if (!source) return PlayResult::no_source;
  WaveFormat format;
  uint32_t remaining = 0;
  if (!source->open(format, remaining) || !playable(format)) return PlayResult::bad_format;

  PortAudioSession session;
  std::vector<std::string> names;
  const std::vector<int> outputs = session.outputs(&names);
  // wave_out counts output devices only, in this session's enumeration order.
  if (wave_out < 0 || static_cast<size_t>(wave_out) >= outputs.size()) return PlayResult::no_device;

  PaStreamParameters out{};
  out.device = outputs[static_cast<size_t>(wave_out)];
  out.channelCount = format.channels;
  // playable has already limited samples to 8 or 16 bits, so these two formats cover every case.
  out.sampleFormat = format.bits_per_sample == 8 ? paUInt8 : paInt16;
  // Short enough that a tone ends when its samples do, long enough to ride out scheduling.
  out.suggestedLatency = std::max(0.1, Pa_GetDeviceInfo(out.device)->defaultLowOutputLatency);
  PaStream* stream = nullptr;
  {
    std::lock_guard<std::mutex> hold(portaudio_lock());
    // The stream has no callback, so the Pa_WriteStream calls below block until the device takes
    // the samples.
    if (Pa_OpenStream(&stream, nullptr, &out, format.samples_per_second, paFramesPerBufferUnspecified, paNoFlag,
                      nullptr, nullptr) != paNoError) {
      return PlayResult::no_device;
    }
  }
  // Created after the stream opens; its destructor restores the level at return, after the stream
  // has been closed.
  RingVolume volume(names[static_cast<size_t>(wave_out)]);
  Pa_StartStream(stream);

  // Two seconds of sound per piece, written in twentieths of a second so a
  // cut-off is heard at once.
  const uint32_t piece_bytes = 2 * format.bytes_per_second;
  const uint32_t frame_bytes = format.block_align;
  const uint32_t chunk_frames = std::max<uint32_t>(1, format.samples_per_second / 20);
  std::vector<uint8_t> piece(piece_bytes);
  bool cut_off = false;
  while (remaining > 0 && !cut_off) {
    const uint32_t want = std::min(piece_bytes, remaining);
    const size_t got = source->read(piece.data(), want);
    // A partial frame at the end of a read is dropped.
    const size_t frames = got / frame_bytes;
    for (size_t done = 0; done < frames;) {
      if (cancel && cancel->raised()) {
        cut_off = true;
        break;
      }
      const size_t n = std::min<size_t>(chunk_frames, frames - done);
      Pa_WriteStream(stream, piece.data() + done * frame_bytes, static_cast<unsigned long>(n));
      done += n;
    }
    // got is less than want when the source ends early.
    if (got < want) break;  // the source ended early: play what came and stop
    remaining -= want;
  }
  {
    std::lock_guard<std::mutex> hold(portaudio_lock());
    // Abort drops the samples still queued so that a cut-off is silent at once; stop lets them
    // play out.
    if (cut_off) Pa_AbortStream(stream);
    else Pa_StopStream(stream);
    Pa_CloseStream(stream);
  }
  return cut_off ? PlayResult::cut_off : PlayResult::played;
}

RingThread::RingThread(int wave_out) : wave_out_(wave_out) {
  // ring_loop is set before the thread starts, so the first check in run already finds it true.
  handsets_state().ring_loop = true;
  thread_ = std::thread(&RingThread::run, this);
}

RingThread::~RingThread() {
  cancel_.raise();
  if (thread_.joinable()) thread_.join();
}

void RingThread::run() {
  // Setting the library up takes long (it probes every sound system): once per ring.
  PortAudioSession session;
  // The loop ends when any Stop clears the shared ring_loop or when this thread's cancel is
  // raised.
  while (handsets_state().ring_loop && !cancel_.raised()) {
    play_ring_once(wave_out_, &cancel_);
    if (!wait_ms(kRingPauseMs, &cancel_)) break;
  }
}

void RingThread::Stop(int64_t grace_ms) {
  // Clearing ring_loop first lets the current play end without starting another during the grace
  // wait.
  handsets_state().ring_loop = false;
  wait_ms(grace_ms);
  cancel_.raise();
  if (thread_.joinable()) thread_.join();
  // Also ends the rings that released handsets handed over, since they rely on the same loop flag.
  end_adopted_ring_threads();
}

void HandsetRing::start(bool fallback) {
  if (thread_) return;
  int device = FindHandsetWaveOut();
  // With fallback, 0 is the first output device.
  if (device == kNoWaveDevice && fallback) device = 0;
  if (device != kNoWaveDevice) thread_ = std::make_unique<RingThread>(device);
}

void HandsetRing::stop() {
  if (!thread_) return;
  thread_->Stop(100);
  thread_.reset();
}

void HandsetRing::hand_over() {
  if (!thread_) return;
  HandsetsState& s = handsets_state();
  std::lock_guard<std::mutex> hold(s.adopted_lock);
  // The thread keeps running after the move, now owned by the shared list.
  s.adopted_rings.push_back(std::move(thread_));
}

void end_adopted_ring_threads() {
  HandsetsState& s = handsets_state();
  std::vector<std::unique_ptr<RingThread>> ending;
  {
    std::lock_guard<std::mutex> hold(s.adopted_lock);
    // The list is swapped out under the lock and destroyed outside it, so the joins do not hold
    // adopted_lock.
    ending.swap(s.adopted_rings);
  }
  ending.clear();  // each cuts off its tone and joins
}

}  // namespace halvox::handsets
