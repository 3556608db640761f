// The engine control on sound devices: PulseAudio null sinks that PortAudio
// lists as a sound card. Devices chosen by name, the output level during a
// call, and the ring tone looping on a named output device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "engine/control/wide_text.h"
#include "engine/voice/wav_file.h"
#include "tests/control_fixture.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/pulse_fixture.h"
#include "tests/support/text_tools.h"

namespace halvox::test {
namespace {

using control::kFalse;
using control::kTrue;
using control::to_utf16;

std::vector<std::string> lines(const std::u16string& text) { return split(control::to_utf8(text), '\n'); }

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Starts of the stretches of sound in `samples` (8000 per second), in
// seconds: 50 ms windows louder than `level` RMS, a stretch ending at the
// first quiet half second.
std::vector<double> sound_onsets(const std::vector<int16_t>& samples, double level) {
  constexpr size_t kWindow = 400;
  std::vector<double> onsets;
  size_t quiet_windows = 10;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
    const std::vector<int16_t> window(samples.begin() + static_cast<long>(at),
                                      samples.begin() + static_cast<long>(at + kWindow));
    if (rms(window) > level) {
      if (quiet_windows >= 10) onsets.push_back(static_cast<double>(at) / 8000.0);
      quiet_windows = 0;
    } else {
      ++quiet_windows;
    }
  }
  return onsets;
}

class SoundTest : public ControlTest {
 protected:
  static void SetUpTestSuite() { pulse_ = new PulseFixture; }
  static void TearDownTestSuite() {
    delete pulse_;
    pulse_ = nullptr;
  }
  void SetUp() override {
    ControlTest::SetUp();
    ASSERT_TRUE(pulse_->ready()) << pulse_->error();
    audio_driver_.clear();  // the sound card
  }

  static PulseFixture* pulse_;
};

PulseFixture* SoundTest::pulse_ = nullptr;

TEST_F(SoundTest, DevicesAreChosenByTheirExactNames) {
  start();
  const std::vector<std::string> inputs = lines(ctl().GetAudioIn());
  const std::vector<std::string> outputs = lines(ctl().GetAudioOut());
  EXPECT_TRUE(contains(inputs, PulseFixture::kMicrophone)) << ::testing::PrintToString(inputs);
  EXPECT_FALSE(contains(inputs, PulseFixture::kPlaybackOnly)) << "it has no input channels";
  EXPECT_TRUE(contains(outputs, PulseFixture::kPlaybackOnly)) << ::testing::PrintToString(outputs);
  EXPECT_TRUE(contains(outputs, PulseFixture::kSpeaker));

  EXPECT_EQ(ctl().SetAudioIn(to_utf16(PulseFixture::kMicrophone)), kTrue);
  EXPECT_EQ(ctl().SetAudioIn(u"HALVOX_MIC"), kFalse) << "letter case counts";
  EXPECT_EQ(ctl().SetAudioIn(to_utf16(PulseFixture::kPlaybackOnly)), kFalse) << "not an input";
  EXPECT_EQ(ctl().SetAudioOut(to_utf16(PulseFixture::kPlaybackOnly)), kTrue);
  EXPECT_EQ(ctl().SetAudioOut(to_utf16(PulseFixture::kSpeaker)), kTrue);
  // None of them is a USB handset's.
  EXPECT_EQ(ctl().UsbAudioDeviceIn(), u"");
  EXPECT_EQ(ctl().UsbAudioDeviceOut(), u"");
}

TEST_F(SoundTest, OutputLevelIsTheSpeakersVolumeDuringACall) {
  start();
  // The filters as the desktop sets them at start. The voice client's own
  // default adds comfort noise, which it sends for a silent microphone even
  // before the far end has accepted the call; a busy machine then sees the
  // set-up stall (the provider keeps asking for the frame again).
  ASSERT_EQ(ctl().SetFilters(3), kTrue);
  ASSERT_EQ(ctl().SetAudioIn(to_utf16(PulseFixture::kMicrophone)), kTrue);
  ASSERT_EQ(ctl().SetAudioOut(to_utf16(PulseFixture::kSpeaker)), kTrue);
  ASSERT_EQ(login(kDemo1), 5);
  ASSERT_EQ(ctl().MakeCall(u"904"), kTrue);
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 4; }));
  EXPECT_TRUE(eventually([&] { return ctl().SetAudioLevelOut(45) == kTrue; }));
  EXPECT_EQ(pulse_->sink_volume(PulseFixture::kSpeakerSink), 45);
  EXPECT_NEAR(ctl().GetAudioLevelOut(), 45, 1);
  ctl().TerminateCall();
  EXPECT_TRUE(eventually([&] { return ctl().GetState() == 5; }));
  pulse_->pactl({"set-sink-volume", PulseFixture::kSpeakerSink, "100%"});
}

TEST_F(SoundTest, RingToneLoopsOnTheNamedDeviceUntilRingOff) {
  start();
  const std::string bus = pulse_->dir() + "/ring_bus.wav";
  auto recorder = pulse_->record_bus(bus);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ctl().RingOn(u"HALVOX_SPEAKER"), kFalse) << "no device has that name";
  EXPECT_EQ(ctl().RingOff(), kTrue);
  ASSERT_EQ(ctl().RingOn(to_utf16(PulseFixture::kSpeaker)), kTrue);
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(ctl().RingOff(), kTrue);
  std::this_thread::sleep_for(2500ms);
  recorder->stop();

  voice::WavAudio recorded;
  std::string error;
  ASSERT_TRUE(voice::read_wav(bus, recorded, error)) << error;
  const Stereo channels = split_stereo(recorded.samples);
  const std::vector<double> onsets = sound_onsets(channels.right, 300);
  // The tone (1.5 s with its tail of silence), two seconds of silence, the
  // tone again; nothing after RingOff.
  ASSERT_EQ(onsets.size(), 2u) << ::testing::PrintToString(onsets);
  EXPECT_NEAR(onsets[1] - onsets[0], 3.5, 0.5);
  EXPECT_LT(rms(channels.left), 300) << "nothing reaches the microphone";
}

}  // namespace
}  // namespace halvox::test
