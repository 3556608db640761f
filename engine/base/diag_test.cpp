// Diagnostic outputs: stream routing, the debug log and its failure mode.
#include "engine/base/diag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/diag_capture.h"

namespace halvox::diag {
namespace {

// A missing file reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The "WARNING: " prefix comes once, before the formatted text. error and note add nothing, and
// both standard-error texts arrive in call order.
TEST(Diag, RoutesWarningsErrorsAndNotes) {
  test::DiagCapture capture;
  warning("Expecting %s to be %d bytes long but was %d\n", "format", 4, 3);
  error("codec failed: %d\n", -2);
  note("Failed to send voice!\n");
  EXPECT_EQ(capture.err(), "WARNING: Expecting format to be 4 bytes long but was 3\ncodec failed: -2\n");
  EXPECT_EQ(capture.out(), "Failed to send voice!\n");
}

class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name keep directories from colliding across runs and tests. Any
    // leftover directory is removed first.
    dir_ = std::filesystem::temp_directory_path() /
           ("halvox-diag-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // reset undoes any path or writer a test set, so it does not leak into later tests.
    reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// Because each entry reopens in append mode, the line added by another stream stays between the
// entries.
TEST_F(DebugLog, AppendsOneLinePerEntryAcrossReopenings) {
  const auto path = dir_ / "debug.txt";
  set_debug_log_path(path.string());
  debug_log("REGREQ 5 retries");
  debug_log("REGREQ 5 retries");
  // Another writer (or a restart) may come between entries; nothing is lost.
  std::ofstream(path, std::ios::app) << "other\n";
  debug_log("REGREQ 0 retries");
  EXPECT_EQ(read_file(path), "REGREQ 5 retries\nREGREQ 5 retries\nother\nREGREQ 0 retries\n");
}

// Moving into the temporary directory makes the relative default path land there. The working
// directory is restored before the check.
TEST_F(DebugLog, DefaultIsDebugTxtInTheCurrentDirectory) {
  reset();
  EXPECT_EQ(debug_log_path(), "debug.txt");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  debug_log("line");
  std::filesystem::current_path(previous);
  EXPECT_EQ(read_file(dir_ / "debug.txt"), "line\n");
}

// The parent directory does not exist, so fopen fails. debug_log creates no directory and reports
// nothing on standard error.
TEST_F(DebugLog, UnwritableLogLosesTheEntryQuietly) {
  test::DiagCapture capture;
  set_debug_log_path((dir_ / "missing" / "debug.txt").string());
  debug_log("lost");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  EXPECT_EQ(capture.err(), "");
}

}  // namespace
}  // namespace halvox::diag
