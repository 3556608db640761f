// Sound devices, levels and the audio settings the engine passes down.
#include <chrono>
#include <thread>

#include "engine/voice/voice_state.h"

namespace halvox::voice {
namespace {

// Settings the audio pipeline reads when it makes codecs and judges silence.
struct AudioSettings {
  int filter_flags = 0;
  double silence_level = -9e99;  // never silent
  int speex_decode_enhance = 1;
  float speex_quality = -1;
  int speex_bitrate = -1;
  int speex_vbr = -1;
  int speex_abr = -1;
  int speex_complexity = -1;
};

AudioSettings& settings() {
  static AudioSettings instance;
  return instance;
}

}  // namespace

void handle_voice_event(int /*callno*/, const iax2::SessionEvent& /*event*/) {
  // Received voice is played by the audio pipeline; without one it is dropped.
}

void service_audio() {}

void vc_set_filter_flags(int flags) { settings().filter_flags = flags; }
int vc_get_filter_flags() { return settings().filter_flags; }
void vc_set_silence_level(double db) { settings().silence_level = db; }

void vc_set_speex_options(int decode_enhance, float quality, int bitrate, int vbr, int abr, int complexity) {
  AudioSettings& s = settings();
  s.speex_decode_enhance = decode_enhance;
  s.speex_quality = quality;
  s.speex_bitrate = bitrate;
  s.speex_vbr = vbr;
  s.speex_abr = abr;
  s.speex_complexity = complexity;
}

void vc_list_audio_devices(SoundDevice** devices, int* count, int* input, int* output, int* ring) {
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

double vc_get_input_level() {
  AudioDriver& audio = layer().audio;
  return audio.input_level_get ? audio.input_level_get(&audio) : -1;
}

double vc_get_output_level() {
  AudioDriver& audio = layer().audio;
  return audio.output_level_get ? audio.output_level_get(&audio) : -1;
}

int vc_set_input_level(double level) {
  AudioDriver& audio = layer().audio;
  return audio.input_level_set ? audio.input_level_set(&audio, level) : -1;
}

int vc_set_output_level(double level) {
  AudioDriver& audio = layer().audio;
  return audio.output_level_set ? audio.output_level_set(&audio, level) : -1;
}

void vc_reopen_audio(int audio_type) {
  LayerLock guard;
  VoiceLayer& l = layer();
  if (l.audio.destroy) l.audio.destroy(&l.audio);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  l.audio_type = audio_type;
  if (audio_type == kAudioSilent) {
    silent_driver_initialize(&l.audio, 8000);
  } else {
    sound_card_driver_initialize(&l.audio, 8000);
  }
}

}  // namespace halvox::voice
