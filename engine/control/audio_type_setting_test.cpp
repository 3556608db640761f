/*
 * Checks which driver type each setting text yields, covering unset, empty, case and empty file
 * names.
 */
#include "engine/control/audio_type_setting.h"

#include <gtest/gtest.h>

#include "engine/voice/audio_driver.h"

namespace halvox::control {
namespace {

TEST(AudioTypeSetting, ChoosesTheDriverFromTheSetting) {
  struct Case {
    const char* setting;
    int type;
  };
  const Case cases[] = {
      {nullptr, voice::kAudioSoundCard},
      {"", voice::kAudioSoundCard},
      {"Silent", voice::kAudioSoundCard},  // the words are exact
      {"silent", voice::kAudioSilent},
      {"file:/tmp/mic.wav:/tmp/speaker.wav", voice::kAudioFile},
      {"file::", voice::kAudioFile},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_type_from_setting(c.setting), c.type) << (c.setting ? c.setting : "(unset)");
  }
  // The file cases configure the file driver as a side effect. Clearing both names keeps later
  // tests from inheriting those paths.
  voice::file_driver_configure("", "");
}

}  // namespace
}  // namespace halvox::control
