// halvox-demo end to end: a login, the echo test call with a measured echo,
// the balance; and a refused login that says so. The account's password is
// one of our own so that the output can be searched for it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/dispatch_engine_settings.h"
#include "tests/support/provider_process.h"
#include "tests/support/text_tools.h"

namespace halvox::test {
namespace {

constexpr const char* kPassword = "Gosc-7Qx9-haslo";

// A provider configuration with one account of our own; a new file each time.
std::string write_guest_config() {
  char path[] = "/tmp/halvox-demo-provider-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::ofstream(path) << "[account gosc]\npassword = " << kPassword
                      << "\nvoice_user = 300100\nvoice_secret = gosc-voice\nbalance = 12.34\n"
                         "number = 48221000300\ndisplay_name = Gosc\n";
  return path;
}

class DemoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(provider_.ready()) << provider_.output();
    ASSERT_TRUE(register_engine(registry_));
    // The demo chooses its own audio driver: the file-backed one.
    unsetenv("HALVOX_AUDIO_DRIVER");
  }
  void TearDown() override { std::remove(config_.c_str()); }

  std::string demo(const std::string& password) {
    return run_command("HALVOX_COMPONENT_REGISTRY=" + registry_ + " HALVOX_DEMO_PASSWORD=" + password + " " +
                       HALVOX_DEMO + " --login gosc --call-seconds 2 --work-dir " + settings_.dir() +
                       " 2>&1; echo exit=$?");
  }

  const std::string config_ = write_guest_config();
  ProviderProcess provider_{{"--config", config_}};
  EngineSettings settings_{provider_};
  const std::string registry_ = settings_.dir() + "/registry";
};

TEST_F(DemoProgram, LogsInHearsTheEchoAndShowsTheBalance) {
  const std::string output = demo(kPassword);
  const auto has = [&](const char* text) { return output.find(text) != std::string::npos; };
  EXPECT_TRUE(has("exit=0")) << output;
  EXPECT_TRUE(has("GetRegState    2  logged in"));
  EXPECT_TRUE(has("GetState       4  call in progress (connected)"));
  EXPECT_TRUE(has("Touch tone # (SendTone 11)"));
  EXPECT_TRUE(has("Balance: 12.34 PLN"));
  EXPECT_TRUE(has("The echo returned"));
  EXPECT_FALSE(has(kPassword)) << "the password was printed";
}

TEST_F(DemoProgram, RefusedLoginEndsWithItsReason) {
  const std::string output = demo("wrong-password");
  EXPECT_NE(output.find("exit=1"), std::string::npos) << output;
  EXPECT_NE(output.find("FAILED: login refused"), std::string::npos) << output;
  EXPECT_EQ(output.find("call in progress"), std::string::npos);
}

}  // namespace
}  // namespace halvox::test
