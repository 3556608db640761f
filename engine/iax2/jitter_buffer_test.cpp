// Jitter buffer: play-out timing, loss and lateness, delay history, silence, queue order and entry reuse.
#include "engine/iax2/jitter_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Lets a test make the buffer's nothrow allocations fail; otherwise this
// behaves like the library's own.
bool fail_nothrow_new = false;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (fail_nothrow_new) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace halvox::iax2 {
namespace {

constexpr long kFrameMs = 20;
constexpr long kNoTs = -1000000;

// What the session layer configures.
constexpr JitterConfig kSessionConf{100, 500, 0};

struct Got {
  long at;
  int result;
  long ts;  // kNoTs unless a frame came out
  long current;
};

// Stands in for the network and the session: frames arrive at set times and
// Get is called whenever Next says it is due, arrivals of a millisecond first.
class Link {
 public:
  explicit Link(const JitterConfig& conf = kSessionConf) { jb.set_conf(conf); }

  void send(long ts, long at, JbKind kind = JbKind::voice, long ms = kFrameMs) {
    arrivals_.insert({at, Arrival{ts, kind, ms}});
  }

  // 20 ms voice for every ts from first_ts to last_ts, each `delay` ms in transit.
  void send_voice(long first_ts, long last_ts, long delay) {
    for (long ts = first_ts; ts <= last_ts; ts += kFrameMs) send(ts, ts + delay);
  }

  std::vector<Got> run_until(long end) {
    std::vector<Got> got;
    for (; now <= end; ++now) {
      auto [first, last] = arrivals_.equal_range(now);
      for (auto it = first; it != last; ++it) {
        put_results.push_back(jb.put(&it->second, it->second.kind, it->second.ms, it->second.ts, now));
        peak_held = std::max(peak_held, info().frames_cur);
      }
      for (int calls = 0; jb.next() <= now; ++calls) {
        if (calls == 1000) {
          ADD_FAILURE() << "Next stays due at " << now;
          return got;
        }
        JitterFrame frame;
        const int result = jb.get(frame, now, kFrameMs);
        const bool has_frame = result == kJbOk || result == kJbDrop;
        got.push_back({now, result, has_frame ? frame.ts : kNoTs, info().current});
        if (result == kJbNoFrame) break;
      }
    }
    return got;
  }

  JitterInfo info() {
    JitterInfo out;
    jb.info(out);
    return out;
  }

  JitterBuffer jb;
  long now = 0;
  long peak_held = 0;
  std::vector<int> put_results;

 private:
  struct Arrival {
    long ts;
    JbKind kind;
    long ms;
  };
  std::multimap<long, Arrival> arrivals_;
};

long count_results(const std::vector<Got>& got, int result) {
  return std::count_if(got.begin(), got.end(), [&](const Got& g) { return g.result == result; });
}

const Got* find_ts(const std::vector<Got>& got, long ts) {
  for (const Got& g : got) {
    if (g.ts == ts) return &g;
  }
  return nullptr;
}

// Timestamps of the frames that came out with result 0, in order.
std::vector<long> played(const std::vector<Got>& got) {
  std::vector<long> out;
  for (const Got& g : got) {
    if (g.result == kJbOk) out.push_back(g.ts);
  }
  return out;
}

// Puts voice frames whose transit delays are given, one every 20 ms of sender time.
std::vector<int> put_delays(JitterBuffer& jb, const std::vector<long>& delays) {
  std::vector<int> results;
  long ts = 0;
  for (long delay : delays) {
    ts += kFrameMs;
    JitterInfo ignored;
    jb.info(ignored);  // as the Gets between arrivals would, keeps the jitter current
    results.push_back(jb.put(nullptr, JbKind::voice, kFrameMs, ts, ts + delay));
  }
  return results;
}

// ---------------------------------------------------------------------------
// Steady stream

class JitterBufferSteady : public ::testing::TestWithParam<long> {};

TEST_P(JitterBufferSteady, ReleasesOneFrameEvery20msAtMinimumPlus20) {
  const long delay = GetParam();
  Link link;
  link.send_voice(20, 2000, delay);
  const auto got = link.run_until(1500);

  ASSERT_GT(got.size(), 60u);
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].result, kJbOk);
    EXPECT_EQ(got[k].ts, 20 + 20 * static_cast<long>(k));
    EXPECT_EQ(got[k].current, delay + 20);
    // The first leaves silence as soon as it is due; the rest keep the pace.
    if (k > 0) {
      EXPECT_EQ(got[k].at, got[k].ts + delay + 20);
    }
  }
  const JitterInfo info = link.info();
  EXPECT_EQ(info.frames_out, static_cast<long>(got.size()));
  EXPECT_EQ(info.frames_lost, 0);
  EXPECT_EQ(info.frames_late, 0);
  EXPECT_EQ(info.jitter, 0);
  EXPECT_EQ(info.min, delay);
}

INSTANTIATE_TEST_SUITE_P(Delays, JitterBufferSteady, ::testing::Values(0L, 35L));

TEST(JitterBufferSteadyStream, ControlFramesSlipBetweenVoiceWithoutCostingASlot) {
  Link link;
  link.send_voice(20, 400, 0);
  link.send(110, 110, JbKind::control, 0);
  const auto got = link.run_until(300);

  EXPECT_EQ(count_results(got, kJbOk), static_cast<long>(got.size()));
  std::vector<long> expected{20, 40, 60, 80, 100, 110};
  for (long ts = 120; ts <= 280; ts += 20) expected.push_back(ts);
  EXPECT_EQ(played(got), expected);
  const Got* control = find_ts(got, 110);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->at, 140);        // due at ts + current, in the loop before voice 120
  EXPECT_EQ(find_ts(got, 120)->at, 140);
  EXPECT_EQ(link.info().next_voice_ts, 320);
}

// ---------------------------------------------------------------------------
// A frame missing from a steady stream, or arriving late

struct MissingCase {
  std::string name;
  long arrival_delay;  // of ts 820; -1: never arrives
  long interpolations;
  long late;
  long lost;
  int result_of_frame;  // for ts 820 when it arrives
};
// Test names already carry the case; keep CTest listings readable.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class JitterBufferMissingFrame : public ::testing::TestWithParam<MissingCase> {};

TEST_P(JitterBufferMissingFrame, IsConcealedOnceAndDroppedWhenPastItsSlot) {
  const MissingCase& c = GetParam();
  Link link;
  link.send_voice(20, 800, 0);  // enough history that one odd delay moves nothing
  link.send_voice(840, 1200, 0);
  if (c.arrival_delay >= 0) link.send(820, 820 + c.arrival_delay);
  const auto got = link.run_until(1100);

  EXPECT_EQ(count_results(got, kJbInterpolate), c.interpolations);
  const JitterInfo info = link.info();
  EXPECT_EQ(info.frames_late, c.late);
  EXPECT_EQ(info.frames_lost, c.lost);
  EXPECT_EQ(info.current, 20);

  const Got* missing = find_ts(got, 820);
  if (c.arrival_delay < 0) {
    EXPECT_EQ(missing, nullptr);
  } else {
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->result, c.result_of_frame);
  }
  // The frames around it are untouched, in order, on their slots.
  std::vector<long> others;
  for (long ts : played(got)) {
    if (ts != 820) others.push_back(ts);
  }
  ASSERT_EQ(others.size(), 53u);
  for (std::size_t k = 0; k < others.size(); ++k) {
    EXPECT_EQ(others[k], k < 40 ? 20 + 20 * static_cast<long>(k) : 840 + 20 * static_cast<long>(k - 40));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, JitterBufferMissingFrame,
    ::testing::Values(MissingCase{"Never", -1, 1, 0, 1, kJbOk},
                      MissingCase{"WithinHalfAFrame", 10, 0, 0, 0, kJbOk},
                      MissingCase{"ExactlyOneFrameLate", 20, 0, 0, 0, kJbOk},
                      MissingCase{"JustOverOneFrameLate", 21, 1, 1, 0, kJbDrop},
                      MissingCase{"ThreeFramesLate", 60, 1, 1, 0, kJbDrop}),
    [](const auto& info) { return info.param.name; });

// The boundary between in time and late, seen from the slot of ts 820 (played at 840).
struct LatenessCase {
  std::string name;
  long ts;
  int result;
  long next_voice;
  long late;
  long lost;
};
void PrintTo(const LatenessCase& c, std::ostream* os) { *os << c.name; }

class JitterBufferLateness : public ::testing::TestWithParam<LatenessCase> {};

TEST_P(JitterBufferLateness, FrameIsJudgedAgainstTheSlotBeingPlayed) {
  const LatenessCase& c = GetParam();
  Link link;
  link.send_voice(20, 800, 0);
  link.run_until(829);
  ASSERT_EQ(link.info().next_voice_ts, 840);

  int token = 0;
  link.jb.put(&token, JbKind::voice, kFrameMs, c.ts, 830);
  JitterFrame frame;
  EXPECT_EQ(link.jb.get(frame, 840, kFrameMs), c.result);
  if (c.result != kJbInterpolate) {
    EXPECT_EQ(frame.data, &token);
    EXPECT_EQ(frame.ts, c.ts);
  }
  const JitterInfo info = link.info();
  EXPECT_EQ(info.next_voice_ts, c.next_voice);
  EXPECT_EQ(info.frames_late, c.late);
  EXPECT_EQ(info.frames_lost, c.lost);
}

TEST(JitterBufferLatenessWindow, FollowsTheDurationOfTheLastFramePlayed) {
  Link link;
  link.send_voice(20, 400, 0);
  for (long ts = 420; ts <= 780; ts += 40) link.send(ts, ts, JbKind::voice, 40);
  link.run_until(829);
  ASSERT_EQ(link.info().next_voice_ts, 840);

  // 790 + 20 lies 30 ms before the slot: inside a 40 ms frame, outside a 20 ms one.
  link.jb.put(nullptr, JbKind::voice, 40, 790, 830);
  JitterFrame frame;
  EXPECT_EQ(link.jb.get(frame, 840, kFrameMs), kJbOk);
  EXPECT_EQ(link.info().next_voice_ts, 850);
}

INSTANTIATE_TEST_SUITE_P(
    Timestamps, JitterBufferLateness,
    ::testing::Values(LatenessCase{"OnItsSlot", 820, kJbOk, 860, 0, 0},
                      LatenessCase{"HalfASlotEarly", 810, kJbOk, 850, 0, 0},
                      LatenessCase{"OverlapsBy1ms", 801, kJbOk, 841, 0, 0},
                      LatenessCase{"SlotAlreadyPlayed", 800, kJbDrop, 840, 1, -1},
                      LatenessCase{"TwoSlotsBack", 780, kJbDrop, 840, 1, -1},
                      LatenessCase{"NotYetDue", 830, kJbInterpolate, 860, 0, 1}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Delay history: refusal, resynchronisation, jitter and minimum

struct HistoryCase {
  std::string name;
  long resync_threshold;
  std::vector<long> delays;
  std::vector<bool> refused;
  long jitter;
  long min;
  long resync_offset;
};
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class JitterBufferHistory : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(JitterBufferHistory, RefusesJumpsUntilTheFourthResynchronises) {
  const HistoryCase& c = GetParam();
  JitterBuffer jb;
  jb.set_conf({100, c.resync_threshold, 0});
  const std::vector<int> results = put_delays(jb, c.delays);

  ASSERT_EQ(results.size(), c.refused.size());
  for (std::size_t k = 0; k < results.size(); ++k) {
    SCOPED_TRACE(k);
    if (c.refused[k]) {
      EXPECT_EQ(results[k], kJbDrop);
    } else {
      EXPECT_NE(results[k], kJbDrop);
    }
  }
  JitterInfo info;
  jb.info(info);
  EXPECT_EQ(info.frames_in, static_cast<long>(c.delays.size()));
  EXPECT_EQ(info.frames_cur, std::count(c.refused.begin(), c.refused.end(), false));
  EXPECT_EQ(info.jitter, c.jitter);
  EXPECT_EQ(info.min, c.min);
  EXPECT_EQ(info.resync_offset, c.resync_offset);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, JitterBufferHistory,
    ::testing::Values(
        HistoryCase{"ChangeOfExactlyTheThresholdIsAccepted", 500, {0, 500}, {false, false}, 500, 0, 0},
        HistoryCase{"ChangeJustBeyondIsRefused", 500, {0, 501, 0}, {false, true, false}, 0, 0, 0},
        // Jitter 40 widens the threshold to 2 * 40 + 500 around the last delay 40.
        HistoryCase{"JitterWidensTheThreshold", 500, {0, 40, 620}, {false, false, false}, 620, 0, 0},
        HistoryCase{"JustBeyondTheWidenedThreshold", 500, {0, 40, 621}, {false, false, true}, 40, 0, 0},
        // The 4th jump resets the history to a single 0; the next delay counts from there.
        HistoryCase{"FourthJumpResynchronises",
                    500,
                    {30, 5000, 5000, 5000, 5000, 5020},
                    {false, true, true, true, false, false},
                    20,
                    0,
                    -5000},
        HistoryCase{"FrameInLineRestartsTheCount",
                    500,
                    {30, 5000, 5000, 5000, 30, 5000},
                    {false, true, true, true, false, true},
                    0,
                    30,
                    0},
        HistoryCase{"NeverResynchronise", -1, {30, 5000, 30}, {false, false, false}, 4970, 30, 0}),
    [](const auto& info) { return info.param.name; });

TEST(JitterBufferHistoryCheck, ResynchronisedFramesQueueOnTheNewTimeBase) {
  JitterBuffer jb;
  jb.set_conf(kSessionConf);
  EXPECT_EQ(jb.put(nullptr, JbKind::voice, 20, 100, 130), kJbReschedule);
  for (long ts = 5120; ts <= 5160; ts += 20) EXPECT_EQ(jb.put(nullptr, JbKind::voice, 20, ts, ts - 4970), kJbDrop);
  EXPECT_EQ(jb.put(nullptr, JbKind::voice, 20, 5180, 210), kJbOk);  // resync: offset 4970
  EXPECT_EQ(jb.put(nullptr, JbKind::voice, 20, 5200, 230), kJbOk);
  EXPECT_EQ(jb.put(nullptr, JbKind::control, 0, 5190, 231), kJbOk);  // control follows the offset too

  std::vector<long> drained;
  JitterFrame frame;
  while (jb.take_any(frame) == kJbOk) drained.push_back(frame.ts);
  EXPECT_EQ(drained, (std::vector<long>{100, 210, 220, 230}));
}

TEST(JitterBufferHistoryCheck, VoiceWithoutTimestampIsQueuedButNotMeasured) {
  JitterBuffer jb;
  jb.set_conf(kSessionConf);
  put_delays(jb, {10, 30});
  // Far outside the threshold, yet neither refused nor recorded.
  EXPECT_EQ(jb.put(nullptr, JbKind::voice, 20, 0, 9000), kJbReschedule);
  EXPECT_EQ(jb.put(nullptr, JbKind::voice, 20, -40, 9000), kJbReschedule);
  JitterInfo info;
  jb.info(info);
  EXPECT_EQ(info.frames_cur, 4);
  EXPECT_EQ(info.jitter, 20);
  EXPECT_EQ(info.min, 10);
  EXPECT_EQ(info.cnt_delay_discont, 0);
}

struct JitterCase {
  std::string name;
  std::vector<long> delays;
  long jitter;
  long min;
};
void PrintTo(const JitterCase& c, std::ostream* os) { *os << c.name; }

class JitterBufferJitter : public ::testing::TestWithParam<JitterCase> {};

TEST_P(JitterBufferJitter, ComesFromTheTenthPercentileAtEachEnd) {
  const JitterCase& c = GetParam();
  JitterBuffer jb;
  jb.set_conf(kSessionConf);
  put_delays(jb, c.delays);
  JitterInfo info;
  jb.info(info);
  EXPECT_EQ(info.jitter, c.jitter);
  EXPECT_EQ(info.min, c.min);
}

std::vector<long> steps(long first, long step, long count) {
  std::vector<long> out;
  for (long k = 0; k < count; ++k) out.push_back(first + step * k);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Histories, JitterBufferJitter,
    ::testing::Values(JitterCase{"Empty", {}, 0, 0},
                      JitterCase{"One", {40}, 0, 40},
                      JitterCase{"FewerThanTenIsFullRange", {5, 30, 12}, 25, 5},
                      JitterCase{"NineIsStillFullRange", steps(0, 10, 9), 80, 0},
                      JitterCase{"TenSkipsOneAtEachEnd", steps(0, 10, 10), 70, 10},
                      JitterCase{"TwentySkipsTwo", steps(0, 10, 20), 150, 20},
                      JitterCase{"ThirtyAndUpSkipThree", steps(0, 10, 30), 230, 30},
                      JitterCase{"OnlyTheLastHundredCount", steps(0, 1, 150), 93, 53}),
    [](const auto& info) { return info.param.name; });

// The short lists are only rebuilt when a put may have changed them; compare
// against a full sort of the last 100 delays after every put.
class JitterBufferShortLists : public ::testing::TestWithParam<long> {};

TEST_P(JitterBufferShortLists, MatchAFullSortAfterEveryPut) {
  const long range = GetParam();
  JitterBuffer jb;
  jb.set_conf(kSessionConf);
  std::vector<long> delays;
  std::uint32_t seed = 12345;
  long ts = 0;
  for (int k = 0; k < 400; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const long delay = static_cast<long>((seed >> 8) % static_cast<std::uint32_t>(range + 1));
    ts += kFrameMs;
    ASSERT_NE(jb.put(nullptr, JbKind::voice, kFrameMs, ts, ts + delay), kJbDrop);
    delays.push_back(delay);

    std::vector<long> window(delays.size() > 100 ? delays.end() - 100 : delays.begin(), delays.end());
    std::sort(window.begin(), window.end());
    const std::size_t i = std::min<std::size_t>(window.size() * 10 / 100, 3);
    JitterInfo info;
    jb.info(info);
    ASSERT_EQ(info.min, window[i]) << "after put " << k;
    ASSERT_EQ(info.jitter, window[window.size() - 1 - i] - window[i]) << "after put " << k;
  }
}

// A narrow range makes ties with the list ends common.
INSTANTIATE_TEST_SUITE_P(Ranges, JitterBufferShortLists, ::testing::Values(6L, 400L));

// ---------------------------------------------------------------------------
// Silence

TEST(JitterBufferSilence, ComfortNoiseStartsSilenceAndNextVoicePlaysAtOnceAtTarget) {
  Link link;
  link.send_voice(20, 100, 0);
  link.send(120, 120, JbKind::silence, 0);
  auto got = link.run_until(200);
  const Got* noise = find_ts(got, 120);
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(noise->result, kJbOk);
  EXPECT_EQ(link.info().silence_begin_ts, 120);
  EXPECT_EQ(link.jb.next(), kJbNever);

  // Talk resumes over a path 60 ms slower: played on arrival, the delay jumps
  // to the new target instead of growing step by step.
  link.send(400, 460);
  link.send(420, 480);
  got = link.run_until(510);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].result, kJbOk);
  EXPECT_EQ(got[0].ts, 400);
  EXPECT_EQ(got[0].at, 460);
  const JitterInfo info = link.info();
  EXPECT_EQ(info.target, 80);
  EXPECT_EQ(info.silence_begin_ts, 0);
  EXPECT_EQ(got[0].current, 80);
  EXPECT_EQ(got[1].ts, 420);
  EXPECT_EQ(got[1].at, 500);
  EXPECT_EQ(count_results(got, kJbInterpolate), 0);
}

TEST(JitterBufferSilence, VoiceFromBeforeTheSilenceIsLateAndMayDriveLostNegative) {
  Link link;
  link.send_voice(20, 100, 0);
  link.send(120, 120, JbKind::silence, 0);
  link.send(110, 150);
  const auto got = link.run_until(300);
  const Got* straggler = find_ts(got, 110);
  ASSERT_NE(straggler, nullptr);
  EXPECT_EQ(straggler->result, kJbDrop);
  const JitterInfo info = link.info();
  EXPECT_EQ(info.frames_late, 1);
  EXPECT_EQ(info.frames_lost, -1);
  EXPECT_EQ(info.silence_begin_ts, 120);  // still silent
}

// In silence with the delay far above target, Next paces 10 ms steps down;
// otherwise it points at the head frame's play time.
TEST(JitterBufferSilence, NextTracksTheStateAndSilenceWalksTheDelayDown) {
  JitterBuffer jb;
  jb.set_conf({40, 500, 0});
  JitterFrame frame;
  EXPECT_EQ(jb.next(), kJbNever);

  ASSERT_EQ(jb.put(nullptr, JbKind::voice, 20, 20, 120), kJbReschedule);  // 100 ms in transit
  EXPECT_EQ(jb.next(), 40);                                               // head ts + target 20
  ASSERT_EQ(jb.get(frame, 120, 20), kJbOk);
  EXPECT_EQ(jb.next(), 160);  // talking: next voice = ts + current 120 + 20

  jb.put(nullptr, JbKind::voice, 20, 40, 140);
  jb.put(nullptr, JbKind::silence, 0, 60, 160);
  ASSERT_EQ(jb.get(frame, 160, 20), kJbOk);
  ASSERT_EQ(jb.get(frame, 180, 20), kJbOk);
  ASSERT_EQ(frame.kind, JbKind::silence);
  EXPECT_EQ(jb.next(), kJbNever);

  // The path got 100 ms faster: min drops to 0 and the cap of 40 sets target 40.
  jb.put(nullptr, JbKind::voice, 20, 1000, 1000);
  EXPECT_EQ(jb.next(), 1120);  // target not yet recomputed
  const long times[] = {1000, 1010, 1020};
  const long currents[] = {100, 80, 60};
  const long nexts[] = {1010, 1020, 1040};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(jb.get(frame, times[k], 20), kJbNoFrame);
    JitterInfo info;
    jb.info(info);
    EXPECT_EQ(info.target, 40);
    EXPECT_EQ(info.current, currents[k]);
    EXPECT_EQ(info.last_adjustment, times[k]);
    EXPECT_EQ(jb.next(), nexts[k]);
  }
  // Within 20 of target the walk stops; the frame waits for ts + current.
  EXPECT_EQ(jb.get(frame, 1059, 20), kJbNoFrame);
  ASSERT_EQ(jb.get(frame, 1060, 20), kJbOk);
  JitterInfo info;
  jb.info(info);
  EXPECT_EQ(info.current, 40);
  EXPECT_EQ(info.next_voice_ts, 1060);
}

struct InterpLimitCase {
  long max_contig_interp;
  long interpolations;
  long silence_begin;
};
void PrintTo(const InterpLimitCase&, std::ostream* os) { *os << "case"; }

class JitterBufferInterpolationLimit : public ::testing::TestWithParam<InterpLimitCase> {};

TEST_P(JitterBufferInterpolationLimit, SenderGoingQuietEndsInSilence) {
  const InterpLimitCase& c = GetParam();
  Link link({100, 500, c.max_contig_interp});
  link.send_voice(20, 800, 0);
  link.send_voice(1200, 1400, 0);  // nothing for ts 820..1180

  const auto gap = link.run_until(1190);
  EXPECT_EQ(link.info().silence_begin_ts, c.silence_begin);
  if (c.silence_begin != 0) {
    EXPECT_EQ(link.jb.next(), kJbNever);
  }

  const auto resumed = link.run_until(1300);
  EXPECT_EQ(count_results(gap, kJbInterpolate) + count_results(resumed, kJbInterpolate), c.interpolations);
  EXPECT_EQ(link.info().frames_lost, c.interpolations);
  const Got* first = find_ts(resumed, 1200);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->result, kJbOk);
  EXPECT_EQ(first->at, 1220);
  EXPECT_EQ(count_results(resumed, kJbOk), 5);  // 1200..1280, nothing late or dropped
}

INSTANTIATE_TEST_SUITE_P(Limits, JitterBufferInterpolationLimit,
                         ::testing::Values(InterpLimitCase{0, 19, 0},     // no limit: every slot
                                           InterpLimitCase{1, 1, 840},    // next 860 - current 20
                                           InterpLimitCase{3, 3, 880}));

TEST(JitterBufferInterpolationLimitReached, VoiceAtTheSilenceStartIsStillPlayed) {
  Link link({100, 500, 1});
  link.send_voice(20, 800, 0);
  link.send_voice(840, 1000, 0);  // ts 820 lost
  const auto got = link.run_until(1000);

  EXPECT_EQ(count_results(got, kJbInterpolate), 1);
  const Got* resumed = find_ts(got, 840);
  ASSERT_NE(resumed, nullptr);
  EXPECT_EQ(resumed->result, kJbOk);
  EXPECT_EQ(resumed->at, 860);
  const JitterInfo info = link.info();
  EXPECT_EQ(info.silence_begin_ts, 0);
  EXPECT_EQ(info.frames_late, 0);
  EXPECT_EQ(info.frames_lost, 1);
}

TEST(JitterBufferInterpolationLimitReached, EveryFramePlayedRestartsTheCount) {
  Link link({100, 500, 2});
  link.send_voice(20, 800, 0);
  link.send(840, 840);  // 820 lost; 840 on its slot
  link.send(870, 870);  // 860 lost; 870 overlaps the slot after it
  const auto got = link.run_until(1000);

  std::vector<long> concealed;
  for (const Got& g : got) {
    if (g.result == kJbInterpolate) concealed.push_back(g.at);
  }
  EXPECT_EQ(concealed, (std::vector<long>{840, 880, 910, 930}));
  EXPECT_EQ(find_ts(got, 840)->result, kJbOk);
  EXPECT_EQ(find_ts(got, 870)->result, kJbOk);
  EXPECT_EQ(link.info().silence_begin_ts, 930);  // only the last two were in a row
}

// ---------------------------------------------------------------------------
// Adapting the delay

TEST(JitterBufferAdaptation, DelayGrowsWithJitterAndShrinksSlowlyWhenItSubsides) {
  Link link;
  link.send_voice(20, 800, 0);
  for (long ts = 820; ts <= 2000; ts += 20) link.send(ts, ts + (ts % 40 == 20 ? 60 : 0));
  link.send_voice(2020, 6000, 0);
  const auto got = link.run_until(6000);

  long previous = 20;
  std::vector<long> grow_times;
  long reached_target_at = -1;
  long last_shrink_at = -1;
  long shrinks = 0;
  long played_ts = 0;
  for (const Got& g : got) {
    SCOPED_TRACE(g.at);
    const long change = g.current - previous;
    previous = g.current;
    if (g.result == kJbOk) {
      EXPECT_GT(g.ts, played_ts);
      played_ts = g.ts;
    }
    if (g.at < 2000) {
      // Jitter 60 asks for 80: growth comes in concealed 20 ms steps.
      EXPECT_TRUE(change == 0 || (change == 20 && g.result == kJbInterpolate));
      if (change == 20) grow_times.push_back(g.at);
      if (g.current == 80 && reached_target_at < 0) reached_target_at = g.at;
      if (reached_target_at >= 0 && g.at > reached_target_at) {
        EXPECT_EQ(g.result, kJbOk);
      }
    } else {
      // Back to 0 jitter: one frame dropped per step, and not more than every 500 ms.
      EXPECT_TRUE(change == 0 || (change == -20 && g.result == kJbDrop));
      if (change == -20) {
        if (last_shrink_at >= 0) {
          EXPECT_GT(g.at - last_shrink_at, 500);
        }
        last_shrink_at = g.at;
        ++shrinks;
      }
    }
  }
  // The 4th 60 ms delay arrives at 1000. At 1020 the last growth is only 20 ms
  // old, but the queue (just ts 1000) spreads less than the 40 still missing.
  EXPECT_EQ(grow_times, (std::vector<long>{1000, 1020, 1060}));
  EXPECT_EQ(reached_target_at, 1060);
  const JitterInfo info = link.info();
  EXPECT_EQ(info.target, 20);
  EXPECT_EQ(info.current, 40);  // within 20 of target is left alone
  EXPECT_EQ(shrinks, 2);
  EXPECT_EQ(info.frames_dropped, 2);
}

struct CapCase {
  long max_jitterbuf;
  long target;
};
void PrintTo(const CapCase&, std::ostream* os) { *os << "case"; }

class JitterBufferCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(JitterBufferCap, LimitsTargetAboveTheMinimum) {
  JitterBuffer jb;
  jb.set_conf({GetParam().max_jitterbuf, 500, 0});
  put_delays(jb, {30, 180});  // jitter 150, min 30: uncapped target 200
  JitterFrame frame;
  jb.get(frame, 220, kFrameMs);
  JitterInfo info;
  jb.info(info);
  EXPECT_EQ(info.target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Caps, JitterBufferCap,
                         ::testing::Values(CapCase{0, 200},     // no cap
                                           CapCase{100, 130},   // min + cap
                                           CapCase{169, 199},
                                           CapCase{170, 200},   // exactly at the cap
                                           CapCase{400, 200}));

// The path speeds up from 100 to 30 ms while the delay sits at 120 and the cap
// of 40 holds target at min + 40 = 70: a gap lets it shrink soon, without a
// gap it waits 500 ms and drops a frame.
struct ShrinkCase {
  std::string name;
  long missing_ts;  // -1: none
  long at;
  int result;
  long lost;
  long dropped;
};
void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

class JitterBufferShrink : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(JitterBufferShrink, FirstShrinkUsesAGapOrWaitsToDropAFrame) {
  const ShrinkCase& c = GetParam();
  Link link({40, 500, 0});
  for (long ts = 20; ts <= 1000; ts += 20) {
    if (ts != c.missing_ts) link.send(ts, ts + (ts <= 200 ? 100 : 30));
  }
  const auto got = link.run_until(600);

  const auto first = std::find_if(got.begin(), got.end(), [](const Got& g) { return g.current != 120; });
  ASSERT_NE(first, got.end());
  EXPECT_EQ(first->at, c.at);
  EXPECT_EQ(first->result, c.result);
  EXPECT_EQ(first->current, 100);
  for (auto it = got.begin(); it != first; ++it) EXPECT_EQ(it->result, kJbOk);
  EXPECT_EQ(count_results(got, kJbInterpolate), 0);

  // The slot after the shrink plays the next frame at once and on time.
  ASSERT_NE(first + 1, got.end());
  EXPECT_EQ((first + 1)->result, kJbOk);
  EXPECT_EQ((first + 1)->ts, c.at - 100);

  const JitterInfo info = link.info();
  EXPECT_EQ(info.min, 30);
  EXPECT_EQ(info.target, 70);
  EXPECT_EQ(info.frames_lost, c.lost);
  EXPECT_EQ(info.frames_dropped, c.dropped);
}

INSTANTIATE_TEST_SUITE_P(Cases, JitterBufferShrink,
                         ::testing::Values(ShrinkCase{"GapAfter80ms", 200, 320, kJbNoFrame, 1, 0},
                                           ShrinkCase{"NoGapWaits500ms", -1, 520, kJbDrop, 0, 1}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Loss percentage

struct LossCase {
  std::string pattern;  // per slot after a clean start: L lost, O played
  long losspct;
};
void PrintTo(const LossCase&, std::ostream* os) { *os << "case"; }

class JitterBufferLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(JitterBufferLoss, FollowsTheIntegerRunningAverage) {
  const LossCase& c = GetParam();
  Link link;
  link.send_voice(20, 200, 0);
  long ts = 200;
  for (char slot : c.pattern) {
    ts += 20;
    if (slot == 'O') link.send(ts, ts);
  }
  link.run_until(ts + 20);  // up to the slot of the last pattern frame
  const JitterInfo info = link.info();
  EXPECT_EQ(info.losspct, c.losspct);
  EXPECT_EQ(info.frames_lost, std::count(c.pattern.begin(), c.pattern.end(), 'L'));
}

INSTANTIATE_TEST_SUITE_P(Patterns, JitterBufferLoss,
                         ::testing::Values(LossCase{"O", 0}, LossCase{"L", 200}, LossCase{"LO", 199},
                                           LossCase{"LL", 399}, LossCase{"LLLO", 596},
                                           LossCase{"LOLOL", 596},
                                           // truncation keeps it just under 100 %
                                           LossCase{std::string(3000, 'L'), 99501}),
                         [](const auto& info) {
                           return info.param.pattern.size() > 10 ? std::string("Sustained") : info.param.pattern;
                         });

// ---------------------------------------------------------------------------
// Queue order and draining

struct OrderCase {
  std::string name;
  std::vector<long> ts;
  std::vector<int> put_results;
  std::vector<int> drain_order;  // indexes into ts
  long ooo;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class JitterBufferQueueOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(JitterBufferQueueOrder, InsertsByTimestampAndTakeAnyDrainsInOrder) {
  const OrderCase& c = GetParam();
  JitterBuffer jb;
  std::vector<int> tokens(c.ts.size());
  for (std::size_t k = 0; k < c.ts.size(); ++k) {
    EXPECT_EQ(jb.put(&tokens[k], JbKind::control, static_cast<long>(k), c.ts[k], 0), c.put_results[k]) << k;
  }
  JitterInfo info;
  jb.info(info);
  EXPECT_EQ(info.frames_ooo, c.ooo);
  EXPECT_EQ(info.frames_cur, static_cast<long>(c.ts.size()));

  for (int index : c.drain_order) {
    JitterFrame frame;
    ASSERT_EQ(jb.take_any(frame), kJbOk);
    EXPECT_EQ(frame.data, &tokens[static_cast<std::size_t>(index)]);
    EXPECT_EQ(frame.ts, c.ts[static_cast<std::size_t>(index)]);
    EXPECT_EQ(frame.ms, index);
    EXPECT_EQ(frame.kind, JbKind::control);
  }
  JitterFrame frame;
  EXPECT_EQ(jb.take_any(frame), kJbNoFrame);
  jb.info(info);
  EXPECT_EQ(info.frames_cur, 0);
  EXPECT_EQ(info.frames_out, 0);  // draining is not delivery
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, JitterBufferQueueOrder,
    ::testing::Values(
        OrderCase{"InOrder", {20, 40, 60}, {kJbReschedule, kJbOk, kJbOk}, {0, 1, 2}, 0},
        OrderCase{"Shuffled", {60, 20, 40, 80, 50}, {kJbReschedule, kJbReschedule, kJbOk, kJbOk, kJbOk},
                  {1, 2, 4, 0, 3}, 3},
        OrderCase{"EqualTimestampsKeepArrivalOrder", {40, 40, 20, 40}, {kJbReschedule, kJbOk, kJbReschedule, kJbOk},
                  {2, 0, 1, 3}, 1},
        OrderCase{"EqualToHeadGoesBehindIt", {40, 60, 40}, {kJbReschedule, kJbOk, kJbOk}, {0, 2, 1}, 1},
        OrderCase{"WalksBackPastSeveral", {10, 20, 30, 40, 15}, {kJbReschedule, kJbOk, kJbOk, kJbOk, kJbOk},
                  {0, 4, 1, 2, 3}, 1}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Entries, reset and allocation failure

TEST(JitterBufferEntries, SteadyStreamAllocatesOnlyWhatIsHeldAtOnce) {
  Link link;
  link.send_voice(20, 20000, 5);
  const auto got = link.run_until(20000);
  ASSERT_GT(got.size(), 900u);
  EXPECT_EQ(count_results(got, kJbOk), static_cast<long>(got.size()));
  EXPECT_EQ(link.jb.allocated_entries(), link.peak_held);
  EXPECT_LE(link.peak_held, 2);
}

TEST(JitterBufferEntries, DrainedEntriesAreReusedForTheNextFrames) {
  JitterBuffer jb;
  JitterFrame frame;
  for (long ts = 1; ts <= 5; ++ts) jb.put(nullptr, JbKind::control, 0, ts, 0);
  while (jb.take_any(frame) == kJbOk) {
  }
  EXPECT_EQ(jb.allocated_entries(), 5);
  EXPECT_EQ(jb.free_entries(), 5);
  for (long ts = 1; ts <= 7; ++ts) jb.put(nullptr, JbKind::control, 0, ts, 0);
  EXPECT_EQ(jb.allocated_entries(), 7);
  EXPECT_EQ(jb.free_entries(), 0);
}

TEST(JitterBufferEntries, ResetRecyclesQueuedEntriesAndKeepsOnlyTheConfiguration) {
  Link link({60, 300, 2});
  link.send_voice(20, 400, 15);
  link.run_until(200);
  JitterInfo info = link.info();
  ASSERT_GT(info.frames_cur, 0);
  const long held = info.frames_cur;

  link.jb.reset();
  info = link.info();
  EXPECT_EQ(info.conf.max_jitterbuf, 60);
  EXPECT_EQ(info.conf.resync_threshold, 300);
  EXPECT_EQ(info.conf.max_contig_interp, 2);
  EXPECT_EQ(info.frames_in, 0);
  EXPECT_EQ(info.frames_out, 0);
  EXPECT_EQ(info.frames_cur, 0);
  EXPECT_EQ(info.jitter, 0);
  EXPECT_EQ(info.min, 0);
  EXPECT_EQ(info.current, 20);
  EXPECT_EQ(info.target, 20);
  EXPECT_EQ(info.next_voice_ts, 0);
  EXPECT_EQ(info.last_delay, 0);
  EXPECT_EQ(info.silence_begin_ts, -1);
  EXPECT_GE(link.jb.allocated_entries(), held);
  EXPECT_EQ(link.jb.free_entries(), link.jb.allocated_entries());
  EXPECT_EQ(link.jb.next(), kJbNever);
  JitterFrame frame;
  EXPECT_EQ(link.jb.take_any(frame), kJbNoFrame);

  // The history starts over: only the new delay counts.
  EXPECT_EQ(link.jb.put(nullptr, JbKind::voice, 20, 20, 30), kJbReschedule);
  info = link.info();
  EXPECT_EQ(info.min, 10);
  EXPECT_EQ(info.jitter, 0);
}

TEST(JitterBufferEntries, FailedAllocationAcceptsWithoutHoldingTheFrame) {
  JitterBuffer jb;
  fail_nothrow_new = true;
  const int result = jb.put(nullptr, JbKind::voice, 20, 20, 20);
  fail_nothrow_new = false;
  EXPECT_EQ(result, kJbOk);

  JitterInfo info;
  jb.info(info);
  EXPECT_EQ(info.frames_in, 1);
  EXPECT_EQ(info.frames_cur, 0);
  EXPECT_EQ(jb.next(), kJbNever);
  EXPECT_EQ(jb.allocated_entries(), 0);

  EXPECT_EQ(jb.put(nullptr, JbKind::voice, 20, 40, 40), kJbReschedule);
  EXPECT_EQ(jb.allocated_entries(), 1);
}

}  // namespace
}  // namespace halvox::iax2
