// IAX2 session costs per 20 ms voice frame: receiving and delivering a mini frame, sending one, and an idle pump pass.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "engine/base/clock.h"
#include "engine/iax2/frame.h"
#include "engine/iax2/iax2.h"
#include "engine/iax2/ie.h"
#include "engine/iax2/session.h"

namespace halvox::iax2 {
namespace {

constexpr uint16_t kFirstServerCallno = 701;
constexpr int kFrameMs = 20;
constexpr size_t kGsmFrameSize = 33;
constexpr int kGsmFrameSamples = 160;

sockaddr_in server_address() {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &out.sin_addr);
  out.sin_port = htons(4569);
  return out;
}

// The layer on an in-memory network with a manual clock, holding answered
// calls that have received one full voice frame, with nothing left to do.
class Stage {
 public:
  explicit Stage(int calls) {
    iax_shutdown();
    current_ = this;
    iax_set_clock(&clock_);
    iax_set_networking(send_hook, receive_hook);
    iax_init(0);
    const uint8_t gsm[kGsmFrameSize] = {0xD8};
    for (int i = 0; i < calls; ++i) {
      iax_session* s = iax_session_new();
      const auto server_callno = static_cast<uint16_t>(kFirstServerCallno + i);
      iax_dial(s, "200", "Bench", "127.0.0.1/100", nullptr, 0, kFormatGsm, kFormatGsm);
      IeBuffer ies;
      ies.pos = 0;
      ie_append_int(ies, kIeFormat, kFormatGsm);
      receive(full_frame(server_callno, s->callno, 5, 0, 1, kFrameIax, kIaxAccept, ies.buf, ies.pos));
      receive(full_frame(server_callno, s->callno, 20, 1, 1, kFrameVoice, kFormatGsm, gsm, sizeof gsm));
      // An unanswered ping every 5 s would end each run in retransmissions
      // and a timeout; the figures are about voice.
      unschedule_ping(s);
      sessions_.push_back(s);
    }
    // Let the acknowledged NEWs fall out of the schedule.
    for (int i = 0; i < 10; ++i) advance_and_drain();
  }
  ~Stage() {
    iax_shutdown();
    iax_set_clock(nullptr);
    current_ = nullptr;
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  iax_session* session(size_t i) const { return sessions_[i]; }
  ManualClock& clock() { return clock_; }
  long sent() const { return sent_; }
  long sent_full() const { return sent_full_; }

  struct Delivered {
    long voice = 0;
    long concealed = 0;  // voice events without payload
    long other = 0;
  };
  Delivered& delivered() { return delivered_; }

  // Makes one datagram from the server readable; the layer copies it out.
  void arrive(const uint8_t* datagram, size_t length) {
    inbox_ = datagram;
    inbox_length_ = length;
  }

  // Pumps until the layer has nothing more; counts what came out.
  void drain() {
    while (EventPtr event = iax_next_event(false)) {
      if (event->etype == kEventVoice && event->datalen > 0) {
        ++delivered_.voice;
      } else if (event->etype == kEventVoice) {
        ++delivered_.concealed;
      } else {
        ++delivered_.other;
      }
    }
  }

  void advance_and_drain() {
    clock_.advance_ms(kFrameMs);
    drain();
  }

 private:
  static std::vector<uint8_t> full_frame(uint16_t source, uint16_t dest, uint32_t ts, uint8_t oseqno,
                                         uint8_t iseqno, int type, int subclass, const uint8_t* payload,
                                         size_t length) {
    FullHeader header;
    header.source_call = source;
    header.dest_call = dest;
    header.timestamp = ts;
    header.oseqno = oseqno;
    header.iseqno = iseqno;
    header.type = static_cast<uint8_t>(type);
    header.subclass = compress_subclass(subclass);
    std::vector<uint8_t> out(kFullHeaderSize);
    encode_full_header(header, out.data());
    out.insert(out.end(), payload, payload + length);
    return out;
  }

  void receive(const std::vector<uint8_t>& datagram) {
    arrive(datagram.data(), datagram.size());
    drain();
  }

  static int send_hook(const void* datagram, size_t length, const sockaddr_in&) {
    ++current_->sent_;
    if (static_cast<const uint8_t*>(datagram)[0] & 0x80) ++current_->sent_full_;
    return static_cast<int>(length);
  }

  static int receive_hook(void* buffer, size_t capacity, sockaddr_in& from) {
    Stage* stage = current_;
    if (!stage->inbox_ || stage->inbox_length_ > capacity) return 0;
    std::memcpy(buffer, stage->inbox_, stage->inbox_length_);
    from = stage->server_;
    stage->inbox_ = nullptr;
    return static_cast<int>(stage->inbox_length_);
  }

  static Stage* current_;
  ManualClock clock_;
  sockaddr_in server_ = server_address();
  std::vector<iax_session*> sessions_;
  const uint8_t* inbox_ = nullptr;
  size_t inbox_length_ = 0;
  long sent_ = 0;
  long sent_full_ = 0;
  Delivered delivered_;
};

Stage* Stage::current_ = nullptr;

// Network delay on top of the fixed one, cycling; no step falls by more than
// a frame time, so frames arrive in order.
constexpr int kJitterMs[] = {0, 12, 3, 15, 7, 18, 1, 14, 10, 5};
constexpr int kJitterCycle = static_cast<int>(sizeof kJitterMs / sizeof kJitterMs[0]);

// Kept out of line so callgrind can count instructions per call of each.
__attribute__((noinline)) void receive_one_frame(Stage& stage, uint8_t* datagram, size_t length, uint32_t ts,
                                                 int advance_ms) {
  encode_mini_header(MiniHeader{kFirstServerCallno, static_cast<uint16_t>(ts)}, datagram);
  stage.clock().advance_ms(advance_ms);
  stage.arrive(datagram, length);
  stage.drain();
}

__attribute__((noinline)) int send_one_frame(Stage& stage, iax_session* s, const uint8_t* payload) {
  stage.clock().advance_ms(kFrameMs);
  return iax_send_voice(s, kFormatGsm, payload, kGsmFrameSize, kGsmFrameSamples);
}

__attribute__((noinline)) bool idle_pass() { return iax_next_event(false) != nullptr; }

// One mini frame per iteration in through the receive hook, through the
// jitter buffer and out of the pump; `advance_ms(k)` is the time from frame
// k - 1 to frame k arriving.
template <typename Advance>
void run_receive(benchmark::State& state, Advance advance_ms) {
  Stage stage(1);
  uint8_t datagram[kMiniHeaderSize + kGsmFrameSize] = {};
  uint32_t ts = 20;
  long k = 0;
  // Let the jitter buffer settle before counting.
  for (; k < 50; ++k) receive_one_frame(stage, datagram, sizeof datagram, ts += kFrameMs, advance_ms(k));
  stage.delivered() = {};
  for (auto _ : state) {
    receive_one_frame(stage, datagram, sizeof datagram, ts += kFrameMs, advance_ms(k));
    ++k;
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["delivered/frame"] = static_cast<double>(stage.delivered().voice) / frames;
  state.counters["concealed/frame"] = static_cast<double>(stage.delivered().concealed) / frames;
  state.counters["other/frame"] = static_cast<double>(stage.delivered().other) / frames;
  state.SetItemsProcessed(state.iterations());
}

// The peer keeps perfect time: once the buffer has settled every frame comes
// out as it was sent and nothing is concealed.
void BM_ReceiveVoiceMini(benchmark::State& state) {
  run_receive(state, [](long) { return kFrameMs; });
}
BENCHMARK(BM_ReceiveVoiceMini);

// Up to 18 ms of varying network delay, for comparison: the jitter buffer's
// delay history then changes its extremes less often than with perfectly
// timed frames, whose delays are all equal.
void BM_ReceiveVoiceMiniJittered(benchmark::State& state) {
  run_receive(state, [](long k) {
    return kFrameMs + kJitterMs[k % kJitterCycle] - kJitterMs[(k + kJitterCycle - 1) % kJitterCycle];
  });
}
BENCHMARK(BM_ReceiveVoiceMiniJittered);

// One voice frame out through the send hook. After the first, frames go as
// mini frames except when the timestamp crosses into a new 65536 ms window.
void BM_SendVoiceMini(benchmark::State& state) {
  Stage stage(1);
  iax_session* s = stage.session(0);
  const uint8_t payload[kGsmFrameSize] = {0xD8};
  send_one_frame(stage, s, payload);
  const long sent_before = stage.sent();
  const long full_before = stage.sent_full();
  for (auto _ : state) {
    if (send_one_frame(stage, s, payload) < 0) state.SkipWithError("send failed");
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["datagrams/frame"] = static_cast<double>(stage.sent() - sent_before) / frames;
  state.counters["full/frame"] = static_cast<double>(stage.sent_full() - full_before) / frames;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendVoiceMini);

// A pass of the pump with no datagram waiting and nothing due, with the
// given number of calls to look at.
void BM_IdlePump(benchmark::State& state) {
  Stage stage(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (idle_pass()) state.SkipWithError("the pump was not idle");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdlePump)->Arg(1)->Arg(8);

}  // namespace
}  // namespace halvox::iax2
