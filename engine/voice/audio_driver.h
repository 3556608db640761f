// The voice client's sound driver: a record of data and operations, so the
// sound-card driver and the silent driver are interchangeable.
#pragma once

#include <cstdint>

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

// The sound-card driver; until it exists the silent driver stands in.
int sound_card_driver_initialize(AudioDriver* driver, int rate);

}  // namespace halvox::voice
