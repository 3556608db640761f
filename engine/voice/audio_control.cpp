// The audio operations of the voice client: filters, silence and Speex
// settings, the device list and choice, levels and reopening the driver.
#include <chrono>
#include <thread>

#include "engine/voice/voice_state.h"

namespace halvox::voice {
namespace {

constexpr int kRate = 8000;
constexpr auto kReopenWait = std::chrono::seconds(1);

}  // namespace

int audio_driver_initialize(int audio_type, AudioDriver* driver, int rate) {
  switch (audio_type) {
    case kAudioSilent:
      return silent_driver_initialize(driver, rate);
    case kAudioFile:
      return file_driver_initialize(driver, rate);
    default:
      return sound_card_driver_initialize(driver, rate);
  }
}

void vc_set_filter_flags(int flags) {
  LayerLock guard;
  layer().audio_state.filter_flags = flags;
  apply_preprocessor_settings();
}

int vc_get_filter_flags() {
  LayerLock guard;
  return layer().audio_state.filter_flags;
}

void vc_set_silence_level(double db) {
  LayerLock guard;
  layer().audio_state.silence_threshold = db;
  apply_preprocessor_settings();
}

void vc_set_speex_options(int decode_enhance, float quality, int bitrate, int vbr, int abr, int complexity) {
  LayerLock guard;
  layer().audio_state.speex = SpeexSettings{decode_enhance, quality, bitrate, vbr, abr, complexity};
}

void vc_list_audio_devices(SoundDevice** devices, int* count, int* input, int* output, int* ring) {
  LayerLock guard;
  AudioDriver& audio = layer().audio;
  if (devices) *devices = audio.devices;
  if (count) *count = audio.device_count;
  int in = -1, out = -1, rg = -1;
  if (audio.selected_devices) audio.selected_devices(&audio, &in, &out, &rg);
  if (input) *input = in;
  if (output) *output = out;
  if (ring) *ring = rg;
}

void vc_choose_audio_devices(int input, int output, int ring) {
  LayerLock guard;
  AudioDriver& audio = layer().audio;
  if (audio.select_devices) audio.select_devices(&audio, input, output, ring);
}

// The level operations take the lock too: a reopen replaces the driver
// under it, and the lock is re-entrant for the analog gain inside a pass.
double vc_get_input_level() {
  LayerLock guard;
  AudioDriver& audio = layer().audio;
  return audio.input_level_get ? audio.input_level_get(&audio) : -1;
}

double vc_get_output_level() {
  LayerLock guard;
  AudioDriver& audio = layer().audio;
  return audio.output_level_get ? audio.output_level_get(&audio) : -1;
}

int vc_set_input_level(double level) {
  LayerLock guard;
  AudioDriver& audio = layer().audio;
  return audio.input_level_set ? audio.input_level_set(&audio, level) : -1;
}

int vc_set_output_level(double level) {
  LayerLock guard;
  AudioDriver& audio = layer().audio;
  return audio.output_level_set ? audio.output_level_set(&audio, level) : -1;
}

void vc_reopen_audio(int audio_type) {
  LayerLock guard;
  VoiceLayer& l = layer();
  // The sound-card driver's destroy also terminates the sound library, so
  // the new driver sees the devices as they are now.
  if (l.audio.destroy) l.audio.destroy(&l.audio);
  l.audio = AudioDriver{};
  std::this_thread::sleep_for(kReopenWait);
  l.audio_type = audio_type;
  audio_driver_initialize(audio_type, &l.audio, kRate);
}

}  // namespace halvox::voice
