// Text messages and the life cycle of the engine control against the local
// provider, through the dispatch interface.
#include <gtest/gtest.h>

#include <string>

#include "engine/control/wide_text.h"
#include "tests/control_fixture.h"
#include "tests/support/text_tools.h"

namespace halvox::test {
namespace {

using control::kFalse;
using control::kTrue;

class AccountTest : public ControlTest {};

TEST_F(AccountTest, TextMessageStatesFollowTheServicesAnswer) {
  start();
  EXPECT_EQ(ctl().SendSMS(u"600100200", u"not logged in"), kTrue);
  EXPECT_EQ(ctl().GetSMSState(), 5);
  ASSERT_EQ(login(kDemo1), 5);
  struct Case {
    const char16_t* number;
    const char16_t* text;
    int state;
  };
  const Case cases[] = {
      {u"600100200", u"Zażółć gęślą jaźń & więcej?", 2},  // accepted
      {u"12ab", u"a number with letters", 4},               // the service refuses it
      {u"600100200", u"", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(control::to_utf8(c.number));
    ASSERT_EQ(ctl().SendSMS(c.number, c.text), kTrue);
    const std::vector<int> states = trace_until([&] { return ctl().GetSMSState(); }, [](int s) { return s != 1; });
    EXPECT_EQ(states.front(), 1);
    EXPECT_EQ(states.back(), c.state);
  }
  // The one accepted message arrived whole, through CP1250 and back.
  EXPECT_EQ(provider_.control("/sms"), "demo\t600100200\tZażółć gęślą jaźń & więcej?\n");

  ASSERT_TRUE(provider_.set_fault("https_off", "1"));
  ASSERT_TRUE(provider_.set_fault("http_off", "1"));
  ASSERT_EQ(ctl().SendSMS(u"600100200", u"nowhere to go"), kTrue);
  EXPECT_EQ(trace_until([&] { return ctl().GetSMSState(); }, [](int s) { return s != 1; }).back(), 3);
}

TEST_F(AccountTest, RestartedVoiceEngineKeepsTheLoginAndTakesNewOnes) {
  start();
  ASSERT_EQ(login(kDemo1), 5);
  EXPECT_EQ(ctl().Activate(false), kTrue);
  EXPECT_EQ(ctl().Activate(true), kTrue);
  EXPECT_EQ(ctl().GetRegState(), 2);
  ASSERT_EQ(ctl().MakeCall(u"904"), kTrue);
  EXPECT_TRUE(eventually([&] { return ctl().GetState() == 4; }));
  ctl().TerminateCall();
  ASSERT_TRUE(eventually([&] { return ctl().GetState() == 5; }));

  // After Deactivate the reply buffers are still there for a new login.
  EXPECT_EQ(ctl().Deactivate(), kTrue);
  EXPECT_EQ(ctl().Activate(true), kTrue);
  EXPECT_EQ(login(kDemo2), 5);
  EXPECT_EQ(ctl().GetCredits(), u"7.50");
  ASSERT_EQ(ctl().MakeCall(u"904"), kTrue);
  EXPECT_TRUE(eventually([&] { return ctl().GetState() == 4; }));
  // Without handsets the handset methods fail quietly.
  EXPECT_EQ(ctl().UsbPhoneRing(1), kFalse);
}

}  // namespace
}  // namespace halvox::test
