// The sound-card `AudioDriver` on PortAudio: device list, capture and
// playback streams at 8000 samples per second, the rings between the stream
// callbacks and the processing thread, and the mixer's levels.
#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/diag.h"
#include "engine/voice/alsa_mixer.h"
#include "engine/voice/audio_streams.h"
#include "engine/voice/voice_state.h"

namespace halvox::voice {
namespace {

// After more than this many consecutive failures, each start posts a fatal message and pauses 200
// ms before trying again.
constexpr int kMaxFailedOpens = 5;
constexpr auto kFailureWait = std::chrono::milliseconds(200);
constexpr double kStartupInputLevel = 0.6;

struct SoundCard {
  StreamBuffers buffers;
  std::vector<std::string> names;
  std::vector<SoundDevice> devices;
  // No device is selected until initialize picks the defaults.
  int input_device = paNoDevice;
  int output_device = paNoDevice;
  int ring_device = paNoDevice;

  PaStream* input_stream = nullptr;
  PaStream* output_stream = nullptr;  // the input stream when one duplex stream is open
  PaStream* ring_stream = nullptr;
  bool one_stream = false;
  bool stereo_capture = false;
  bool stereo_playback = false;
  bool running = false;
  // Counts consecutive failed opens; a successful open sets it back to zero.
  int failed_opens = 0;

  // The level operations run on the engine's threads without the layer's
  // lock while a pass may be opening or closing the mixers.
  std::mutex mixer_lock;
  std::unique_ptr<AlsaMixer> capture_mixer;
  std::unique_ptr<AlsaMixer> playback_mixer;
};

SoundCard* card(AudioDriver* driver) { return static_cast<SoundCard*>(driver->priv); }

// One callback serves a duplex stream and the separate capture and playback streams; in the
// separate case, the absent side's buffer arrives null and is skipped.
int stream_callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* user) {
  auto* c = static_cast<SoundCard*>(user);
  if (output) c->buffers.play_into(static_cast<int16_t*>(output), static_cast<int>(frames), c->stereo_playback);
  if (input) c->buffers.capture_from(static_cast<const int16_t*>(input), static_cast<int>(frames), c->stereo_capture);
  return paContinue;
}

// Nothing is ever queued for ringing through the driver: the ring stream
// only keeps its device open.
int ring_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags, void* user) {
  // The silence is sized to the channel count the ring stream was opened with.
  const int channels = static_cast<SoundCard*>(user)->stereo_playback ? 2 : 1;
  std::memset(output, 0, frames * static_cast<unsigned long>(channels) * sizeof(int16_t));
  return paContinue;
}

PaStreamParameters parameters(int device, int channels, bool input) {
  // Zero-initialised, so the latency stays 0 when PortAudio has no info for the device.
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = channels;
  p.sampleFormat = paInt16;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info) p.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
  return p;
}

PaError open_stream(SoundCard* c, PaStream** stream, int in_channels, int out_channels, PaStreamCallback* callback,
                    int output_device) {
  // A negative device (paNoDevice) is refused only for a side the layout actually uses.
  if (c->input_device < 0 && in_channels > 0) return paInvalidDevice;
  if (output_device < 0 && out_channels > 0) return paInvalidDevice;
  PaStreamParameters in = parameters(c->input_device, in_channels, true);
  PaStreamParameters out = parameters(output_device, out_channels, false);
  return Pa_OpenStream(stream, in_channels ? &in : nullptr, out_channels ? &out : nullptr, kStreamRate,
                       kFramesPerBuffer, paNoFlag, callback, c);
}

// Takes the pointer by reference so the caller's copy is cleared.
void close_stream(PaStream*& stream) {
  if (!stream) return;
  Pa_StopStream(stream);
  Pa_CloseStream(stream);
  stream = nullptr;
}

void close_mixers(SoundCard* c) {
  std::lock_guard guard(c->mixer_lock);
  c->capture_mixer.reset();
  c->playback_mixer.reset();
}

std::string device_name(const SoundCard* c, int device) {
  // An index outside the list gives an empty name.
  return device >= 0 && device < static_cast<int>(c->names.size()) ? c->names[static_cast<size_t>(device)] : "";
}

// Tries the stream layouts from the cheapest to the most tolerant.
PaError open_streams(SoundCard* c) {
  struct Layout {
    int in_channels;
    int out_channels;
  };
  // Duplex layouts tried in order: mono in and out, stereo both ways, then mono in with stereo
  // out.
  constexpr Layout kDuplex[] = {{1, 1}, {2, 2}, {1, 2}};
  PaError error = paNoError;
  for (const Layout& layout : kDuplex) {
    error = open_stream(c, &c->input_stream, layout.in_channels, layout.out_channels, stream_callback,
                        c->output_device);
    if (error == paNoError) {
      c->output_stream = c->input_stream;
      c->one_stream = true;
      c->stereo_capture = layout.in_channels == 2;
      c->stereo_playback = layout.out_channels == 2;
      return paNoError;
    }
    c->input_stream = nullptr;
  }
  // If no duplex layout opens, the fallback is two stereo streams, capture and playback, on their
  // own devices.
  c->one_stream = false;
  c->stereo_capture = c->stereo_playback = true;
  error = open_stream(c, &c->input_stream, 2, 0, stream_callback, c->output_device);
  if (error != paNoError) {
    c->input_stream = nullptr;
    return error;
  }
  error = open_stream(c, &c->output_stream, 0, 2, stream_callback, c->output_device);
  // If playback cannot open, the capture stream is closed too, so start never keeps half a pair.
  if (error != paNoError) {
    c->output_stream = nullptr;
    Pa_CloseStream(c->input_stream);
    c->input_stream = nullptr;
  }
  return error;
}

void open_mixers(SoundCard* c) {
  std::lock_guard guard(c->mixer_lock);
  // The mixer is found from the PortAudio device name of the selected input.
  const std::string capture_device = mixer_device_for(device_name(c, c->input_device));
  c->capture_mixer = AlsaMixer::open(capture_device);
  // One duplex stream may still span two devices here; each keeps its own
  // mixer so the output level reaches the device that plays.
  const std::string playback_device = mixer_device_for(device_name(c, c->output_device));
  if (!c->one_stream || playback_device != capture_device) c->playback_mixer = AlsaMixer::open(playback_device);
}

void select_microphone(SoundCard* c) {
  std::lock_guard guard(c->mixer_lock);
  AlsaMixer* mixer = c->capture_mixer.get();
  if (!mixer) return;
  // The list of capture sources and a callback that selects one by index are handed to
  // choose_capture_source.
  choose_capture_source(mixer->capture_sources(), [mixer](int index) { return mixer->select_capture_source(index); });
}

int start(AudioDriver* driver) {
  SoundCard* c = card(driver);
  if (!c || c->running) return 0;
  // Any mixers still open are closed before the streams are reopened.
  close_mixers(c);
  if (c->failed_opens > kMaxFailedOpens) {
    post_text(kTextFatal, 0, "audio: Can't open Audio Device.  Perhaps you do not have an input or output device?");
    std::this_thread::sleep_for(kFailureWait);
  }
  // The rings are reset while no stream callback can run.
  c->buffers.reset();
  const PaError error = open_streams(c);
  if (error != paNoError) {
    diag::error("PortAudio error at %s: %s\n", "Unable to open streams", Pa_GetErrorText(error));
    ++c->failed_opens;
    return -1;
  }
  c->failed_opens = 0;
  if (Pa_StartStream(c->input_stream) != paNoError) {
    Pa_CloseStream(c->input_stream);
    // In duplex mode output_stream is the same stream as input_stream, so it is not closed a
    // second time.
    if (!c->one_stream) Pa_CloseStream(c->output_stream);
    c->input_stream = c->output_stream = nullptr;
    return -1;
  }
  if (!c->one_stream && Pa_StartStream(c->output_stream) != paNoError) {
    // The capture stream is already running, so it is aborted before being closed.
    Pa_AbortStream(c->input_stream);
    Pa_CloseStream(c->input_stream);
    Pa_CloseStream(c->output_stream);
    c->input_stream = c->output_stream = nullptr;
    return -1;
  }
  open_mixers(c);
  // A separate ring stream is opened only for a valid device that differs from the output; if it
  // fails, the error is logged and start still succeeds without it.
  if (c->ring_device != c->output_device && c->ring_device >= 0) {
    PaError ring = open_stream(c, &c->ring_stream, 0, c->stereo_playback ? 2 : 1, ring_callback, c->ring_device);
    if (ring == paNoError) ring = Pa_StartStream(c->ring_stream);
    if (ring != paNoError) {
      diag::error("PortAudio error at %s: %s\n", "opening separate ring stream", Pa_GetErrorText(ring));
      if (c->ring_stream) Pa_CloseStream(c->ring_stream);
      c->ring_stream = nullptr;
    }
  }
  // Runs after open_mixers, because the source is chosen on the capture mixer.
  select_microphone(c);
  c->running = true;
  return 0;
}

int stop(AudioDriver* driver) {
  SoundCard* c = card(driver);
  if (!c || !c->running) return 0;
  // Mixers are closed under their lock first, so level calls made during the stop find no mixer
  // and return -1.
  close_mixers(c);
  close_stream(c->ring_stream);
  if (!c->one_stream) close_stream(c->output_stream);
  close_stream(c->input_stream);
  // Clears the duplex alias that the skipped close left behind.
  c->output_stream = nullptr;
  c->running = false;
  return 0;
}

int select_devices(AudioDriver* driver, int input, int output, int ring) {
  SoundCard* c = card(driver);
  if (!c) return -1;
  c->input_device = input;
  c->output_device = output;
  c->ring_device = ring;
  // A running card is restarted so the new devices take effect; the result of that start is not
  // passed back.
  if (c->running) {
    stop(driver);
    start(driver);
  }
  return 0;
}

int selected_devices(AudioDriver* driver, int* input, int* output, int* ring) {
  SoundCard* c = card(driver);
  *input = c ? c->input_device : -1;
  *output = c ? c->output_device : -1;
  *ring = c ? c->ring_device : -1;
  return 0;
}

int output(AudioDriver* driver, const int16_t* samples, int count) {
  SoundCard* c = card(driver);
  return c ? c->buffers.output(samples, count) : 0;
}

int input(AudioDriver* driver, int16_t* samples, int* count) {
  SoundCard* c = card(driver);
  if (!c) {
    *count = 0;
    return 0;
  }
  return c->buffers.input(samples, count);
}

double input_level_get(AudioDriver* driver) {
  SoundCard* c = card(driver);
  if (!c) return -1;
  std::lock_guard guard(c->mixer_lock);
  return c->capture_mixer ? c->capture_mixer->input_level() : -1;
}

int input_level_set(AudioDriver* driver, double level) {
  SoundCard* c = card(driver);
  if (!c) return -1;
  std::lock_guard guard(c->mixer_lock);
  return c->capture_mixer ? c->capture_mixer->set_input_level(level) : -1;
}

// The playback device's own mixer, else the capture device's.
AlsaMixer* output_mixer(SoundCard* c) {
  // The playback mixer is used only when it has an output control; otherwise the capture mixer's
  // output control is tried.
  if (c->playback_mixer && c->playback_mixer->has_output_control()) return c->playback_mixer.get();
  return c->capture_mixer.get();
}

double output_level_get(AudioDriver* driver) {
  SoundCard* c = card(driver);
  if (!c) return -1;
  std::lock_guard guard(c->mixer_lock);
  AlsaMixer* mixer = output_mixer(c);
  return mixer ? mixer->output_level() : -1;
}

int output_level_set(AudioDriver* driver, double level) {
  SoundCard* c = card(driver);
  if (!c) return -1;
  std::lock_guard guard(c->mixer_lock);
  AlsaMixer* mixer = output_mixer(c);
  // Without a mixer there is nothing to set, and nothing to complain about.
  return mixer ? mixer->set_output_level(level) : 0;
}

int destroy(AudioDriver* driver) {
  SoundCard* c = card(driver);
  if (!c) return 0;
  stop(driver);
  delete c;
  driver->priv = nullptr;
  driver->devices = nullptr;
  driver->device_count = 0;
  // Terminating the library here lets a reopen find devices that came since.
  Pa_Terminate();
  return 0;
}

void build_device_list(SoundCard* c) {
  const int count = Pa_GetDeviceCount();
  const int default_input = Pa_GetDefaultInputDevice();
  const int default_output = Pa_GetDefaultOutputDevice();
  c->names.clear();
  c->devices.clear();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    // A device without info or name gets an empty name, so names and devices stay index-aligned.
    c->names.emplace_back(info && info->name ? info->name : "");
    int flags = 0;
    if (info && info->maxInputChannels > 0) flags |= kDeviceInput;
    // Every device with output channels can also ring, and the default output is also the default
    // ring device.
    if (info && info->maxOutputChannels > 0) flags |= kDeviceOutput | kDeviceRing;
    if (i == default_input) flags |= kDeviceDefaultInput;
    if (i == default_output) flags |= kDeviceDefaultOutput | kDeviceDefaultRing;
    // Names are filled in after the loop, once the names vector has stopped reallocating.
    c->devices.push_back(SoundDevice{nullptr, flags, i});
  }
  // The names are stable now that the vector no longer grows.
  for (size_t i = 0; i < c->devices.size(); ++i) c->devices[i].name = c->names[i].c_str();
}

// Discards every ALSA library message.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

int initialize(AudioDriver* driver, int rate) {
  if (rate != kStreamRate) return -1;
  // ALSA reports every probe of a missing device on standard error; the
  // driver reports what matters itself.
  snd_lib_error_set_handler(quiet_alsa);
  const PaError error = Pa_Initialize();
  // The non-zero PortAudio error code is returned as the failure, before any card exists.
  if (error != paNoError) return error;
  auto* c = new SoundCard;
  driver->priv = c;
  build_device_list(c);
  driver->devices = c->devices.data();
  driver->device_count = static_cast<int>(c->devices.size());
  c->input_device = Pa_GetDefaultInputDevice();
  c->output_device = c->ring_device = Pa_GetDefaultOutputDevice();
  // A start and stop at setup open the mixer once, so an input level below 0.5 can be raised to
  // 0.6 before any call.
  start(driver);
  const double level = input_level_get(driver);
  if (level < 0.5) input_level_set(driver, kStartupInputLevel);
  stop(driver);
  return 0;
}

}  // namespace

bool sound_card_latency(AudioDriver* driver, SoundCardLatency* latency) {
  // Comparing the start pointer with this file's start tells apart drivers made here from other
  // drivers.
  if (driver->start != start || !card(driver) || !card(driver)->running) return false;
  SoundCard* c = card(driver);
  if (const PaStreamInfo* info = Pa_GetStreamInfo(c->input_stream)) latency->input_ms = info->inputLatency * 1000;
  if (const PaStreamInfo* info = Pa_GetStreamInfo(c->output_stream)) latency->output_ms = info->outputLatency * 1000;
  // 8000 samples a second at 2 bytes each is 16000 bytes a second, or 16 bytes per millisecond, so
  // the average ring fill in bytes divided by 16 gives milliseconds.
  latency->playback_ring_ms = c->buffers.average_fill() / 16.0;  // 16 bytes a millisecond
  return true;
}

int sound_card_driver_initialize(AudioDriver* driver, int rate) {
  *driver = AudioDriver{};
  driver->initialize = initialize;
  driver->destroy = destroy;
  driver->select_devices = select_devices;
  driver->selected_devices = selected_devices;
  driver->start = start;
  driver->stop = stop;
  driver->output = output;
  driver->input = input;
  driver->input_level_get = input_level_get;
  driver->input_level_set = input_level_set;
  driver->output_level_get = output_level_get;
  driver->output_level_set = output_level_set;
  return driver->initialize(driver, rate);
}

}  // namespace halvox::voice
