// Jitter buffer cost per 20 ms voice frame: one put and the gets it makes due.
#include <benchmark/benchmark.h>

#include "engine/iax2/jitter_buffer.h"

namespace halvox::iax2 {
namespace {

constexpr long kFrameMs = 20;

// Feeds one frame per iteration and calls Get whenever Next says so, like the
// session layer. `arrival(k, ts, now)` gives frame k's timestamp and arrival time.
template <typename Arrival>
void run_stream(benchmark::State& state, Arrival arrival) {
  JitterBuffer jb;
  jb.set_conf({100, 500, 0});
  int payload = 0;
  long k = 0;
  for (auto _ : state) {
    long ts = 0;
    long now = 0;
    arrival(k++, ts, now);
    benchmark::DoNotOptimize(jb.put(&payload, JbKind::voice, kFrameMs, ts, now));
    while (jb.next() <= now) {
      JitterFrame frame;
      const int result = jb.get(frame, now, kFrameMs);
      benchmark::DoNotOptimize(frame);
      if (result == kJbNoFrame) break;
    }
  }
  JitterInfo info;
  jb.info(info);
  state.counters["lost"] = static_cast<double>(info.frames_lost);
  state.counters["late"] = static_cast<double>(info.frames_late);
  state.counters["ooo"] = static_cast<double>(info.frames_ooo);
  state.counters["allocated"] = static_cast<double>(jb.allocated_entries());
  state.SetItemsProcessed(state.iterations());
}

void BM_JitterPutGet20ms(benchmark::State& state) {
  run_stream(state, [](long k, long& ts, long& now) {
    ts = (k + 1) * kFrameMs;
    now = ts + 30;
  });
}
BENCHMARK(BM_JitterPutGet20ms);

// Frames swap places in pairs: the first of each pair is overtaken and arrives
// 5 ms after the second, so half the puts are out of order.
void BM_JitterPutGetReordered(benchmark::State& state) {
  run_stream(state, [](long k, long& ts, long& now) {
    const long second_ts = (k / 2 + 1) * 2 * kFrameMs;
    const bool overtaken = k % 2 == 1;
    ts = overtaken ? second_ts - kFrameMs : second_ts;
    now = second_ts + (overtaken ? 35 : 30);
  });
}
BENCHMARK(BM_JitterPutGetReordered);

}  // namespace
}  // namespace halvox::iax2
