// Which audio driver the engine gives the voice client. The sound card unless
// the process says otherwise through HALVOX_AUDIO_DRIVER:
//   "silent"                          no sound device at all (type 2);
//   "file:<microphone.wav>:<speaker.wav>"  the file-backed driver (type 3):
//                                     the first file is captured at real pace,
//                                     what is played is written to the second
//                                     (either may be empty);
//   unset, empty or anything else     the sound card (type 1).
// Headless runs (tests, the demo, machines without a sound card) use it.
#pragma once

#include <string>

namespace halvox::control {

// Reads the setting, configures the file driver when it is chosen, and
// returns the audio type for vc_initialize and vc_reopen_audio.
int audio_type_from_environment();
// The same for a given value of the setting (null = unset).
int audio_type_from_setting(const char* value);

}  // namespace halvox::control
