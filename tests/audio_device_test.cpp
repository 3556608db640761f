// The sound-card driver on PulseAudio null-sink devices: the device list and
// its flags, levels through ALSA's mixer, streams at real pace, restarts and
// the failure count.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/diag.h"
#include "engine/voice/voice_state.h"
#include "engine/voice/wav_file.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/diag_capture.h"
#include "tests/support/pulse_fixture.h"

namespace halvox::voice {
namespace {

using namespace std::chrono_literals;

// Every event the voice layer hands to record, in arrival order; SetUp empties it before each
// test, and the failure test empties it before each attempt so g_events[0] is the first event of
// that attempt.
std::vector<ClientEvent> g_events;
int record(ClientEvent event) {
  g_events.push_back(event);
  return 1;
}

// One PulseFixture serves the whole suite; each test initializes the voice layer on the sound-card
// driver and finishes it again in TearDown, so tests that change server volumes or defaults put
// them back themselves.
class SoundCardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pulse_ = new test::PulseFixture; }
  static void TearDownTestSuite() {
    delete pulse_;
    pulse_ = nullptr;
  }

  void SetUp() override {
    // A failed ASSERT here skips the test body, and the fixture's error text says why the server
    // is not ready.
    ASSERT_TRUE(pulse_->ready()) << pulse_->error();
    g_events.clear();
    ASSERT_EQ(vc_initialize(kAudioSoundCard, 1), 0);
    vc_set_event_handler(record);
  }
  void TearDown() override {
    // The handler is cleared only after vc_finish, so events raised while finishing still reach
    // record.
    vc_finish();
    vc_set_event_handler(nullptr);
  }

  // The id of the listed device called `name`; -1 when it is not listed.
  static int device(const char* name, int* flags = nullptr) {
    // The search goes by name and returns the device's dev_id, not its position in the list.
    SoundDevice* devices = nullptr;
    int count = 0, in = 0, out = 0, ring = 0;
    vc_list_audio_devices(&devices, &count, &in, &out, &ring);
    for (int i = 0; i < count; ++i) {
      if (std::string(devices[i].name) == name) {
        if (flags) *flags = devices[i].capabilities;
        return devices[i].dev_id;
      }
    }
    return -1;
  }

  // These helpers call the driver through the function pointers in layer().audio, passing that
  // same struct, and hold LayerLock for the call.
  static int start() {
    LayerLock guard;
    return layer().audio.start(&layer().audio);
  }
  static void stop() {
    LayerLock guard;
    layer().audio.stop(&layer().audio);
  }
  static int take(std::vector<int16_t>& into, int count) {
    std::vector<int16_t> samples(static_cast<size_t>(count));
    LayerLock guard;
    // count goes in as the number wanted and comes back as the number delivered; only that many
    // samples are appended, so a return of 160 means a full frame.
    layer().audio.input(&layer().audio, samples.data(), &count);
    into.insert(into.end(), samples.begin(), samples.begin() + count);
    return count;
  }
  static void play(const std::vector<int16_t>& samples) {
    LayerLock guard;
    layer().audio.output(&layer().audio, samples.data(), static_cast<int>(samples.size()));
  }
  static int sink_inputs() {
    const std::string list = pulse_->pactl({"list", "short", "sink-inputs"});
    // pactl's short listing prints one line per stream, so counting newlines counts the streams
    // playing into sinks.
    return static_cast<int>(std::count(list.begin(), list.end(), '\n'));
  }

  static test::PulseFixture* pulse_;
};

test::PulseFixture* SoundCardTest::pulse_ = nullptr;

TEST_F(SoundCardTest, ListsTheDevicesWithTheirFlagsAndTheDefaults) {
  int mic = 0, speaker = 0, playback_only = 0;
  ASSERT_GE(device(test::PulseFixture::kMicrophone, &mic), 0);
  ASSERT_GE(device(test::PulseFixture::kSpeaker, &speaker), 0);
  ASSERT_GE(device(test::PulseFixture::kPlaybackOnly, &playback_only), 0);
  const int both = kDeviceInput | kDeviceOutput | kDeviceRing;
  EXPECT_EQ(mic & both, both);
  EXPECT_EQ(speaker & both, both);
  // Equality, not a mask test: the playback-only device must carry output and ring and no other
  // flag, default flags included.
  EXPECT_EQ(playback_only, kDeviceOutput | kDeviceRing) << "no input channels";

  // The library's defaults are selected and flagged.
  SoundDevice* devices = nullptr;
  // Starting at -1 lets the ASSERT_GE checks catch an index the call did not fill in; here in and
  // out index the array directly.
  int count = 0, in = -1, out = -1, ring = -1;
  vc_list_audio_devices(&devices, &count, &in, &out, &ring);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  EXPECT_EQ(ring, out);
  EXPECT_TRUE(devices[in].capabilities & kDeviceDefaultInput);
  EXPECT_EQ(devices[out].capabilities & (kDeviceDefaultOutput | kDeviceDefaultRing),
            kDeviceDefaultOutput | kDeviceDefaultRing);
  int defaults = 0;
  for (int i = 0; i < count; ++i) defaults += (devices[i].capabilities & kDeviceDefaultOutput) ? 1 : 0;
  // Exactly one device may carry the default-output flag.
  EXPECT_EQ(defaults, 1);

  // Reopening builds the list again from the library.
  const auto before = std::chrono::steady_clock::now();
  vc_reopen_audio(kAudioSoundCard);
  // The test requires the reopen to take at least one second.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_GE(device(test::PulseFixture::kMicrophone), 0);
}

TEST_F(SoundCardTest, LevelsAreTheServersVolumesWhileTheStreamsRun) {
  vc_choose_audio_devices(device(test::PulseFixture::kMicrophone), device(test::PulseFixture::kSpeaker),
                          device(test::PulseFixture::kSpeaker));
  // With the streams stopped there is no mixer, and the level reads as -1.
  EXPECT_EQ(vc_get_input_level(), -1) << "no mixer while stopped";
  ASSERT_EQ(start(), 0);

  ASSERT_EQ(vc_set_input_level(0.3), 0);
  // A level of 0.3 shows up on the server as 30 percent.
  EXPECT_EQ(pulse_->source_volume(test::PulseFixture::kMicrophoneSource), 30);
  ASSERT_EQ(vc_set_output_level(0.45), 0);
  EXPECT_EQ(pulse_->sink_volume(test::PulseFixture::kSpeakerSink), 45);

  pulse_->pactl({"set-source-volume", test::PulseFixture::kMicrophoneSource, "70%"});
  pulse_->pactl({"set-sink-volume", test::PulseFixture::kSpeakerSink, "80%"});
  // Levels are read back from the server, so a change made outside the driver appears as a
  // fraction, 70 percent as 0.70.
  EXPECT_NEAR(vc_get_input_level(), 0.70, 0.01);
  EXPECT_NEAR(vc_get_output_level(), 0.80, 0.01);

  stop();
  EXPECT_EQ(vc_get_input_level(), -1);
  // The PulseAudio server outlives the test, so volumes go back to 100 percent for the tests after
  // it.
  pulse_->pactl({"set-source-volume", test::PulseFixture::kMicrophoneSource, "100%"});
  pulse_->pactl({"set-sink-volume", test::PulseFixture::kSpeakerSink, "100%"});
}

TEST_F(SoundCardTest, StartingUpRaisesAQuietMicrophone) {
  // The layer is finished first, so the next vc_initialize meets the source already at 20 percent;
  // the expectation is that it raises it to 60.
  vc_finish();
  pulse_->pactl({"set-default-source", test::PulseFixture::kMicrophoneSource});
  pulse_->pactl({"set-source-volume", test::PulseFixture::kMicrophoneSource, "20%"});
  ASSERT_EQ(vc_initialize(kAudioSoundCard, 1), 0);
  EXPECT_EQ(pulse_->source_volume(test::PulseFixture::kMicrophoneSource), 60);
  pulse_->pactl({"set-source-volume", test::PulseFixture::kMicrophoneSource, "100%"});
}

// The driver's own loop: what the microphone hears is played straight back,
// and the bus shows both on one clock.
TEST_F(SoundCardTest, StreamsCarrySoundBothWaysAtRealPace) {
  const std::string dir = pulse_->dir();
  // Noise has one sharp correlation peak, so the delays found are exact.
  const std::vector<int16_t> noise = test::white_noise(8000 * 2, 3000, 7);
  // 8000 * 2 samples written at 8000 per second make two seconds of noise.
  ASSERT_TRUE(write_wav(dir + "/noise.wav", 8000, noise));

  vc_choose_audio_devices(device(test::PulseFixture::kMicrophone), device(test::PulseFixture::kSpeaker),
                          device(test::PulseFixture::kSpeaker));
  ASSERT_EQ(start(), 0);
  auto recorder = pulse_->record_bus(dir + "/bus.wav");
  std::this_thread::sleep_for(300ms);
  std::vector<int16_t> captured;
  // After the 300 ms settle, whatever the capture stream buffered is read and thrown away, so
  // captured starts with what arrives once the noise plays.
  while (take(captured, 160) == 160) {
  }
  captured.clear();
  auto player = pulse_->play_into_microphone(dir + "/noise.wav");
  const auto begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begin < 3s) {
    std::vector<int16_t> frame;
    // Each full 160-sample frame is played straight back and kept; when none is ready the loop
    // sleeps 5 ms and asks again.
    while (take(frame, 160) == 160) {
      play(frame);
      captured.insert(captured.end(), frame.begin(), frame.end());
      frame.clear();
    }
    std::this_thread::sleep_for(5ms);
  }
  player->wait(2s);
  recorder->stop();
  stop();

  // Three seconds at 8000 per second, give or take a 40 ms buffer.
  EXPECT_NEAR(static_cast<double>(captured.size()), 24000, 400);
  // find_delay gives the lag in samples; a negative result means the noise was not found in the
  // capture.
  const int capture_delay = test::find_delay(noise, captured, 8000);
  ASSERT_GE(capture_delay, 0);
  EXPECT_GT(test::segmental_snr(noise, captured, test::constant_alignment(noise, capture_delay)), 30) << "captured sample for sample";

  WavAudio bus;
  std::string error;
  ASSERT_TRUE(read_wav(dir + "/bus.wav", bus, error)) << error;
  ASSERT_EQ(bus.channels, 2);
  const test::Stereo split = test::split_stereo(bus.samples);
  const int delay = test::find_delay(split.left, split.right, 8000);
  ASSERT_GT(delay, 0);
  // The lag is in samples at 8 per millisecond, so 320 samples print as 40.0 ms.
  std::printf("[ figures  ] microphone to speaker through the driver alone: %.1f ms\n", delay / 8.0);
  EXPECT_GT(test::segmental_snr(split.left, split.right, test::constant_alignment(split.left, delay)), 30);
}

TEST_F(SoundCardTest, ChoosingDevicesRestartsRunningStreamsWithASeparateRingStream) {
  const int mic = device(test::PulseFixture::kMicrophone);
  const int speaker = device(test::PulseFixture::kSpeaker);
  vc_choose_audio_devices(mic, speaker, speaker);
  // Streams already present before start are the baseline every later count is measured against.
  const int idle = sink_inputs();  // the bus's own, from its virtual devices
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(sink_inputs(), idle + 1);
  vc_choose_audio_devices(mic, speaker, device(test::PulseFixture::kPlaybackOnly));
  // Choosing a different ring device while running restarts the streams, and the ring device then
  // adds a second stream.
  EXPECT_EQ(sink_inputs(), idle + 2) << "the ring device plays on a stream of its own";
  std::this_thread::sleep_for(200ms);
  std::vector<int16_t> captured;
  // After 200 ms a full frame must be ready, which shows capture came back after the restart.
  EXPECT_EQ(take(captured, 160), 160) << "restarted, not just stopped";
  stop();
  // Stopping removes both streams the driver opened.
  EXPECT_EQ(sink_inputs(), idle);
}

TEST_F(SoundCardTest, RepeatedOpenFailuresEndInTheFatalText) {
  // A capture device that cannot capture fails every layout.
  const int speaker = device(test::PulseFixture::kSpeaker);
  vc_choose_audio_devices(device(test::PulseFixture::kPlaybackOnly), speaker, speaker);
  test::DiagCapture diag;
  // Attempts one to six fail with no fatal text as their first event; only the seventh consecutive
  // failure starts with it.
  for (int attempt = 1; attempt <= 7; ++attempt) {
    g_events.clear();
    EXPECT_EQ(start(), -1);
    const bool fatal = !g_events.empty() && g_events[0].type == kEventText && g_events[0].text.kind == kTextFatal;
    EXPECT_EQ(fatal, attempt == 7) << "attempt " << attempt;
  }
  EXPECT_EQ(g_events[0].text.message,
            std::string("audio: Can't open Audio Device.  Perhaps you do not have an input or output device?"));
  // rfind with position 0 returns 0 only when the captured error output starts with this prefix.
  EXPECT_EQ(diag.err().rfind("PortAudio error at Unable to open streams: ", 0), 0u) << diag.err();

  // One success clears the count.
  vc_choose_audio_devices(device(test::PulseFixture::kMicrophone), speaker, speaker);
  ASSERT_EQ(start(), 0);
  stop();
  vc_choose_audio_devices(device(test::PulseFixture::kPlaybackOnly), speaker, speaker);
  // The successful start in between reset the count, so this failure counts as the first again and
  // raises no event at all.
  g_events.clear();
  EXPECT_EQ(start(), -1);
  EXPECT_TRUE(g_events.empty());
}

}  // namespace
}  // namespace halvox::voice
