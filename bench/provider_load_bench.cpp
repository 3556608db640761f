// Load on the provider's IAX2 server: simultaneous echo calls with 20 ms GSM frames; prints its CPU time per call-second and the frames lost.
//
// The server runs in this process on its own thread. The callers are
// synthetic: one UDP socket each on loopback, speaking just enough IAX2
// (NEW, the MD5 answer, ACKs, a full voice frame and then mini frames), all
// driven by the main thread. Usage: provider_load_bench [calls] [seconds]
#include <arpa/inet.h>
#include <gsm.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/iax2/frame.h"
#include "engine/iax2/md5.h"
#include "engine/iax2/ie.h"
#include "tools/provider/iax_server.h"
#include "tools/provider/provider_state.h"

using namespace halvox;
using namespace halvox::iax2;
using namespace halvox::provider;
using Steady = std::chrono::steady_clock;

using halvox::iax2::md5_hex;

namespace {

// The same user name and secret go into the server's account in main and into what each caller
// sends when dialling and answering the challenge.
constexpr const char* kUser = "load";
constexpr const char* kSecret = "load-test-secret";  // a made-up account of this benchmark
// One GSM frame of 160 samples encodes to 33 bytes. count_echo uses this length to recognise a
// voice payload.
constexpr size_t kGsmBytes = 33;
constexpr auto kFrame = std::chrono::milliseconds(20);

// Twenty milliseconds of a 440 Hz tone, GSM-encoded, to send over and over.
std::vector<uint8_t> gsm_tone_frame() {
  gsm encoder = gsm_create();
  gsm_signal pcm[160];
  // 160 samples at 8000 Hz are 20 ms, and the amplitude of 8000 stays within 16-bit samples.
  for (int i = 0; i < 160; ++i) pcm[i] = static_cast<gsm_signal>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
  std::vector<uint8_t> frame(kGsmBytes);
  gsm_encode(encoder, pcm, frame.data());
  gsm_destroy(encoder);
  return frame;
}

// One synthetic call on its own UDP socket. It keeps the IAX2 sequence numbers, learns the
// server's call number from the first frame addressed to it, and records which sent frames came
// back. It has no locking; only the main thread uses it.
class Caller {
 public:
  Caller(uint16_t callno, const sockaddr_in& server) : callno_(callno), server_(server) {
    // The socket is non-blocking so receive can drain it. The bind leaves the port at zero, so the
    // kernel picks a free loopback port.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    start_ = Steady::now();
  }
  ~Caller() { ::close(fd_); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  int fd() const { return fd_; }
  bool answered() const { return answered_; }
  bool ended() const { return ended_; }
  long sent() const { return sent_; }
  // Distinct sequence numbers, so a frame echoed twice counts once.
  long echoed() const { return static_cast<long>(echoed_.size()); }

  // The NEW goes out with destination call 0, because the server's number is not known until it
  // replies. It offers GSM only.
  void dial() {
    IeBuffer ies;
    ie_append_short(ies, kIeVersion, 2);
    ie_append_str(ies, kIeUsername, kUser);
    ie_append_str(ies, kIeCalledNumber, "904");
    ie_append_int(ies, kIeFormat, kFormatGsm);
    ie_append_int(ies, kIeCapability, kFormatGsm);
    send_full(kFrameIax, kIaxNew, ies.buf, static_cast<size_t>(ies.pos));
  }

  void hang_up() {
    IeBuffer ies;
    ie_append_str(ies, kIeCause, "Normal clearing");
    send_full(kFrameIax, kIaxHangup, ies.buf, static_cast<size_t>(ies.pos));
    // The call counts as ended as soon as the HANGUP is sent; no reply is awaited.
    ended_ = true;
  }

  // One 20 ms frame; the sequence number rides in bytes 1-3 so each echo is
  // counted once, the first byte keeps the GSM frame's signature.
  void send_voice(std::vector<uint8_t> frame) {
    // 24 bits of sequence are carried. A 30 s run at 50 frames a second uses 1500 of them per
    // caller.
    const uint32_t seq = static_cast<uint32_t>(sent_++);
    frame[1] = static_cast<uint8_t>(seq >> 16);
    frame[2] = static_cast<uint8_t>(seq >> 8);
    frame[3] = static_cast<uint8_t>(seq);
    // The first voice frame goes as a full frame carrying the GSM format. Later ones go as mini
    // frames whose timestamp keeps only the low 16 bits of elapsed ms, so 70001 ms becomes 4465.
    if (!voice_started_) {
      voice_started_ = true;
      send_full(kFrameVoice, kFormatGsm, frame.data(), frame.size());
      return;
    }
    std::vector<uint8_t> datagram(kMiniHeaderSize);
    encode_mini_header(MiniHeader{callno_, static_cast<uint16_t>(elapsed_ms())}, datagram.data());
    datagram.insert(datagram.end(), frame.begin(), frame.end());
    transmit(datagram);
  }

  void receive() {
    uint8_t buffer[2048];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      // recv returns -1 once the non-blocking socket is empty, which ends the drain; an error ends
      // it the same way.
      if (got <= 0) return;
      handle(buffer, static_cast<size_t>(got));
    }
  }

 private:
  // Adding 1 keeps timestamps nonzero, because send_full reads a zero ts as "use the elapsed
  // time", so the first frame sent right after start still gets a real stamp.
  uint32_t elapsed_ms() const {
    return static_cast<uint32_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start_).count()) + 1;
  }

  void transmit(const std::vector<uint8_t>& datagram) {
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
  }

  // An ACK reuses the current oseqno without consuming it and carries the acknowledged frame's
  // timestamp. Every frame reports iseqno_, the next sequence number expected from the server.
  void send_full(int type, int subclass, const uint8_t* payload, size_t length, bool ack = false, uint32_t ts = 0) {
    FullHeader h;
    h.source_call = callno_;
    h.dest_call = server_callno_;
    h.timestamp = ts ? ts : elapsed_ms();
    h.oseqno = ack ? oseqno_ : oseqno_++;
    h.iseqno = iseqno_;
    h.type = static_cast<uint8_t>(type);
    h.subclass = compress_subclass(subclass);
    std::vector<uint8_t> datagram(kFullHeaderSize);
    encode_full_header(h, datagram.data());
    datagram.insert(datagram.end(), payload, payload + length);
    transmit(datagram);
  }

  void count_echo(const uint8_t* payload, size_t length) {
    if (length != kGsmBytes) return;
    // Bytes 1 to 3 are joined back big-endian into the number send_voice wrote: bytes 0x00 0x05
    // 0xDC give 1500.
    echoed_.insert(uint32_t{payload[1]} << 16 | uint32_t{payload[2]} << 8 | payload[3]);
  }

  void handle(const uint8_t* data, size_t length) {
    // Mini frames are counted as echoes without checking a call number, since the socket belongs
    // to this caller alone.
    if (!is_full_frame(data, length)) {
      if (length > kMiniHeaderSize) count_echo(data + kMiniHeaderSize, length - kMiniHeaderSize);
      return;
    }
    FullHeader h;
    if (!decode_full_header(data, length, h) || h.dest_call != callno_) return;
    // The server's call number is learned from the first full frame it sends to this caller. Every
    // later frame sent carries it.
    if (server_callno_ == 0) server_callno_ = h.source_call;
    const int subclass = decompress_subclass(h.subclass);
    const bool is_ack = h.type == kFrameIax && subclass == kIaxAck;
    // ACKs neither advance iseqno_ nor get acknowledged themselves.
    if (is_ack) return;
    // Only the expected sequence number advances iseqno_. A repeated or out-of-order frame is
    // still acknowledged but leaves the count as it was.
    if (h.oseqno == iseqno_) ++iseqno_;
    const uint8_t* payload = data + kFullHeaderSize;
    const size_t payload_length = length - kFullHeaderSize;
    if (h.type == kFrameIax && subclass == kIaxAuthReq) {
      std::vector<uint8_t> copy(payload, payload + payload_length);
      // The appended zero is left out of the length given to parse_ies, so a terminator follows
      // the last element, and std::string reads the challenge up to a zero byte.
      copy.push_back(0);
      IeSet ies;
      if (parse_ies(ies, copy.data(), static_cast<int>(payload_length)) == 0 && ies.challenge) {
        IeBuffer reply;
        // The answer is the hex MD5 of the challenge followed by the secret.
        ie_append_str(reply, kIeMd5Result, md5_hex(std::string(ies.challenge) + kSecret).c_str());
        // The AUTHREQ gets no separate ACK. The AUTHREP carries the iseqno_ already advanced past
        // it.
        send_full(kFrameIax, kIaxAuthRep, reply.buf, static_cast<size_t>(reply.pos));
        return;
      }
    }
    if (h.type == kFrameControl && subclass == kControlAnswer) answered_ = true;
    if (h.type == kFrameVoice) count_echo(payload, payload_length);
    // Every other full frame is acknowledged, including an AUTHREQ that did not parse.
    send_full(kFrameIax, kIaxAck, nullptr, 0, true, h.timestamp);
  }

  int fd_ = -1;
  uint16_t callno_;
  uint16_t server_callno_ = 0;
  sockaddr_in server_;
  uint8_t oseqno_ = 0;
  uint8_t iseqno_ = 0;
  Steady::time_point start_;
  bool answered_ = false;
  bool ended_ = false;
  bool voice_started_ = false;
  long sent_ = 0;
  std::set<uint32_t> echoed_;
};

// User plus system CPU time of the calling thread, in seconds. RUSAGE_THREAD is Linux-specific.
// From main this is the synthetic callers' cost.
double thread_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads whatever has arrived for the callers, waiting up to `wait_ms`.
void serve(std::vector<Caller*>& callers, std::vector<pollfd>& polled, int wait_ms) {
  // On a timeout or an error nothing is read. callers and polled share indices, so entry i of one
  // is the socket of the other.
  if (::poll(polled.data(), polled.size(), wait_ms) <= 0) return;
  for (size_t i = 0; i < polled.size(); ++i) {
    if (polled[i].revents & POLLIN) callers[i]->receive();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the check below rejects.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 100;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  if (calls <= 0 || calls > 1000 || seconds <= 0) {
    std::fprintf(stderr, "usage: provider_load_bench [calls 1-1000] [seconds]\n");
    return 2;
  }

  ProviderConfig config;
  config.state_dir = "/nonexistent";
  config.transfer_enabled = false;
  // One account serves every call.
  config.accounts.push_back({"load", "load", kUser, kSecret, "0.00", "48220000500", "Load", 60, ReplyForm::plain});
  ProviderState state(config);
  IaxServer server(state);
  std::string error;
  // The server is started on port 0, and port() is read afterwards to address the callers.
  if (!server.start(0, error)) {
    std::fprintf(stderr, "provider_load_bench: %s\n", error.c_str());
    return 1;
  }
  sockaddr_in server_address{};
  server_address.sin_family = AF_INET;
  server_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server_address.sin_port = htons(static_cast<uint16_t>(server.port()));

  std::vector<std::unique_ptr<Caller>> owned;
  std::vector<Caller*> callers;
  std::vector<pollfd> polled;
  for (int i = 0; i < calls; ++i) {
    // Caller call numbers run from 1; with at most 1000 calls they fit in 16 bits.
    owned.push_back(std::make_unique<Caller>(static_cast<uint16_t>(1 + i), server_address));
    callers.push_back(owned.back().get());
    polled.push_back({owned.back()->fd(), POLLIN, 0});
  }

  // Set-up: every call dialled at once, answered within a few seconds.
  for (Caller* caller : callers) caller->dial();
  const auto setup_deadline = Steady::now() + std::chrono::seconds(10);
  int answered = 0;
  while (answered < calls && Steady::now() < setup_deadline) {
    serve(callers, polled, 10);
    // The count is rebuilt from scratch on each pass, so each answer is counted once.
    answered = 0;
    for (Caller* caller : callers) answered += caller->answered();
  }
  if (answered < calls) {
    std::fprintf(stderr, "provider_load_bench: only %d of %d calls answered\n", answered, calls);
    return 1;
  }

  const std::vector<uint8_t> frame = gsm_tone_frame();
  // The CPU baselines are taken after set-up, so dialling and authentication are not counted.
  const auto server_cpu_before = server.thread_cpu_time();
  const double driver_cpu_before = thread_seconds();
  const auto start = Steady::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto next = start;
  // next moves on 20 ms from start rather than from now, so a slow pass does not shift later ones:
  // 30 s give 1500 sending passes.
  while (next < end) {
    for (Caller* caller : callers) caller->send_voice(frame);
    next += kFrame;
    for (auto now = Steady::now(); now < next; now = Steady::now()) {
      serve(callers, polled,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1);
    }
  }
  // The last echoes are a round trip behind.
  const auto drain_until = Steady::now() + std::chrono::milliseconds(500);
  while (Steady::now() < drain_until) serve(callers, polled, 10);
  // The wall time includes the 500 ms drain.
  const auto wall = std::chrono::duration<double>(Steady::now() - start).count();
  const double server_cpu =
      std::chrono::duration<double>(server.thread_cpu_time() - server_cpu_before).count();
  const double driver_cpu = thread_seconds() - driver_cpu_before;

  long sent = 0, echoed = 0;
  // Totals are taken before hanging up, so traffic from the hang-up does not change the loss
  // figures.
  for (Caller* caller : callers) sent += caller->sent(), echoed += caller->echoed();
  for (Caller* caller : callers) caller->hang_up();
  const auto hangup_deadline = Steady::now() + std::chrono::seconds(5);
  while (server.counters().calls > 0 && Steady::now() < hangup_deadline) serve(callers, polled, 10);

  // For example, 100 calls of 30 s are 3000 call-seconds, the divisor of the per-call-second CPU.
  const double call_seconds = static_cast<double>(calls) * seconds;
  std::printf("provider load: %d echo calls, %d s of 20 ms GSM frames each (%.0f call-seconds, %.1f s wall)\n", calls,
              seconds, call_seconds, wall);
  std::printf("server thread CPU: %.3f s = %.3f ms per call-second (%.1f %% of one core)\n", server_cpu,
              1000.0 * server_cpu / call_seconds, 100.0 * server_cpu / wall);
  std::printf("synthetic callers' thread CPU: %.3f s\n", driver_cpu);
  std::printf("frames: sent %ld, echoed back %ld, lost %ld (%.3f %%)\n", sent, echoed, sent - echoed,
              sent ? 100.0 * static_cast<double>(sent - echoed) / static_cast<double>(sent) : 0.0);
  // The count comes from the server's counters after waiting at most 5 s.
  std::printf("calls left on the server after hanging up: %d\n", server.counters().calls);
  server.stop();
  return 0;
}
