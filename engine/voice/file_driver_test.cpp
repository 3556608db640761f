// The file-backed driver: a WAV file captured at the pace of a sound card,
// and what is played recorded to another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/voice/audio_driver.h"
#include "engine/voice/wav_file.h"

namespace halvox::voice {
namespace {

using namespace std::chrono_literals;

class FileDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("halvox-file-driver-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    file_driver_configure("", "");
    std::filesystem::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(FileDriverTest, CapturesTheFileInRealTimeAndRecordsWhatIsPlayed) {
  std::vector<int16_t> microphone(8000);
  // Alternating signs keep the mean at zero, where the DC filter stays out of the way.
  for (size_t n = 0; n < microphone.size(); ++n) {
    microphone[n] = static_cast<int16_t>((n % 2 ? 1 : -1) * static_cast<int>(n * 37 % 9000));
  }
  ASSERT_TRUE(write_wav(path("mic.wav"), 8000, microphone));
  file_driver_configure(path("mic.wav"), path("speaker.wav"));
  AudioDriver driver;
  ASSERT_EQ(file_driver_initialize(&driver, 8000), 0);
  ASSERT_EQ(driver.device_count, 1);

  ASSERT_EQ(driver.start(&driver), 0);
  const auto begin = std::chrono::steady_clock::now();
  std::vector<int16_t> captured;
  while (std::chrono::steady_clock::now() - begin < 600ms) {
    int16_t frame[160];
    int count = 160;
    driver.input(&driver, frame, &count);
    if (count == 0) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    captured.insert(captured.end(), frame, frame + count);
    driver.output(&driver, frame, count);  // straight back out
  }
  driver.stop(&driver);
  driver.destroy(&driver);

  // 600 ms at 8000 per second, in 40 ms buffers.
  EXPECT_NEAR(static_cast<double>(captured.size()), 4800, 400);
  // Captured as it is in the file, apart from the DC filter's slight tilt.
  for (size_t i = 0; i < std::min<size_t>(captured.size(), 320); ++i) {
    ASSERT_NEAR(captured[i], microphone[i], 40) << i;
  }
  WavAudio speaker;
  std::string error;
  ASSERT_TRUE(read_wav(path("speaker.wav"), speaker, error)) << error;
  EXPECT_EQ(speaker.rate, 8000);
  ASSERT_GE(speaker.samples.size(), captured.size());
  // What was played comes out one 40 ms buffer after it was captured.
  EXPECT_EQ(std::vector<int16_t>(speaker.samples.begin() + 320, speaker.samples.begin() + 640),
            std::vector<int16_t>(captured.begin(), captured.begin() + 320));
}

TEST_F(FileDriverTest, RefusesAFileAtAnotherRate) {
  ASSERT_TRUE(write_wav(path("mic.wav"), 16000, std::vector<int16_t>(160, 0)));
  file_driver_configure(path("mic.wav"), "");
  AudioDriver driver;
  EXPECT_EQ(file_driver_initialize(&driver, 8000), -1);
}

}  // namespace
}  // namespace halvox::voice
