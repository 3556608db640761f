// The server-driven media transfer on real sockets on loopback: two copies of
// the layer (the second in a forked child) are called through a scripted
// server, which then hands the voice path over to them; and a transfer whose
// far end never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/iax2/iax2.h"
#include "engine/iax2/session.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_call.h"
#include "tests/support/loopback_udp.h"
#include "tests/support/scripted_iax_peer.h"

namespace halvox::iax2 {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::AnswerPlan;
using test::ChildProcess;
using test::kCallFormat;
using test::Leg;
using test::LinePipe;
using test::LoopbackSocket;
using test::Pacer;
using test::pump_until;
using test::ScriptedIaxPeer;
using test::send_voice_frame;
using test::SteadyClock;
using test::WireFrame;

constexpr uint32_t kTransferId = 0x5A5A;

using Loopback = test::LoopbackTest;

IeBuffer transfer_request(const sockaddr_in& apparent, uint16_t callno, uint32_t transfer_id) {
  // The image of a socket address: the family little-endian as the sender's
  // memory holds it, port and address in network order.
  uint8_t image[kApparentAddressSize] = {AF_INET, 0};
  std::memcpy(image + 2, &apparent.sin_port, 2);
  std::memcpy(image + 4, &apparent.sin_addr.s_addr, 4);
  IeBuffer ies{};
  ie_append_raw(ies, kIeApparentAddress, image, sizeof image);
  ie_append_short(ies, kIeCallNumber, callno);
  ie_append_int(ies, kIeTransferId, transfer_id);
  return ies;
}

std::vector<uint8_t> relayed(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> copy = payload;
  if (!copy.empty()) copy[0] = 'S';
  return copy;
}

// The provider's server as far as a media transfer needs it: it takes A's
// call, places one to B, bridges the two legs (progress, voice, text), and
// when asked tells both ends to talk to each other directly.
class BridgeServer {
 public:
  struct End {
    Leg leg;
    int voice_bridged = 0;        // relayed to the other end
    int voice_after_release = 0;  // arrived here once both were let go
    bool quelched = false;
    int ready_callno = -1;  // CALL NUMBER of its TXREADY
    std::vector<std::string> texts;
  };
  struct TransferPlan {
    sockaddr_in a_sees_b{};  // the apparent addresses the TXREQs carry
    sockaddr_in b_sees_a{};
    // B's TXREQ waits until B has taken A's address announcement.
    bool b_after_announcement = false;
  };

  explicit BridgeServer(const sockaddr_in& b_address) {
    a_.leg.callno = 3001;
    b_.leg.callno = 3002;
    b_.leg.peer = b_address;
  }

  int fd() const { return peer_.fd(); }
  sockaddr_in address() const { return peer_.address(); }
  const End& a() const { return a_; }
  const End& b() const { return b_; }
  bool bridged() const { return answered_; }
  bool released() const { return released_; }
  bool b_had_announcement_before_txreq() const { return b_had_announcement_; }

  void request_transfer(const TransferPlan& plan) {
    plan_ = plan;
    peer_.send_iax(a_.leg, kIaxTxReq, transfer_request(plan.a_sees_b, b_.leg.peer_callno, kTransferId));
    if (!plan.b_after_announcement) send_txreq_to_b();
  }

  void serve() {
    while (std::optional<WireFrame> frame = peer_.receive()) {
      if (!a_called_ && frame->is_iax(kIaxNew) && frame->header.dest_call == 0) {
        take_call_from_a(*frame);
        continue;
      }
      End* from = a_.leg.owns(*frame) ? &a_ : b_.leg.owns(*frame) ? &b_ : nullptr;
      if (!from) continue;
      End& to = from == &a_ ? b_ : a_;
      if (frame->full) {
        const bool fresh = ScriptedIaxPeer::take(from->leg, *frame);
        peer_.ack(from->leg, *frame);
        if (from == &b_) check_announcement_taken(*frame);
        if (!fresh) continue;
      }
      handle(*from, to, *frame);
    }
  }

 private:
  void take_call_from_a(const WireFrame& call) {
    a_called_ = true;
    a_.leg.peer = call.from;
    ScriptedIaxPeer::take(a_.leg, call);
    IeBuffer accept{};
    ie_append_int(accept, kIeFormat, kCallFormat);
    peer_.send_iax(a_.leg, kIaxAccept, accept);
    IeBuffer call_b{};
    ie_append_short(call_b, kIeVersion, 2);
    ie_append_str(call_b, kIeCallingNumber, "100");
    ie_append_str(call_b, kIeCalledNumber, "200");
    ie_append_int(call_b, kIeFormat, kCallFormat);
    ie_append_int(call_b, kIeCapability, kCallFormat);
    peer_.send_iax(b_.leg, kIaxNew, call_b);
  }

  void handle(End& from, End& to, const WireFrame& frame) {
    if (frame.is_voice()) {
      if (released_) {
        ++from.voice_after_release;
      } else if (answered_) {
        ++from.voice_bridged;
        peer_.send_voice(to.leg, kCallFormat, relayed(frame.payload));
      }
      return;
    }
    if (frame.header.type == kFrameControl && &from == &b_) {
      // B's ringing and answer are A's call progress.
      peer_.send(a_.leg, kFrameControl, frame.subclass);
      answered_ |= frame.subclass == kControlAnswer;
    } else if (frame.is_text()) {
      from.texts.push_back(frame.text());
      if (&from == &a_ && plan_.b_after_announcement && !b_requested_ && frame.text().rfind("IP ", 0) == 0) {
        announcement_seqno_ = b_.leg.oseqno;
        waiting_for_announcement_ = true;
      }
      peer_.send(to.leg, kFrameText, 0, frame.payload);
    } else if (frame.is_iax(kIaxQuelch)) {
      from.quelched = true;
    } else if (frame.is_iax(kIaxTxReady)) {
      from.ready_callno = static_cast<int>(frame.ies.callno);
      if (a_.ready_callno >= 0 && b_.ready_callno >= 0 && !released_) release();
    }
  }

  // B's acknowledgement covers the announcement once its inbound number has
  // passed it.
  void check_announcement_taken(const WireFrame& frame) {
    if (!waiting_for_announcement_ || static_cast<int8_t>(frame.header.iseqno - announcement_seqno_) <= 0) return;
    waiting_for_announcement_ = false;
    b_had_announcement_ = true;
    send_txreq_to_b();
  }

  void send_txreq_to_b() {
    b_requested_ = true;
    peer_.send_iax(b_.leg, kIaxTxReq, transfer_request(plan_.b_sees_a, a_.leg.peer_callno, kTransferId));
  }

  void release() {
    released_ = true;
    IeBuffer to_a{}, to_b{};
    ie_append_short(to_a, kIeCallNumber, b_.leg.peer_callno);
    ie_append_short(to_b, kIeCallNumber, a_.leg.peer_callno);
    peer_.send_iax(a_.leg, kIaxTxRel, to_a);
    peer_.send_iax(b_.leg, kIaxTxRel, to_b);
  }

  ScriptedIaxPeer peer_;
  End a_, b_;
  TransferPlan plan_;
  bool a_called_ = false;
  bool answered_ = false;
  bool released_ = false;
  bool b_requested_ = false;
  bool waiting_for_announcement_ = false;
  bool b_had_announcement_ = false;
  uint8_t announcement_seqno_ = 0;
};

struct TransferCase {
  const char* name;
  // Apparent addresses that lead nowhere, announcements that do: the far
  // ends find each other only through the addresses they announce, and B
  // has A's announcement before its own TXREQ.
  bool through_announcements;
};

void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.name; }

class MediaTransfer : public Loopback, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(MediaTransfer, MovesTheVoiceOffTheServer) {
  const bool announced = GetParam().through_announcements;
  // Ends announce their addresses only to a far end that is not the
  // provider's own server; every address here is a loopback one.
  const char* fixed_server = announced ? "192.0.2.1" : "127.0.0.1";
  test::set_network_environment({"127.0.0.2"}, fixed_server);
  AnswerPlan plan;
  plan.local_addresses = {"127.0.0.3"};
  plan.fixed_server_address = fixed_server;
  ChildProcess child([&](LinePipe& pipe) { return answer_one_call(pipe, plan); });
  const int far_port = test::read_port(child);
  ASSERT_GT(far_port, 0);
  const sockaddr_in b_address = test::loopback_address(static_cast<uint16_t>(far_port));

  BridgeServer server(b_address);
  LoopbackSocket nowhere;  // an address where nobody answers
  std::vector<WireFrame> knocks;
  iax_session* call = iax_session_new();
  ASSERT_GE(iax_dial(call, "100", "Loopback", test::dial_string(server.address(), "200").c_str(), nullptr, 0,
                     kCallFormat, kCallFormat),
            0);
  const uint16_t a_callno = call->callno;

  BridgeServer::TransferPlan transfer;
  if (announced) {
    transfer.a_sees_b = transfer.b_sees_a = nowhere.address();
    transfer.b_after_announcement = true;
  } else {
    transfer.a_sees_b = b_address;
    transfer.b_sees_a = test::loopback_address(static_cast<uint16_t>(port_));
  }
  bool requested = false;
  bool talking = false;
  int a_peer_port = 0;
  Pacer voice;
  const bool moved = pump_until(
      10s, noting(),
      [&] {
        server.serve();
        while (std::optional<test::Datagram> datagram = nowhere.receive()) {
          knocks.push_back(test::decode_datagram(std::move(*datagram)));
        }
        if (!talking && seen_.count(kEventAnswer) > 0) {
          voice.start();
          talking = true;
        }
        while (voice.due()) send_voice_frame(call, 'A');
        if (!requested && server.a().voice_bridged >= 10 && server.b().voice_bridged >= 10) {
          server.request_transfer(transfer);
          requested = true;
        }
        if (iax_session_valid(call)) a_peer_port = ntohs(call->peer_addr.sin_port);
        return server.released() && seen_.voice_from('B') >= 25 && seen_.count(kEventTransferCompleted) > 0;
      },
      {server.fd(), nowhere.fd()});
  // Talk on for a while so that B too hears plenty of A directly.
  pump_until(600ms, noting(), [&] {
    server.serve();
    while (voice.due()) send_voice_frame(call, 'A');
    return false;
  });
  ASSERT_GE(iax_hangup_call(call, nullptr), 0);
  const test::ChildReport far = test::finish(child, 5s);
  ASSERT_TRUE(moved) << "bridged " << server.a().voice_bridged << "/" << server.b().voice_bridged << ", released "
                     << server.released() << ", direct voice " << seen_.voice_from('B');

  // Both ends held their media and were ready, each under its own number.
  EXPECT_TRUE(server.a().quelched);
  EXPECT_TRUE(server.b().quelched);
  EXPECT_EQ(server.a().ready_callno, a_callno);
  EXPECT_EQ(server.b().ready_callno, server.b().leg.peer_callno);
  // Voice went through the server, then only directly.
  EXPECT_GE(seen_.voice_from('S'), 5);
  EXPECT_GE(far.seen.voice_from('S'), 5);
  EXPECT_EQ(server.a().voice_after_release, 0);
  EXPECT_EQ(server.b().voice_after_release, 0);
  EXPECT_GE(far.seen.voice_from('A'), 25);
  EXPECT_EQ(a_peer_port, far_port);
  EXPECT_EQ(far.seen.peer_port, port_);
  // The call ends directly between the two.
  ASSERT_EQ(far.exit_code, 0);
  EXPECT_EQ(far.seen.count(kEventHangup), 1);
  EXPECT_EQ(far.sessions, 0);
  EXPECT_EQ(iax_session_count(), 0);

  const std::string a_announces = "IP 127.0.0.2 " + std::to_string(port_);
  const std::string b_announces = "IP 127.0.0.3 " + std::to_string(far_port);
  if (announced) {
    EXPECT_EQ(server.a().texts, std::vector<std::string>{a_announces});
    EXPECT_EQ(server.b().texts, std::vector<std::string>{b_announces});
    EXPECT_TRUE(server.b_had_announcement_before_txreq());
    // Both tried the apparent address first.
    std::vector<int> knocked_from;
    for (const WireFrame& knock : knocks) {
      if (knock.is_iax(kIaxTxCnt) && knock.ies.transferid == kTransferId) {
        knocked_from.push_back(ntohs(knock.from.sin_port));
      }
    }
    EXPECT_NE(std::find(knocked_from.begin(), knocked_from.end(), port_), knocked_from.end());
    EXPECT_NE(std::find(knocked_from.begin(), knocked_from.end(), far_port), knocked_from.end());
  } else {
    EXPECT_TRUE(server.a().texts.empty());
    EXPECT_TRUE(server.b().texts.empty());
    EXPECT_TRUE(knocks.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MediaTransfer,
                         ::testing::Values(TransferCase{"ApparentAddresses", false},
                                           TransferCase{"AnnouncedAddresses", true}),
                         [](const ::testing::TestParamInfo<TransferCase>& info) {
                           return std::string(info.param.name);
                         });

// A server that answers A's call itself and asks for a transfer to an
// address where nobody answers.
TEST_F(Loopback, UnansweredTransferConnectResumesTheMediaThroughTheServer) {
  ScriptedIaxPeer server;
  Leg leg;
  leg.callno = 3001;
  LoopbackSocket nowhere;
  iax_session* call = iax_session_new();
  ASSERT_GE(iax_dial(call, "100", "Loopback", test::dial_string(server.address(), "200").c_str(), nullptr, 0,
                     kCallFormat, kCallFormat),
            0);

  bool answered = false;
  std::vector<SteadyClock::time_point> pings_at;
  std::optional<SteadyClock::time_point> asked, quelched, unquelched;
  std::vector<SteadyClock::time_point> voice_at;
  std::vector<WireFrame> knocks;
  const auto serve = [&] {
    while (std::optional<WireFrame> frame = server.receive()) {
      if (!answered && frame->is_iax(kIaxNew) && frame->header.dest_call == 0) {
        answered = true;
        leg.peer = frame->from;
        ScriptedIaxPeer::take(leg, *frame);
        IeBuffer accept{};
        ie_append_int(accept, kIeFormat, kCallFormat);
        server.send_iax(leg, kIaxAccept, accept);
        server.send(leg, kFrameControl, kControlAnswer);
        continue;
      }
      if (!leg.owns(*frame)) continue;
      if (frame->full) {
        const bool fresh = ScriptedIaxPeer::take(leg, *frame);
        server.ack(leg, *frame);
        if (!fresh) continue;
      }
      if (frame->is_voice()) voice_at.push_back(frame->at);
      if (frame->is_iax(kIaxPing)) pings_at.push_back(frame->at);
      if (frame->is_iax(kIaxQuelch)) quelched = frame->at;
      if (frame->is_iax(kIaxUnquelch)) unquelched = frame->at;
    }
    while (std::optional<test::Datagram> datagram = nowhere.receive()) {
      knocks.push_back(test::decode_datagram(std::move(*datagram)));
    }
  };

  Pacer voice;
  bool talking = false;
  const auto dialled = SteadyClock::now();
  pump_until(
      10s, noting(),
      [&] {
        serve();
        if (!talking && seen_.count(kEventAnswer) > 0) {
          voice.start();
          talking = true;
        }
        while (voice.due()) send_voice_frame(call, 'A');
        if (!asked && answered && SteadyClock::now() >= dialled + 300ms) {
          server.send_iax(leg, kIaxTxReq, transfer_request(nowhere.address(), 4321, kTransferId));
          asked = SteadyClock::now();
        }
        return asked && SteadyClock::now() >= *asked + 3400ms;
      },
      {server.fd(), nowhere.fd()});
  ASSERT_TRUE(asked);
  EXPECT_TRUE(iax_session_valid(call)) << "the call goes on through the server";
  iax_hangup_call(call, nullptr);

  // TXCNT at 0, 20, 180 and 1180 ms (twice the initial 10 ms ping time, times
  // eight, capped at one second), and none once the attempt is given up.
  ASSERT_EQ(knocks.size(), 4u);
  for (size_t i = 0; i < knocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(knocks[i].is_iax(kIaxTxCnt));
    EXPECT_EQ(ntohs(knocks[i].from.sin_port), port_);
    EXPECT_EQ(knocks[i].ies.transferid, kTransferId);
    EXPECT_EQ(knocks[i].header.dest_call, 4321);
    EXPECT_EQ(knocks[i].header.iseqno, 0);
    EXPECT_EQ(knocks[i].header.retransmitted, i > 0);
  }
  // The layer schedules each retransmission from the moment of the one before,
  // so the intervals are checked; they can come late on a busy machine, never early.
  const auto interval_ms = [](SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration_cast<milliseconds>(to - from).count();
  };
  const long expected[] = {20, 160, 1000};
  for (size_t i = 1; i < knocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(interval_ms(knocks[i - 1].at, knocks[i].at), expected[i - 1] - 3);
    EXPECT_LE(interval_ms(knocks[i - 1].at, knocks[i].at), expected[i - 1] + 150);
  }
  // At 2180 ms the attempt is given up: UNQUELCH, and A's voice comes back.
  // A's first PING, two seconds into the call, falls in between: the server
  // takes it, and its ACK, numbered past the TXCNT, must not count for the
  // TXCNT, which went elsewhere.
  ASSERT_TRUE(quelched);
  ASSERT_TRUE(unquelched) << "A stayed held";
  const auto while_held = [&](SteadyClock::time_point at) { return at > *quelched && at < *unquelched; };
  EXPECT_TRUE(std::any_of(pings_at.begin(), pings_at.end(), while_held));
  EXPECT_GE(interval_ms(knocks[3].at, *unquelched), 1000 - 3);
  EXPECT_LE(interval_ms(knocks[3].at, *unquelched), 1000 + 150);
  const auto held = std::count_if(voice_at.begin(), voice_at.end(), while_held);
  const auto resumed = std::count_if(voice_at.begin(), voice_at.end(), [&](auto at) { return at > *unquelched; });
  EXPECT_EQ(held, 0);
  EXPECT_GE(resumed, 25);
}

}  // namespace
}  // namespace halvox::iax2
