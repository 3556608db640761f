// The IAX2 layer on real UDP sockets on loopback: registration with a scripted
// registrar, calls between two copies of the layer (the second one in a forked
// child), a call through a lossy proxy, and the server-driven media transfer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/iax2/iax2.h"
#include "engine/iax2/session.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_call.h"
#include "tests/support/loopback_udp.h"
#include "tests/support/scripted_iax_peer.h"
#include "tests/support/text_tools.h"
#include "tests/support/udp_impairment_proxy.h"

namespace halvox::iax2 {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::AnswerPlan;
using test::ChildProcess;
using test::ChildReport;
using test::LinePipe;
using test::Pacer;
using test::SteadyClock;
using test::WireFrame;
using test::answer_one_call;
using test::dial_string;
using test::finish;
using test::host_port;
using test::kCallFormat;
using test::pump_until;
using test::read_port;
using test::send_voice_frame;

constexpr const char* kAccount = "u100";
constexpr const char* kSecret = "fake-test-secret";  // never printed

bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

using Loopback = test::LoopbackTest;

// ---------------------------------------------------------------------------
// Registration

struct RegistrationCase {
  const char* name;
  const char* user;
  const char* secret;
  int reply;     // the event kind
  int requests;  // REGREQs the registrar gets: 2 when it challenged
};

void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.name; }  // keeps secrets out of the log

class Registration : public Loopback, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registration, AnswersTheMd5ChallengeAndReportsTheVerdict) {
  const RegistrationCase& c = GetParam();
  test::ScriptedRegistrar registrar(kAccount, kSecret, 7);
  iax_session* session = iax_session_new();
  ASSERT_GE(iax_register(session, host_port(registrar.address()).c_str(), c.user, c.secret, 60), 0);
  int reply = -1;
  pump_until(
      3s, [&](EventPtr event) { reply = event->session == session ? event->etype : reply; },
      [&] {
        registrar.serve();
        return reply >= 0;
      },
      {registrar.fd()});
  EXPECT_EQ(reply, c.reply);

  std::vector<const WireFrame*> requests;
  for (const WireFrame& frame : registrar.received()) {
    EXPECT_FALSE(contains(frame.bytes, c.secret)) << "a datagram carries the secret in clear";
    if (frame.is_iax(kIaxRegReq)) requests.push_back(&frame);
  }
  ASSERT_EQ(static_cast<int>(requests.size()), c.requests);
  for (const WireFrame* request : requests) {
    ASSERT_NE(request->ies.username, nullptr);
    EXPECT_STREQ(request->ies.username, c.user);
    EXPECT_EQ(request->ies.refresh, 60u);
  }
  EXPECT_EQ(requests.front()->ies.md5_result, nullptr);
  if (c.requests == 2) {
    ASSERT_NE(requests.back()->ies.md5_result, nullptr);
    EXPECT_EQ(std::strlen(requests.back()->ies.md5_result), 32u);
  }
  // The registrar checked the answer against its own MD5 of challenge and secret.
  EXPECT_EQ(registrar.accepted(), c.reply == kEventRegAccepted ? 1 : 0);
  EXPECT_EQ(registrar.rejected(), c.reply == kEventRegRejected ? 1 : 0);

  iax_destroy(session);  // the voice client ends a registration session once it is answered
  EXPECT_EQ(iax_session_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, Registration,
    ::testing::Values(RegistrationCase{"RightSecret", kAccount, kSecret, kEventRegAccepted, 2},
                      RegistrationCase{"WrongSecret", kAccount, "wrong-fake-secret", kEventRegRejected, 2},
                      RegistrationCase{"UnknownAccount", "u999", kSecret, kEventRegRejected, 1}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A whole call between two copies of the layer, decoded by tshark

// tshark prints some integers in hex ("0x1c"); -1 for an empty field.
long number(const std::string& text) { return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 0); }

// One datagram of the capture as tshark decoded it.
struct Decoded {
  int from_port = 0;
  int to_port = 0;
  long packet_type = -1;  // 1 full frame, 0 mini frame
  long type = -1;
  long iax = -1;
  long control = -1;
  std::string dtmf;
  std::string text;
  long timestamp = -1;
  std::vector<long> ies;

  bool voice() const { return packet_type == 0 || (packet_type == 1 && type == kFrameVoice); }
  bool has_ie(long ie) const { return std::find(ies.begin(), ies.end(), ie) != ies.end(); }
};

class Capture {
 public:
  Capture(std::filesystem::path path, int iax_port) : path_(std::move(path)), iax_port_(iax_port) {}
  // The capture of a failed test stays for a closer look.
  ~Capture() {
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "capture kept in %s (IAX2 on udp port %d)\n", path_.c_str(), iax_port_);
    } else {
      std::filesystem::remove(path_);
    }
  }

  const std::filesystem::path& path() const { return path_; }
  // Neither end is on 4569, so tshark is told which port carries IAX2.
  std::string tshark(const std::string& arguments) const {
    return test::run_command("tshark -n -r " + path_.string() + " -d udp.port==" + std::to_string(iax_port_) +
                       ",iax2 " + arguments + " 2>/dev/null");
  }
  std::vector<Decoded> decode() const {
    const std::string out = tshark(
        "-T fields -E separator=/t -E occurrence=a -E aggregator=, -e udp.srcport -e udp.dstport "
        "-e iax2.packet_type -e iax2.type -e iax2.iax.subclass -e iax2.control.subclass -e iax2.dtmf.subclass "
        "-e iax2.text.text -e iax2.timestamp -e iax2.ie_id");
    std::vector<Decoded> frames;
    for (const std::string& line : test::split(out, '\n')) {
      const std::vector<std::string> f = test::split(line, '\t');
      if (f.size() != 10) continue;
      Decoded d;
      d.from_port = static_cast<int>(number(f[0]));
      d.to_port = static_cast<int>(number(f[1]));
      d.packet_type = number(f[2]);
      d.type = number(f[3]);
      d.iax = number(f[4]);
      d.control = number(f[5]);
      d.dtmf = f[6];
      d.text = f[7];
      d.timestamp = number(f[8]);
      for (const std::string& ie : test::split(f[9], ',')) d.ies.push_back(number(ie));
      frames.push_back(std::move(d));
    }
    return frames;
  }

 private:
  std::filesystem::path path_;
  int iax_port_;
};

std::filesystem::path temp_path(const std::string& stem) {
  return std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + ".pcap");
}

TEST_F(Loopback, CallBetweenTwoLayersDecodesCleanlyFrameByFrame) {
  ASSERT_EQ(std::system("command -v tshark >/dev/null"), 0) << "tshark is needed (scripts/install-deps)";
  AnswerPlan plan;
  plan.accept_as_a_server = true;
  plan.tones = "#";
  plan.texts = {"hello A"};
  plan.spacing = 150ms;
  ChildProcess child([&](LinePipe& pipe) { return answer_one_call(pipe, plan); });
  const int far_port = read_port(child);
  ASSERT_GT(far_port, 0);

  Capture capture(temp_path("halvox-loopback-call"), far_port);
  long forwarded = 0;
  ChildReport far;
  {
    test::UdpImpairmentProxy proxy(test::loopback_address(static_cast<uint16_t>(far_port)), {},
                                   capture.path().string());
    iax_session* call = iax_session_new();
    ASSERT_GE(iax_dial(call, "100", "Loopback", dial_string(proxy.address(), "200").c_str(), nullptr, 0, kCallFormat,
                       kCallFormat),
              0);
    ASSERT_TRUE(pump_until(5s, noting(), [&] { return seen_.count(kEventAnswer) > 0; }));

    // Talk; touch tones and a text early; hold with music for half a second;
    // past two seconds so that both ends have pinged.
    struct Step {
      milliseconds at;
      std::function<void()> action;
    };
    bool talking = true;
    const std::vector<Step> steps = {
        {100ms,
         [&] {
           for (char digit : {'1', '2', '3'}) iax_send_tone(call, digit);
         }},
        {200ms, [&] { iax_send_text_frame(call, "hello B"); }},
        {1000ms,
         [&] {
           talking = false;
           iax_hold_media(call, true);
         }},
        {1500ms,
         [&] {
           talking = true;
           iax_resume_media(call);
         }},
    };
    const auto start = SteadyClock::now();
    size_t next_step = 0;
    Pacer voice;
    voice.start();
    pump_until(2600ms, noting(), [&] {
      while (next_step < steps.size() && SteadyClock::now() >= start + steps[next_step].at) {
        steps[next_step++].action();
      }
      while (voice.due()) {
        if (talking) send_voice_frame(call, 'A');
      }
      return false;
    });
    ASSERT_GE(iax_hangup_call(call, nullptr), 0);
    EXPECT_FALSE(iax_session_valid(call));
    far = finish(child, 5s);
    forwarded = proxy.counts(test::Direction::to_upstream).forwarded +
                proxy.counts(test::Direction::to_client).forwarded;
  }

  ASSERT_EQ(far.exit_code, 0);
  EXPECT_EQ(far.seen.count(kEventConnect), 1);
  EXPECT_EQ(far.seen.tones, "123");
  EXPECT_EQ(far.seen.texts, std::vector<std::string>{"hello B"});
  EXPECT_EQ(far.seen.count(kEventMediaHeld), 1);
  EXPECT_EQ(far.seen.count(kEventMediaResumed), 1);
  EXPECT_EQ(far.seen.count(kEventHangup), 1);
  EXPECT_GE(far.seen.voice_from('A'), 50);
  EXPECT_EQ(far.sessions, 0);
  EXPECT_EQ(seen_.count(kEventAccept), 1);
  EXPECT_EQ(seen_.count(kEventRinging), 1);
  EXPECT_EQ(seen_.count(kEventAnswer), 1);
  EXPECT_EQ(seen_.tones, "#");
  EXPECT_EQ(seen_.texts, std::vector<std::string>{"hello A"});
  EXPECT_GE(seen_.voice_from('B'), 50);
  EXPECT_GE(seen_.count(kEventPong), 1);
  EXPECT_EQ(iax_session_count(), 0);

  const std::vector<Decoded> frames = capture.decode();
  ASSERT_EQ(static_cast<long>(frames.size()), forwarded) << "every forwarded datagram is in the capture";
  EXPECT_EQ(capture.tshark("-Y '!iax2 || _ws.malformed || _ws.expert.severity >= 0x00800000 || iax2.invalid_len'"),
            "")
      << "every datagram is taken as IAX2 and none is malformed";

  const auto a_to_b = [&](const Decoded& d) { return d.from_port == port_ && d.to_port == far_port; };
  const auto b_to_a = [&](const Decoded& d) { return d.from_port == far_port && d.to_port == port_; };
  const auto full = [](const Decoded& d) { return d.packet_type == 1; };
  const auto quelch_with_music = [&](const Decoded& d) {
    return a_to_b(d) && d.iax == kIaxQuelch && d.has_ie(kIeMusicOnHold);
  };
  const auto unquelch = [&](const Decoded& d) { return a_to_b(d) && d.iax == kIaxUnquelch; };
  struct Kind {
    const char* what;
    std::function<bool(const Decoded&)> match;
  };
  const std::vector<Kind> kinds = {
      {"NEW", [&](const Decoded& d) { return a_to_b(d) && d.type == kFrameIax && d.iax == kIaxNew; }},
      {"ACCEPT", [&](const Decoded& d) { return b_to_a(d) && d.type == kFrameIax && d.iax == kIaxAccept; }},
      {"RINGING", [&](const Decoded& d) { return b_to_a(d) && d.control == kControlRinging; }},
      {"ANSWER", [&](const Decoded& d) { return b_to_a(d) && d.control == kControlAnswer; }},
      {"ACK from A", [&](const Decoded& d) { return a_to_b(d) && d.type == kFrameIax && d.iax == kIaxAck; }},
      {"ACK from B", [&](const Decoded& d) { return b_to_a(d) && d.type == kFrameIax && d.iax == kIaxAck; }},
      {"full voice from A", [&](const Decoded& d) { return a_to_b(d) && full(d) && d.type == kFrameVoice; }},
      {"full voice from B", [&](const Decoded& d) { return b_to_a(d) && full(d) && d.type == kFrameVoice; }},
      {"mini voice from A", [&](const Decoded& d) { return a_to_b(d) && d.packet_type == 0; }},
      {"mini voice from B", [&](const Decoded& d) { return b_to_a(d) && d.packet_type == 0; }},
      {"DTMF 1", [&](const Decoded& d) { return a_to_b(d) && d.type == kFrameDtmf && d.dtmf == "1"; }},
      {"DTMF 2", [&](const Decoded& d) { return a_to_b(d) && d.type == kFrameDtmf && d.dtmf == "2"; }},
      {"DTMF 3", [&](const Decoded& d) { return a_to_b(d) && d.type == kFrameDtmf && d.dtmf == "3"; }},
      {"DTMF #", [&](const Decoded& d) { return b_to_a(d) && d.type == kFrameDtmf && d.dtmf == "#"; }},
      {"TEXT to B", [&](const Decoded& d) { return a_to_b(d) && d.type == kFrameText && d.text == "hello B"; }},
      {"TEXT to A", [&](const Decoded& d) { return b_to_a(d) && d.type == kFrameText && d.text == "hello A"; }},
      {"QUELCH with music on hold", quelch_with_music},
      {"UNQUELCH", unquelch},
      {"PING", [&](const Decoded& d) { return d.type == kFrameIax && d.iax == kIaxPing; }},
      {"PONG", [&](const Decoded& d) { return d.type == kFrameIax && d.iax == kIaxPong; }},
      {"HANGUP", [&](const Decoded& d) { return a_to_b(d) && d.type == kFrameIax && d.iax == kIaxHangup; }},
  };
  for (const Kind& kind : kinds) {
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), kind.match)) << kind.what << " is missing";
  }

  // B stops talking once it has taken the QUELCH (its ACK echoes the QUELCH's
  // timestamp plus one) and starts again only after the UNQUELCH.
  const auto at = [&](size_t from, const std::function<bool(const Decoded&)>& match) {
    return static_cast<size_t>(std::find_if(frames.begin() + static_cast<long>(from), frames.end(), match) -
                               frames.begin());
  };
  const size_t quelch = at(0, quelch_with_music);
  ASSERT_LT(quelch, frames.size());
  const size_t taken = at(quelch, [&](const Decoded& d) {
    return b_to_a(d) && d.iax == kIaxAck && d.timestamp == frames[quelch].timestamp + 1;
  });
  const size_t resumed = at(quelch, unquelch);
  ASSERT_LT(taken, resumed);
  ASSERT_LT(resumed, frames.size());
  const auto b_voice = [&](const Decoded& d) { return b_to_a(d) && d.voice(); };
  EXPECT_EQ(std::count_if(frames.begin() + static_cast<long>(taken), frames.begin() + static_cast<long>(resumed),
                          b_voice),
            0);
  EXPECT_GT(std::count_if(frames.begin(), frames.begin() + static_cast<long>(quelch), b_voice), 0);
  EXPECT_GT(std::count_if(frames.begin() + static_cast<long>(resumed), frames.end(), b_voice), 0);
}

// ---------------------------------------------------------------------------
// Registration and a call through a lossy, duplicating, reordering proxy

bool is_final_frame(const std::vector<uint8_t>& datagram) {
  if (datagram.size() < kFullHeaderSize || !is_full_frame(datagram.data(), datagram.size())) return false;
  return datagram[10] == kFrameIax && (datagram[11] == kIaxHangup || datagram[11] == kIaxReject);
}

test::Impairment lossy(uint32_t seed) {
  test::Impairment impairment;
  impairment.drop_rate = 0.10;
  impairment.duplicate_rate = 0.05;
  impairment.reorder_rate = 0.05;
  impairment.max_delay_ms = 60;
  impairment.seed = seed;
  // HANGUP goes out exactly once by design, and the far end learns of a lost
  // one only when its pings time out, 81 s later. Sparing it keeps the check
  // that the far end saw the end of the call from being a matter of luck.
  impairment.never_drop = is_final_frame;
  return impairment;
}

TEST_F(Loopback, RegistrationAndATenSecondCallRecoverFromLossDuplicationAndReordering) {
  const std::string our_tones = "12345678";
  const std::vector<std::string> our_texts = {"t1", "t2", "last"};
  AnswerPlan plan;
  plan.accept_as_a_server = true;
  plan.tones = "*#";
  plan.texts = {"from B"};
  plan.spacing = 3000ms;
  plan.expect_tones = our_tones;
  plan.expect_texts = our_texts;
  plan.limit = 40s;
  // The child is forked before the proxies start their threads.
  ChildProcess child([&](LinePipe& pipe) { return answer_one_call(pipe, plan); });
  const int far_port = read_port(child);
  ASSERT_GT(far_port, 0);
  test::ScriptedRegistrar registrar(kAccount, kSecret, 11);
  // With this seed the first attempts lose part of their exchange (checked below).
  test::UdpImpairmentProxy to_registrar(registrar.address(), lossy(3));
  // And this one hits the call set-up: the NEW, the ANSWER and the far end's
  // first voice frame get through only when retransmitted, the RINGING twice.
  test::UdpImpairmentProxy to_far_end(test::loopback_address(static_cast<uint16_t>(far_port)), lossy(215));

  // REGREQ is sent once; as the refresh loop does, a registration that gets
  // no answer is tried again with a fresh session.
  int attempts = 0;
  int reply = -1;
  while (reply != kEventRegAccepted && attempts < 30) {
    ++attempts;
    iax_session* session = iax_session_new();
    ASSERT_GE(iax_register(session, host_port(to_registrar.address()).c_str(), kAccount, kSecret, 60), 0);
    reply = -1;
    pump_until(
        250ms, [&](EventPtr event) { reply = event->session == session ? event->etype : reply; },
        [&] {
          registrar.serve();
          return reply >= 0;
        },
        {registrar.fd()});
    ASSERT_NE(reply, kEventRegRejected) << "attempt " << attempts;
    if (iax_session_valid(session)) iax_destroy(session);
  }
  ASSERT_EQ(reply, kEventRegAccepted) << attempts << " attempts";
  EXPECT_GT(attempts, 1) << "the schedule was meant to make the first attempts fail";

  iax_session* call = iax_session_new();
  ASSERT_GE(iax_dial(call, "100", "Loopback", dial_string(to_far_end.address(), "200").c_str(), nullptr, 0, kCallFormat,
                     kCallFormat),
            0);
  ASSERT_TRUE(pump_until(10s, noting(), [&] { return seen_.count(kEventAnswer) > 0; }));

  // Ten seconds of voice both ways, touch tones and texts in between; the
  // last text shortly before the end.
  const auto start = SteadyClock::now();
  size_t tones_sent = 0;
  size_t texts_sent = 0;
  const milliseconds text_times[] = {2500ms, 5500ms, 9500ms};
  bool far_end_has_all = false;
  Pacer voice;
  voice.start();
  const bool talked = pump_until(30s, noting(), [&] {
    const auto elapsed = SteadyClock::now() - start;
    while (voice.due()) send_voice_frame(call, 'A');
    if (tones_sent < our_tones.size() && elapsed >= 1s * (tones_sent + 1)) iax_send_tone(call, our_tones[tones_sent++]);
    if (texts_sent < our_texts.size() && elapsed >= text_times[texts_sent]) {
      iax_send_text_frame(call, our_texts[texts_sent++].c_str());
    }
    if (std::optional<std::string> line = child.pipe().read_line(0)) far_end_has_all |= *line == "got-all";
    // A HANGUP overtaking a frame that still waits for its retransmission
    // would be dropped as out of order, and it is never sent again: hang up
    // once the far end has the last text, which follows everything else.
    return elapsed >= 10s && far_end_has_all;
  });
  EXPECT_TRUE(talked) << "the far end never had every tone and text";
  ASSERT_GE(iax_hangup_call(call, nullptr), 0);
  pump_until(300ms, noting(), [] { return false; });
  const ChildReport far = finish(child, 10s);

  EXPECT_EQ(seen_.count(kEventAccept), 1);
  EXPECT_EQ(seen_.count(kEventRinging), 1);
  EXPECT_EQ(seen_.count(kEventAnswer), 1);
  EXPECT_EQ(seen_.tones, plan.tones);
  EXPECT_EQ(seen_.texts, plan.texts);
  EXPECT_GE(seen_.voice_from('B'), 250) << "of about 500 sent";
  EXPECT_EQ(iax_session_count(), 0);

  ASSERT_EQ(far.exit_code, 0) << "the far end never saw the end of the call";
  EXPECT_EQ(far.seen.count(kEventConnect), 1);
  EXPECT_EQ(far.seen.count(kEventHangup), 1);
  EXPECT_EQ(far.seen.tones, our_tones);
  EXPECT_EQ(far.seen.texts, our_texts);
  EXPECT_GE(far.seen.voice_from('A'), 250) << "of about 500 sent";
  EXPECT_EQ(far.sessions, 0);

  // The schedule really did its worst, both ways.
  for (test::Direction direction : {test::Direction::to_upstream, test::Direction::to_client}) {
    const test::ProxyCounts counts = to_far_end.counts(direction);
    EXPECT_GT(counts.dropped, 0);
    EXPECT_GT(counts.duplicated, 0);
    EXPECT_GT(counts.held_back, 0);
  }
  RecordProperty("registration_attempts", attempts);
}

}  // namespace
}  // namespace halvox::iax2
