// What the loopback tests of the IAX2 layer share: the pump loop, voice
// pacing, a tally of what an end saw, and the answering child's script.
#include "tests/support/loopback_call.h"

#include <arpa/inet.h>

#include <optional>
#include <sstream>

#include "engine/iax2/session.h"
#include "tests/support/loopback_udp.h"

namespace halvox::test {

using namespace iax2;

// The payload is a fixed kVoiceBytes of 0x55 filler; only byte 0 varies, so Seen::note can key its
// voice tally on it.
std::vector<uint8_t> voice_payload(char marker) {
  std::vector<uint8_t> payload(kVoiceBytes, 0x55);
  payload[0] = static_cast<uint8_t>(marker);
  return payload;
}

// Sends one frame of kVoiceSamples samples in kCallFormat and returns whatever iax_send_voice
// returns.
int send_voice_frame(iax_session* call, char marker) {
  const std::vector<uint8_t> payload = voice_payload(marker);
  return iax_send_voice(call, kCallFormat, payload.data(), payload.size(), kVoiceSamples);
}

std::string host_port(const sockaddr_in& to) { return "127.0.0.1:" + std::to_string(ntohs(to.sin_port)); }

std::string dial_string(const sockaddr_in& to, const char* number) { return host_port(to) + "/" + number; }

// A kind never noted counts as zero and is not inserted, so the report gains no empty entries.
int Seen::count(int kind) const {
  const auto found = kinds.find(kind);
  return found == kinds.end() ? 0 : found->second;
}

int Seen::voice_from(char marker) const {
  const auto found = voice.find(marker);
  return found == voice.end() ? 0 : found->second;
}

// Each event bumps the count of its kind. DTMF adds its subclass as one character to tones, a text
// event adds its data read as a C string, and a voice event is tallied under its first payload
// byte, or as concealed when it carries no data.
void Seen::note(const SessionEvent& event) {
  ++kinds[event.etype];
  if (event.etype == kEventDtmf) tones += static_cast<char>(event.subclass);
  if (event.etype == kEventText) texts.emplace_back(reinterpret_cast<const char*>(event.data.data()));
  if (event.etype == kEventVoice) {
    if (event.datalen > 0) {
      ++voice[static_cast<char>(event.data[0])];
    } else {
      ++concealed;
    }
  }
}

// Writes one line per tallied item, led by a key word, in the format take_report_line reads back;
// markers go out as integers, so twelve frames marked 'B' become "voice 66 12".
std::vector<std::string> Seen::report() const {
  std::vector<std::string> lines;
  for (const auto& [kind, n] : kinds) lines.push_back("kind " + std::to_string(kind) + " " + std::to_string(n));
  lines.push_back("tones " + tones);
  for (const std::string& text : texts) lines.push_back("text " + text);
  for (const auto& [marker, n] : voice) lines.push_back("voice " + std::to_string(marker) + " " + std::to_string(n));
  lines.push_back("concealed " + std::to_string(concealed));
  lines.push_back("peer_port " + std::to_string(peer_port));
  return lines;
}

// The first word is the key and the remainder its value. Lines with other keys, such as
// "sessions", are ignored, and a "kind" or "voice" line whose two integers fail to parse changes
// nothing. "tones " with nothing after it gives an empty remainder, so an empty tone string
// survives the round trip.
void Seen::take_report_line(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string key = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  std::istringstream in(rest);
  int a = 0, b = 0;
  if (key == "kind" && in >> a >> b) kinds[a] = b;
  if (key == "tones") tones = rest;
  if (key == "text") texts.push_back(rest);
  if (key == "voice" && in >> a >> b) voice[static_cast<char>(a)] = b;
  if (key == "concealed") in >> concealed;
  if (key == "peer_port") in >> peer_port;
}

bool pump_until(milliseconds limit, const std::function<void(EventPtr)>& on_event, const std::function<bool()>& step,
                const std::vector<int>& fds) {
  // Each pass first drains every pending event without blocking, so step sees the state they left;
  // the deadline is checked only after step, so step runs at least once even with a zero limit.
  const auto deadline = SteadyClock::now() + limit;
  std::vector<int> waited = fds;
  waited.push_back(iax_get_fd());
  for (;;) {
    while (EventPtr event = iax_next_event(false)) on_event(std::move(event));
    if (step()) return true;
    if (SteadyClock::now() >= deadline) return false;
    // The wait is capped at 1 ms, so paced voice and timed extras in step are never held back for
    // long by a quiet socket.
    wait_readable(waited, 1);
  }
}

// next_ moves by a fixed interval, not to now. With 20 ms, starting at t0 and stalling until
// t0+70, due() is true three times in a row at t0+70 and then false. Before start() next_ is the
// largest time point, so due() stays false.
bool Pacer::due() {
  if (SteadyClock::now() < next_) return false;
  next_ += interval_;
  return true;
}

// Resetting first keeps addresses from an earlier test out; then each dotted address is added
// after the current count, and the fixed server address is set last.
void set_network_environment(const std::vector<const char*>& local_addresses, const char* fixed_server) {
  netenv::reset();
  netenv::NetEnvironment& env = netenv::environment();
  for (const char* address : local_addresses) env.local_addresses[env.local_count++] = netenv::parse_dotted(address);
  netenv::set_fixed_server_address(fixed_server);
}

namespace {

// Our own ACCEPT carries no IEs, as the provider's server expects; but the
// calling side takes an ACCEPT only with a FORMAT it offered and refuses the
// call otherwise. Between two copies of the layer the answering one accepts
// the way a server does, through the layer's own transmit path.
void accept_as_a_server(iax_session* call) {
  IeBuffer ies{};
  ie_append_int(ies, kIeFormat, kCallFormat);
  // The IE buffer's filled length is ies.pos; the ACCEPT goes out with timestamp 0.
  send_plain(call, kFrameIax, kIaxAccept, 0, ies.buf, static_cast<size_t>(ies.pos), -1);
}

}  // namespace

// Returns 2 when the child's own layer cannot start, 1 when the limit passes before the call ends,
// and 0 otherwise. Lines go up the pipe in this order: "port N", at most one "got-all", the tally,
// "sessions N", "end".
int answer_one_call(LinePipe& pipe, const AnswerPlan& plan) {
  iax_shutdown();  // the parent's sessions and socket are not ours
  set_network_environment(plan.local_addresses, plan.fixed_server_address);
  const int port = iax_init(0);
  if (port <= 0) return 2;
  // Both copies seed their call numbers from the same second; moving ours on
  // keeps the two ends apart, so that a mix-up of the two would show.
  for (int i = 0; i < 1000; ++i) iax_destroy(iax_session_new());
  // The parent dials this port, so it must go up the pipe before any call can arrive; read_port
  // expects it as the first line.
  pipe.write_line("port " + std::to_string(port));

  Seen seen;
  iax_session* call = nullptr;
  bool ended = false;
  bool told = false;
  Pacer voice;
  SteadyClock::time_point answered_at;
  size_t extras_sent = 0;
  // Only the first CONNECT becomes the call; later ones are merely tallied. Accept, ringing and
  // answer go out at once, and the answer time anchors the timing of tones and texts. A hangup or
  // reject ends the loop only when it belongs to that call.
  const auto on_event = [&](EventPtr event) {
    seen.note(*event);
    if (event->etype == kEventConnect && !call) {
      call = event->session;
      if (plan.accept_as_a_server) {
        accept_as_a_server(call);
      } else {
        iax_accept_call(call, kCallFormat);
      }
      iax_ringing(call);
      iax_answer_call(call);
      answered_at = SteadyClock::now();
      voice.start();
    } else if ((event->etype == kEventHangup || event->etype == kEventReject) && event->session == call) {
      ended = true;
    } else if (event->etype == kEventVoice && iax_session_valid(call)) {
      seen.peer_port = ntohs(call->peer_addr.sin_port);
    }
  };
  // Until a valid call exists, step only waits; once it does, 'B' voice frames go out as often as
  // the pacer says they are due.
  const bool finished = pump_until(plan.limit, on_event, [&] {
    if (ended) return true;
    if (!iax_session_valid(call)) return false;
    while (voice.due()) send_voice_frame(call, 'B');
    const size_t extras = plan.tones.size() + plan.texts.size();
    // Extra number k, counted from zero, is due at answered_at + spacing * (k + 1), tones first,
    // then texts. With 200 ms spacing, tones "12" and one text: '1' at 200 ms, '2' at 400 ms, the
    // text at 600 ms. At most one extra goes out per pass.
    if (extras_sent < extras && SteadyClock::now() >= answered_at + plan.spacing * (extras_sent + 1)) {
      if (extras_sent < plan.tones.size()) {
        iax_send_tone(call, plan.tones[extras_sent]);
      } else {
        iax_send_text_frame(call, plan.texts[extras_sent - plan.tones.size()].c_str());
      }
      ++extras_sent;
    }
    // told takes write_line's result, so "got-all" is tried again on the next pass when a write
    // fails and never repeats once written; an empty expect_tones means it is never sent.
    if (!told && !plan.expect_tones.empty() && seen.tones == plan.expect_tones && seen.texts == plan.expect_texts) {
      told = pipe.write_line("got-all");
    }
    return false;
  });
  // Late duplicates and retransmissions arrive now; none may bring a session back.
  pump_until(300ms, on_event, [] { return false; });
  // The tally is written after the late drain, so whatever the late frames caused is included, and
  // the session count shows whether any session came back.
  for (const std::string& line : seen.report()) pipe.write_line(line);
  pipe.write_line("sessions " + std::to_string(iax_session_count()));
  pipe.write_line("end");
  iax_shutdown();
  // Only the main loop decides the exit code; the late drain's result is ignored.
  return finished ? 0 : 1;
}

// Waits up to 5 s for the first line and returns -1 on timeout or when it does not start with
// "port "; rfind at position 0 is a starts-with test.
int read_port(ChildProcess& child) {
  const std::optional<std::string> line = child.pipe().read_line(5000);
  if (!line || line->rfind("port ", 0) != 0) return -1;
  return std::stoi(line->substr(5));
}

// Each read waits only for the time left, so the loop ends by the deadline, on "end", or on a
// failed read. Every line also goes through take_report_line, which ignores the "sessions" one.
// The child then gets 3 s to exit.
ChildReport finish(ChildProcess& child, milliseconds limit) {
  ChildReport report;
  const auto deadline = SteadyClock::now() + limit;
  while (SteadyClock::now() < deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    const std::optional<std::string> line = child.pipe().read_line(static_cast<int>(left.count()));
    if (!line || *line == "end") break;
    if (line->rfind("sessions ", 0) == 0) report.sessions = std::stoi(line->substr(9));
    report.seen.take_report_line(*line);
  }
  report.exit_code = child.wait(3s);
  return report;
}

// Shutting down and clearing the clock first drops any layer state or manual clock a previous test
// left behind, so each test gets a fresh socket and the system clock; a failed init aborts SetUp
// with the layer's last error.
void LoopbackTest::SetUp() {
  iax_shutdown();
  iax_set_clock(nullptr);
  netenv::reset();
  port_ = iax_init(0);
  ASSERT_GT(port_, 0) << iax_last_error();
}

void LoopbackTest::TearDown() {
  iax_shutdown();
  netenv::reset();
}

}  // namespace halvox::test
