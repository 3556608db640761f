// The audio driver seam for headless runs.
#include "engine/control/audio_type_setting.h"

#include <cstdlib>
#include <string_view>

#include "engine/voice/audio_driver.h"
#include "engine/voice/voice_client.h"

namespace halvox::control {

// A null value is read as empty. Matches are exact and case-sensitive. Example: "file:a.wav:b.wav"
// gives microphone "a.wav" and speaker "b.wav", while "file:a.wav" gives speaker "". Only the
// first colon splits, so the speaker path may contain colons.
int audio_type_from_setting(const char* value) {
  const std::string_view setting = value ? value : "";
  if (setting == "silent") return voice::kAudioSilent;
  constexpr std::string_view kFilePrefix = "file:";
  // substr clamps to the length, so a value shorter than the prefix simply fails the comparison.
  if (setting.substr(0, kFilePrefix.size()) == kFilePrefix) {
    const std::string_view files = setting.substr(kFilePrefix.size());
    const size_t colon = files.find(':');
    const std::string microphone(files.substr(0, colon));
    const std::string speaker(colon == std::string_view::npos ? std::string_view() : files.substr(colon + 1));
    voice::file_driver_configure(microphone, speaker);
    return voice::kAudioFile;
  }
  return voice::kAudioSoundCard;
}

int audio_type_from_environment() { return audio_type_from_setting(std::getenv("HALVOX_AUDIO_DRIVER")); }

}  // namespace halvox::control
