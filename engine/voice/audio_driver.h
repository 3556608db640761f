// The voice client's sound driver: a record of data and operations, so the
// sound-card driver and the silent driver are interchangeable.
#pragma once

#include <cstdint>
#include <string>

#include "engine/voice/voice_client.h"

namespace halvox::voice {

struct AudioDriver {
  SoundDevice* devices = nullptr;
  int device_count = 0;

  int (*initialize)(AudioDriver* driver, int rate) = nullptr;
  int (*destroy)(AudioDriver* driver) = nullptr;
  int (*select_devices)(AudioDriver* driver, int input, int output, int ring) = nullptr;
  int (*selected_devices)(AudioDriver* driver, int* input, int* output, int* ring) = nullptr;
  int (*start)(AudioDriver* driver) = nullptr;
  int (*stop)(AudioDriver* driver) = nullptr;
  // Queues samples for playback.
  int (*output)(AudioDriver* driver, const int16_t* samples, int count) = nullptr;
  // Takes exactly *count captured samples, or none (*count := 0).
  int (*input)(AudioDriver* driver, int16_t* samples, int* count) = nullptr;
  // Levels 0..1; get returns -1 without a mixer control.
  double (*input_level_get)(AudioDriver* driver) = nullptr;
  int (*input_level_set)(AudioDriver* driver, double level) = nullptr;
  double (*output_level_get)(AudioDriver* driver) = nullptr;
  int (*output_level_set)(AudioDriver* driver, double level) = nullptr;

  void* priv = nullptr;  // the driver's own state
};

// Fills `driver` with the silent driver: no devices, no samples in, output
// discarded, no levels. Accepts only 8000 samples per second.
int silent_driver_initialize(AudioDriver* driver, int rate);

// The sound-card driver on PortAudio, with the system mixer for levels.
int sound_card_driver_initialize(AudioDriver* driver, int rate);

// What the sound-card driver's streams hold back, for latency measurements:
// the library's stream latencies and the playback ring's average fill.
struct SoundCardLatency {
  double input_ms = 0;
  double output_ms = 0;
  double playback_ring_ms = 0;
};
// False unless `driver` is a running sound-card driver.
bool sound_card_latency(AudioDriver* driver, SoundCardLatency* latency);

// The file-backed driver (tests and tools): the WAV file given as the
// microphone (8000 samples per second, 16-bit) is captured at real pace,
// silence after its end; what is played is recorded into the other. Either
// path may be empty. Takes the files named by the last configure call.
constexpr int kAudioFile = 3;
void file_driver_configure(const std::string& microphone_wav, const std::string& speaker_wav);
int file_driver_initialize(AudioDriver* driver, int rate);

// The driver of an audio type: 2 silent, 3 file-backed, any other the sound card.
int audio_driver_initialize(int audio_type, AudioDriver* driver, int rate);

}  // namespace halvox::voice
