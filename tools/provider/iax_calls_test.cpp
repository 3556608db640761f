// The IAX2 server against our own client stack on loopback: registration,
// the echo test, the information line, the special numbers and the answer
// faults; and, driven by hand, the choice of format.
#include <gsm.h>
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/net_env.h"
#include "engine/iax2/session.h"
#include "tools/provider/iax_announcement.h"
#include "tools/provider/iax_test_client.h"

namespace halvox::provider::iaxtest {
namespace {

using namespace iax2;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// An account the server's state does not know: the registration cases expect its REGREQ rejected,
// and the number cases expect its calls refused with "No authority found" and left out of any call
// history.
constexpr TestAccount kNobody{"u999", "fake-secret-x", "48220000999", "Nikt"};

// Each test gets a fresh ProviderState and an IaxServer on a port the system picks, plus our
// client stack, so no registration, fault or call record carries over from one test to the next.
class LiveServer : public ::testing::Test {
 protected:
  // The client stack is shut down and the network environment reset before anything is built, in
  // case a previous test left them running; both the server start and iax_init must succeed or the
  // test stops here.
  void SetUp() override {
    iax_shutdown();
    netenv::reset();
    state_ = std::make_unique<ProviderState>(test_config());
    server_ = std::make_unique<IaxServer>(*state_);
    std::string error;
    ASSERT_TRUE(server_->start(0, error)) << error;
    ASSERT_GT(iax_init(0), 0);
  }
  // The client goes down before the server stops, and the environment is reset last, leaving
  // nothing bound for the next test's SetUp.
  void TearDown() override {
    iax_shutdown();
    server_->stop();
    netenv::reset();
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // Registers and returns the reply event (null when none came).
  EventPtr register_as(const TestAccount& who, const char* secret, int refresh, std::chrono::milliseconds limit = 3s) {
    // The session is created only for this exchange; events of other sessions are ignored, and the
    // pump stops as soon as one reply for it arrives or `limit` passes, which is how a dropped
    // REGREQ shows up as null.
    iax_session* session = iax_session_new();
    EXPECT_GE(iax_register(session, address().c_str(), who.user, secret, refresh), 0);
    EventPtr reply;
    pump_until(
        limit, [&](EventPtr event) { if (event->session == session) reply = std::move(event); },
        [&] { return reply != nullptr; });
    iax_destroy(session);  // the voice client ends a registration session once it is answered
    return reply;
  }

  // `format` is the one format asked for and `capability` the bitmask of all the caller accepts; a
  // failed dial is only an EXPECT failure, so the session is returned either way.
  iax_session* dial(const TestAccount& who, const char* secret, const std::string& number, int format,
                    int capability) {
    iax_session* call = iax_session_new();
    EXPECT_GE(iax_dial(call, who.number, who.name, dial_string(who, secret, server_->port(), number).c_str(), nullptr, 0,
                       format, capability),
              0);
    return call;
  }

  // Pumps, noting every event of `call`, until `done` or `limit`.
  bool pump_call(iax_session* call, Seen& seen, std::chrono::milliseconds limit, const std::function<bool()>& done,
                 const std::function<void(const SessionEvent&)>& also = nullptr) {
    return pump_until(
        limit,
        [&](EventPtr event) {
          if (event->session != call) return;
          seen.note(*event);
          if (also) also(*event);
        },
        done);
  }

  // The call history of `who` once it has `n` entries (the server writes it
  // when it handles the end of the call).
  std::vector<CallRecord> records_of(const TestAccount& who, size_t n) {
    // Polls every 5 ms for up to 3 s; at the deadline it returns what it has, possibly fewer than
    // `n` records, so callers assert the size themselves.
    const auto deadline = Steady::now() + 3s;
    std::vector<CallRecord> calls = state_->calls_of(who.user);
    while (calls.size() < n && Steady::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      calls = state_->calls_of(who.user);
    }
    return calls;
  }

  // The server is built from a reference to this state; members are destroyed in reverse order, so
  // server_ goes before state_ and never outlives it.
  std::unique_ptr<ProviderState> state_;
  std::unique_ptr<IaxServer> server_;
};

// ---------------------------------------------------------------------------
// Registration

struct RegistrationCase {
  const char* name;
  TestAccount who;
  const char* secret;
  // A fault is given as "name=value" and split at the first '='; "reject_registrations=1" becomes
  // name "reject_registrations" and value "1".
  const char* fault;  // name=value, or null
  // The event type the client must receive: accepted or rejected.
  int reply;
};

class Registrar : public LiveServer, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registrar, ChallengesAndGivesItsVerdict) {
  const RegistrationCase& c = GetParam();
  if (c.fault) {
    const std::string fault = c.fault;
    ASSERT_TRUE(state_->set_fault(fault.substr(0, fault.find('=')), fault.substr(fault.find('=') + 1)));
  }
  const EventPtr reply = register_as(c.who, c.secret, 60);
  ASSERT_NE(reply, nullptr) << "no reply at all";
  EXPECT_EQ(reply->etype, c.reply);
  const std::optional<Registration> registration = state_->registration(c.who.user);
  // A rejected registration must leave no entry in the server's state; only accepted ones go on to
  // check the reply's contents.
  if (c.reply != kEventRegAccepted) {
    EXPECT_FALSE(registration.has_value());
    return;
  }
  EXPECT_EQ(reply->ies.refresh, 60u);
  ASSERT_NE(reply->ies.username, nullptr);
  EXPECT_STREQ(reply->ies.username, c.who.user);
  // The address the server saw us at, as the 16-byte socket address image.
  ASSERT_EQ(reply->ies.apparent_address_length, 16);
  const uint8_t* image = reply->ies.apparent_address;
  // The image puts the family's low byte first and its high byte (zero for AF_INET) second, then
  // the port as two bytes in network order, then the four IPv4 bytes; the port must be the one our
  // client is bound to.
  EXPECT_EQ(image[0], AF_INET);
  EXPECT_EQ(image[1], 0);
  EXPECT_EQ((image[2] << 8) | image[3], iax_bound_port());
  EXPECT_EQ(std::vector<uint8_t>(image + 4, image + 8), (std::vector<uint8_t>{127, 0, 0, 1}));
  ASSERT_TRUE(registration.has_value());
  // The stored registration keeps the port in network order, hence ntohs before comparing.
  EXPECT_EQ(ntohs(registration->address.sin_port), iax_bound_port());
}

// Each case's name becomes the test name, so a failure reads e.g.
// "Verdicts/Registrar.ChallengesAndGivesItsVerdict/WrongSecret".
INSTANTIATE_TEST_SUITE_P(
    Verdicts, Registrar,
    ::testing::Values(RegistrationCase{"RightSecret", kAlice, kAlice.secret, nullptr, kEventRegAccepted},
                      RegistrationCase{"WrongSecret", kAlice, "wrong-fake-secret", nullptr, kEventRegRejected},
                      RegistrationCase{"UnknownUser", kNobody, kNobody.secret, nullptr, kEventRegRejected},
                      RegistrationCase{"RejectFault", kAlice, kAlice.secret, "reject_registrations=1",
                                       kEventRegRejected}),
    [](const auto& info) { return std::string(info.param.name); });

// A 2 s refresh must be granted as asked; the loop then polls every 50 ms, for up to 5 s, until
// the server forgets Alice, and a call to her afterwards must be rejected as "Subscriber absent".
TEST_F(LiveServer, ARegistrationExpiresAfterItsRefreshPeriod) {
  const EventPtr reply = register_as(kAlice, kAlice.secret, 2);
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->etype, kEventRegAccepted);
  EXPECT_EQ(reply->ies.refresh, 2u);
  EXPECT_TRUE(state_->registration(kAlice.user).has_value());
  const auto deadline = Steady::now() + 5s;
  while (state_->registration(kAlice.user) && Steady::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(state_->registration(kAlice.user).has_value());

  // Nobody to call there any more.
  Seen seen;
  iax_session* call = dial(kBob, kBob.secret, kAlice.number, kFormatGsm, kFormatGsm);
  pump_call(call, seen, 3s, [&] { return seen.count(kEventReject) > 0; });
  EXPECT_EQ(seen.count(kEventReject), 1);
  EXPECT_EQ(seen.cause, "Subscriber absent");
}

TEST_F(LiveServer, DroppedRegistrationRequestsGetNoAnswerThenTheNextOneWorks) {
  // The test expects only the first REGREQ to vanish: the 500 ms wait gets no reply, and the next
  // attempt, with a new session, is accepted.
  ASSERT_TRUE(state_->set_fault("drop_regreq", "1"));
  // Our client never sends REGREQ twice; the refresh loop tries again with a
  // new session, as here.
  EXPECT_EQ(register_as(kAlice, kAlice.secret, 60, 500ms), nullptr);
  const EventPtr second = register_as(kAlice, kAlice.secret, 60);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->etype, kEventRegAccepted);
}

// ---------------------------------------------------------------------------
// The echo test

// A dial string without an account ("host/number") reaches the echo test and
// the information line and nothing else; such a call is on nobody's bill.
TEST_F(LiveServer, OnlyThePublicLinesAnswerACallerWithoutAnAccount) {
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    const char* number;
    bool answers;
  };
  // 904 and "*1234567" are the public lines and must answer; 905 and Bob's number must be refused
  // with "No authority found".
  for (const Case& c : {Case{"904", true}, Case{"*1234567", true}, Case{"905", false}, Case{kBob.number, false}}) {
    SCOPED_TRACE(c.number);
    iax_session* call = iax_session_new();
    ASSERT_GE(iax_dial(call, nullptr, nullptr, (host + "/" + c.number).c_str(), nullptr, 0, kFormatGsm, kFormatGsm), 0);
    Seen seen;
    pump_call(call, seen, 3s, [&] { return seen.count(kEventAnswer) > 0 || seen.count(kEventReject) > 0; });
    EXPECT_EQ(seen.count(kEventAnswer), c.answers ? 1 : 0);
    if (!c.answers) {
      EXPECT_EQ(seen.cause, std::string("No authority found"));
    }
    // Hangs up only while the session is still valid; a rejected call may no longer have one.
    if (iax_session_valid(call)) iax_hangup_call(call, nullptr);
  }
  // The short pause gives the server time to write any history; none may be filed under the empty
  // user name.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(state_->calls_of("").empty());
}

TEST_F(LiveServer, TheEchoTestSendsBackVoiceTonesAndText) {
  // Sixty GSM frames of 160 samples each are 1.2 s of audio at 8 kHz, which is why the record's
  // duration must be at least one second.
  constexpr int kFrames = 60;
  iax_session* call = dial(kAlice, kAlice.secret, "904", kFormatGsm, kFormatGsm | kFormatUlaw);
  Seen seen;
  ASSERT_TRUE(pump_call(call, seen, 5s, [&] { return seen.count(kEventAnswer) > 0; }));
  EXPECT_EQ(seen.accepted_format, kFormatGsm);
  EXPECT_EQ(seen.count(kEventRinging), 1);

  std::vector<std::vector<uint8_t>> echoed;
  int sent = 0;
  Pacer pacer;
  pacer.start();
  const bool all_back = pump_call(
      call, seen, 10s,
      [&] {
        // The pacer lets the frames out at its own pace rather than in one burst; each pass sends
        // every frame that has come due. Byte 0 marks the frame, byte 1 is its sequence number,
        // and the other 31 bytes are 0x42.
        while (sent < kFrames && pacer.due()) {
          std::vector<uint8_t> payload(33, 0x42);
          payload[0] = 'E';
          payload[1] = static_cast<uint8_t>(sent++);
          iax_send_voice(call, kFormatGsm, payload.data(), payload.size(), 160);
          // Tones go out after frames 10 and 20 and text after frame 20, so the echo must
          // interleave them with voice and return the tones as "159".
          if (sent == 10) iax_send_tone(call, '1'), iax_send_tone(call, '5');
          if (sent == 20) iax_send_tone(call, '9'), iax_send_text_frame(call, "echo me");
        }
        // Up to five of the sixty frames may be lost on the way back; the pump ends only once
        // everything has been sent and the echoes, tones and text have all come back.
        return sent == kFrames && echoed.size() >= kFrames - 5 && seen.tones == "159" && !seen.texts.empty();
      },
      [&](const SessionEvent& event) {
        // Only `datalen` bytes of the event's buffer belong to the frame.
        if (event.etype == kEventVoice && event.datalen > 0) echoed.emplace_back(event.data.begin(), event.data.begin() + event.datalen);
      });
  EXPECT_TRUE(all_back) << echoed.size() << " of " << kFrames << " voice frames, tones '" << seen.tones << "'";
  EXPECT_EQ(seen.texts, std::vector<std::string>{"echo me"});
  // Our voice layer holds its voice back until its full voice frame is
  // acknowledged by an ACK; the echo coming back is not one.
  EXPECT_FALSE(layer().voice_ack_pending);
  for (int format : seen.voice_formats) EXPECT_EQ(format, kFormatGsm);
  int previous = -1;
  for (const std::vector<uint8_t>& payload : echoed) {
    ASSERT_EQ(payload.size(), 33u);
    EXPECT_EQ(payload[0], 'E');
    // Sequence numbers run from 0 to 59, well below 256, so the byte never wraps and a strictly
    // rising value proves the order sent.
    EXPECT_GT(payload[1], previous) << "in the order sent";
    previous = payload[1];
    EXPECT_EQ(std::count(payload.begin() + 2, payload.end(), 0x42), 31);
  }

  ASSERT_GE(iax_hangup_call(call, nullptr), 0);
  const std::vector<CallRecord> calls = records_of(kAlice, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].called_number, "904");
  EXPECT_EQ(calls[0].caller_number, kAlice.number);
  EXPECT_EQ(calls[0].outcome, "answered");
  EXPECT_GE(calls[0].duration_s, 1);
}

struct AnswerFaultCase {
  const char* name;
  const char* fault;
  const char* value;
  bool answers;
  // The least time from ringing to answer: with the answer delayed 700 ms, at least 650 ms must
  // pass, leaving 50 ms for timer slack.
  std::chrono::milliseconds at_least;
};

class AnswerFault : public LiveServer, public ::testing::WithParamInterface<AnswerFaultCase> {};

TEST_P(AnswerFault, HoldsBackTheAnswer) {
  const AnswerFaultCase& c = GetParam();
  ASSERT_TRUE(state_->set_fault(c.fault, c.value));
  iax_session* call = dial(kAlice, kAlice.secret, "904", kFormatGsm, kFormatGsm);
  Seen seen;
  ASSERT_TRUE(pump_call(call, seen, 3s, [&] { return seen.count(kEventRinging) > 0; }));
  const auto rang = Steady::now();
  // A withheld answer is only waited for 1.5 s; the hangup then comes before any answer, so the
  // history must say "cancelled".
  pump_call(call, seen, c.answers ? 5s : 1500ms, [&] { return seen.count(kEventAnswer) > 0; });
  EXPECT_EQ(seen.count(kEventAnswer), c.answers ? 1 : 0);
  if (c.answers) {
    EXPECT_GE(Steady::now() - rang, c.at_least);
  }
  iax_hangup_call(call, nullptr);
  const std::vector<CallRecord> calls = records_of(kAlice, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].outcome, c.answers ? "answered" : "cancelled");
}

INSTANTIATE_TEST_SUITE_P(Faults, AnswerFault,
                         ::testing::Values(AnswerFaultCase{"Delay", "answer_delay_ms", "700", true, 650ms},
                                           AnswerFaultCase{"Withhold", "withhold_answer", "1", false, 0ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The information line

// Root mean square of the decoded samples.
double rms(const std::vector<int16_t>& samples) {
  // An empty input gives 0 rather than dividing by zero; {3, -4} gives sqrt((9 + 16) / 2), about
  // 3.54.
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Decoded with the codec libraries (and the G.711 tables checked against
// reference values in iax_announcement_test.cpp).
std::vector<int16_t> decode(int format, const std::vector<std::vector<uint8_t>>& frames) {
  // GSM frames decode only at exactly 33 bytes and Speex narrowband frames to 160 samples each; a
  // frame that fails to decode adds no samples. G.711 is one byte per sample. Frames are copied
  // into writable vectors because these decoder calls take non-const buffers.
  std::vector<int16_t> out;
  if (format == kFormatGsm) {
    gsm decoder = gsm_create();
    for (std::vector<uint8_t> frame : frames) {
      gsm_signal pcm[160];
      if (frame.size() == 33 && gsm_decode(decoder, frame.data(), pcm) == 0) out.insert(out.end(), pcm, pcm + 160);
    }
    gsm_destroy(decoder);
  } else if (format == kFormatSpeex) {
    void* decoder = speex_decoder_init(&speex_nb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    for (std::vector<uint8_t> frame : frames) {
      speex_bits_read_from(&bits, reinterpret_cast<char*>(frame.data()), static_cast<int>(frame.size()));
      spx_int16_t pcm[160];
      if (speex_decode_int(decoder, &bits, pcm) == 0) out.insert(out.end(), pcm, pcm + 160);
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(decoder);
  } else {
    for (const std::vector<uint8_t>& frame : frames) {
      for (uint8_t code : frame) out.push_back(format == kFormatUlaw ? iax::ulaw_to_linear(code) : iax::alaw_to_linear(code));
    }
  }
  return out;
}

struct SpokenFormat {
  const char* name;
  int format;
};

class InformationLine : public LiveServer, public ::testing::WithParamInterface<SpokenFormat> {};

TEST_P(InformationLine, SpeaksInTheCallersFormatEveryTwentyMilliseconds) {
  const int format = GetParam().format;
  // The call offers only the format under test, so the server must speak it or not at all.
  iax_session* call = dial(kAlice, kAlice.secret, "*1234567", format, format);
  Seen seen;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint32_t> timestamps;
  // Fifty frames of 20 ms are one second of the announcement.
  pump_call(
      call, seen, 8s, [&] { return frames.size() >= 50; },
      [&](const SessionEvent& event) {
        if (event.etype != kEventVoice || event.datalen == 0) return;
        frames.emplace_back(event.data.begin(), event.data.begin() + event.datalen);
        timestamps.push_back(event.ts);
      });
  iax_hangup_call(call, nullptr);
  EXPECT_EQ(seen.accepted_format, format);
  EXPECT_EQ(seen.count(kEventAnswer), 1);
  ASSERT_GE(frames.size(), 50u);
  for (int f : seen.voice_formats) EXPECT_EQ(f, format);
  for (const std::vector<uint8_t>& frame : frames) {
    EXPECT_EQ(sample_count(format, frame.data(), frame.size()), 160) << "one 20 ms frame per datagram";
  }
  // Our timestamps, not the arrival times: the stream is laid out on a 20 ms grid.
  int on_grid = 0;
  // Counts successive timestamp gaps of exactly 20 ms; 50 frames give 49 gaps, and at least 47
  // must be on the grid.
  for (size_t i = 1; i < timestamps.size(); ++i) on_grid += timestamps[i] - timestamps[i - 1] == 20;
  EXPECT_GE(on_grid, static_cast<int>(timestamps.size()) - 3);
  // Decoded audio above 1000 RMS rules out a stream of silence or of undecodable frames.
  EXPECT_GT(rms(decode(format, frames)), 1000.0) << "the announcement is not silence";
}

INSTANTIATE_TEST_SUITE_P(Formats, InformationLine,
                         ::testing::Values(SpokenFormat{"Gsm", kFormatGsm}, SpokenFormat{"Ulaw", kFormatUlaw},
                                           SpokenFormat{"Alaw", kFormatAlaw}, SpokenFormat{"Speex", kFormatSpeex}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveServer, TheInformationLinePlaysInRealTimeThenHangsUp) {
  // The rendered announcement divided into 160-sample frames; if it had 300, the call must bring
  // between 540 and 602 voice frames, spread over at least 10 800 ms.
  const int per_pass = static_cast<int>(iax::Announcement::render("7654321").size() / 160);
  iax_session* call = dial(kAlice, kAlice.secret, "*7654321", kFormatGsm, kFormatGsm);
  Seen seen;
  Steady::time_point first_voice{};
  int frames = 0;
  ASSERT_TRUE(pump_call(
      call, seen, 30s, [&] { return seen.count(kEventHangup) > 0; },
      [&](const SessionEvent& event) {
        if (event.etype != kEventVoice || event.datalen == 0) return;
        // The post-increment is zero only for the first voice frame, whose arrival time starts the
        // pacing check.
        if (frames++ == 0) first_voice = Steady::now();
      }));
  // Played twice; the jitter buffer may have smoothed away a frame or two.
  EXPECT_LE(frames, 2 * per_pass + 2);
  EXPECT_GE(frames, 2 * per_pass * 9 / 10);
  EXPECT_GE(Steady::now() - first_voice, std::chrono::milliseconds(2 * per_pass * 20 * 9 / 10)) << "paced, not burst";
  const std::vector<CallRecord> calls = records_of(kAlice, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].outcome, "answered");
  EXPECT_EQ(calls[0].called_number, "*7654321");
}

// ---------------------------------------------------------------------------
// Numbers that do not answer

struct NumberCase {
  const char* name;
  TestAccount who;
  const char* secret;
  std::string number;
  // Pumping stops at the first event of this type.
  int event;         // how the call ends (or what it reaches) at our end
  int subclass;      // of a busy event: busy or congestion
  const char* cause;  // of a reject
  const char* outcome;  // in the call history; null: not billed
};

class Number : public LiveServer, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(Number, EndsTheCallAsARealExchangeWould) {
  const NumberCase& c = GetParam();
  iax_session* call = dial(c.who, c.secret, c.number, kFormatGsm, kFormatGsm);
  Seen seen;
  ASSERT_TRUE(pump_call(call, seen, 3s, [&] { return seen.count(c.event) > 0; }));
  if (c.event == kEventBusy) {
    EXPECT_EQ(seen.busy_subclass, c.subclass);
  }
  if (c.event == kEventReject) {
    EXPECT_EQ(seen.cause, c.cause);
  }
  if (c.event == kEventRinging) {
    // It keeps ringing.
    pump_call(call, seen, 1s, [&] { return seen.count(kEventAnswer) > 0; });
    EXPECT_EQ(seen.count(kEventAnswer), 0);
  }
  EXPECT_EQ(seen.count(kEventAnswer), 0);
  if (iax_session_valid(call)) iax_hangup_call(call, nullptr);
  // A null outcome means the call must not be billed: after a short pause, the account's history
  // must be empty.
  if (!c.outcome) {
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(state_->calls_of(c.who.user).empty());
    return;
  }
  const std::vector<CallRecord> calls = records_of(c.who, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].outcome, c.outcome);
  EXPECT_EQ(calls[0].called_number, c.number);
  // None of these calls is answered, so each billed record has a duration of zero.
  EXPECT_EQ(calls[0].duration_s, 0);
}

// 905 to 908 are the special numbers for busy, reject, congestion and endless ringing; Carol has
// no registration, 1234 is not allocated, and calling one's own number gives busy. The last two
// cases are refused before any call exists.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Number,
    ::testing::Values(
        NumberCase{"Busy", kAlice, kAlice.secret, "905", kEventBusy, kControlBusy, nullptr, "busy"},
        NumberCase{"Reject", kAlice, kAlice.secret, "906", kEventReject, 0, "Call rejected", "rejected"},
        NumberCase{"Congestion", kAlice, kAlice.secret, "907", kEventBusy, kControlCongestion, nullptr, "congestion"},
        NumberCase{"NoAnswer", kAlice, kAlice.secret, "908", kEventRinging, 0, nullptr, "no answer"},
        NumberCase{"AccountNotRegistered", kAlice, kAlice.secret, kCarol.number, kEventReject, 0, "Subscriber absent",
                   "unavailable"},
        NumberCase{"Unallocated", kAlice, kAlice.secret, "1234", kEventReject, 0, "Unallocated number", "unallocated"},
        NumberCase{"CallingYourself", kAlice, kAlice.secret, kAlice.number, kEventBusy, kControlBusy, nullptr, "busy"},
        NumberCase{"WrongSecret", kAlice, "wrong-fake-secret", "904", kEventReject, 0, "Authentication failed", nullptr},
        NumberCase{"UnknownUser", kNobody, kNobody.secret, "904", kEventReject, 0, "No authority found", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The choice of format, by hand

struct FormatCase {
  const char* name;
  const char* number;
  uint32_t format;
  uint32_t capability;
  // The format the ACCEPT must carry, or zero when a REJECT is expected.
  int accepted;  // 0: the call is rejected
};

// No LiveServer here: the server and one raw leg are driven by hand, so the ACCEPT and REJECT
// frames themselves can be inspected.
class FormatChoice : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatChoice, FollowsTheCallerAsFarAsTheDestinationAllows) {
  const FormatCase& c = GetParam();
  HandServer s;
  RawLeg leg(s, 5100, 300);
  const std::vector<WireFrame> frames = dial_by_hand(leg, kAlice, kAlice.secret, c.number, c.format, c.capability);
  const WireFrame* accept = nullptr;
  const WireFrame* reject = nullptr;
  // Of several matching frames, the last one seen is checked.
  for (const WireFrame& frame : frames) {
    if (frame.is_iax(kIaxAccept)) accept = &frame;
    if (frame.is_iax(kIaxReject)) reject = &frame;
  }
  if (c.accepted == 0) {
    ASSERT_NE(reject, nullptr);
    ASSERT_NE(reject->ies.cause, nullptr);
    EXPECT_STREQ(reject->ies.cause, "Unable to negotiate codec");
    return;
  }
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->ies.format, static_cast<uint32_t>(c.accepted));
}

// The echo takes the caller's format even where no codec exists for it. A format outside the
// capability gives way to the capability; GSM|ULAW against SPEEX|GSM|ULAW must come out as GSM.
// The information line falls back to a format it can speak, from G.729A to A-law and from iLBC to
// Speex, and a caller offering only G.729A is rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatChoice,
    ::testing::Values(FormatCase{"EchoTakesTheCallersFormat", "904", kFormatUlaw, kFormatUlaw | kFormatGsm, kFormatUlaw},
                      FormatCase{"EchoNeedsNoCodec", "904", kFormatG729a, kFormatG729a, kFormatG729a},
                      FormatCase{"FormatOutsideCapability", "904", kFormatGsm, kFormatUlaw, kFormatUlaw},
                      FormatCase{"PreferenceAmongSeveralBits", "904", kFormatGsm | kFormatUlaw,
                                 kFormatSpeex | kFormatGsm | kFormatUlaw, kFormatGsm},
                      FormatCase{"InformationLineFallsBack", "*1234567", kFormatG729a, kFormatG729a | kFormatAlaw,
                                 kFormatAlaw},
                      FormatCase{"InformationLineSpeex", "*1234567", kFormatIlbc, kFormatIlbc | kFormatSpeex,
                                 kFormatSpeex},
                      FormatCase{"InformationLineCannotSpeak", "*1234567", kFormatG729a, kFormatG729a, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvox::provider::iaxtest
