// Sessions, sequencing, retransmission and signalling against a scripted
// peer on an in-memory network with a manual clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/diag.h"
#include "engine/base/net_env.h"
#include "engine/iax2/iax2.h"
#include "engine/iax2/session.h"
#include "tests/support/fake_network.h"

namespace halvox::iax2 {
namespace {

using test::FakeNetwork;
using test::ScriptedPeer;
using test::SentFrame;

// Dial strings that carry no port are expected to reach this port, as the DialStrings cases with
// 4569 show; ScriptedPeer instances bound here stand in for the server leg.
constexpr int kServerPort = 4569;

// Converts each frame's send time into whole milliseconds after start by integer division of the
// microsecond difference, so a frame sent 20 999 µs after start reads as 20. Order follows the
// input, which is send order when taken from take_sent().
std::vector<int64_t> times_ms(const std::vector<SentFrame>& frames, Micros start) {
  std::vector<int64_t> out;
  for (const SentFrame& f : frames) out.push_back((f.at - start) / 1000);
  return out;
}

// Takes the frames by value so the matching ones can be moved out rather than copied; callers pass
// take_sent() results straight in, and the relative order of kept frames is preserved.
template <typename Pred>
std::vector<SentFrame> only(std::vector<SentFrame> frames, Pred pred) {
  std::vector<SentFrame> out;
  for (SentFrame& f : frames) {
    if (pred(f)) out.push_back(std::move(f));
  }
  return out;
}

// Reduces events to their etype codes so a single equality check covers count, order and emptiness
// of a whole run.
std::vector<int> kinds(const std::vector<EventPtr>& events) {
  std::vector<int> out;
  for (const EventPtr& e : events) out.push_back(e->etype);
  return out;
}

// Every element is written at one width: 4 appends 32-bit integers, any other value appends 16-bit
// shorts, truncating values above 65535. pos is reset first so appending starts at the beginning
// of the buffer.
IeBuffer ies_with(std::initializer_list<std::pair<int, uint32_t>> ints, uint8_t width = 4) {
  IeBuffer ies;
  ies.pos = 0;
  for (auto [ie, value] : ints) {
    if (width == 4) {
      ie_append_int(ies, ie, value);
    } else {
      ie_append_short(ies, ie, static_cast<uint16_t>(value));
    }
  }
  return ies;
}

// Each test gets a fresh fake network with its manual clock and a scripted peer at the server
// address using call number 777; frames it sends are delivered only when the test pumps or runs
// the network.
class SessionTest : public ::testing::Test {
 protected:
  // Dials the scripted server and answers the NEW with ACCEPT, as a server
  // does: the session then knows the peer's call number.
  iax_session* dial_and_accept(const char* dial_string = "127.0.0.1/100") {
    iax_session* s = iax_session_new();
    EXPECT_GE(iax_dial(s, "200", "Me", dial_string, nullptr, 0, kFormatSpeex, kFormatSpeex | kFormatGsm), 0);
    // The peer must target our call number, and its iseqno of 1 records that it received our NEW,
    // so the ACCEPT also acknowledges the NEW.
    peer_.set_our_callno(s->callno);
    peer_.set_iseqno(1);
    peer_.send_iax(kIaxAccept, 5, ies_with({{kIeFormat, kFormatSpeex}}));
    // Call events come out of the jitter buffer after its delay.
    auto events = net_.run_for(100);
    EXPECT_EQ(kinds(events), std::vector<int>{kEventAccept});
    // Discards everything sent while dialling so callers only see frames their own steps produce.
    net_.take_sent();
    return s;
  }

  FakeNetwork net_;
  ScriptedPeer peer_{net_, test::ipv4("127.0.0.1", kServerPort), 777};
};

TEST_F(SessionTest, UnansweredNewIsRetransmittedThenTimesOut) {
  const Micros start = net_.clock().now();
  iax_session* s = iax_session_new();
  // With no answer, the NEW keeps being retransmitted until the layer reports a timeout.
  ASSERT_GE(iax_dial(s, nullptr, nullptr, "127.0.0.1/100", nullptr, 0, kFormatGsm, kFormatGsm), 0);
  int64_t timeout_at = -1;
  // Stops at 90 s of simulated time or at the first timeout, whichever comes first, so a session
  // that never times out cannot loop forever.
  while ((net_.clock().now() - start) / 1000 < 90000 && timeout_at < 0) {
    const int wait = iax_time_to_next_event();
    // Jumps straight to the next scheduled event; a zero or negative wait still moves the clock 1
    // ms so the loop always progresses.
    net_.clock().advance_ms(wait > 0 ? wait : 1);
    for (const EventPtr& e : net_.pump()) {
      // Only the first timeout is recorded; later ones cannot move the expected time.
      if (e->etype == kEventTimeout && timeout_at < 0) timeout_at = (net_.clock().now() - start) / 1000;
    }
  }
  const auto news = only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(kIaxNew); });
  // Gaps between sends are 20, 160, 1280 ms, each eight times the previous, then a fixed 10 000
  // ms; the timeout comes one further 10 000 ms after the last copy, at 81 460.
  EXPECT_EQ(times_ms(news, start), (std::vector<int64_t>{0, 20, 180, 1460, 11460, 21460, 31460, 41460, 51460,
                                                         61460, 71460}));
  EXPECT_FALSE(news.front().header.retransmitted);
  for (size_t i = 1; i < news.size(); ++i) EXPECT_TRUE(news[i].header.retransmitted) << i;
  EXPECT_EQ(timeout_at, 81460);
  EXPECT_TRUE(iax_session_valid(s));  // the voice client ends it, not the layer
}

TEST_F(SessionTest, PingsStartAfterTwoSecondsThenEveryFive) {
  const Micros start = net_.clock().now();
  dial_and_accept();
  // 18 s covers pings at 2, 7, 12 and 17 s but stops before 22 s.
  net_.run_for(18000);
  const auto pings = only(net_.take_sent(), [](const SentFrame& f) {
    // Retransmitted copies are excluded so only first sends define the schedule.
    return f.is_iax(kIaxPing) && !f.header.retransmitted;
  });
  EXPECT_EQ(times_ms(pings, start), (std::vector<int64_t>{2000, 7000, 12000, 17000}));
}

TEST_F(SessionTest, AcceptAcknowledgesNewAndTeachesThePeerCallNumber) {
  iax_session* s = dial_and_accept();
  EXPECT_EQ(s->peercallno, 777);
  net_.run_for(3000);
  const auto sent = net_.take_sent();
  // A retransmission would have appeared by 20 ms, so three quiet seconds show the ACCEPT
  // acknowledged the NEW.
  EXPECT_TRUE(only(sent, [](const SentFrame& f) { return f.is_iax(kIaxNew); }).empty())
      << "NEW was acknowledged and must not be sent again";
  iax_send_tone(s, '7');
  const auto dtmf = only(net_.take_sent(), [](const SentFrame& f) { return f.full && f.header.type == kFrameDtmf; });
  ASSERT_EQ(dtmf.size(), 1u);
  // Frames sent after the ACCEPT address the peer by the call number it announced.
  EXPECT_EQ(dtmf[0].header.dest_call, 777);
  EXPECT_EQ(dtmf[0].subclass, '7');
}

TEST_F(SessionTest, DuplicateIsAckedNotDeliveredAndGapGetsVnak) {
  iax_session* s = dial_and_accept();
  // The returned frame is kept so the exact same frame, sequence numbers included, can be resent
  // as a duplicate.
  const auto ringing = peer_.send(kFrameControl, kControlRinging, 40);
  EXPECT_EQ(kinds(net_.run_for(200)), std::vector<int>{kEventRinging});
  net_.take_sent();

  // A second copy with an already-received sequence number must be acknowledged, because the peer
  // evidently missed our ACK, but not delivered again.
  peer_.resend(ringing);
  EXPECT_TRUE(net_.run_for(200).empty());
  auto sent = net_.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is_iax(kIaxAck));
  EXPECT_EQ(sent[0].header.timestamp, 41u);  // the echoed timestamp, plus one
  EXPECT_EQ(sent[0].header.oseqno, 1);       // the duplicate's iseqno

  // Skipping one outgoing sequence number makes the next frame arrive ahead of what we expect,
  // like a loss.
  peer_.set_oseqno(static_cast<uint8_t>(peer_.oseqno() + 1));  // one frame lost
  peer_.send(kFrameControl, kControlAnswer, 60);
  // The out-of-order ANSWER is not delivered.
  EXPECT_TRUE(net_.run_for(200).empty());
  sent = net_.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is_iax(kIaxVnak));
  // The VNAK carries our unchanged iseqno, the number of the missing frame, asking the peer to
  // resend from there.
  EXPECT_EQ(sent[0].header.iseqno, s->iseqno);
}

TEST_F(SessionTest, HangupBeforeVoiceIsARejectAfterVoiceAHangup) {
  iax_session* s = dial_and_accept();
  // A HANGUP arriving before any voice has flowed is reported to the client as a reject, and the
  // session is ended.
  peer_.send_iax(kIaxHangup, 100);
  auto events = net_.run_for(200);
  ASSERT_EQ(kinds(events), std::vector<int>{kEventReject});
  EXPECT_FALSE(iax_session_valid(s));

  ScriptedPeer second(net_, test::ipv4("127.0.0.1", kServerPort), 778);
  // A fresh peer with call number 778 and reset sequence numbers stands in for the server on the
  // second call.
  peer_ = second;
  s = dial_and_accept();
  // One 33-byte GSM voice frame is enough to make a later HANGUP count as ending an established
  // call.
  peer_.send(kFrameVoice, kFormatGsm, 80, std::vector<uint8_t>(33, 0));
  peer_.send_iax(kIaxHangup, 120);
  events = net_.run_for(300);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()->etype, kEventHangup);
  EXPECT_FALSE(iax_session_valid(s));
}

// Mini frames carry only a 16-bit timestamp, so a full voice frame must be sent each time the
// timestamp enters a new 65536 ms window.
TEST_F(SessionTest, MiniFramesWithinOneTimestampWindow) {
  iax_session* s = dial_and_accept();
  const std::vector<uint8_t> payload(33, 0x11);
  std::vector<SentFrame> voice;
  auto send_some = [&](int count) {
    for (int i = 0; i < count; ++i) {
      // Each call sends 160 samples and the clock moves 20 ms, so consecutive voice frames are 20
      // ms apart.
      ASSERT_GE(iax_send_voice(s, kFormatGsm, payload.data(), payload.size(), 160), 0);
      net_.clock().advance_ms(20);
      for (SentFrame& f : net_.take_sent()) {
        // Non-voice full frames such as pings are skipped, but every mini frame is kept.
        if (!f.full || f.header.type == kFrameVoice) voice.push_back(std::move(f));
      }
    }
  };
  send_some(3);
  ASSERT_EQ(voice.size(), 3u);
  // The first voice frame is full so the peer learns the format; later frames in the same window
  // go as mini frames carrying our call number.
  EXPECT_TRUE(voice[0].full);
  EXPECT_FALSE(voice[1].full);
  EXPECT_FALSE(voice[2].full);
  EXPECT_EQ(voice[1].mini.source_call, s->callno);

  // Jump close to the end of the first 65536 ms window and keep talking.
  net_.clock().advance_ms(65536 - 70 - int64_t{elapsed_tx_ms(s)});
  voice.clear();
  send_some(6);
  std::vector<bool> full;
  std::vector<uint32_t> stamps;
  for (const SentFrame& f : voice) {
    full.push_back(f.full);
    // Full frames carry the 32-bit timestamp in the header, mini frames in their own field.
    stamps.push_back(f.full ? f.header.timestamp : f.mini.timestamp);
  }
  // Exactly one full frame, the first whose timestamp is in the next window.
  ASSERT_EQ(std::count(full.begin(), full.end(), true), 1) << testing::PrintToString(stamps);
  const size_t at = static_cast<size_t>(std::find(full.begin(), full.end(), true) - full.begin());
  EXPECT_GE(stamps[at], 65536u);
  // The first frames after the jump are still inside the old window, so the full frame cannot be
  // the first.
  EXPECT_GT(at, 0u);
}

TEST_F(SessionTest, MiniFrameBeforeAnyFullVoiceIsDropped) {
  iax_session* s = dial_and_accept();
  // A mini frame has no format of its own; arriving before any full voice frame it cannot be
  // decoded and produces no event.
  peer_.send_mini(100, std::vector<uint8_t>(33, 0));
  EXPECT_TRUE(net_.run_for(500).empty());
  peer_.send(kFrameVoice, kFormatGsm, 120, std::vector<uint8_t>(33, 0));
  peer_.send_mini(140, std::vector<uint8_t>(33, 0));
  int voice = 0;
  for (const EventPtr& e : net_.run_for(500)) {
    // Only 33-byte voice events are counted; both the full frame and the mini after it take the
    // full frame's format.
    if (e->etype == kEventVoice && e->datalen == 33) {
      EXPECT_EQ(e->subclass, kFormatGsm);
      ++voice;
    }
  }
  EXPECT_EQ(voice, 2);
  EXPECT_EQ(s->voiceformat_in, kFormatGsm);
}

TEST_F(SessionTest, HeldSessionSendsNoVoice) {
  iax_session* s = dial_and_accept();
  // QUELCH marks the media as held by the peer.
  peer_.send_iax(kIaxQuelch, 50);
  EXPECT_EQ(kinds(net_.pump()), std::vector<int>{kEventMediaHeld});
  net_.take_sent();
  const std::vector<uint8_t> payload(33, 0);
  // While held, sending voice returns 0 and puts nothing on the wire.
  EXPECT_EQ(iax_send_voice(s, kFormatGsm, payload.data(), payload.size(), 160), 0);
  EXPECT_TRUE(net_.take_sent().empty());
  EXPECT_EQ(iax_hold_media(s, true), -1) << "a session the peer holds cannot hold in turn";
  peer_.send_iax(kIaxUnquelch, 60);
  EXPECT_EQ(kinds(net_.pump()), std::vector<int>{kEventMediaResumed});
  net_.take_sent();
  // After UNQUELCH voice is sent again and the return is positive.
  EXPECT_GT(iax_send_voice(s, kFormatGsm, payload.data(), payload.size(), 160), 0);
}

TEST_F(SessionTest, HangupIsSentExactlyOnce) {
  iax_session* s = dial_and_accept();
  // The session is invalid immediately after a local hangup, so nothing remains to retransmit the
  // HANGUP.
  ASSERT_GE(iax_hangup_call(s, nullptr), 0);
  EXPECT_FALSE(iax_session_valid(s));
  // 90 s is long enough for any retransmission schedule to show up.
  net_.run_for(90000);
  const auto hangups = only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(kIaxHangup); });
  ASSERT_EQ(hangups.size(), 1u);
  EXPECT_STREQ(hangups[0].ies.cause, "Normal clearing");
}

TEST_F(SessionTest, AcceptWithoutCommonFormatIsRejected) {
  iax_session* s = iax_session_new();
  // Only Speex is offered, so an ACCEPT choosing ulaw leaves no common codec.
  iax_dial(s, nullptr, nullptr, "127.0.0.1/100", nullptr, 0, kFormatSpeex, kFormatSpeex);
  peer_.set_our_callno(s->callno);
  peer_.set_iseqno(1);
  peer_.send_iax(kIaxAccept, 5, ies_with({{kIeFormat, kFormatUlaw}}));
  // The session rejects the call itself, sends one REJECT with the cause below and reports a
  // reject event.
  EXPECT_EQ(kinds(net_.run_for(100)), std::vector<int>{kEventReject});
  EXPECT_FALSE(iax_session_valid(s));
  const auto rejects = only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(kIaxReject); });
  ASSERT_EQ(rejects.size(), 1u);
  EXPECT_STREQ(rejects[0].ies.cause, "Unable to negotiate codec");
}

TEST_F(SessionTest, PingIsAnsweredWithReceiverReportAndLagRequestWithReply) {
  dial_and_accept();
  peer_.send_iax(kIaxPing, 300);
  peer_.send_iax(kIaxLagRq, 310);
  // The lag request waits its turn in the jitter buffer; the ping does not.
  EXPECT_TRUE(net_.run_for(500).empty());
  const auto sent = net_.take_sent();
  const auto pongs = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxPong) && !f.header.retransmitted; });
  ASSERT_EQ(pongs.size(), 1u);
  // The PONG echoes the PING's timestamp plus one.
  EXPECT_EQ(pongs[0].header.timestamp, 301u);
  std::vector<int> order;
  // Walks the PONG's elements: each is a type byte, a length byte and that many bytes of data, so
  // the next element starts 2 + length further on; at + 1 must be in range to read the length.
  for (size_t at = 0; at + 1 < pongs[0].payload.size(); at += 2 + pongs[0].payload[at + 1]) {
    order.push_back(pongs[0].payload[at]);
  }
  // Receiver report elements must appear in exactly this order.
  EXPECT_EQ(order, (std::vector<int>{kIeRrJitter, kIeRrLoss, kIeRrPackets, kIeRrDelay, kIeRrDropped,
                                     kIeRrOutOfOrder}));
  EXPECT_GE(pongs[0].ies.rr_pkts, 1u);
  const auto lag = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxLagRp) && !f.header.retransmitted; });
  ASSERT_EQ(lag.size(), 1u);
  // The lag reply likewise echoes the request's timestamp plus one.
  EXPECT_EQ(lag[0].header.timestamp, 311u);
}

TEST_F(SessionTest, PongUpdatesPingTimeAndRemoteStatistics) {
  iax_session* s = dial_and_accept();
  net_.run_for(2000);  // our first PING goes out now
  IeBuffer report;
  report.pos = 0;
  ie_append_int(report, kIeRrJitter, 7);
  // The loss element packs the percentage in the top byte and the count in the low 24 bits: (3 <<
  // 24) | 9 reads back as 3 % and 9.
  ie_append_int(report, kIeRrLoss, (3u << 24) | 9);
  ie_append_int(report, kIeRrPackets, 50);
  ie_append_short(report, kIeRrDelay, 30);
  // The PONG echoes the current transmit clock, and 40 ms then pass, so the measured round trip is
  // 40 ms.
  const uint32_t ping_ts = elapsed_tx_ms(s);
  net_.clock().advance_ms(40);
  peer_.send_iax(kIaxPong, ping_ts, report);
  EXPECT_EQ(kinds(net_.pump()), std::vector<int>{kEventPong});
  int rtt = 0;
  NetStats local, remote;
  ASSERT_EQ(iax_get_netstats(s, rtt, local, remote), 0);
  // The ping time is smoothed as (2 * old + new) / 3 from a starting value of 10: (20 + 40) / 3 =
  // 20.
  EXPECT_EQ(rtt, (2 * 10 + 40) / 3);
  EXPECT_EQ(remote.jitter, 7);
  EXPECT_EQ(remote.losspct, 3);
  EXPECT_EQ(remote.losscnt, 9);
  EXPECT_EQ(remote.packets, 50);
  EXPECT_EQ(remote.delay, 30);
}

// One case of the retry-interval test: the echoed offset and the expected first retransmission
// time of a later reliable frame.
struct PongCase {
  const char* what;
  int64_t echo_ahead_ms;  // the PONG echoes our transmit clock plus this, modulo 2^32
  int64_t retry_ms;       // when a frame sent next is first retransmitted
};

class PongRoundTrip : public SessionTest, public ::testing::WithParamInterface<PongCase> {};

// The retry interval is twice the smoothed ping time, kept within 10 ms and
// 10 s, whatever timestamp the peer echoes.
TEST_P(PongRoundTrip, SetsTheRetryInterval) {
  const PongCase& c = GetParam();
  iax_session* s = dial_and_accept();
  net_.run_for(2500);  // far enough into the call to echo a time two seconds back
  // A negative offset simulates a PONG that took that long to return; the cast to uint32_t wraps
  // the sum, so a large positive offset simulates a timestamp from the far future.
  peer_.send_iax(kIaxPong, static_cast<uint32_t>(int64_t{elapsed_tx_ms(s)} + c.echo_ahead_ms));
  EXPECT_EQ(kinds(net_.pump()), std::vector<int>{kEventPong});
  net_.take_sent();
  const Micros start = net_.clock().now();
  ASSERT_GE(iax_send_tone(s, '1'), 0);
  // Running 1 ms past the expected retry makes the first retransmission, and only that one,
  // observable.
  net_.run_for(c.retry_ms + 1);
  const auto dtmf = only(net_.take_sent(), [](const SentFrame& f) { return f.full && f.header.type == kFrameDtmf; });
  ASSERT_GE(dtmf.size(), 2u) << c.what;
  // Index 0 is the original DTMF and index 1 its first retransmission: 2 × 20 = 40, 2 × 673 =
  // 1346, and the overflowed case is clamped up to 10.
  EXPECT_EQ(times_ms(dtmf, start)[1], c.retry_ms) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, PongRoundTrip,
    ::testing::Values(PongCase{"a measured round trip: (2 * 10 + 40) / 3 = 20 ms", -40, 40},
                      PongCase{"two seconds: (2 * 10 + 2000) / 3 = 673 ms", -2000, 1346},
                      // A negative ping time big enough that doubling it in int overflowed.
                      PongCase{"an echo from far ahead", 0xF0000000, 10}));

struct DialCase {
  const char* dial_string;
  const char* username;  // null: no USERNAME element
  const char* number;    // null: no CALLED NUMBER / DNID
  const char* context;
  int port;
};

// gtest uses this to show each parameter by its dial string in test output.
void PrintTo(const DialCase& c, std::ostream* os) { *os << c.dial_string; }

class DialStrings : public SessionTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(DialStrings, AreSplitIntoElementsAndPeer) {
  const DialCase& c = GetParam();
  iax_session* s = iax_session_new();
  ASSERT_GE(iax_dial(s, nullptr, nullptr, c.dial_string, nullptr, 0, kFormatGsm, kFormatGsm), 0);
  const auto sent = net_.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  const IeSet& ies = sent[0].ies;
  ASSERT_TRUE(sent[0].is_iax(kIaxNew));
  // Ports are stored in network byte order, hence ntohs; both the destination of the NEW and the
  // session's peer address must carry the parsed port.
  EXPECT_EQ(ntohs(sent[0].to.sin_port), c.port);
  EXPECT_EQ(ntohs(s->peer_addr.sin_port), c.port);
  if (c.username) {
    ASSERT_NE(ies.username, nullptr);
    EXPECT_STREQ(ies.username, c.username);
  } else {
    EXPECT_EQ(ies.username, nullptr);
  }
  if (c.number) {
    ASSERT_NE(ies.called_number, nullptr);
    EXPECT_STREQ(ies.called_number, c.number);
    // The called number is sent twice, as CALLED NUMBER and as DNID.
    EXPECT_STREQ(ies.dnid, c.number);
  } else {
    EXPECT_EQ(ies.called_number, nullptr);
    EXPECT_EQ(ies.dnid, nullptr);
  }
  if (c.context) {
    ASSERT_NE(ies.called_context, nullptr);
    EXPECT_STREQ(ies.called_context, c.context);
  } else {
    EXPECT_EQ(ies.called_context, nullptr);
  }
  // Every NEW announces protocol version 2.
  EXPECT_EQ(ies.version, 2u);
  // The secret never travels in NEW.
  const std::string bytes(sent[0].bytes.begin(), sent[0].bytes.end());
  EXPECT_EQ(bytes.find("s3cr3t"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, DialStrings,
    ::testing::Values(DialCase{"alice:s3cr3t@127.0.0.1:4570/123@ctx", "alice", "123", "ctx", 4570},
                      DialCase{"127.0.0.1/123", nullptr, "123", nullptr, 4569},
                      DialCase{"bob@127.0.0.1", "bob", nullptr, nullptr, 4569},
                      DialCase{"carol:p@ss:s3cr3t@localhost:4571/", "carol", nullptr, nullptr, 4571},
                      DialCase{"127.0.0.1:4572/555@", nullptr, "555", nullptr, 4572}));

TEST_F(SessionTest, DialFailures) {
  iax_session* s = iax_session_new();
  // A null dial string fails with the handle error text, newline included.
  EXPECT_EQ(iax_dial(s, nullptr, nullptr, nullptr, nullptr, 0, kFormatGsm, kFormatGsm), -1);
  EXPECT_EQ(iax_last_error(), "Invalid IAX Call Handle\n");
  // An unresolvable host fails before anything is sent and leaves the session usable for another
  // dial.
  EXPECT_EQ(iax_dial(s, nullptr, nullptr, "no-such-host.invalid/1", nullptr, 0, kFormatGsm, kFormatGsm), -1);
  EXPECT_EQ(iax_last_error(), "Invalid hostname: no-such-host.invalid");
  EXPECT_TRUE(net_.take_sent().empty());
  EXPECT_TRUE(iax_session_valid(s));
  // A non-zero wait is refused after sending.
  EXPECT_EQ(iax_dial(s, nullptr, nullptr, "127.0.0.1/1", nullptr, 1, kFormatGsm, kFormatGsm), -1);
  EXPECT_EQ(net_.take_sent().size(), 1u);
}

// Each test logs to its own temporary directory named after the test, created empty in SetUp and
// removed in TearDown.
class Registration : public SessionTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("halvox-reg-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Registration writes its debug lines to this file, which log() reads back whole.
    diag::set_debug_log_path((dir_ / "debug.txt").string());
  }
  void TearDown() override {
    // The diagnostic state is reset before the directory is removed, so no later logging points
    // into the deleted path.
    diag::reset();
    std::filesystem::remove_all(dir_);
  }
  std::string log() {
    std::ifstream in(dir_ / "debug.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Sends REGAUTH for the registration session that sent `regreq`.
  void challenge(const SentFrame& regreq, uint16_t methods, const char* challenge_text) {
    // A throwaway server with call number 900 addresses the registration's own call number, taken
    // from the REGREQ's source call, and its iseqno 1 acknowledges that REGREQ.
    ScriptedPeer server(net_, test::ipv4("127.0.0.1", kServerPort), 900);
    server.set_our_callno(regreq.header.source_call);
    server.set_iseqno(1);
    IeBuffer ies;
    ies.pos = 0;
    ie_append_short(ies, kIeAuthMethods, methods);
    ie_append_str(ies, kIeChallenge, challenge_text);
    ie_append_str(ies, kIeUsername, "u100");
    server.send_iax(kIaxRegAuth, 10, ies);
    // REGAUTH is answered inside the layer and produces no event for the client.
    EXPECT_TRUE(net_.pump().empty());
  }
  std::filesystem::path dir_;
};

TEST_F(Registration, RegAuthIsAnsweredWithMd5OfChallengeAndSecret) {
  iax_set_first_registration(true);
  iax_session* s = iax_session_new();
  ASSERT_GE(iax_register(s, "127.0.0.1", "u100", "secret", 60), 0);
  auto sent = net_.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].is_iax(kIaxRegReq));
  EXPECT_STREQ(sent[0].ies.username, "u100");
  EXPECT_EQ(sent[0].ies.refresh, 60u);
  // The first REGREQ carries no MD5 result because no challenge has been received yet.
  EXPECT_EQ(sent[0].ies.md5_result, nullptr);

  challenge(sent[0], kAuthMd5, "abc");
  sent = net_.take_sent();
  const auto regreqs = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxRegReq); });
  ASSERT_EQ(regreqs.size(), 1u);
  ASSERT_NE(regreqs[0].ies.md5_result, nullptr);
  EXPECT_STREQ(regreqs[0].ies.md5_result, "33b5986ec6e619a9d20a0752b62d8386");  // md5("abcsecret")
  EXPECT_EQ(regreqs[0].ies.refresh, 60u);

  ScriptedPeer server(net_, test::ipv4("127.0.0.1", kServerPort), 900);
  server.set_our_callno(s->callno);
  // This REGACK follows the REGAUTH, so its oseqno is 1, and its iseqno 2 acknowledges both
  // REGREQs.
  server.set_oseqno(1);
  server.set_iseqno(2);
  // The refresh element is written as a 16-bit value.
  server.send_iax(kIaxRegAck, 20, ies_with({{kIeRefresh, 60}}, 2));
  EXPECT_EQ(kinds(net_.run_for(100)), std::vector<int>{kEventRegAccepted});
}

TEST_F(Registration, PlaintextOnlyChallengeGetsNoSecret) {
  iax_session* s = iax_session_new();
  ASSERT_GE(iax_register(s, "127.0.0.1:4569", "u100", "secret", 60), 0);
  auto sent = net_.take_sent();
  // A methods mask without kAuthMd5 must produce a second REGREQ with no MD5 result and no frame
  // containing the secret in plain text.
  challenge(sent[0], 1, "abc");
  sent = net_.take_sent();
  const auto regreqs = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxRegReq); });
  ASSERT_EQ(regreqs.size(), 1u);
  EXPECT_EQ(regreqs[0].ies.md5_result, nullptr);
  for (const SentFrame& f : sent) {
    EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.end()).find("secret"), std::string::npos);
  }
}

TEST_F(Registration, EachRequestLeavesItsFixedLinesAndNothingElse) {
  // With the first-registration flag set each request logs 5 retries; after clearing it, the next
  // request logs 0.
  iax_set_first_registration(true);
  for (int i = 0; i < 2; ++i) {
    iax_session* s = iax_session_new();
    ASSERT_GE(iax_register(s, "127.0.0.1", "u100", "secret", 60), 0);
  }
  iax_set_first_registration(false);
  iax_register(iax_session_new(), "127.0.0.1", "u100", "secret", 60);
  const std::string prototype =
      "int iax_register(struct iax_session *session, char *server, char *peer, char *secret, int refresh)\n";
  // The log must hold exactly the prototype line and one retry line per request, in call order,
  // with nothing else.
  EXPECT_EQ(log(), prototype + "REGREQ 5 retries\n" + prototype + "REGREQ 5 retries\n" + prototype +
                       "REGREQ 0 retries\n");
  // REGREQ goes out once and is never repeated.
  net_.run_for(30000);
  EXPECT_EQ(only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(kIaxRegReq); }).size(), 3u);
}

TEST_F(Registration, RejectAndUnresolvableHost) {
  iax_session* s = iax_session_new();
  EXPECT_EQ(iax_register(s, "no-such-host.invalid:4569", "u100", "secret", 60), -1);
  EXPECT_EQ(iax_last_error(), "Invalid hostname: no-such-host.invalid");
  // A failed registration leaves the session usable, and the second attempt is sent.
  ASSERT_GE(iax_register(s, "127.0.0.1", "u100", "secret", 60), 0);
  ScriptedPeer server(net_, test::ipv4("127.0.0.1", kServerPort), 901);
  server.set_our_callno(s->callno);
  server.set_iseqno(1);
  // A REGREJ from the server is surfaced as a rejected-registration event.
  server.send_iax(kIaxRegRej, 20);
  EXPECT_EQ(kinds(net_.run_for(100)), std::vector<int>{kEventRegRejected});
}

TEST_F(SessionTest, AuthRequestIsAnsweredOnlyForTheDialledUser) {
  iax_session* s = iax_session_new();
  iax_dial(s, nullptr, nullptr, "alice:pw@127.0.0.1/100", nullptr, 0, kFormatGsm, kFormatGsm);
  peer_.set_our_callno(s->callno);
  peer_.set_iseqno(1);
  IeBuffer ies;
  ies.pos = 0;
  ie_append_short(ies, kIeAuthMethods, kAuthMd5);
  ie_append_str(ies, kIeChallenge, "12345");
  ie_append_str(ies, kIeUsername, "alice");
  peer_.send_iax(kIaxAuthReq, 5, ies);
  // An AUTHREQ naming the dialled user is answered inside the layer with a 32-character MD5 result
  // and produces no event.
  EXPECT_TRUE(net_.pump().empty());
  const auto replies = only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(kIaxAuthRep); });
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_NE(replies[0].ies.md5_result, nullptr);
  EXPECT_EQ(std::string(replies[0].ies.md5_result).size(), 32u);

  IeBuffer other;
  other.pos = 0;
  ie_append_short(other, kIeAuthMethods, kAuthMd5);
  ie_append_str(other, kIeChallenge, "12345");
  ie_append_str(other, kIeUsername, "mallory");
  peer_.send_iax(kIaxAuthReq, 6, other);
  // An AUTHREQ naming any other user is not answered automatically but passed up to the client as
  // an event.
  EXPECT_EQ(kinds(net_.run_for(100)), std::vector<int>{kEventAuthRequested});
}

// Media transfer: the server asks us to talk to the far end directly.
class Transfer : public SessionTest {
 protected:
  void SetUp() override {
    // Each test starts from a reset network environment with three interfaces, one of which has no
    // address.
    netenv::reset();
    netenv::NetEnvironment& env = netenv::environment();
    env.local_addresses[0] = netenv::parse_dotted("10.1.1.5");
    // An interface with address 0 is skipped when our addresses are announced, as the two-line
    // announcement test shows.
    env.local_addresses[1] = 0;  // an interface without an address
    env.local_addresses[2] = netenv::parse_dotted("192.168.7.9");
    env.local_count = 3;
    netenv::set_fixed_server_address("192.0.2.1");
    // Our local port appears in every address announcement.
    layer().port = 4570;
  }
  void TearDown() override { netenv::reset(); }

  // Builds a TXREQ element set with an apparent-address image laid out like a sockaddr_in: the
  // family bytes as given, the port in network order at offset 2 and the address at offset 4.
  IeBuffer txreq(const char* address, int port, uint16_t callno, uint32_t transfer_id) {
    IeBuffer ies;
    ies.pos = 0;
    uint8_t image[kApparentAddressSize] = {2, 0};
    const uint16_t port_be = htons(static_cast<uint16_t>(port));
    std::memcpy(image + 2, &port_be, 2);
    const uint32_t addr = netenv::parse_dotted(address);
    std::memcpy(image + 4, &addr, 4);
    ie_append_raw(ies, kIeApparentAddress, image, sizeof image);
    ie_append_short(ies, kIeCallNumber, callno);
    ie_append_int(ies, kIeTransferId, transfer_id);
    return ies;
  }

  static std::vector<std::string> texts(const std::vector<SentFrame>& sent) {
    std::vector<std::string> out;
    for (const SentFrame& f : sent) {
      // c_str() stops at the first NUL, so a terminator sent along with the text is dropped from
      // the comparison.
      if (f.full && f.header.type == kFrameText) out.push_back(f.payload.empty() ? "" : f.text().c_str());
    }
    return out;
  }
};

TEST_F(Transfer, FixedServerTargetGetsNoAnnouncements) {
  iax_session* s = dial_and_accept();
  // The transfer target equals the fixed server address.
  peer_.send_iax(kIaxTxReq, 100, txreq("192.0.2.1", 4569, 55, 0xABCD));
  EXPECT_TRUE(net_.pump().empty());
  const auto sent = net_.take_sent();
  EXPECT_EQ(only(sent, [](const SentFrame& f) { return f.is_iax(kIaxQuelch); }).size(), 1u);
  const auto txcnt = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxTxCnt); });
  ASSERT_EQ(txcnt.size(), 1u);
  EXPECT_EQ(txcnt[0].to.sin_addr.s_addr, netenv::parse_dotted("192.0.2.1"));
  EXPECT_EQ(txcnt[0].header.dest_call, 55);
  // The TXCNT opens a new leg toward the target's call number, so it goes out with iseqno 0.
  EXPECT_EQ(txcnt[0].header.iseqno, 0);
  EXPECT_EQ(txcnt[0].ies.transferid, 0xABCDu);
  // No address announcements are sent to the fixed server, while the media is held (held == 1)
  // during the transfer.
  EXPECT_TRUE(texts(sent).empty());
  EXPECT_EQ(s->held, 1);
}

TEST_F(Transfer, OtherTargetsGetOurAddressesOncePerCall) {
  dial_and_accept();
  peer_.send_iax(kIaxTxReq, 100, txreq("203.0.113.9", 4569, 55, 1));
  // A second TXREQ on the same call does not repeat the announcements.
  peer_.send_iax(kIaxTxReq, 110, txreq("203.0.113.9", 4569, 55, 2));
  net_.pump();
  // One text per interface with an address, each with our port 4570; the zero-address interface
  // gets no line.
  EXPECT_EQ(texts(net_.take_sent()), (std::vector<std::string>{"IP 10.1.1.5 4570", "IP 192.168.7.9 4570"}));
}

TEST_F(Transfer, UnansweredTxcntResumesMediaThroughTheServer) {
  iax_session* s = dial_and_accept();
  const Micros start = net_.clock().now();
  peer_.send_iax(kIaxTxReq, 100, txreq("192.0.2.1", 4569, 55, 7));
  net_.run_for(3000);
  const auto sent = net_.take_sent();
  const auto txcnt = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxTxCnt); });
  // An unanswered TXCNT is retried after 20, 160 and 1000 ms.
  EXPECT_EQ(times_ms(txcnt, start), (std::vector<int64_t>{0, 20, 180, 1180}));
  const auto unquelch = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxUnquelch); });
  ASSERT_EQ(unquelch.size(), 1u);
  // One second after the last TXCNT the transfer is abandoned: UNQUELCH goes to the server's port
  // and the media is no longer held.
  EXPECT_EQ((unquelch[0].at - start) / 1000, 2180);
  EXPECT_EQ(unquelch[0].to.sin_port, peer_.address().sin_port);
  EXPECT_EQ(s->held, 0);
}

// The TXCNT takes a number of the server leg; the server's ACK of a later
// frame covers that number but says nothing about the TXCNT.
TEST_F(Transfer, ServerAcknowledgementDoesNotEndTheTxcnt) {
  iax_session* s = dial_and_accept();
  const Micros start = net_.clock().now();
  peer_.send_iax(kIaxTxReq, 100, txreq("192.0.2.1", 4569, 55, 7));
  net_.run_for(1000);
  ASSERT_GE(iax_send_tone(s, '5'), 0);
  // Setting iseqno to our current oseqno makes the ACK acknowledge every number sent so far on the
  // server leg, including the one the TXCNT took.
  peer_.set_iseqno(s->oseqno);
  peer_.send_iax(kIaxAck, 1000);
  net_.run_for(2000);
  const auto sent = net_.take_sent();
  const auto unquelch = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxUnquelch); });
  ASSERT_EQ(unquelch.size(), 1u) << "the media stays held";
  // The ACK must not cancel the pending TXCNT; abandonment still happens at 2180 ms, as in the
  // unanswered case.
  EXPECT_EQ((unquelch[0].at - start) / 1000, 2180);
  EXPECT_EQ(s->held, 0);
}

TEST_F(Transfer, AnnouncementBeforeTxreqIsUsedWhenTheFarEndKnocks) {
  iax_session* s = dial_and_accept();
  const char announcement[] = "IP 198.51.100.20 4600";
  // sizeof includes the terminating NUL, so the announcement is sent as a NUL-terminated text.
  peer_.send(kFrameText, 0, 90, std::vector<uint8_t>(announcement, announcement + sizeof announcement));
  auto events = net_.run_for(100);
  ASSERT_EQ(kinds(events), std::vector<int>{kEventText});
  net_.take_sent();

  // The TXREQ arrives after the announcement, and our TXCNT to the target is discarded here.
  peer_.send_iax(kIaxTxReq, 100, txreq("203.0.113.9", 4569, 55, 42));
  net_.pump();
  net_.take_sent();
  // The far end's TXCNT, matched to our session by its transfer id.
  ScriptedPeer far(net_, test::ipv4("203.0.113.9", 4569), 55);
  far.set_our_callno(s->callno);
  far.send_iax(kIaxTxCnt, 5, ies_with({{kIeTransferId, 42}}));
  EXPECT_TRUE(net_.pump().empty());
  const auto sent = net_.take_sent();
  const auto txacc = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxTxAcc); });
  ASSERT_EQ(txacc.size(), 1u);
  EXPECT_EQ(txacc[0].to.sin_addr.s_addr, netenv::parse_dotted("203.0.113.9"));
  const auto txcnt = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxTxCnt); });
  ASSERT_EQ(txcnt.size(), 1u);
  // Besides accepting with TXACC, the session sends its own TXCNT to the address and port taken
  // from the earlier announcement.
  EXPECT_EQ(txcnt[0].to.sin_addr.s_addr, netenv::parse_dotted("198.51.100.20"));
  EXPECT_EQ(ntohs(txcnt[0].to.sin_port), 4600);
}

TEST_F(Transfer, AcceptedTransferSwitchesThePeerOnRelease) {
  iax_session* s = dial_and_accept();
  peer_.send_iax(kIaxTxReq, 100, txreq("192.0.2.1", 4580, 55, 9));
  net_.pump();
  ScriptedPeer far(net_, test::ipv4("192.0.2.1", 4580), 55);
  far.set_our_callno(s->callno);
  // The target's TXACC with the matching transfer id makes the session ready.
  far.send_iax(kIaxTxAcc, 5, ies_with({{kIeTransferId, 9}}));
  net_.pump();
  auto sent = net_.take_sent();
  const auto ready = only(sent, [](const SentFrame& f) { return f.is_iax(kIaxTxReady); });
  ASSERT_EQ(ready.size(), 1u);
  // TXREADY goes to the server, not the far end, and carries our call number.
  EXPECT_EQ(ready[0].ies.callno, s->callno);
  EXPECT_EQ(ready[0].to.sin_port, peer_.address().sin_port);
  EXPECT_EQ(s->transferring, kTransferReady);
  // TXCNT is no longer repeated once accepted.
  net_.run_for(3000);
  EXPECT_TRUE(only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(kIaxTxCnt); }).empty());

  // TXREL names the far end's call number as a 16-bit element.
  peer_.send_iax(kIaxTxRel, 3200, ies_with({{kIeCallNumber, 55}}, 2));
  // The receive clock restarts with the new path, so the server's timestamp
  // holds the event back for that long.
  EXPECT_EQ(kinds(net_.run_for(3500)), std::vector<int>{kEventTransferCompleted});
  EXPECT_EQ(ntohs(s->peer_addr.sin_port), 4580);
  EXPECT_EQ(s->peercallno, 55);
  EXPECT_EQ(s->transferring, kTransferNone);
  EXPECT_EQ(s->held, 0);
  // The session now targets the far end's port and call number, media is no longer held, and the
  // outgoing sequence restarts at 0 on the new leg.
  EXPECT_EQ(s->oseqno, 0);
  EXPECT_TRUE(iax_media_path_changed());
  net_.take_sent();

  // The new leg is reliable: the far end's ACK stops our retransmissions.
  iax_send_tone(s, '1');
  auto dtmf = only(net_.take_sent(), [](const SentFrame& f) { return f.full && f.header.type == kFrameDtmf; });
  ASSERT_EQ(dtmf.size(), 1u);
  EXPECT_EQ(dtmf[0].header.dest_call, 55);
  // Our DTMF was number 0 on the new leg, so an ACK with iseqno 1 acknowledges it; the ACK echoes
  // the DTMF's timestamp.
  far.set_oseqno(0);
  far.set_iseqno(1);
  far.send_iax(kIaxAck, dtmf[0].header.timestamp);
  net_.run_for(3000);
  EXPECT_TRUE(only(net_.take_sent(), [](const SentFrame& f) { return f.full && f.header.type == kFrameDtmf; })
                  .empty());
}

TEST_F(Transfer, RejectedTransferResumesMedia) {
  iax_session* s = dial_and_accept();
  peer_.send_iax(kIaxTxReq, 100, txreq("192.0.2.1", 4580, 55, 9));
  net_.pump();
  net_.take_sent();
  // A TXREJ from the server ends the transfer: the client gets an event, the media is no longer
  // held and a single UNQUELCH is sent.
  peer_.send_iax(kIaxTxRej, 200);
  EXPECT_EQ(kinds(net_.pump()), std::vector<int>{kEventTransferRejected});
  EXPECT_EQ(s->held, 0);
  EXPECT_EQ(only(net_.take_sent(), [](const SentFrame& f) { return f.is_iax(kIaxUnquelch); }).size(), 1u);
}

}  // namespace
}  // namespace halvox::iax2
