/*
 * Checks the demo's audio helpers against known signals. A generated tone must have the asked-for
 * length and level and survive a WAVE write and read. A file whose data size was never filled in
 * must still give its samples. The echo measurement must count only the loud 100 ms windows and
 * tell the test tone apart from another tone, from noise and from near silence.
 */
#include "tools/demo/demo_audio.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/audio_analysis.h"

namespace halvox::demo {
namespace {

TEST(DemoAudio, ToneLevelAndWaveRoundTrip) {
  const std::vector<int16_t> tone = make_tone(440, -16, 2);
  // 2 s at 8000 samples per second.
  ASSERT_EQ(tone.size(), 16000u);
  EXPECT_NEAR(level_dbfs(tone, 0, tone.size()), -16, 0.1);

  // mkdtemp rewrites the X's in place, so `pattern` names the directory that is removed at the
  // end.
  char pattern[] = "/tmp/halvox-demo-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/tone.wav";
  std::string error;
  ASSERT_TRUE(write_wav(path, tone, &error)) << error;
  EXPECT_EQ(read_wav(path, &error), tone);

  // A recording cut off before its header was finished still reads.
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Bytes 40–43 of write_wav's 44-byte header are the data size. Setting them to 0xFFFFFFFF and
  // keeping 1000 data bytes leaves read_wav to clamp the size and return 500 samples.
  for (int i = 40; i < 44; ++i) bytes[i] = static_cast<char>(0xFF);
  bytes.resize(44 + 1000);
  std::ofstream(path, std::ios::binary) << bytes;
  const auto cut = read_wav(path, &error);
  ASSERT_TRUE(cut.has_value()) << error;
  EXPECT_EQ(cut->size(), 500u);

  // Text without a RIFF header has to be refused.
  std::ofstream(path) << "not a wave";
  EXPECT_FALSE(read_wav(path, &error).has_value());
  std::filesystem::remove_all(pattern);
}

TEST(DemoAudio, EchoMeasureFindsTheToneAndIgnoresTheRest) {
  struct Case {
    const char* what;
    std::vector<int16_t> recording;
    double heard_seconds;
    double min_share, max_share;
  };
  // The first 10 windows are silent and the last 10 carry a −20 dBFS tone, so exactly 1.0 s is
  // heard.
  std::vector<int16_t> half_silent(16000, 0);
  const std::vector<int16_t> tone = make_tone(440, -20, 1);
  std::copy(tone.begin(), tone.end(), half_silent.begin() + 8000);
  const Case cases[] = {
      {"our tone", make_tone(440, -20, 3), 3.0, 0.95, 1.0},
      {"silence around a second of tone", half_silent, 1.0, 0.95, 1.0},
      {"another tone", make_tone(1000, -20, 2), 2.0, 0.0, 0.05},
      {"noise", test::white_noise(16000, 3000, 7), 2.0, 0.0, 0.1},
      {"near silence", make_tone(440, -60, 2), 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EchoReport report = measure_echo(c.recording, 440);
    // Exact comparison holds because heard_seconds is a whole number of 800-sample windows divided
    // by 8000.
    EXPECT_DOUBLE_EQ(report.heard_seconds, c.heard_seconds);
    EXPECT_GE(report.tone_share, c.min_share);
    EXPECT_LE(report.tone_share, c.max_share);
  }
}

}  // namespace
}  // namespace halvox::demo
