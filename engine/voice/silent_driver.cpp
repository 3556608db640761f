// The silent sound driver: a call runs without any sound device.
#include "engine/voice/audio_driver.h"

namespace halvox::voice {
namespace {

// Serves as destroy, start and stop, none of which has any work to do.
int ok(AudioDriver*) { return 0; }
int select_devices(AudioDriver*, int, int, int) { return 0; }
int selected_devices(AudioDriver*, int* input, int* output, int* ring) {
  *input = *output = *ring = -1;
  return 0;
}
// Played samples are dropped, and capture always yields zero samples.
int discard(AudioDriver*, const int16_t*, int) { return 0; }
int nothing_captured(AudioDriver*, int16_t*, int* count) {
  *count = 0;
  return 0;
}
double no_level(AudioDriver*) { return -1; }
int no_level_set(AudioDriver*, double) { return -1; }
// Only 8000 samples per second is accepted.
int initialize(AudioDriver*, int rate) { return rate == 8000 ? 0 : -1; }

}  // namespace

int silent_driver_initialize(AudioDriver* driver, int rate) {
  *driver = AudioDriver{};
  driver->initialize = initialize;
  driver->destroy = ok;
  driver->select_devices = select_devices;
  driver->selected_devices = selected_devices;
  driver->start = ok;
  driver->stop = ok;
  driver->output = discard;
  driver->input = nothing_captured;
  driver->input_level_get = no_level;
  driver->input_level_set = no_level_set;
  driver->output_level_get = no_level;
  driver->output_level_set = no_level_set;
  return driver->initialize(driver, rate);
}

}  // namespace halvox::voice
