// What the voice client's call-state events do to EngineState and the
// caller-ID text.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/control/control_state.h"

namespace halvox::control {
namespace {

using namespace std::chrono_literals;
using voice::CallStateEvent;

// Short names for the voice client's call-state bits. The cases below OR them together into an
// event's state field.
constexpr int kActive = voice::kCallActive;
constexpr int kOut = voice::kCallOutgoing;
constexpr int kRinging = voice::kCallRinging;
constexpr int kComplete = voice::kCallComplete;

// Builds a call-state event from flag bits. snprintf cuts a remote text that is longer than the
// field and still ends it with a terminator.
CallStateEvent event(int flags, const char* remote = "48221000200", int callno = 0) {
  CallStateEvent e{};
  e.callno = callno;
  e.state = flags;
  std::snprintf(e.remote, sizeof e.remote, "%s", remote);
  return e;
}

class StateModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from reset shared state, so the engine state, listening flag and caller ID
    // left by an earlier test cannot leak in.
    reset_shared();
    // The caller-name service is somewhere nothing answers.
    auto settings = std::make_shared<Settings>();
    // With port 1 and a 200 ms connect timeout, the caller-name lookup fails quickly. An incoming
    // number is then shown as it is (the second incoming case below).
    settings->HttpPort = 1;
    settings->ConnectTimeoutMs = 200;
    shared().settings = settings;
  }
  void TearDown() override { reset_shared(); }

  // Handles one event; the pauses it asked for are kept.
  void handle(const CallStateEvent& e, bool stopping = false) {
    // The pause callback records each wait instead of sleeping. Returning false reports that the
    // control is stopping, and the end-of-call test shows that the ended state is then not
    // applied.
    handle_call_state(e, [&](std::chrono::milliseconds time) {
      pauses_.push_back(time);
      return !stopping;
    });
  }

  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(StateModel, OutgoingCallFlagsGiveTheirCodes) {
  struct Case {
    int flags;
    int32_t before;
    int32_t after;
  };
  // Each case gives the state before the event and the state expected after it. For example, the
  // ringing bit on an active outgoing call moves Dialling to FarEndRinging, and a rejected or busy
  // call drops to Idle.
  const Case cases[] = {
      {kActive | kOut, kDialling, kDialling},  // placed, nothing heard yet
      {kActive | kOut | kRinging, kDialling, kFarEndRinging},
      {kActive | kOut | kComplete, kFarEndRinging, kConnected},
      {kActive | kOut | voice::kCallRejected, kFarEndRinging, kIdle},
      {kActive | kOut | voice::kCallBusy, kDialling, kIdle},
      // Incoming: answered while listening, or neither ringing nor answered.
      {kActive | kComplete, kOffered, kConnected},
      {kActive, kOffered, kIdle},
  };
  // Listening is on, so the two incoming cases count as calls that were offered.
  shared().listening = true;
  for (const Case& c : cases) {
    shared().engine_state = c.before;
    handle(event(c.flags));
    EXPECT_EQ(shared().engine_state, c.after) << "flags " << c.flags;
  }
  // None of these transitions asks for a pause; only the end of a call does.
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(StateModel, EndOfACallShowsAfterOneSecondUnlessStopping) {
  shared().engine_state = kConnected;
  set_caller_id("Alice");
  // With stopping set, the one-second pause returns false, so the end is not applied: the state
  // stays Connected and the caller ID stays "Alice".
  handle(event(0), true);
  EXPECT_EQ(shared().engine_state, kConnected);
  EXPECT_EQ(caller_id(), "Alice");
  handle(event(0));
  // Each of the two events asked for exactly one 1000 ms pause; the first pause was cut short.
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
  EXPECT_EQ(shared().engine_state, kEnded);
  EXPECT_EQ(caller_id(), "0");
}

TEST_F(StateModel, IncomingCallIsOfferedOnlyWhileListening) {
  shared().engine_state = kEnded;
  // While not listening, a ringing incoming call is ignored: the state, caller ID and
  // incoming_appearance keep their reset values.
  handle(event(kActive | kRinging, "Alice", 0));
  EXPECT_EQ(shared().engine_state, kEnded);
  EXPECT_EQ(caller_id(), "0");
  EXPECT_EQ(shared().incoming_appearance, -1);
  // Answered while not listening: the host was never told of it.
  handle(event(kActive | kComplete));
  EXPECT_EQ(shared().engine_state, kEnded);

  shared().listening = true;
  struct Case {
    const char* remote;
    const char* caller_id;
  };
  const Case cases[] = {
      {"Alice", "Alice"},              // a name: shown as it is, nothing asked
      {"48221000200", "48221000200"},  // no answer from the service: the number
      {"", ""},
  };
  for (const Case& c : cases) {
    shared().engine_state = kIdle;
    // Every offered call sets incoming_appearance to 0, where an ignored call leaves it at -1.
    handle(event(kActive | kRinging, c.remote, 0));
    EXPECT_EQ(shared().engine_state, kOffered) << c.remote;
    EXPECT_EQ(caller_id(), c.caller_id);
    EXPECT_EQ(shared().incoming_appearance, 0);
  }
}

TEST_F(StateModel, OnlyCallStateEventsReachThePump) {
  // The handler copies the raw state bits into engine_state, so the test can see which event
  // reached the pump.
  EventPump pump([&](const CallStateEvent& e, const EventPump::Pause&) { shared().engine_state = e.state; });
  shared().pump = &pump;
  voice::ClientEvent text;
  text.type = voice::kEventText;
  text.text.kind = voice::kTextStatus;
  // A status text event must not reach the pump; only the state event that follows should arrive.
  on_client_event(text);
  voice::ClientEvent state;
  state.type = voice::kEventState;
  state.call = event(kActive | kOut | kRinging);
  on_client_event(state);
  // drain waits up to 2 s for the queue to empty and returns true once the handler has run.
  ASSERT_TRUE(pump.drain(2s));
  EXPECT_EQ(shared().engine_state, kActive | kOut | kRinging);
  // The pointer is cleared before the pump is destroyed at the end of the scope.
  shared().pump = nullptr;
}

TEST(EventPump, KeepsOrderAndCutsAWaitShortWhenStopped) {
  std::vector<int> seen;
  auto pump = std::make_unique<EventPump>([&](const CallStateEvent& e, const EventPump::Pause& pause) {
    seen.push_back(e.state);
    // Only the state-0 event pauses, for 10 s, so a drain cannot finish while it waits.
    if (e.state == 0) pause(10s);
  });
  for (int state : {2, 6, 14, 0}) pump->post(event(state));
  // drain gives up after 300 ms because the last event is still inside its 10 s pause.
  EXPECT_FALSE(pump->drain(300ms));  // the last one waits
  const auto begun = std::chrono::steady_clock::now();
  // Destroying the pump must cut that pause short; the 5 s bound is well under the 10 s that was
  // asked for.
  pump.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  EXPECT_EQ(seen, (std::vector<int>{2, 6, 14, 0}));
}

TEST(TickGap, OnlyALongGapForwardInTimeCounts) {
  const std::time_t t = 1'700'000'000;
  // A previous tick of 0 means no tick has happened yet, which counts as a long gap.
  EXPECT_TRUE(long_gap_since(0, t));  // the first tick
  EXPECT_FALSE(long_gap_since(t, t + 60));
  // Exactly 15 minutes is not long; one second more is.
  EXPECT_FALSE(long_gap_since(t, t + 15 * 60));
  EXPECT_TRUE(long_gap_since(t, t + 15 * 60 + 1));
  EXPECT_TRUE(long_gap_since(t, t + 2 * 3600));  // same minute of the hour, two hours on
  // A step backwards in time is never a long gap.
  EXPECT_FALSE(long_gap_since(t, t - 3600));     // the clock was set back
}

}  // namespace
}  // namespace halvox::control
