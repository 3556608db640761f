// The ring tone played by the handset manager on a PulseAudio null sink
// named like a sound device: tone, two seconds of silence, tone again; the
// device at full volume meanwhile and back afterwards; names matched exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/handsets/handset_manager.h"
#include "engine/handsets/handsets_state.h"
#include "engine/handsets/ring_player.h"
#include "engine/handsets/sim/sim_environment.h"
#include "engine/voice/wav_file.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/pulse_fixture.h"

namespace halvox::handsets {
namespace {

using namespace std::chrono_literals;

// The PulseAudio fixture is shared by the whole suite: it is created once in SetUpTestSuite and
// deleted in TearDownTestSuite, while each test gets a fresh SimEnvironment.
class RingToneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pulse_ = new test::PulseFixture; }
  static void TearDownTestSuite() {
    delete pulse_;
    pulse_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(pulse_->ready()) << pulse_->error();
    set_clock(nullptr);  // the ring runs in real time; the HID bus stays simulated
  }

  // Start and end (seconds) of each stretch where the speaker sounds, from
  // 20 ms blocks of the right channel of the bus recording.
  static std::vector<std::pair<double, double>> tone_spans(const std::vector<int16_t>& speaker) {
    // 160 samples at 8000 Hz is one 20 ms block; a trailing part shorter than a block is never
    // examined.
    constexpr size_t kBlock = 160;
    std::vector<std::pair<double, double>> spans;
    bool on = false;
    for (size_t at = 0; at + kBlock <= speaker.size(); at += kBlock) {
      const std::vector<int16_t> block(speaker.begin() + at, speaker.begin() + at + kBlock);
      const bool loud = test::rms(block) > 500;
      const double t = at / 8000.0;
      // A span opens at the first loud block after a quiet one (RMS above 500) and its end moves
      // to the end of each loud block that follows. For example, loud blocks from 0.00 s to 1.18 s
      // give the span (0, 1.2).
      if (loud && !on) spans.push_back({t, t});
      if (loud) spans.back().second = t + kBlock / 8000.0;
      on = loud;
    }
    return spans;
  }

  sim::SimEnvironment env;
  static test::PulseFixture* pulse_;
};

test::PulseFixture* RingToneTest::pulse_ = nullptr;

TEST_F(RingToneTest, ToneThenTwoSecondsOfSilenceThenToneAtFullVolume) {
  // Starting at 40% lets the test see the manager raise the volume to 100 while ringing and put
  // back 40 afterwards.
  pulse_->pactl({"set-sink-volume", test::PulseFixture::kSpeakerSink, "40%"});
  const std::string wav = pulse_->dir() + "/ring.bus.wav";
  auto recorder = pulse_->record_bus(wav);
  // Gives the bus recorder time to run before the ring starts, so the first tone's onset is
  // captured.
  std::this_thread::sleep_for(300ms);
  {
    HandsetManager manager;
    ASSERT_EQ(manager.StartRingOn(test::PulseFixture::kSpeaker), 1);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(pulse_->sink_volume(test::PulseFixture::kSpeakerSink), 100) << "full scale while it rings";
    // 800 + 4200 ms is five seconds of ringing. With a 1.5 s sound and a 2 s pause, the second
    // ring starts at about 3.5 s and the third would start at about 7 s, so exactly two spans are
    // expected.
    std::this_thread::sleep_for(4200ms);
    EXPECT_EQ(manager.StopRingOn(), 0);
  }
  recorder->stop();
  EXPECT_EQ(pulse_->sink_volume(test::PulseFixture::kSpeakerSink), 40) << "the earlier volume is back";
  pulse_->pactl({"set-sink-volume", test::PulseFixture::kSpeakerSink, "100%"});

  voice::WavAudio bus;
  std::string error;
  ASSERT_TRUE(voice::read_wav(wav, bus, error)) << error;
  const auto spans = tone_spans(test::split_stereo(bus.samples).right);
  std::string seen;
  for (const auto& [from, to] : spans) seen += std::to_string(from) + "-" + std::to_string(to) + " ";
  ASSERT_EQ(spans.size(), 2u) << "two rings in five seconds: " << seen;
  EXPECT_NEAR(spans[0].second - spans[0].first, 1.2, 0.1) << "1.2 s of tone in the 1.5 s sound";
  EXPECT_NEAR(spans[1].second - spans[1].first, 1.2, 0.1);
  EXPECT_NEAR(spans[1].first - spans[0].first, 3.5, 0.25) << "1.5 s of sound, then a 2 s pause";
}

TEST_F(RingToneTest, NameInOtherLetterCaseFindsNoDevice) {
  HandsetManager manager;
  // This name differs from the device's only in letter case, and StartRingOn returns 0 because no
  // device matches it.
  EXPECT_EQ(manager.StartRingOn("HALVOX_SPEAKER"), 0);
  EXPECT_EQ(manager.StartRingOn(test::PulseFixture::kSpeaker), 1) << "ringing is already requested";
  EXPECT_EQ(manager.StopRingOn(), 0);
}

TEST_F(RingToneTest, RingFileOfExactlyTwoSecondsEndsNormally) {
  // 8-bit mono at 8000 Hz: exactly one piece of two seconds.
  const std::string path = pulse_->dir() + "/two_seconds.wav";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // 16000 one-byte samples at 8000 Hz make exactly two seconds.
    const uint32_t data = 16000;
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts everything after this field: 4 for "WAVE", 24 for the fmt chunk (8-byte
    // header plus 16 bytes), 8 for the data header, plus 16000 for the data, giving 16036.
    u32(4 + 24 + 8 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    // The fmt fields in order: PCM format 1, 1 channel, 8000 Hz, byte rate 8000, block align 1, 8
    // bits per sample.
    u16(1);
    u16(1);
    u32(8000);
    u32(8000);
    u16(1);
    u16(8);
    std::fwrite("data", 1, 4, f);
    u32(data);
    // 8-bit PCM is unsigned and centred on 128, so a sine of amplitude 60 stays between 68 and
    // 188.
    for (uint32_t i = 0; i < data; ++i) std::fputc(128 + static_cast<int>(60 * std::sin(i * 0.6)), f);
    std::fclose(f);
  }
  set_current_ring_file(path);
  const int device = find_wave_out_by_name(output_device_names(), test::PulseFixture::kSpeaker);
  ASSERT_NE(device, kNoWaveDevice);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(play_ring_once(device, nullptr), PlayResult::played);
  const auto took = std::chrono::steady_clock::now() - start;
  // The playback takes at least about the file's two seconds, and the 4 s upper bound shows that a
  // file ending exactly at a piece boundary does not wait for another piece.
  EXPECT_GE(took, 1900ms);
  EXPECT_LE(took, 4000ms);

  // A missing file is reported as no_source, and the ring file is reset afterwards so later tests
  // do not pick up this path.
  set_current_ring_file(pulse_->dir() + "/missing.wav");
  EXPECT_EQ(play_ring_once(device, nullptr), PlayResult::no_source);
  set_current_ring_file("");
}

TEST_F(RingToneTest, HandsetRingFallsBackOnlyWhenAskedAndOutlivesItsHandset) {
  // The fallback checks below depend on no handset sound device being present.
  ASSERT_EQ(find_handset_wave_out(output_device_names()), kNoWaveDevice) << "no handset sound device here";
  auto handed_over = [] {
    // The adopted list is read only while holding `adopted_lock`.
    std::lock_guard<std::mutex> hold(handsets_state().adopted_lock);
    return handsets_state().adopted_rings.size();
  };
  HandsetRing ring;
  // With no handset device and no fallback, start(false) leaves `ring_loop` false, while
  // start(true) rings on the first device.
  ring.start(false);
  EXPECT_FALSE(handsets_state().ring_loop) << "without a fallback nothing rings";
  ring.start(true);
  EXPECT_TRUE(handsets_state().ring_loop) << "rings on the first device";
  // After hand_over the ring is in the adopted list, so stop() leaves it ringing and only
  // end_adopted_ring_threads() empties that list.
  ring.hand_over();
  EXPECT_EQ(handed_over(), 1u);
  ring.stop();
  EXPECT_EQ(handed_over(), 1u) << "the handed-over ring is no longer the handset's to stop";
  EXPECT_TRUE(handsets_state().ring_loop);
  end_adopted_ring_threads();
  EXPECT_EQ(handed_over(), 0u);
}

}  // namespace
}  // namespace halvox::handsets
