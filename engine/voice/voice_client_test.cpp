// The voice client driven pass by pass against a scripted peer on an
// in-memory network with a manual clock.
#include "engine/voice/voice_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/diag.h"
#include "engine/iax2/session.h"
#include "engine/voice/voice_state.h"
#include "tests/support/fake_network.h"

namespace halvox::voice {
namespace {

using iax2::IeBuffer;
using test::ScriptedPeer;
using test::SentFrame;

// Every event the handler receives, in delivery order; cleared in SetUp and again by tests that
// want to look at one phase only.
std::vector<ClientEvent> g_events;
// Runs parallel to g_events, so index i of both vectors describes the same callback.
std::vector<bool> g_lock_free;  // whether the lock was free during each callback
// Atomic because in the worker test the callback runs on the processing thread while the test
// thread polls these counters.
std::atomic<int> g_callbacks{0};
std::atomic<int> g_registration_events{0};

// Installed as the event handler. It briefly try-locks the layer lock to record whether any lock
// was held at delivery time. It returns 1, which the callback contract reads as handled.
int record(ClientEvent event) {
  // A callback inside the lock could deadlock the engine: check it is free.
  const bool free = layer().lock.try_lock();
  if (free) layer().lock.unlock();
  g_lock_free.push_back(free);
  g_events.push_back(event);
  ++g_callbacks;
  if (event.type == kEventRegistration) ++g_registration_events;
  return 1;
}

// Takes the frames by value so matching ones can be moved out; callers pass the result of
// take_sent, which also empties the network's sent list.
template <typename Pred>
std::vector<SentFrame> only(std::vector<SentFrame> frames, Pred pred) {
  std::vector<SentFrame> out;
  for (SentFrame& f : frames) {
    if (pred(f)) out.push_back(std::move(f));
  }
  return out;
}

// The sequence of state values posted for one call number, for comparison against an expected list
// such as {active|outgoing|ringing, ...}.
std::vector<int> states_of(int callno) {
  std::vector<int> out;
  for (const ClientEvent& e : g_events) {
    if (e.type == kEventState && e.call.callno == callno) out.push_back(e.call.state);
  }
  return out;
}

std::vector<std::string> texts(int kind) {
  std::vector<std::string> out;
  for (const ClientEvent& e : g_events) {
    if (e.type == kEventText && e.text.kind == kind) out.emplace_back(e.text.message);
  }
  return out;
}

// Each test starts with the layer on the network's manual clock, silent audio and record as
// handler. TearDown undoes this in reverse: finish, then clear the handler, then go back to the
// system clock.
class VoiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_lock_free.clear();
    vc_set_clock(&net_.clock());
    ASSERT_EQ(vc_initialize(kAudioSilent, appearances()), 0);
    vc_set_event_handler(record);
  }
  void TearDown() override {
    vc_finish();
    vc_set_event_handler(nullptr);
    vc_set_clock(nullptr);
  }
  // One appearance by default, so a second incoming call finds no free appearance (see
  // SecondCallIsTurnedAwayBusy).
  virtual int appearances() const { return 1; }

  // Passes of the processing loop, 5 ms of clock apart.
  void run(int ms) {
    // Runs ms/5 + 1 passes; run(100) is 21 passes and moves the clock 105 ms. Each pass holds the
    // lock only inside the inner scope, so events queued during the pass are delivered before the
    // clock moves.
    for (int t = 0; t <= ms; t += 5) {
      {
        LayerLock guard;
        process_pass();
      }
      net_.clock().advance_ms(5);
    }
  }

  // Dials the scripted server and has it accept and ring.
  void dial_ringing(const char* dial_string = "127.0.0.1/904") {
    // The NEW frame gives the peer our source call number. The peer's inbound sequence number is
    // set to 1 to follow that single frame, then it answers with ACCEPT (GSM, timestamp 5) and
    // RINGING (timestamp 10).
    vc_dial(dial_string);
    const auto news = only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(iax2::kIaxNew); });
    ASSERT_EQ(news.size(), 1u);
    peer_.set_our_callno(news[0].header.source_call);
    peer_.set_iseqno(1);
    IeBuffer ies;
    // The buffer position is reset by hand before any IE is appended.
    ies.pos = 0;
    iax2::ie_append_int(ies, iax2::kIeFormat, iax2::kFormatGsm);
    peer_.send_iax(iax2::kIaxAccept, 5, ies);
    peer_.send(iax2::kFrameControl, iax2::kControlRinging, 10);
    run(100);
  }

  // Declared before peer_ because peer_ is constructed from net_, and members are initialised in
  // declaration order.
  test::FakeNetwork net_;
  ScriptedPeer peer_{net_, test::ipv4("127.0.0.1", 4569), 700};
};

TEST_F(VoiceClientTest, OutgoingCallStatesAndAnswer) {
  dial_ringing();
  peer_.send(iax2::kFrameControl, iax2::kControlAnswer, 40);
  run(100);
  const int active_out = kCallActive | kCallOutgoing;
  // Answering stops the ringing and selects the call, which posts it again
  // (appearance 0 starts out as the selection, so no selected flag appears).
  EXPECT_EQ(states_of(0), (std::vector<int>{active_out | kCallRinging, active_out | kCallComplete,
                                            active_out | kCallComplete}));
  // Takes the most recent state event, which carries the negotiated format and the final party
  // strings.
  const ClientEvent* last = nullptr;
  for (const ClientEvent& e : g_events) {
    if (e.type == kEventState) last = &e;
  }
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->call.format, iax2::kFormatGsm);
  EXPECT_STREQ(last->call.remote, "904");
  EXPECT_STREQ(last->call.remote_name, "127.0.0.1/904");
  EXPECT_STREQ(last->call.local_context, "default");
  EXPECT_EQ(texts(kTextStatus), (std::vector<std::string>{"Call 0 accepted", "Call 0 ringing", "Call 0 answered"}));
  // No callback ran while the layer lock was held.
  for (bool free : g_lock_free) EXPECT_TRUE(free);

  g_events.clear();
  // Hangup posts the cleared state (0) and sends HANGUP at once, with no processing pass needed.
  vc_hangup_selected();
  EXPECT_EQ(states_of(0), std::vector<int>{0});
  const auto hangups = only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(iax2::kIaxHangup); });
  ASSERT_EQ(hangups.size(), 1u);
  EXPECT_STREQ(hangups[0].ies.cause, "Dumped Call");
}

TEST_F(VoiceClientTest, RemoteRejectWhileRingingPostsRejectedThenCleared) {
  dial_ringing();
  g_events.clear();
  // REJECT arrives after ringing; the rejected flag is posted first, and the cleared state follows
  // within the 200 ms of passes.
  peer_.send_iax(iax2::kIaxReject, 60);
  run(200);
  const int active_out = kCallActive | kCallOutgoing;
  EXPECT_EQ(states_of(0), (std::vector<int>{active_out | kCallRejected, 0}));
}

TEST_F(VoiceClientTest, BusyClearsRinging) {
  dial_ringing();
  g_events.clear();
  // BUSY posts a single state in which ringing is replaced by the busy flag, and the call is not
  // cleared within 100 ms.
  peer_.send(iax2::kFrameControl, iax2::kControlBusy, 60);
  run(100);
  EXPECT_EQ(states_of(0), std::vector<int>{kCallActive | kCallOutgoing | kCallBusy});
}

TEST_F(VoiceClientTest, DialOffersGsmInPlaceOfIlbc) {
  // The preferred format is iLBC and the allowed mask includes Speex and GSM; the NEW's capability
  // and format are checked as raw numbers.
  vc_set_format_masks(iax2::kFormatIlbc, iax2::kFormatIlbc | iax2::kFormatSpeex | iax2::kFormatGsm);
  vc_dial("127.0.0.1/1");
  const auto news = only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(iax2::kIaxNew); });
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].ies.capability, 514u);
  EXPECT_EQ(news[0].ies.format, 2u);
  // With no vc_set_caller_identity call in this test, the NEW carries these calling number and
  // name values.
  EXPECT_STREQ(news[0].ies.calling_number, "7005551212");
  EXPECT_STREQ(news[0].ies.calling_name, "Not Available");
}

TEST_F(VoiceClientTest, EventsWaitForTheOutermostRelease) {
  {
    // Locks nest: nothing posted under either guard is delivered until the outer guard releases.
    // All three texts then arrive in posting order, each with the lock free.
    LayerLock outer;
    post_text(kTextStatus, 0, "first");
    {
      LayerLock inner;
      post_text(kTextStatus, 0, "second");
    }
    EXPECT_TRUE(g_events.empty()) << "delivered while the lock was still held";
    post_text(kTextStatus, 0, "third");
  }
  EXPECT_EQ(texts(kTextStatus), (std::vector<std::string>{"first", "second", "third"}));
  for (bool free : g_lock_free) EXPECT_TRUE(free);

  g_events.clear();
  // Posting an event of type 0 does not drop it silently; it is turned into an error text.
  post_event(ClientEvent{});  // type 0 is not an event
  EXPECT_EQ(texts(kTextError), std::vector<std::string>{"Error: something posted to us an invalid event"});
}

TEST_F(VoiceClientTest, TextDtmfHoldAndResume) {
  dial_ringing();
  peer_.send(iax2::kFrameControl, iax2::kControlAnswer, 40);
  run(100);
  // Frames and events from call setup are discarded so the counts below cover only digits, hold
  // and resume.
  net_.take_sent();
  g_events.clear();

  vc_send_digit('5');
  // Holding with music set sends a QUELCH carrying the music-on-hold IE, and resuming sends an
  // UNQUELCH; both are synchronous.
  EXPECT_EQ(vc_hold_appearance(0, 1), 0);
  vc_resume_appearance(0);
  const auto sent = net_.take_sent();
  const auto dtmf = only(sent, [](const SentFrame& f) { return f.full && f.header.type == iax2::kFrameDtmf; });
  ASSERT_EQ(dtmf.size(), 1u);
  EXPECT_EQ(dtmf[0].subclass, '5');
  const auto quelch = only(sent, [](const SentFrame& f) { return f.is_iax(iax2::kIaxQuelch); });
  ASSERT_EQ(quelch.size(), 1u);
  EXPECT_TRUE(quelch[0].ies.musiconhold);
  EXPECT_EQ(only(sent, [](const SentFrame& f) { return f.is_iax(iax2::kIaxUnquelch); }).size(), 1u);

  const char text[] = "hello";
  // The payload includes the terminating NUL (sizeof gives 6 bytes), and it comes back as a call
  // text.
  peer_.send(iax2::kFrameText, 0, 200, std::vector<uint8_t>(text, text + sizeof text));
  run(100);
  ASSERT_EQ(texts(kTextCall).size(), 1u);
  EXPECT_EQ(texts(kTextCall)[0], "hello");
}

TEST_F(VoiceClientTest, UnreachableDialTimesOutAndIsCleared) {
  vc_dial("127.0.0.1/5");  // the peer never answers
  const Micros start = net_.clock().now();
  // Clock values are in microseconds, so dividing by 1000 gives milliseconds. The loop gives up
  // after 90 s or once the cleared state appears.
  while ((net_.clock().now() - start) / 1000 < 90000 && states_of(0) != std::vector<int>{0}) {
    const int wait = iax2::iax_time_to_next_event();
    // Jumps the clock straight to the engine's next timer, or by 1 ms when it reports 0 or less,
    // so the run needs few passes.
    net_.clock().advance_ms(wait > 0 ? wait : 1);
    LayerLock guard;
    process_pass();
  }
  EXPECT_EQ(states_of(0), std::vector<int>{0});
  EXPECT_EQ(texts(kTextStatus), std::vector<std::string>{"Call 0 timed out."});
  // The exact elapsed time is pinned, so any change to the timers that end an unanswered call
  // changes this number.
  EXPECT_EQ((net_.clock().now() - start) / 1000, 81460);
}

// An incoming call from the server.
class IncomingCallTest : public VoiceClientTest {
 protected:
  // Sends a NEW with caller and called numbers, caller name, capability and format at timestamp 3,
  // then runs 100 ms of passes so the layer can answer it.
  void offer(ScriptedPeer& caller, uint32_t capability, uint32_t format) {
    IeBuffer ies;
    ies.pos = 0;
    iax2::ie_append_str(ies, iax2::kIeCallingNumber, "48221000200");
    iax2::ie_append_str(ies, iax2::kIeCallingName, "Demo Drugi");
    iax2::ie_append_str(ies, iax2::kIeCalledNumber, "100100");
    iax2::ie_append_int(ies, iax2::kIeCapability, capability);
    iax2::ie_append_int(ies, iax2::kIeFormat, format);
    caller.send_iax(iax2::kIaxNew, 3, ies);
    run(100);
  }
};

TEST_F(IncomingCallTest, IsOfferedRingingAndSelectingAnswersIt) {
  // Appearance 0 starts out selected, and selecting a ringing call answers it. Deselecting first
  // keeps the incoming call ringing so that state can be observed.
  vc_select_appearance(-1);
  offer(peer_, iax2::kFormatGsm | iax2::kFormatUlaw, iax2::kFormatUlaw);
  EXPECT_EQ(states_of(0), std::vector<int>{kCallActive | kCallRinging});
  const ClientEvent& state = *std::find_if(g_events.begin(), g_events.end(),
                                           [](const ClientEvent& e) { return e.type == kEventState; });
  EXPECT_EQ(state.call.format, iax2::kFormatUlaw);  // preferred Speex is not offered; allowed & format wins
  EXPECT_STREQ(state.call.remote, "48221000200");
  EXPECT_STREQ(state.call.remote_name, "Demo Drugi");
  EXPECT_STREQ(state.call.local, "100100");
  auto sent = net_.take_sent();
  // Retransmissions are excluded so each frame is counted once, whatever the 100 ms of passes
  // resent.
  EXPECT_EQ(only(sent, [](const SentFrame& f) { return f.is_iax(iax2::kIaxAccept) && !f.header.retransmitted; }).size(),
            1u);
  EXPECT_EQ(only(sent, [](const SentFrame& f) {
              return f.full && !f.header.retransmitted && f.header.type == iax2::kFrameControl &&
                     f.subclass == iax2::kControlRinging;
            }).size(),
            1u);

  g_events.clear();
  // Selecting the ringing appearance answers it: the state gains complete and selected, and an
  // ANSWER control frame goes out.
  EXPECT_EQ(vc_select_appearance(0), 0);
  EXPECT_EQ(states_of(0), std::vector<int>{kCallActive | kCallComplete | kCallSelected});
  sent = net_.take_sent();
  EXPECT_EQ(only(sent, [](const SentFrame& f) {
              return f.full && f.header.type == iax2::kFrameControl && f.subclass == iax2::kControlAnswer;
            }).size(),
            1u);
}

TEST_F(IncomingCallTest, NoCommonCodecIsRejected) {
  // Speex is the only allowed format and the caller offers only G.729a. No appearance is used, so
  // no state is posted, and the call is rejected with this cause.
  vc_set_format_masks(iax2::kFormatSpeex, iax2::kFormatSpeex);
  offer(peer_, iax2::kFormatG729a, iax2::kFormatG729a);
  EXPECT_TRUE(states_of(0).empty());
  const auto rejects = only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(iax2::kIaxReject); });
  ASSERT_EQ(rejects.size(), 1u);
  EXPECT_STREQ(rejects[0].ies.cause, "Could not negotiate common codec");
}

TEST_F(IncomingCallTest, SecondCallIsTurnedAwayBusy) {
  dial_ringing();
  peer_.send(iax2::kFrameControl, iax2::kControlAnswer, 40);
  run(100);
  net_.take_sent();
  // A second caller from the same address uses call number 701 while the only appearance holds the
  // answered call 700.
  ScriptedPeer second(net_, test::ipv4("127.0.0.1", 4569), 701);
  offer(second, iax2::kFormatGsm, iax2::kFormatGsm);
  const auto sent = net_.take_sent();
  std::vector<std::string> order;
  for (const SentFrame& f : sent) {
    // Only first transmissions are kept, so the list records the order in which frames were first
    // sent.
    if (f.full && f.header.retransmitted) continue;
    if (f.is_iax(iax2::kIaxAccept)) order.push_back("ACCEPT to " + std::to_string(f.header.dest_call));
    if (f.full && f.header.type == iax2::kFrameControl) {
      order.push_back("CONTROL " + std::to_string(f.subclass) + " to " + std::to_string(f.header.dest_call));
    }
    if (f.is_iax(iax2::kIaxReject)) order.push_back(std::string("REJECT ") + f.ies.cause);
  }
  // The order is pinned: ACCEPT and a control frame to 701, then the busy REJECT, then a control
  // frame to the still-active call 700.
  EXPECT_EQ(order, (std::vector<std::string>{"ACCEPT to 701", "CONTROL 5 to 701", "REJECT Too many calls, we're busy!",
                                             "CONTROL 4 to 700"}));
  EXPECT_EQ(texts(kTextStatus).back(), "Incoming Call, but no appearances");
}

TEST(CodecChoice, FollowsThePreferenceOrder) {
  struct Case {
    int mask;
    int format;
  };
  // Each pair is a mask and the single format choose_codec picks from it. For example, mask 2|4
  // gives 2 and 1024|4 gives 1024. An empty mask gives 0, and so does 4096.
  const Case cases[] = {{0, 0},        {526, 512}, {2 | 4, 2}, {1024 | 4, 1024}, {4 | 8, 4},
                        {64 | 16, 64}, {16 | 32, 16}, {128 | 256, 128}, {1, 1}, {4096, 0}};
  for (const Case& c : cases) EXPECT_EQ(choose_codec(c.mask), c.format) << c.mask;
}

class RegistrationTest : public VoiceClientTest {
 protected:
  void SetUp() override {
    VoiceClientTest::SetUp();
    // Each test gets an empty directory for the debug log, so the log check sees only this test's
    // lines.
    dir_ = std::filesystem::temp_directory_path() / "halvox-voice-reg";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    diag::set_debug_log_path((dir_ / "debug.txt").string());
  }
  void TearDown() override {
    VoiceClientTest::TearDown();
    // The refresh interval is put back to 60 so a test that changes it (ZeroRefreshSendsNothing)
    // does not affect later tests.
    vc_set_refresh_interval(60);
    diag::reset();
    std::filesystem::remove_all(dir_);
  }
  std::vector<SentFrame> regreqs() {
    return only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(iax2::kIaxRegReq); });
  }
  void reply(const SentFrame& regreq, int command, bool with_msgcount) {
    // A new scripted server (call 900) replies to the REGREQ's source call. Its optional
    // message-count IE carries 3.
    ScriptedPeer server(net_, test::ipv4("127.0.0.1", 4569), 900);
    server.set_our_callno(regreq.header.source_call);
    server.set_iseqno(1);
    IeBuffer ies;
    ies.pos = 0;
    if (with_msgcount) iax2::ie_append_short(ies, iax2::kIeMessageCount, 3);
    server.send_iax(command, 10, ies);
    run(100);
  }
  std::vector<RegistrationEvent> replies() {
    std::vector<RegistrationEvent> out;
    for (const ClientEvent& e : g_events) {
      if (e.type == kEventRegistration) out.push_back(e.reg);
    }
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(RegistrationTest, AcceptedThenRenewedAfterSixtySecondsWithAFreshCallNumber) {
  const int id = vc_register("100100", "voice-secret", "127.0.0.1");
  ASSERT_GE(id, 1);
  auto sent = regreqs();
  ASSERT_EQ(sent.size(), 1u);
  reply(sent[0], iax2::kIaxRegAck, false);
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(replies()[0].id, id);
  // An accepted registration reports 18. With no message-count IE the count is -1.
  EXPECT_EQ(replies()[0].reply, 18);
  EXPECT_EQ(replies()[0].msgcount, -1);

  // The register happened at clock 0, and the reply's run added 105 ms. After this run the clock
  // is at 59,110 ms with no renewal; the next run(1200) reaches 60,315 ms, past the 60 s interval,
  // and one renewal is sent.
  run(59000);
  EXPECT_TRUE(regreqs().empty());
  run(1200);
  const auto renewal = regreqs();
  ASSERT_EQ(renewal.size(), 1u);
  // The renewal uses a new source call number rather than reusing the first one.
  EXPECT_NE(renewal[0].header.source_call, sent[0].header.source_call);
  reply(renewal[0], iax2::kIaxRegAck, true);
  ASSERT_EQ(replies().size(), 2u);
  EXPECT_EQ(replies()[1].msgcount, 3);

  std::ifstream in(dir_ / "debug.txt");
  std::stringstream log;
  log << in.rdbuf();
  const std::string prototype =
      "int iax_register(struct iax_session *session, char *server, char *peer, char *secret, int refresh)\n";
  // The debug log is compared in full, one line pair per REGREQ sent.
  EXPECT_EQ(log.str(), prototype + "REGREQ 5 retries\n" + prototype + "REGREQ 0 retries\n");
}

TEST_F(RegistrationTest, RejectionRemovesTheRegistration) {
  vc_register("100100", "wrong", "127.0.0.1");
  // A rejection reports 30, and the registration is dropped: 130 s of passes produce no further
  // REGREQ.
  reply(regreqs()[0], iax2::kIaxRegRej, false);
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(replies()[0].reply, 30);
  run(130000);
  EXPECT_TRUE(regreqs().empty());
}

TEST_F(RegistrationTest, DueRegistrationsRenewOnePerPassNewestFirst) {
  vc_register("first", "s1", "127.0.0.1");
  vc_register("second", "s2", "127.0.0.1");
  net_.take_sent();
  // The clock jumps past the refresh interval with no passes in between, so both registrations are
  // due together.
  net_.clock().advance_ms(61000);
  std::vector<std::string> users;
  for (int pass = 0; pass < 2; ++pass) {
    {
      LayerLock guard;
      process_pass();
    }
    const auto sent = regreqs();
    ASSERT_EQ(sent.size(), 1u) << "pass " << pass;
    users.emplace_back(sent[0].ies.username);
  }
  // Due registrations are renewed one per pass, the newest registered first.
  EXPECT_EQ(users, (std::vector<std::string>{"second", "first"}));
}

TEST_F(RegistrationTest, UnregisteredAccountIsRenewedNoMore) {
  const int kept = vc_register("first", "s1", "127.0.0.1");
  const int dropped = vc_register("second", "s2", "127.0.0.1");
  net_.take_sent();
  // The first unregister removes the registration; a second call with the same id, or an id
  // matching no registration, returns -1.
  EXPECT_EQ(vc_unregister(dropped), 0);
  EXPECT_EQ(vc_unregister(dropped), -1);
  EXPECT_EQ(vc_unregister(kept + dropped + 1), -1);
  run(61000);
  std::vector<std::string> users;
  // The username IE may be absent, so a null is recorded as an empty string.
  for (const SentFrame& f : regreqs()) users.emplace_back(f.ies.username ? f.ies.username : "");
  EXPECT_NE(std::find(users.begin(), users.end(), "first"), users.end());
  EXPECT_EQ(std::find(users.begin(), users.end(), "second"), users.end());
}

TEST_F(RegistrationTest, ZeroRefreshSendsNothing) {
  // With a zero interval the call still returns an id, but regreqs() finds no REGREQ at all, not
  // even the first, over 70 s.
  vc_set_refresh_interval(0);
  EXPECT_GE(vc_register("100100", "s", "127.0.0.1"), 1);
  run(70000);
  EXPECT_TRUE(regreqs().empty());
}

TEST_F(VoiceClientTest, WorkerDeliversRepliesAndStopsWithinItsBound) {
  vc_register("100100", "s", "127.0.0.1");
  g_registration_events = 0;
  // From here the processing thread runs passes on its own, so the test touches the network and
  // clock only while holding LayerLock.
  ASSERT_EQ(vc_start_worker(), 0);
  {
    // The network is shared with the processing thread now.
    LayerLock guard;
    const auto sent = only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(iax2::kIaxRegReq); });
    ASSERT_EQ(sent.size(), 1u);
    ScriptedPeer server(net_, test::ipv4("127.0.0.1", 4569), 900);
    server.set_our_callno(sent[0].header.source_call);
    server.set_iseqno(1);
    server.send_iax(iax2::kIaxRegAck, 10);
  }
  // Polls for up to 200 rounds of 10 ms of real time, advancing the manual clock 10 ms each round
  // until the reply event arrives.
  for (int i = 0; i < 200 && g_registration_events.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The clock is read under the lock only; the jitter buffer needs it to move.
    LayerLock guard;
    net_.clock().advance_ms(10);
  }
  vc_stop_worker();
  // After vc_stop_worker returns, the processing thread has been joined.
  EXPECT_FALSE(layer().worker.joinable());
  // Idle passes also post level events; the registration reply is the one
  // that matters here.
  ASSERT_EQ(g_registration_events.load(), 1);
  for (size_t i = 0; i < g_events.size(); ++i) {
    if (g_events[i].type != kEventRegistration) continue;
    EXPECT_EQ(g_events[i].reg.reply, 18);
    // The reply callback, delivered on the processing thread, also ran with the layer lock free.
    EXPECT_TRUE(g_lock_free[i]);
  }
}

}  // namespace
}  // namespace halvox::voice
