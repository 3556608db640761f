// The IAX2 server as a reliable peer, driven by hand on a manual clock:
// retransmission with backoff and a limit, acknowledgement, duplicates, gaps
// and VNAK, PING/LAGRQ/POKE, malformed datagrams and the bounds on its state.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tools/provider/iax_test_client.h"

namespace halvox::provider::iaxtest {
namespace {

using namespace iax2;

// Tests the IAX2 server's reliability by driving a HandServer on a manual clock through RawLeg,
// which builds, numbers and sends full frames and sorts the server's replies by leg. Each case
// sets up a leg, often an answered echo call made with answer_echo. It then sends hand-made or
// damaged datagrams, advances the clock and inspects what came back with only and echoed_tones.
// only returns pointers into the vector it is given, so its results are valid only while that
// vector lives. Parameterised suites cover the two ways to acknowledge a frame, the PING, LAGRQ
// and POKE requests, and a table of malformed datagrams.
std::vector<const WireFrame*> only(const std::vector<WireFrame>& frames, const std::function<bool(const WireFrame&)>& match) {
  std::vector<const WireFrame*> out;
  for (const WireFrame& frame : frames) {
    if (match(frame)) out.push_back(&frame);
  }
  return out;
}

std::string echoed_tones(const std::vector<WireFrame>& frames) {
  std::string tones;
  for (const WireFrame& frame : frames) {
    // Retransmitted copies are skipped, so a digit the server sends twice is counted once.
    if (frame.full && frame.header.type == kFrameDtmf && !frame.header.retransmitted) tones += static_cast<char>(frame.subclass);
  }
  return tones;
}

class Reliability : public ::testing::Test {
 protected:
  // An answered echo call on `leg`, with what the server sent acknowledged.
  void answer_echo(RawLeg& leg) {
    const std::vector<WireFrame> frames = dial_by_hand(leg, kAlice, kAlice.secret, "904", kFormatGsm, kFormatGsm);
    ASSERT_FALSE(only(frames, [](const WireFrame& f) { return f.full && f.header.type == kFrameControl && f.subclass == kControlAnswer; })
                     .empty());
    // leg.ack echoes the last frame's timestamp and carries the leg's iseqno, which receive has
    // already advanced past every frame taken in order.
    leg.ack(frames.back());
  }

  // Sends a touch tone and returns what the server answered.
  std::vector<WireFrame> tone(RawLeg& leg, char digit) {
    leg.send(kFrameDtmf, digit);
    return leg.receive();
  }

  HandServer s;
};

TEST_F(Reliability, UnacknowledgedFramesAreRetransmittedWithBackoffUntilTheServerGivesUp) {
  RawLeg leg(s, 5001, 100);
  IeBuffer ies;
  ie_append_str(ies, kIeUsername, kAlice.user);
  ie_append_str(ies, kIeCalledNumber, "904");
  leg.send_iax(kIaxNew, ies);
  // The server answers the NEW with an AUTHREQ only, and the test never replies to it.
  std::vector<WireFrame> first = leg.receive();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].is_iax(kIaxAuthReq));
  EXPECT_FALSE(first[0].header.retransmitted);

  // The client never answers: the copies come ever further apart, then stop.
  std::vector<int> at_ms;
  // Stepping 5 ms at a time over a minute times each copy to within 5 ms; ms + 5 is the clock
  // reading after the step.
  for (int ms = 0; ms < 60000; ms += 5) {
    s.advance(5);
    for (const WireFrame& frame : leg.receive()) {
      ASSERT_TRUE(frame.is_iax(kIaxAuthReq));
      EXPECT_TRUE(frame.header.retransmitted);
      EXPECT_EQ(frame.header.oseqno, first[0].header.oseqno);
      EXPECT_EQ(frame.header.timestamp, first[0].header.timestamp);
      EXPECT_EQ(frame.bytes.size(), first[0].bytes.size());
      at_ms.push_back(ms + 5);
    }
  }
  ASSERT_GE(at_ms.size(), 3u);
  EXPECT_LE(at_ms.size(), 15u) << "retransmissions have a limit";
  // Arrivals at 100, 300 and 700 ms pass this check and the next one (400 ≥ 200 and 400 > 200).
  // Arrivals at 100, 300 and 500 pass this check but fail the next.
  for (size_t i = 2; i < at_ms.size(); ++i) EXPECT_GE(at_ms[i] - at_ms[i - 1], at_ms[i - 1] - at_ms[i - 2]) << i;
  EXPECT_GT(at_ms[2] - at_ms[1], at_ms[1] - at_ms[0]) << "the interval grows";
  // A dialog count of 0 shows the server dropped the dialog after its last retransmission.
  EXPECT_EQ(s.server.counters().dialogs, 0) << "a client that never answers is forgotten";
}

struct AckCase {
  const char* name;
  std::function<void(RawLeg&, const WireFrame&)> acknowledge;
};

class Acknowledgement : public Reliability, public ::testing::WithParamInterface<AckCase> {};

TEST_P(Acknowledgement, StopsTheRetransmission) {
  RawLeg leg(s, 5002, 101);
  IeBuffer ies;
  ie_append_str(ies, kIeUsername, kAlice.user);
  // Even without a called number, this NEW draws an AUTHREQ, the only frame expected back.
  leg.send_iax(kIaxNew, ies);
  const std::vector<WireFrame> reply = leg.receive();
  ASSERT_EQ(reply.size(), 1u);
  GetParam().acknowledge(leg, reply[0]);
  // Drains whatever the acknowledgement itself drew, such as a PONG, so the check below sees only
  // later frames.
  leg.receive();
  s.advance(3000);
  EXPECT_TRUE(only(leg.receive(), [](const WireFrame& f) { return f.is_iax(kIaxAuthReq); }).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Acknowledgement,
    ::testing::Values(AckCase{"Ack", [](RawLeg& leg, const WireFrame& frame) { leg.ack(frame); }},
                      // Any frame whose iseqno has moved past it acknowledges it.
                      AckCase{"NextFrame", [](RawLeg& leg, const WireFrame&) { leg.send(kFrameIax, kIaxPing); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reliability, AnOldDuplicateIsAcknowledgedAgainButNotActedOn) {
  RawLeg leg(s, 5003, 102);
  answer_echo(leg);
  // send returns the exact bytes it sent, so the same frame can be replayed below.
  std::vector<uint8_t> datagram = leg.send(kFrameDtmf, '5');
  const std::vector<WireFrame> echo = leg.receive();
  ASSERT_EQ(echoed_tones(echo), "5");

  datagram[2] |= 0x80;  // as the client retransmits it
  leg.send_raw(datagram);
  const std::vector<WireFrame> again = leg.receive();
  ASSERT_EQ(again.size(), 1u);
  // Exactly one frame, an ACK, comes back; the tone is not echoed a second time.
  ASSERT_TRUE(again[0].is_iax(kIaxAck));
  FullHeader original;
  decode_full_header(datagram.data(), datagram.size(), original);
  EXPECT_EQ(again[0].header.timestamp, original.timestamp) << "an ACK names the frame by its timestamp";
  EXPECT_EQ(again[0].header.iseqno, static_cast<uint8_t>(original.oseqno + 1)) << "and carries what we expect next";
  EXPECT_EQ(again[0].header.source_call, leg.server_callno());
  EXPECT_EQ(again[0].header.dest_call, leg.callno());
}

TEST_F(Reliability, AGapIsAnsweredWithVnakAndFilledByTheRetransmission) {
  RawLeg leg(s, 5004, 103);
  answer_echo(leg);
  // missing is the sequence number that the unsent frame carries.
  const uint8_t missing = leg.oseqno();
  // build numbers the frame without sending it, so '2' goes out one number ahead of what the
  // server expects.
  const std::vector<uint8_t> first = leg.build(kFrameDtmf, '1');  // lost on the way
  const std::vector<uint8_t> second = leg.send(kFrameDtmf, '2');
  const std::vector<WireFrame> after_gap = leg.receive();
  EXPECT_EQ(echoed_tones(after_gap), "") << "nothing after a gap is taken";
  const auto vnak = only(after_gap, [](const WireFrame& f) { return f.is_iax(kIaxVnak); });
  ASSERT_EQ(vnak.size(), 1u);
  EXPECT_EQ(vnak[0]->header.iseqno, missing);

  // Replaying both frames in order fills the gap, and the server then takes both and echoes 1 then
  // 2.
  leg.send_raw(first);
  leg.send_raw(second);
  EXPECT_EQ(echoed_tones(leg.receive()), "12");
}

TEST_F(Reliability, VnakResendsEverythingFromTheRequestedFrame) {
  RawLeg leg(s, 5005, 104);
  answer_echo(leg);
  // The client keeps claiming it has nothing new, so the echoes stay unacknowledged.
  const uint8_t stale = leg.iseqno();
  // tone's receive advances iseqno past the echo of 'a'. Resetting it makes the following frames
  // claim nothing was received, so the server keeps both echoes pending.
  tone(leg, 'a');
  leg.iseqno() = stale;
  tone(leg, 'b');
  leg.iseqno() = stale;
  // This VNAK carries iseqno stale, which asks for everything from the echo of 'a' onward.
  leg.send(kFrameIax, kIaxVnak);
  const std::vector<WireFrame> resent = leg.receive();
  const auto again = only(resent, [](const WireFrame& f) { return f.full && f.header.type == kFrameDtmf; });
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0]->subclass, 'a');
  // The first resend reuses the sequence number the client last claimed to expect.
  EXPECT_EQ(again[0]->header.oseqno, stale);
  EXPECT_EQ(again[1]->subclass, 'b');
  EXPECT_TRUE(again[0]->header.retransmitted && again[1]->header.retransmitted);
}

struct RequestCase {
  const char* name;
  int request;
  int reply;
  bool opens_dialog;  // sent with destination call number 0
};

class Request : public Reliability, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Request, IsAnsweredWithItsTimestamp) {
  const RequestCase& c = GetParam();
  RawLeg leg(s, 5006, 105);
  // Ping and LagRequest ride on an answered call; POKE goes out on a fresh leg whose server call
  // number is still 0.
  if (!c.opens_dialog) answer_echo(leg);
  const int dialogs_before = s.server.counters().dialogs;
  const std::vector<uint8_t> request = leg.send(kFrameIax, c.request);
  FullHeader sent;
  decode_full_header(request.data(), request.size(), sent);
  const std::vector<WireFrame> reply = leg.receive();
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_TRUE(reply[0].is_iax(c.reply));
  EXPECT_EQ(reply[0].header.timestamp, sent.timestamp);
  EXPECT_EQ(reply[0].header.iseqno, static_cast<uint8_t>(sent.oseqno + 1)) << "the reply acknowledges the request";
  leg.ack(reply[0]);
  s.advance(3000);
  EXPECT_TRUE(leg.receive().empty()) << "the acknowledged reply is not sent again";
  // A POKE's dialog is gone once its PONG is acknowledged; the other requests leave the count as
  // it was before.
  EXPECT_EQ(s.server.counters().dialogs, c.opens_dialog ? 0 : dialogs_before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Request,
                         ::testing::Values(RequestCase{"Ping", kIaxPing, kIaxPong, false},
                                           RequestCase{"LagRequest", kIaxLagRq, kIaxLagRp, false},
                                           RequestCase{"Poke", kIaxPoke, kIaxPong, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Malformed datagrams

struct GarbageCase {
  const char* name;
  // The datagram, given the leg of a live call (whose numbering it may use).
  std::function<std::vector<uint8_t>(RawLeg&)> datagram;
  bool from_stranger = false;
};

class Garbage : public Reliability, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(Garbage, IsDroppedAndTheLiveCallCarriesOn) {
  const GarbageCase& c = GetParam();
  RawLeg leg(s, 5007, 106);
  answer_echo(leg);
  const int dialogs = s.server.counters().dialogs;
  // Cases that build a frame meant to be discarded decrement oseqno afterwards, so the leg's next
  // real frame still carries the number the server expects.
  const std::vector<uint8_t> datagram = c.datagram(leg);
  // Stranger cases arrive from port 6000, which no leg uses.
  s.deliver(datagram, c.from_stranger ? client_address(6000) : leg.address());
  // take throws away everything the server has sent so far, including any reply to the garbage.
  s.take();
  // Whatever the garbage did to the numbering, the client's next frame
  // resynchronises as a client would after a VNAK.
  leg.receive();
  // A 100 ms turn of the timers lets any retransmission or VNAK caused by the garbage go out
  // before the leg collects it.
  s.advance(100);
  leg.receive();
  EXPECT_EQ(s.server.counters().dialogs, dialogs);
  EXPECT_EQ(echoed_tones(tone(leg, '7')), "7") << "the call still works";
}

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  // Each value is truncated to its low 8 bits.
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Garbage,
    ::testing::Values(
        GarbageCase{"Empty", [](RawLeg&) { return std::vector<uint8_t>{}; }},
        GarbageCase{"ThreeBytes", [](RawLeg&) { return bytes({0x80, 0x01, 0x00}); }},
        GarbageCase{"ShortFullHeader",
                    [](RawLeg& leg) {
                      std::vector<uint8_t> d = leg.build(kFrameDtmf, '9');
                      // The decrement leaves the leg's numbering as if this frame had never been
                      // built.
                      leg.oseqno()--;
                      // Cuts the built frame down to 11 bytes.
                      d.resize(11);
                      return d;
                    }},
        GarbageCase{"IeLengthBeyondTheEnd",
                    [](RawLeg& leg) { return leg.build(kFrameIax, kIaxLagRq, bytes({kIeUsername, 40, 'a'})); }},
        GarbageCase{"OneByteIeList", [](RawLeg& leg) { return leg.build(kFrameIax, kIaxPing, bytes({7})); }},
        GarbageCase{"UnknownFrameType", [](RawLeg& leg) { return leg.build(99, 1, bytes({1, 2, 3})); }},
        GarbageCase{"VoiceWithTwoFormatBits",
                    [](RawLeg& leg) { return leg.build(kFrameVoice, kFormatGsm | kFormatUlaw, std::vector<uint8_t>(33)); }},
        GarbageCase{"ServerOnlyCommands", [](RawLeg& leg) { return leg.build(kFrameIax, kIaxTxRel); }},
        GarbageCase{"WrongDestinationCall",
                    [](RawLeg& leg) {
                      std::vector<uint8_t> d = leg.build(kFrameDtmf, '9');
                      leg.oseqno()--;
                      d[3] ^= 0x5A;
                      return d;
                    }},
        GarbageCase{"WrongSourceCall",
                    [](RawLeg& leg) {
                      std::vector<uint8_t> d = leg.build(kFrameDtmf, '9');
                      leg.oseqno()--;
                      d[1] ^= 0x33;
                      return d;
                    }},
        GarbageCase{"LiveCallFromAStranger",
                    [](RawLeg& leg) {
                      std::vector<uint8_t> d = leg.build(kFrameDtmf, '9');
                      leg.oseqno()--;
                      // The frame is correct for the call but is delivered from port 6000.
                      return d;
                    },
                    true},
        GarbageCase{"MiniFrameFromAStranger", [](RawLeg& leg) { return leg.mini(std::vector<uint8_t>(33)); }, true},
        GarbageCase{"NewWithoutCallNumber", [](RawLeg&) { return bytes({0x80, 0, 0, 0, 0, 0, 0, 1, 0, 0, 6, 1}); }, true},
        GarbageCase{"HugeText", [](RawLeg& leg) { return leg.build(kFrameText, 0, std::vector<uint8_t>(65000, 'x')); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reliability, AnUnknownCommandIsAnsweredWithUnsupport) {
  RawLeg leg(s, 5008, 107);
  answer_echo(leg);
  // The test treats 77 as a command the server does not know.
  leg.send(kFrameIax, 77);
  const std::vector<WireFrame> replies = leg.receive();
  const auto unsupported = only(replies, [](const WireFrame& f) { return f.is_iax(33); });
  ASSERT_EQ(unsupported.size(), 1u);
  ASSERT_EQ(unsupported[0]->payload.size(), 3u);
  EXPECT_EQ(unsupported[0]->payload[0], kIeUnknownCommand);
  // The payload is one IE: its id, its length, then the value 77 in the third byte.
  EXPECT_EQ(unsupported[0]->payload[2], 77);
}

// ---------------------------------------------------------------------------
// Bounded state

TEST_F(Reliability, AFloodOfNewCallsIsBoundedAndForgotten) {
  constexpr int kFlood = 3000;
  IeBuffer ies;
  ie_append_str(ies, kIeUsername, kAlice.user);
  for (int i = 0; i < kFlood; ++i) {
    // Call numbers 1 to 3000 are spread over seven ports, so no two NEWs share both a port and a
    // call number.
    RawLeg leg(s, static_cast<uint16_t>(7000 + i % 7), static_cast<uint16_t>(1 + i));
    leg.send_iax(kIaxNew, ies);
  }
  // take collects the replies to all the legs at once, since each leg was destroyed right after it
  // sent its NEW.
  const int challenged = static_cast<int>(only(s.take(), [](const WireFrame& f) { return f.is_iax(kIaxAuthReq); }).size());
  EXPECT_LT(s.server.counters().dialogs, kFlood);
  EXPECT_EQ(challenged, s.server.counters().dialogs) << "only dialogs the server keeps are answered";

  // Twenty seconds in 20 ms turns let the unanswered dialogs time out; the late call then shows
  // that the server accepts calls again.
  s.advance(20000, 20);
  EXPECT_EQ(s.server.counters().dialogs, 0);
  RawLeg late(s, 5009, 108);
  const std::vector<WireFrame> frames = dial_by_hand(late, kAlice, kAlice.secret, "904", kFormatGsm, kFormatGsm);
  EXPECT_FALSE(only(frames, [](const WireFrame& f) { return f.is_iax(kIaxAccept); }).empty());
}

TEST_F(Reliability, AClientThatFallsSilentLosesItsCallAndTheCallIsBilled) {
  RawLeg leg(s, 5010, 109);
  answer_echo(leg);
  EXPECT_EQ(s.server.counters().calls, 1);
  // Two minutes pass in 100 ms turns with no frame from the client.
  s.advance(2 * 60 * 1000, 100);
  EXPECT_EQ(s.server.counters().dialogs, 0);
  EXPECT_EQ(s.server.counters().calls, 0);
  const std::vector<CallRecord> calls = s.state.calls_of(kAlice.user);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].outcome, "answered");
  // The billed duration covers at least one minute of the two that passed.
  EXPECT_GE(calls[0].duration_s, 60);
}

}  // namespace
}  // namespace halvox::provider::iaxtest
