// Calls through the engine control against the local provider: the echo
// test, names dialled as numbers, the host chosen by the number's length,
// hold, the balance around a call, and an incoming call from a second
// engine in another process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/control/control_state.h"
#include "engine/control/wide_text.h"
#include "engine/iax2/iax2.h"
#include "tests/control_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/text_tools.h"

namespace halvox::test {
namespace {

using control::kFalse;
using control::kTrue;

// Called numbers of the provider's call records, oldest first.
std::vector<std::string> called_numbers(ProviderProcess& provider) {
  std::vector<std::string> numbers;
  for (const std::string& line : split(provider.control("/calls"), '\n')) {
    const std::vector<std::string> fields = split(line, '\t');
    if (fields.size() > 2) numbers.push_back(fields[2]);
  }
  return numbers;
}

class CallTest : public ControlTest {
 protected:
  using ControlTest::ControlTest;
  std::vector<int> states_until(int last) {
    return trace_until([&] { return ctl().GetState(); }, last);
  }
};

TEST_F(CallTest, EchoCallRingsConnectsAndEndsOneSecondAfterTheHangUp) {
  ASSERT_TRUE(provider_.set_fault("answer_delay_ms", "300"));
  start();
  ASSERT_EQ(login(kDemo1), 5);
  ASSERT_EQ(ctl().MakeCall(u"904"), kTrue);
  EXPECT_EQ(states_until(4), (std::vector<int>{8, 3, 4}));
  ASSERT_EQ(ctl().TerminateCall(), kTrue);
  EXPECT_EQ(ctl().GetCallerID(), u"0");
  // The end event is turned into 5 only a second later.
  EXPECT_EQ(ctl().GetState(), 4);
  EXPECT_EQ(states_until(5), (std::vector<int>{4, 5}));
  EXPECT_EQ(called_numbers(provider_), std::vector<std::string>{"904"});
}

// Both dial strings name no account: the provider's public lines answer
// them, logged in or not.
TEST_F(CallTest, TheTestCallAndTheInformationLineNeedNoLogin) {
  start();
  ASSERT_EQ(ctl().Testcall(), kTrue);
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 4; }));
  ASSERT_EQ(ctl().TerminateCall(), kTrue);
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 5; }));

  ASSERT_EQ(ctl().Infoline(), kTrue);
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 4; }));
  // The line hangs up by itself once it has read out its announcement.
  EXPECT_TRUE(eventually([&] { return ctl().GetState() == 5; }, 20s));
}

TEST_F(CallTest, BalanceIsRefreshedOnceAfterACallEnds) {
  start({}, Reach::direct);
  ASSERT_EQ(login(kDemo1), 5);
  EXPECT_EQ(ctl().AsyncGetCredits(), u"25.00");
  ASSERT_EQ(ctl().MakeCall(u"904"), kTrue);
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 4; }));
  // During the call the balance is stale and nothing is asked.
  EXPECT_EQ(ctl().AsyncGetCredits(), u"-1");
  EXPECT_FALSE(control::shared().credit_thread_running);
  ctl().TerminateCall();
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 5; }));
  EXPECT_EQ(ctl().AsyncGetCredits(), u"-1");
  EXPECT_TRUE(eventually([&] { return ctl().AsyncGetCredits() == u"25.00"; }));
  EXPECT_EQ(ctl().GetCredits(), u"25.00");
}

TEST_F(CallTest, MakeCallWhileLoggedOutShowsDiallingThenIdle) {
  start();
  ASSERT_EQ(ctl().MakeCall(u"904"), kTrue);
  // 8 until the worker has looked (it may be quicker than the first poll).
  const std::vector<int> states = states_until(0);
  EXPECT_TRUE(states == std::vector<int>({8, 0}) || states == std::vector<int>{0}) << ::testing::PrintToString(states);
  EXPECT_TRUE(called_numbers(provider_).empty());
}

TEST_F(CallTest, NamesAreDialledAsTheNumberTheServiceHasForThem) {
  start();
  ASSERT_EQ(login(kDemo1), 5);
  struct Case {
    const char16_t* dialled;
    const char* called;  // as the provider saw it
  };
  const Case cases[] = {
      {u"demo2", "48221000200"},          // a login name
      {u"demo2@halvox", "48221000200"},   // service named explicitly
      {u"*1234567", "*1234567"},          // a star: dialled as it is
      {u"nobody", "nobody"},              // no number behind it: dialled as typed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(control::to_utf8(c.dialled));
    const size_t before = called_numbers(provider_).size();
    ASSERT_EQ(ctl().MakeCall(c.dialled), kTrue);
    // Answered, ringing or refused: the provider has it; its record is
    // written when the call ends.
    ASSERT_TRUE(eventually([&] { return ctl().GetState() != 8; }));
    ctl().TerminateCall();
    ASSERT_TRUE(eventually([&] { return ctl().GetState() == 5; }));
    ASSERT_TRUE(eventually([&] { return called_numbers(provider_).size() > before; }));
    EXPECT_EQ(called_numbers(provider_).back(), c.called);
  }
}

class SixDigitTest : public CallTest {
 protected:
  SixDigitTest() : CallTest({"--config", write_temp_file("six_digit.ini", "[provider]\necho_number = 123456\n")}) {}
};

TEST_F(SixDigitTest, SixCharacterNumbersGoToTheRegistrationServer) {
  // The voice server is somewhere nothing answers.
  start({"VoiceHost = 127.0.0.1:" + std::to_string(closed_port())});
  ASSERT_EQ(login(kDemo1), 5);
  ASSERT_EQ(ctl().MakeCall(u"123456"), kTrue);
  EXPECT_TRUE(eventually([&] { return ctl().GetState() == 4; }));
  ctl().TerminateCall();
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 5; }));
  ASSERT_EQ(ctl().MakeCall(u"1234567"), kTrue);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ctl().GetState(), 8);
  EXPECT_EQ(called_numbers(provider_), std::vector<std::string>{"123456"});
}

TEST_F(CallTest, HoldParksTheCallAndTakesItBack) {
  start();
  EXPECT_EQ(ctl().Hold_Unhold(), kFalse) << "nothing to park";
  ASSERT_EQ(login(kDemo1), 5);
  ASSERT_EQ(ctl().MakeCall(u"904"), kTrue);
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 4; }));
  EXPECT_EQ(ctl().Hold_Unhold(), kTrue);
  EXPECT_EQ(ctl().GetState(), 6);
  EXPECT_EQ(ctl().Hold_Unhold(), kTrue);
  EXPECT_EQ(ctl().GetState(), 4);
  EXPECT_EQ(ctl().SendTone(10), kTrue);
  ctl().TerminateCall();
  EXPECT_TRUE(eventually([&] { return ctl().GetState() == 5; }));
}

// A second engine, in a child process, logged in as the second demo account:
// it calls the number it is told and reports "connected" and "ended".
std::unique_ptr<ChildProcess> start_caller() {
  return std::make_unique<ChildProcess>([](LinePipe& pipe) {
    // Nothing of the parent's engine is ours: a socket and a state of our own.
    iax2::iax_shutdown();
    control::reset_shared();
    auto engine = std::make_unique<control::CHalvoxLiteCtrl>();
    engine->RegProf(kDemo2.login, kDemo2.password);
    if (!eventually([&] { return engine->GetRegState() == 2; })) return 2;
    pipe.write_line("ready");
    const std::optional<std::string> number = pipe.read_line(20000);
    if (!number) return 3;
    engine->MakeCall(control::to_utf16(*number));
    bool connected = false;
    const bool ended = eventually(
        [&] {
          const int state = engine->GetState();
          if (state == 4 && !connected) {
            connected = true;
            pipe.write_line("connected");
          }
          return state == 0 || state == 5;
        },
        20s);
    pipe.write_line(ended ? "ended" : "still in the call");
    if (pipe.read_line(20000) != "bye") return 4;
    engine.reset();
    return 0;
  });
}

class IncomingCallTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    // The child takes the settings file from the environment it inherits.
    env_ = std::make_unique<EngineEnvironment>(provider_);
    caller_ = start_caller();
    ASSERT_EQ(caller_->pipe().read_line(20000), "ready");
    engine_ = make_hosted_engine(env_->dir() + "/registry");
    ASSERT_EQ(login(kDemo1), 5);
    // RegState 2 follows the web login; the server knows where to send our
    // calls only once the IAX2 registration that follows it is through.
    ASSERT_TRUE(eventually([&] { return provider_has_registration(provider_, kDemo1.voice_user); }));
  }
  void TearDown() override {
    caller_->pipe().write_line("bye");
    EXPECT_EQ(caller_->wait(10s), 0);
    CallTest::TearDown();
  }
  void call_us() { ASSERT_TRUE(caller_->pipe().write_line(kDemo1.number)); }
  std::optional<std::string> caller_says() { return caller_->pipe().read_line(15000); }

  std::unique_ptr<ChildProcess> caller_;
};

TEST_F(IncomingCallTest, OfferedWithTheCallersNameAndAccepted) {
  ctl().Listen();
  call_us();
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 1; }));
  EXPECT_EQ(control::to_utf8(ctl().GetCallerID()), kDemo2.display_name);
  EXPECT_EQ(ctl().Accept(), kTrue);
  EXPECT_EQ(ctl().GetState(), 4);
  EXPECT_EQ(caller_says(), "connected");
  ctl().TerminateCall();
  EXPECT_EQ(caller_says(), "ended");
  EXPECT_TRUE(eventually([&] { return ctl().GetState() == 5; }));
  EXPECT_EQ(ctl().GetCallerID(), u"0");
}

TEST_F(IncomingCallTest, RejectedCallEndsAtBothEnds) {
  ctl().Listen();
  call_us();
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 1; }));
  EXPECT_EQ(ctl().Reject(), kTrue);
  EXPECT_EQ(ctl().GetState(), 5);
  EXPECT_EQ(ctl().GetCallerID(), u"0");
  EXPECT_EQ(caller_says(), "ended");
  // Refused, never answered: not on the caller's bill as a call, and no
  // late answer event brings the host's state back to "connected".
  const std::vector<std::string> calls = split(provider_.control("/calls"), '\n');
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(split(calls.back(), '\t').back(), "rejected");
  EXPECT_EQ(ctl().GetState(), 5);
}

TEST_F(IncomingCallTest, NotOfferedWhileNotListening) {
  ctl().Listen();
  ctl().TerminateListening();
  call_us();
  // The call rings in the voice client only; the host is not told.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(ctl().GetState(), 0);
  EXPECT_EQ(ctl().GetCallerID(), u"0");
  // Hanging up here, where it rings unoffered, still ends it.
  ctl().TerminateCall();
  EXPECT_EQ(caller_says(), "ended");
}

}  // namespace
}  // namespace halvox::test
