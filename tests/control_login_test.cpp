// Logging in through the engine control against the local provider: the
// codes the host polls, the transports, refusals, and what a login leaves
// registered with the voice client.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/diag.h"
#include "engine/control/control_state.h"
#include "engine/control/wide_text.h"
#include "engine/voice/voice_client.h"
#include "engine/voice/voice_state.h"
#include "tests/control_fixture.h"
#include "tests/support/diag_capture.h"

namespace halvox::test {
namespace {

using control::kFalse;
using control::kTrue;
using control::to_utf16;

// Accounts of this file's provider, one per form of the login reply.
// Made-up credentials; they are never printed.
constexpr const char* kAlphaPassword = "Xq7-alpha-pass";
constexpr const char* kAlphaVoiceSecret = "alpha-voice-secret";

std::string provider_config() {
  return std::string("[account alpha]\npassword = ") + kAlphaPassword +
         "\nvoice_user = 200100\nvoice_secret = " + kAlphaVoiceSecret +
         "\nbalance = 12.50\nnumber = 48221000300\ndisplay_name = Alfa\nrefresh = 60\nreply_form = plain\n"
         "[account beta]\npassword = beta-pass\nvoice_user = 200200\nvoice_secret = beta-voice\n"
         "balance = 3.10\nnumber = 48221000400\ndisplay_name = Beta\nrefresh = 120\nreply_form = header\n"
         "[account gamma]\npassword = gamma-pass\nvoice_user = 200300\nvoice_secret = gamma-voice\n"
         "balance = 0.00\nnumber = 48221000500\ndisplay_name = Gamma\nrefresh = 90\nreply_form = fifth_line\n";
}

class LoginTest : public ControlTest {
 protected:
  LoginTest() : ControlTest({"--config", write_temp_file("login_provider.ini", provider_config())}) {}

  int login_alpha() { return login(u"alpha", to_utf16(kAlphaPassword)); }

  static int voice_refresh_s() {
    voice::LayerLock guard;
    return voice::layer().refresh_s;
  }
  static int voice_registrations() {
    voice::LayerLock guard;
    int count = 0;
    for (const voice::VoiceRegistration* r = voice::layer().registrations; r; r = r->next) ++count;
    return count;
  }
};

TEST_F(LoginTest, HttpsLoginShowsProgressThenRegistersTheVoiceAccount) {
  ASSERT_TRUE(provider_.set_fault("slow_reply_ms", "300"));
  start();
  ASSERT_EQ(ctl().RegProf(u"alpha", to_utf16(kAlphaPassword)), kTrue);
  EXPECT_EQ(ctl().GetRegStateEx(), 1);
  const std::vector<int> states = trace_until([&] { return ctl().GetRegState(); }, 2);
  EXPECT_EQ(states, (std::vector<int>{1, 2}));
  EXPECT_EQ(ctl().GetRegStateEx(), 5);
  EXPECT_TRUE(eventually([&] { return provider_has_registration(provider_, "200100"); }));
  ASSERT_TRUE(provider_.set_fault("slow_reply_ms", "0"));
  // The balance of the login reply, before any balance request has run.
  EXPECT_EQ(ctl().AsyncGetCredits(), u"12.50");
  EXPECT_EQ(ctl().GetCredits(), u"12.50");
}

TEST_F(LoginTest, EveryReplyFormGivesUserBalanceAndRefreshPeriod) {
  struct Case {
    const char16_t* login;
    const char16_t* password;
    const char16_t* balance;
    int refresh_s;  // what the voice client then uses; 77 = left alone
  };
  const Case cases[] = {
      {u"alpha", u"Xq7-alpha-pass", u"12.50", 77},  // a period of 60 is not passed on
      {u"beta", u"beta-pass", u"3.10", 120},        // header before the lines
      {u"gamma", u"gamma-pass", u"0.00", 90},       // fifth line replaces the fourth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(control::to_utf8(c.login));
    start({}, Reach::direct);
    voice::vc_set_refresh_interval(77);
    EXPECT_EQ(login(c.login, c.password), 5);
    EXPECT_EQ(ctl().GetRegState(), 2);
    EXPECT_EQ(voice_refresh_s(), c.refresh_s);
    EXPECT_EQ(ctl().GetCredits(), c.balance);
    stop();
  }
}

TEST_F(LoginTest, PlainHttpFallbackOnlyWhenTheSettingsAllowIt) {
  ASSERT_TRUE(provider_.set_fault("https_off", "1"));
  ASSERT_TRUE(provider_.set_fault("slow_reply_ms", "300"));
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "AllowPlainHttp" : "HTTPS only");
    start({std::string("AllowPlainHttp = ") + (allowed ? "true" : "false")});
    ASSERT_EQ(ctl().RegProf(u"alpha", to_utf16(kAlphaPassword)), kTrue);
    // RegStateEx as it moves, until the login has ended.
    const std::vector<int> codes =
        trace_until([&] { return ctl().GetRegStateEx(); }, [&](int) { return ctl().GetRegState() != 1; });
    if (allowed) {
      EXPECT_NE(std::find(codes.begin(), codes.end(), 2), codes.end()) << ::testing::PrintToString(codes);
      EXPECT_EQ(codes.back(), 6) << ::testing::PrintToString(codes);
      EXPECT_EQ(ctl().GetRegState(), 2);
    } else {
      // The password does not go out in plain: nothing was sent at all.
      EXPECT_EQ(ctl().GetRegStateEx(), 0) << ::testing::PrintToString(codes);
      EXPECT_EQ(ctl().GetRegState(), 0);
    }
    stop();
  }
}

TEST_F(LoginTest, UnreachableServiceLeavesTheControlLoggedOut) {
  const std::string closed = std::to_string(closed_port());
  start({"HttpsPort = " + closed, "HttpPort = " + closed, "AllowPlainHttp = true"});
  EXPECT_EQ(login_alpha(), 0);
  EXPECT_EQ(ctl().GetRegState(), 0);
}

TEST_F(LoginTest, RefusedLoginDoesNotFallBackOnTheEarlierAccount) {
  start({}, Reach::direct);
  ASSERT_EQ(login_alpha(), 5);
  // The refusal starts with its line feed: the reply names no voice user.
  EXPECT_EQ(login(u"alpha", u"not-the-password"), 9);
  EXPECT_EQ(ctl().GetRegState(), 0);
  EXPECT_EQ(voice_registrations(), 0);
  EXPECT_EQ(ctl().GetCredits(), u"-1");
  // A login of another account replaces the first one's registration.
  EXPECT_EQ(login(u"beta", u"beta-pass"), 5);
  EXPECT_EQ(login(u"gamma", u"gamma-pass"), 5);
  EXPECT_EQ(voice_registrations(), 1);
}

TEST_F(LoginTest, SecondRegProfWhileOneRunsIsRefused) {
  ASSERT_TRUE(provider_.set_fault("slow_reply_ms", "500"));
  start();
  ASSERT_EQ(ctl().RegProf(u"alpha", to_utf16(kAlphaPassword)), kTrue);
  EXPECT_EQ(ctl().RegProf(u"beta", u"beta-pass"), kFalse);
  EXPECT_TRUE(eventually([&] { return ctl().GetRegState() == 2; }));
  EXPECT_EQ(ctl().GetCredits(), u"12.50");
}

TEST_F(LoginTest, UnregisterForgetsTheLoginAndItsRegistrationAtOnce) {
  start({}, Reach::direct);
  ASSERT_EQ(login_alpha(), 5);
  EXPECT_EQ(ctl().Unregister(), kTrue);
  EXPECT_EQ(ctl().GetRegState(), 0);
  EXPECT_EQ(ctl().GetRegStateEx(), 0);
  EXPECT_EQ(voice_registrations(), 0);
  EXPECT_EQ(ctl().AsyncGetCredits(), u"-1");
  // The tick after a long gap has no account to register again.
  control::tick(*control::shared().control, std::time(nullptr));
  EXPECT_EQ(voice_registrations(), 0);
}

TEST_F(LoginTest, UnregisterDuringALoginEndsThatLogin) {
  ASSERT_TRUE(provider_.set_fault("slow_reply_ms", "400"));
  start({}, Reach::direct);
  ASSERT_EQ(ctl().RegProf(u"alpha", to_utf16(kAlphaPassword)), kTrue);
  EXPECT_EQ(ctl().Unregister(), kTrue);
  EXPECT_TRUE(eventually([&] { return control::shared().control->registration_in_progress == 0; }));
  EXPECT_EQ(ctl().GetRegState(), 0);
  EXPECT_EQ(ctl().GetRegStateEx(), 0);
  EXPECT_EQ(voice_registrations(), 0);
}

TEST_F(LoginTest, DestructionWaitsForARunningLogin) {
  ASSERT_TRUE(provider_.set_fault("slow_reply_ms", "1000"));
  start();
  ASSERT_EQ(ctl().RegProf(u"alpha", to_utf16(kAlphaPassword)), kTrue);
  const auto begun = std::chrono::steady_clock::now();
  stop();
  // The worker was joined, not abandoned with the control it writes to.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(800));
}

TEST_F(LoginTest, NoPasswordOrSecretReachesAnyDiagnosticOutput) {
  const std::filesystem::path log = std::filesystem::temp_directory_path() / "halvox-control-debug.txt";
  std::filesystem::remove(log);
  diag::set_debug_log_path(log.string());
  DiagCapture capture;
  start({}, Reach::direct);
  ASSERT_EQ(login_alpha(), 5);
  EXPECT_TRUE(eventually([&] { return provider_has_registration(provider_, "200100"); }));
  ctl().GetCredits();
  ctl().SendSMS(u"600100200", u"test");
  eventually([&] { return ctl().GetSMSState() != 1; });
  ctl().MakeCall(u"904");
  eventually([&] { return ctl().GetState() == 4; });
  ctl().TerminateCall();
  ctl().Unregister();
  stop();
  std::ifstream in(log);
  std::stringstream debug_txt;
  debug_txt << in.rdbuf();
  for (const std::string& written : {capture.out(), capture.err(), debug_txt.str()}) {
    EXPECT_EQ(written.find(kAlphaPassword), std::string::npos);
    EXPECT_EQ(written.find(kAlphaVoiceSecret), std::string::npos);
  }
  // The registration lines did reach the log: it was the file written to.
  EXPECT_NE(debug_txt.str().find("REGREQ"), std::string::npos);
  diag::reset();
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace halvox::test
