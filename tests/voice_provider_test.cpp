// The voice client against the local provider on loopback: registration,
// the echo test, and two clients calling each other through the server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/iax2/iax2.h"
#include "engine/iax2/session.h"
#include "engine/voice/voice_client.h"
#include "engine/voice/voice_state.h"
#include "tests/support/child_process.h"
#include "tests/support/provider_process.h"

namespace halvox::voice {
namespace {

using namespace std::chrono_literals;

// The provider's demo accounts (made up; never printed).
constexpr const char* kUser1 = "100100";
constexpr const char* kSecret1 = "demo-voice-1";
constexpr const char* kNumber1 = "48221000100";
// The second account is the one the forked callee registers; the parent always uses the first.
constexpr const char* kUser2 = "100200";
constexpr const char* kSecret2 = "demo-voice-2";
constexpr const char* kNumber2 = "48221000200";

// Events as the callback saw them, safe to wait on from the test thread.
class EventLog {
 public:
  // A single function-local instance, because the handler given to vc_set_event_handler is a plain
  // function with no context; a forked child works on its own copy of it.
  static EventLog& instance() {
    static EventLog log;
    return log;
  }
  // Runs on whichever thread the client reports events from; each event is appended under the
  // mutex and every waiter is woken to re-test its predicate.
  static int callback(ClientEvent event) {
    EventLog& log = instance();
    std::lock_guard guard(log.mutex_);
    log.events_.push_back(event);
    log.changed_.notify_all();
    return 1;
  }
  // Each VoiceClient clears the log when it is built, so a test only sees events of its own
  // client.
  void clear() {
    std::lock_guard guard(mutex_);
    events_.clear();
  }
  // Waits until `pred` holds over the events seen so far.
  bool wait_for(const std::function<bool(const std::vector<ClientEvent>&)>& pred,
                std::chrono::milliseconds timeout = 10s) {
    // The predicate is checked first and then after each notify, always under the lock; false
    // means the timeout passed without it ever holding.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
  }
  std::vector<ClientEvent> snapshot() {
    // Returns a copy, so callers can scan it without holding the lock while new events arrive.
    std::lock_guard guard(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ClientEvent> events_;
};

// Collects the state words of one call number, 0 by default, in arrival order; other event types
// are skipped.
std::vector<int> states(const std::vector<ClientEvent>& events, int callno = 0) {
  std::vector<int> out;
  for (const ClientEvent& e : events) {
    if (e.type == kEventState && e.call.callno == callno) out.push_back(e.call.state);
  }
  return out;
}

bool has_state(const std::vector<ClientEvent>& events, int flags) {
  // True only when a single state has all bits of flags set: kCallActive|kCallRinging matches a
  // state of kCallActive|kCallOutgoing|kCallRinging, but not two states holding one bit each.
  for (int s : states(events)) {
    if ((s & flags) == flags) return true;
  }
  return false;
}

bool ended(const std::vector<ClientEvent>& events) {
  // A call counts as ended only when its latest state is 0; with no state events at all the answer
  // is false.
  const auto all = states(events);
  return !all.empty() && all.back() == 0;
}

std::vector<RegistrationEvent> registrations(const std::vector<ClientEvent>& events) {
  std::vector<RegistrationEvent> out;
  // Registration replies in arrival order, so index 0 is the first reply and index 1 the
  // renewal's.
  for (const ClientEvent& e : events) {
    if (e.type == kEventRegistration) out.push_back(e.reg);
  }
  return out;
}

bool has_text(const std::vector<ClientEvent>& events, int kind, const std::string& text) {
  for (const ClientEvent& e : events) {
    // Both the kind and the whole message must match exactly.
    if (e.type == kEventText && e.text.kind == kind && text == e.text.message) return true;
  }
  return false;
}

// A running voice client with its processing thread.
class VoiceClient {
 public:
  explicit VoiceClient(int appearances = 1) {
    // Cleared before initialising so events from an earlier client cannot satisfy this test's
    // waits.
    EventLog::instance().clear();
    ok_ = vc_initialize(kAudioSilent, appearances) == 0;
    // The handler is installed before the worker starts, so the worker's first events already
    // reach the log.
    vc_set_event_handler(EventLog::callback);
    vc_set_format_masks(iax2::kFormatGsm, iax2::kFormatGsm | iax2::kFormatUlaw | iax2::kFormatAlaw);
    // The worker is started only if initialisation succeeded; ok() reports both steps.
    ok_ = ok_ && vc_start_worker() == 0;
  }
  ~VoiceClient() {
    // Calls are hung up while the worker still runs, the worker stops before the client is
    // finished and the handler detached, and the IAX layer is shut down last so the next test
    // starts from nothing.
    vc_hangup_all();
    vc_stop_worker();
    vc_finish();
    vc_set_event_handler(nullptr);
    iax2::iax_shutdown();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class VoiceProviderTest : public ::testing::Test {
 protected:
  // On failure the provider's captured output is printed with the assertion.
  void SetUp() override { ASSERT_TRUE(provider_.ready()) << provider_.output(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(provider_.ports().iax); }
  std::string dial_string(const char* user, const char* secret, const std::string& number) const {
    return std::string(user) + ":" + secret + "@" + host() + "/" + number;
  }

  test::ProviderProcess provider_;
};

TEST_F(VoiceProviderTest, RegistrationIsAcceptedWithoutMessageCount) {
  VoiceClient client;
  ASSERT_TRUE(client.ok());
  const int id = vc_register(kUser1, kSecret1, host().c_str());
  ASSERT_GE(id, 1);
  // A true result guarantees at least one reply, so replies[0] below exists.
  ASSERT_TRUE(EventLog::instance().wait_for([](auto& e) { return !registrations(e).empty(); }));
  const auto replies = registrations(EventLog::instance().snapshot());
  EXPECT_EQ(replies[0].id, id);
  EXPECT_EQ(replies[0].reply, 18);
  EXPECT_EQ(replies[0].msgcount, -1);
}

TEST_F(VoiceProviderTest, RejectedRegistrationIsNeverRenewed) {
  // The manual clock is installed before the client exists and removed only after the client's
  // scope has ended.
  ManualClock clock;
  vc_set_clock(&clock);
  {
    VoiceClient client;
    ASSERT_TRUE(client.ok());
    vc_register(kUser1, "not-the-secret", host().c_str());
    // The manual clock must move for the reply to leave the jitter buffer.
    const bool replied = [&] {
      // Up to 1000 steps of 10 ms manual time, 10 s in all, each followed by 5 ms of real sleep
      // for the worker to run.
      for (int i = 0; i < 1000; ++i) {
        {
          // The clock moves under LayerLock so the move does not race with the layer's own work.
          LayerLock guard;
          clock.advance_ms(10);
        }
        if (!registrations(EventLog::instance().snapshot()).empty()) return true;
        std::this_thread::sleep_for(5ms);
      }
      return false;
    }();
    ASSERT_TRUE(replied);
    EXPECT_EQ(registrations(EventLog::instance().snapshot())[0].reply, 30);
    {
      LayerLock guard;
      // After the rejection the registration list is empty, so nothing is left to renew.
      EXPECT_EQ(layer().registrations, nullptr);
      // 130 s of manual time, well past the 60 s renewal step of the next test; the 100 ms sleep
      // then gives the worker its chance, and still only the one reply may exist.
      clock.advance_ms(130000);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(registrations(EventLog::instance().snapshot()).size(), 1u);
  }
  vc_set_clock(nullptr);
}

TEST_F(VoiceProviderTest, RenewalAfterSixtySecondsUsesAFreshCallNumber) {
  ManualClock clock;
  vc_set_clock(&clock);
  {
    VoiceClient client;
    ASSERT_TRUE(client.ok());
    int first_callno = 0;
    {
      LayerLock guard;
      // Registering under the lock lets the first session's call number be read before the worker
      // can act on it.
      vc_register(kUser1, kSecret1, host().c_str());
      first_callno = layer().registrations->session->callno;
    }
    auto wait_replies = [&](size_t count) {
      for (int i = 0; i < 1000; ++i) {
        {
          LayerLock guard;
          clock.advance_ms(10);
        }
        if (registrations(EventLog::instance().snapshot()).size() >= count) return true;
        std::this_thread::sleep_for(5ms);
      }
      return false;
    };
    ASSERT_TRUE(wait_replies(1));
    int renewed_callno = 0;
    {
      LayerLock guard;
      // Moves exactly 60 s and runs one processing pass here, still under the lock, so the renewed
      // session can be read before the worker changes it.
      clock.advance_ms(60000);
      process_pass();  // the renewal, on this thread so its session is visible
      ASSERT_NE(layer().registrations->session, nullptr);
      renewed_callno = layer().registrations->session->callno;
    }
    ASSERT_TRUE(wait_replies(2));
    // The renewal must use a new call number while keeping the registration id.
    EXPECT_NE(renewed_callno, first_callno);
    const auto replies = registrations(EventLog::instance().snapshot());
    EXPECT_EQ(replies[1].reply, 18);
    EXPECT_EQ(replies[1].id, replies[0].id);
  }
  vc_set_clock(nullptr);
}

TEST_F(VoiceProviderTest, EchoCallRingsAnswersEchoesAndEnds) {
  VoiceClient client;
  ASSERT_TRUE(client.ok());
  vc_dial(dial_string(kUser1, kSecret1, "904").c_str());
  auto& log = EventLog::instance();
  // By the time the answered state arrives, the ringing state must already be in the log.
  ASSERT_TRUE(log.wait_for([](auto& e) { return has_state(e, kCallActive | kCallOutgoing | kCallComplete); }));
  const auto seen = states(log.snapshot());
  EXPECT_TRUE(has_state(log.snapshot(), kCallActive | kCallOutgoing | kCallRinging))
      << ::testing::PrintToString(seen);
  for (const ClientEvent& e : log.snapshot()) {
    if (e.type == kEventState && (e.call.state & kCallComplete)) {
      // Every answered state must report GSM, the only format in the first mask VoiceClient sets.
      EXPECT_EQ(e.call.format, iax2::kFormatGsm);
    }
  }

  vc_send_digit('7');
  {
    LayerLock guard;
    // The session is reached through the layer, so the lock is held while the text frame is sent;
    // it must come back as call text.
    iax2::iax_send_text_frame(layer().calls[0].session, "ping text");
  }
  EXPECT_TRUE(log.wait_for([](auto& e) { return has_text(e, kTextCall, "ping text"); }));
  // The echoed tone comes back as an event the call does not handle.
  EXPECT_TRUE(log.wait_for([](auto& e) { return has_text(e, kTextStatus, "Unknown event: 5 for call 0"); }));
  // Hold on appearance 0 must succeed before it is resumed.
  EXPECT_EQ(vc_hold_appearance(0, 1), 0);
  vc_resume_appearance(0);

  vc_hangup_selected();
  // The last state of call 0 must become 0.
  EXPECT_TRUE(log.wait_for(ended));
}

// The second client runs in a forked child with its own stacks.
class TwoClients : public VoiceProviderTest {
 protected:
  // The child registers account 2 and then obeys one command per line:
  // "answer", "reject", "busy" (takes its only appearance with an echo call),
  // reporting "offered", "ready" and the final states.
  std::unique_ptr<test::ChildProcess> start_callee(const std::string& mode) {
    // Both strings are built here and captured by value, because the lambda runs in the forked
    // child.
    const std::string registrar = host();
    const std::string echo = dial_string(kUser2, kSecret2, "904");
    return std::make_unique<test::ChildProcess>([registrar, echo, mode](test::LinePipe& pipe) {
      // The child shuts down the IAX layer it inherited through fork before building its own
      // client; each nonzero return marks the step that failed and reaches the parent through
      // wait().
      iax2::iax_shutdown();
      VoiceClient client;
      if (!client.ok()) return 2;
      auto& log = EventLog::instance();
      vc_register(kUser2, kSecret2, registrar.c_str());
      if (!log.wait_for([](auto& e) { return !registrations(e).empty(); })) return 3;
      if (mode == "busy") {
        // In busy mode the child's only appearance is taken by an echo call before it reports
        // ready.
        vc_dial(echo.c_str());
        if (!log.wait_for([](auto& e) { return has_state(e, kCallComplete); })) return 4;
      }
      // With no appearance selected, an offered call stays ringing until the answer branch selects
      // appearance 0.
      vc_select_appearance(-1);
      pipe.write_line("ready");
      if (mode == "busy") {
        // Stay in the echo call until the parent is done.
        pipe.read_line(20000);
        return 0;
      }
      if (!log.wait_for([](auto& e) { return has_state(e, kCallActive | kCallRinging); }, 15s)) return 5;
      pipe.write_line("offered");
      if (mode == "answer") {
        vc_select_appearance(0);
        if (!log.wait_for([](auto& e) { return has_state(e, kCallActive | kCallComplete); })) return 6;
        pipe.write_line("answered");
        if (!log.wait_for(ended, 15s)) return 7;
      } else {
        vc_reject_appearance(0);
      }
      pipe.write_line("done");
      return 0;
    });
  }
};

TEST_F(TwoClients, IncomingCallIsOfferedAndSelectingAnswersIt) {
  auto callee = start_callee("answer");
  // The caller's client is created only after ready, so the callee is registered before it is
  // dialled.
  ASSERT_EQ(callee->pipe().read_line(15000), "ready");
  VoiceClient client;
  ASSERT_TRUE(client.ok());
  vc_dial(dial_string(kUser1, kSecret1, kNumber2).c_str());
  EXPECT_EQ(callee->pipe().read_line(15000), "offered");
  EXPECT_EQ(callee->pipe().read_line(15000), "answered");
  auto& log = EventLog::instance();
  ASSERT_TRUE(log.wait_for([](auto& e) { return has_state(e, kCallActive | kCallOutgoing | kCallComplete); }));
  // Hanging up ends the callee's call, which it reports as done before exiting with 0.
  vc_hangup_selected();
  EXPECT_EQ(callee->pipe().read_line(15000), "done");
  EXPECT_EQ(callee->wait(10s), 0);
}

TEST_F(TwoClients, RejectedCallIsReportedToTheCaller) {
  auto callee = start_callee("reject");
  ASSERT_EQ(callee->pipe().read_line(15000), "ready");
  VoiceClient client;
  ASSERT_TRUE(client.ok());
  vc_dial(dial_string(kUser1, kSecret1, kNumber2).c_str());
  EXPECT_EQ(callee->pipe().read_line(15000), "offered");
  auto& log = EventLog::instance();
  ASSERT_TRUE(log.wait_for(ended, 15s));
  const auto seen = states(log.snapshot());
  // The far end refused: the call ends without ever being answered.
  for (int s : seen) EXPECT_FALSE(s & kCallComplete) << ::testing::PrintToString(seen);
  EXPECT_EQ(callee->wait(10s), 0);
}

TEST_F(TwoClients, CalleeWithItsOnlyAppearanceTakenIsBusy) {
  auto callee = start_callee("busy");
  ASSERT_EQ(callee->pipe().read_line(20000), "ready");
  VoiceClient client;
  ASSERT_TRUE(client.ok());
  vc_dial(dial_string(kUser1, kSecret1, kNumber2).c_str());
  auto& log = EventLog::instance();
  // Any state with a busy or rejected bit passes, as does a plain end of the call.
  ASSERT_TRUE(log.wait_for([](auto& e) {
    for (int s : states(e)) {
      if (s & (kCallBusy | kCallRejected)) return true;
    }
    return ended(e);
  }, 15s));
  const auto seen = states(log.snapshot());
  for (int s : seen) EXPECT_FALSE(s & kCallComplete) << ::testing::PrintToString(seen);
  // Releases the child from its read_line so it leaves the echo call and exits.
  callee->pipe().write_line("stop");
  EXPECT_EQ(callee->wait(10s), 0);
}

}  // namespace
}  // namespace halvox::voice
