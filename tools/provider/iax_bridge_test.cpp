// Calls between two registered clients through the IAX2 server: ringing,
// answer, voice, tones and text both ways, the end of the call from either
// side, and the media transfer that takes the voice off the server, or that
// fails and leaves it there. The called client runs in a forked child.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/net_env.h"
#include "engine/iax2/session.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_udp.h"
#include "tools/provider/iax_test_client.h"

namespace halvox::provider::iaxtest {
namespace {

using namespace iax2;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::ChildProcess;
using test::LinePipe;
using Steady = std::chrono::steady_clock;

// The child's network when the direct path between the clients is closed:
// only datagrams to the server get through.
int g_server_port = 0;
// The send and receive hooks below are free functions, so their socket and the server's port live
// in globals. They are set only in the child, and only when the direct path is closed.
int g_socket = -1;

// Datagrams to any other port are dropped but reported as sent in full, so the stack sees no error
// and a direct-path attempt simply goes unanswered. Only the port is checked, since every party
// sits on 127.0.0.1.
int send_to_server_only(const void* datagram, size_t length, const sockaddr_in& to) {
  if (ntohs(to.sin_port) != g_server_port) return static_cast<int>(length);
  return static_cast<int>(
      ::sendto(g_socket, datagram, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

// Non-blocking. No data, or an error, is reported as 0 bytes so the event pump keeps running.
int receive_any(void* buffer, size_t capacity, sockaddr_in& from) {
  socklen_t length = sizeof from;
  const ssize_t got =
      ::recvfrom(g_socket, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
  return got < 0 ? 0 : static_cast<int>(got);
}

// What the child does once it has answered.
struct CalleePlan {
  std::string tones;  // sent after answering, one every 200 ms, then the texts
  std::vector<std::string> texts;
  bool direct_path_closed = false;
  // How long the child keeps pumping. If the call has not ended by then, the child exits with 1.
  milliseconds limit = 40s;
};

// Prefix match on "key ". For example, "server 4569" gives 4569. A timeout or another key gives
// nullopt, and the line is consumed either way.
std::optional<int> read_number(LinePipe& pipe, const std::string& key, int timeout_ms) {
  const std::optional<std::string> line = pipe.read_line(timeout_ms);
  if (!line || line->rfind(key + " ", 0) != 0) return std::nullopt;
  return std::stoi(line->substr(key.size() + 1));
}

// The child: registers Bob, answers the first call, talks until the call
// ends or the parent says "hangup", and reports what it saw.
int run_callee(LinePipe& pipe, const CalleePlan& plan) {
  iax_shutdown();  // the parent's sessions and socket are not ours
  netenv::reset();
  // Exit codes: 2 for setup failures, 3 when registration is refused, 1 when the call does not end
  // in time, and 0 when it does.
  const std::optional<int> server_port = read_number(pipe, "server", 10000);
  if (!server_port) return 2;
  std::optional<test::LoopbackSocket> own;
  // The hooks are installed before iax_init, so the stack starts on the filtered socket. The port
  // reported to the parent is then that socket's port.
  if (plan.direct_path_closed) {
    own.emplace();
    g_socket = own->fd();
    g_server_port = *server_port;
    iax_set_networking(send_to_server_only, receive_any);
  }
  if (iax_init(0) < 0) return 2;
  const int port = own ? own->port() : iax_bound_port();
  // Both ends seed their call numbers from the same second; moving ours on
  // keeps them apart, so a mix-up of the two would show.
  for (int i = 0; i < 1000; ++i) iax_destroy(iax_session_new());

  iax_session* registration = iax_session_new();
  iax_register(registration, ("127.0.0.1:" + std::to_string(*server_port)).c_str(), kBob.user, kBob.secret, 60);
  int reply = -1;
  // Any reply on the registration session ends the wait. Only an accepted registration lets the
  // child go on.
  pump_until(
      5s, [&](EventPtr event) { if (event->session == registration) reply = event->etype; },
      [&] { return reply >= 0; });
  iax_destroy(registration);
  if (reply != kEventRegAccepted) return 3;
  // The parent waits for this line before dialling, so Bob is registered before the call is
  // routed. It later compares the port with the peer seen after a transfer.
  pipe.write_line("registered " + std::to_string(port));

  Seen seen;
  iax_session* call = nullptr;
  bool ended = false;
  Pacer voice;
  Steady::time_point answered_at;
  size_t extras_sent = 0;
  int voice_after_switch = 0;  // after a transfer completed or was rejected
  bool switched = false;
  int peer_port_after_transfer = 0;
  // Only the first Connect is taken. It is accepted as GSM and answered at once, and the voice
  // pacer starts at the answer.
  const auto on_event = [&](EventPtr event) {
    if (event->etype == kEventConnect && !call) {
      call = event->session;
      iax_accept_call(call, kFormatGsm);
      iax_ringing(call);
      iax_answer_call(call);
      answered_at = Steady::now();
      voice.start();
    }
    // After the call is set, events of any other session are ignored.
    if (event->session != call) return;
    seen.note(*event);
    if (event->etype == kEventHangup || event->etype == kEventReject) ended = true;
    if (event->etype == kEventTransferCompleted) {
      switched = true;
      // Where the media goes after the transfer. The parent expects this to be its own bound port.
      peer_port_after_transfer = ntohs(call->peer_addr.sin_port);
      pipe.write_line("transferred");
    }
    if (event->etype == kEventTransferRejected) {
      switched = true;
      pipe.write_line("transfer-rejected");
    }
    // Counts only non-empty voice arriving after either outcome of the transfer.
    if (event->etype == kEventVoice && event->datalen > 0 && switched) ++voice_after_switch;
  };
  const bool finished = pump_until(plan.limit, on_event, [&] {
    if (ended) return true;
    if (!call || !iax_session_valid(call)) return false;
    while (voice.due()) send_voice_frame(call, 'B');
    const size_t extras = plan.tones.size() + plan.texts.size();
    // Extra n is due 200 ms × (n + 1) after the answer, tones first and then texts. With tones "#"
    // and texts {"hi A"}, the '#' goes at 200 ms and the text at 400 ms.
    if (extras_sent < extras && Steady::now() >= answered_at + 200ms * (extras_sent + 1)) {
      if (extras_sent < plan.tones.size()) {
        iax_send_tone(call, plan.tones[extras_sent]);
      } else {
        iax_send_text_frame(call, plan.texts[extras_sent - plan.tones.size()].c_str());
      }
      ++extras_sent;
    }
    // Non-blocking poll. Any line other than "hangup" is dropped.
    if (const std::optional<std::string> line = pipe.read_line(0); line && *line == "hangup") {
      iax_hangup_call(call, nullptr);
      ended = true;
    }
    return false;
  });
  // The Seen lines, then the counters, then the "end" line that finish() waits for.
  for (const std::string& line : seen.report()) pipe.write_line(line);
  pipe.write_line("after_switch " + std::to_string(voice_after_switch));
  pipe.write_line("peer_port " + std::to_string(peer_port_after_transfer));
  pipe.write_line("end");
  iax_shutdown();
  return finished ? 0 : 1;
}

// A value of -1 marks a line the child never sent.
struct CalleeReport {
  Seen seen;
  int after_switch = -1;
  int peer_port = -1;
  int exit_code = -1;
};

// Reads the child's report up to its "end" line, skipping progress lines.
CalleeReport finish(ChildProcess& child, milliseconds limit) {
  CalleeReport report;
  const auto deadline = Steady::now() + limit;
  while (Steady::now() < deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Steady::now());
    const std::optional<std::string> line = child.pipe().read_line(static_cast<int>(left.count()));
    if (!line || *line == "end") break;
    if (line->rfind("after_switch ", 0) == 0) report.after_switch = std::stoi(line->substr(13));
    if (line->rfind("peer_port ", 0) == 0) report.peer_port = std::stoi(line->substr(10));
    report.seen.take_report_line(*line);
  }
  report.exit_code = child.wait(5s);
  return report;
}

class Bridge : public ::testing::Test {
 protected:
  // Our stack is shut, the server stopped and the network environment reset, so the next test
  // starts clean.
  void TearDown() override {
    iax_shutdown();
    if (server_) server_->stop();
    netenv::reset();
  }

  // Forks the called client first (no server thread may be running when
  // the process forks), then starts the server and our own stack.
  void start(const CalleePlan& plan, bool transfer) {
    child_ = std::make_unique<ChildProcess>([plan](LinePipe& pipe) { return run_callee(pipe, plan); });
    // Our own stack is reset only after the fork. The server then takes a free port.
    iax_shutdown();
    netenv::reset();
    state_ = std::make_unique<ProviderState>(test_config(transfer));
    server_ = std::make_unique<IaxServer>(*state_, IaxServerOptions{nullptr, 0, 500});
    std::string error;
    ASSERT_TRUE(server_->start(0, error)) << error;
    ASSERT_GT(iax_init(0), 0);
    // The child gets the server's port and must report its registration within 10 s, before we
    // dial Bob.
    child_->pipe().write_line("server " + std::to_string(server_->port()));
    const std::optional<int> port = read_number(child_->pipe(), "registered", 10000);
    ASSERT_TRUE(port.has_value()) << "the called client did not register";
    callee_port_ = *port;

    // Alice dials Bob through the server, offering GSM only. The pacer starts now, but voice is
    // sent only once the answer is seen.
    call_ = iax_session_new();
    ASSERT_GE(iax_dial(call_, kAlice.number, kAlice.name,
                       dial_string(kAlice, kAlice.secret, server_->port(), kBob.number).c_str(), nullptr, 0,
                       kFormatGsm, kFormatGsm),
              0);
    voice_.start();
  }

  // Our side of the call: voice every 20 ms, tones "12" and a text early on;
  // `step` decides when to stop.
  bool talk(milliseconds limit, const std::function<bool()>& step) {
    // Events of other sessions are ignored. extras_ is a member, so the tones and text are sent
    // once per test, even across several calls to talk.
    return pump_until(
        limit,
        [&](EventPtr event) {
          if (event->session != call_) return;
          seen_.note(*event);
          if (event->etype == kEventAnswer) answered_at_ = Steady::now();
        },
        [&] {
          // Once the call has gone, only the caller's condition decides when to stop.
          if (!iax_session_valid(call_)) return step();
          if (seen_.count(kEventAnswer) > 0) {
            while (voice_.due()) send_voice_frame(call_, 'A');
            const auto since = Steady::now() - answered_at_;
            if (extras_ == 0 && since >= 200ms) iax_send_tone(call_, '1'), ++extras_;
            if (extras_ == 1 && since >= 400ms) iax_send_tone(call_, '2'), ++extras_;
            if (extras_ == 2 && since >= 600ms) iax_send_text_frame(call_, "hi B"), ++extras_;
          }
          return step();
        });
  }

  // Polls every 10 ms for up to 5 s for the server to drop its dialogs, then returns the number
  // left.
  int dialogs_after_the_call() {
    const auto deadline = Steady::now() + 5s;
    while (server_->counters().dialogs > 0 && Steady::now() < deadline) std::this_thread::sleep_for(10ms);
    return server_->counters().dialogs;
  }

  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<ProviderState> state_;
  std::unique_ptr<IaxServer> server_;
  int callee_port_ = 0;
  iax_session* call_ = nullptr;
  Seen seen_;
  Pacer voice_;
  Steady::time_point answered_at_;
  int extras_ = 0;
};

// name is used for the test names; callee_hangs_up picks which side ends the call.
struct EndCase {
  const char* name;
  bool callee_hangs_up;
};

class BridgedCall : public Bridge, public ::testing::WithParamInterface<EndCase> {};

TEST_P(BridgedCall, CarriesEverythingBothWaysAndEndsOnBothSides) {
  CalleePlan plan;
  plan.tones = "#";
  plan.texts = {"hi A"};
  start(plan, false);
  // At least 50 frames of B's voice is one second at 20 ms per frame. Talking 1.5 s after the
  // answer, with started seconds rounded up, gives a record of at least 2 s.
  const bool talked = talk(15s, [&] {
    return seen_.voice_of('B') >= 50 && seen_.tones == "#" && !seen_.texts.empty() && extras_ == 3 &&
           Steady::now() - answered_at_ >= 1500ms;
  });
  ASSERT_TRUE(talked) << "answer " << seen_.count(kEventAnswer) << ", voice " << seen_.voice_of('B');
  // With voice at 50 frames a second each way, 100 datagrams shows the media was relayed.
  EXPECT_GE(server_->counters().datagrams_received, 100u) << "the voice went through the server";

  // The callee hangs up through its pipe, and we must then see its Hangup. Otherwise we hang up,
  // and no Hangup event comes to us.
  if (GetParam().callee_hangs_up) {
    child_->pipe().write_line("hangup");
    EXPECT_TRUE(talk(5s, [&] { return seen_.count(kEventHangup) > 0; }));
  } else {
    ASSERT_GE(iax_hangup_call(call_, nullptr), 0);
  }
  const CalleeReport far = finish(*child_, 10s);

  EXPECT_EQ(seen_.count(kEventAccept), 1);
  EXPECT_EQ(seen_.accepted_format, kFormatGsm);
  EXPECT_EQ(seen_.count(kEventRinging), 1);
  EXPECT_EQ(seen_.count(kEventAnswer), 1);
  EXPECT_EQ(seen_.texts, std::vector<std::string>{"hi A"});
  EXPECT_EQ(seen_.count(kEventTransferCompleted), 0);

  ASSERT_EQ(far.exit_code, 0) << "the called client never saw the end of the call";
  EXPECT_EQ(far.seen.count(kEventConnect), 1);
  EXPECT_EQ(far.seen.calling_number, kAlice.number);
  EXPECT_EQ(far.seen.calling_name, kAlice.name);
  EXPECT_GE(far.seen.voice_of('A'), 50);
  EXPECT_EQ(far.seen.tones, "12");
  EXPECT_EQ(far.seen.texts, std::vector<std::string>{"hi B"});
  // The side that hangs up gets no Hangup event of its own.
  EXPECT_EQ(far.seen.count(kEventHangup), GetParam().callee_hangs_up ? 0 : 1);

  // The call must release both of its dialogs on the server and leave one record on Alice's bill.
  EXPECT_EQ(dialogs_after_the_call(), 0);
  const std::vector<CallRecord> calls = state_->calls_of(kAlice.user);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].called_number, kBob.number);
  EXPECT_EQ(calls[0].outcome, "answered");
  EXPECT_GE(calls[0].duration_s, 2);
}

INSTANTIATE_TEST_SUITE_P(Ends, BridgedCall,
                         ::testing::Values(EndCase{"CallerHangsUp", false}, EndCase{"CalleeHangsUp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bridge, TransferMovesTheVoiceToTheDirectPath) {
  start(CalleePlan{}, true);
  bool child_transferred = false;
  // Both ends must report completion. The child's "transferred" line is polled without blocking.
  const bool transferred = talk(15s, [&] {
    if (!child_transferred) {
      if (const std::optional<std::string> line = child_->pipe().read_line(0)) child_transferred = *line == "transferred";
    }
    return seen_.count(kEventTransferCompleted) > 0 && child_transferred;
  });
  ASSERT_TRUE(transferred) << "ours " << seen_.count(kEventTransferCompleted) << ", theirs " << child_transferred;
  EXPECT_EQ(ntohs(call_->peer_addr.sin_port), callee_port_) << "we now talk to the other client";

  // A second and a half of talking both ways, none of it through the server.
  const uint64_t received_before = server_->counters().datagrams_received;
  const int voice_before = seen_.voice_of('B');
  const auto since = Steady::now();
  talk(5s, [&] { return Steady::now() - since >= 1500ms; });
  const uint64_t received_during = server_->counters().datagrams_received - received_before;
  // A little slack for datagrams already on their way to the server as the media moved.
  EXPECT_LE(received_during, 3u) << "the server still carries the call";
  EXPECT_GE(seen_.voice_of('B') - voice_before, 50) << "the direct path carries the voice";

  ASSERT_GE(iax_hangup_call(call_, nullptr), 0);
  const CalleeReport far = finish(*child_, 10s);
  ASSERT_EQ(far.exit_code, 0) << "our HANGUP reached the other client directly";
  EXPECT_EQ(far.seen.count(kEventTransferCompleted), 1);
  // The transfer is symmetric: the child's peer is now our bound port.
  EXPECT_EQ(far.peer_port, iax_bound_port());
  EXPECT_GE(far.after_switch, 50);
  // The server's count is unchanged even after the HANGUP.
  EXPECT_EQ(server_->counters().datagrams_received - received_before, received_during) << "not even for the HANGUP";

  EXPECT_EQ(dialogs_after_the_call(), 0);
  const std::vector<CallRecord> calls = state_->calls_of(kAlice.user);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].outcome, "answered");
}

// The child can reach only the server, so the direct path cannot be set up, and both ends must see
// the transfer rejected.
TEST_F(Bridge, AFailedTransferLeavesTheCallWithTheServer) {
  CalleePlan plan;
  plan.direct_path_closed = true;
  start(plan, true);
  bool child_rejected = false;
  const bool rejected = talk(20s, [&] {
    if (!child_rejected) {
      if (const std::optional<std::string> line = child_->pipe().read_line(0)) child_rejected = *line == "transfer-rejected";
    }
    return seen_.count(kEventTransferRejected) > 0 && child_rejected;
  });
  ASSERT_TRUE(rejected) << "ours " << seen_.count(kEventTransferRejected) << ", theirs " << child_rejected;
  EXPECT_EQ(seen_.count(kEventTransferCompleted), 0);

  const uint64_t received_before = server_->counters().datagrams_received;
  const int voice_before = seen_.voice_of('B');
  const auto since = Steady::now();
  talk(5s, [&] { return Steady::now() - since >= 1500ms; });
  // Voice flows through the server again, at the same rate as before the attempt.
  EXPECT_GE(server_->counters().datagrams_received - received_before, 100u) << "the server carries the voice again";
  EXPECT_GE(seen_.voice_of('B') - voice_before, 50);

  ASSERT_GE(iax_hangup_call(call_, nullptr), 0);
  const CalleeReport far = finish(*child_, 10s);
  ASSERT_EQ(far.exit_code, 0);
  EXPECT_EQ(far.seen.count(kEventTransferCompleted), 0);
  // Voice counted after the rejection reached the child through the server.
  EXPECT_GE(far.after_switch, 50) << "our voice reaches the other client through the server";
  EXPECT_EQ(dialogs_after_the_call(), 0);
}

}  // namespace
}  // namespace halvox::provider::iaxtest
