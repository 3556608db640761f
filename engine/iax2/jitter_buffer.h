// Adaptive jitter buffer: one per session, releasing received frames in time.
//
// Voice is released at a delay that follows the measured network jitter, lost
// voice is reported for concealment, late voice is dropped, and control, text
// and comfort-noise frames come out in timestamp order. All times are in
// milliseconds: timestamps are the sender's, `now` is the receiver's clock.
#pragma once

#include <array>
#include <cstddef>
#include <limits>

namespace halvox::iax2 {

enum class JbKind : int { control = 0, voice = 1, silence = 3 };

enum JbResult : int {
  kJbOk = 0,           // a frame is returned
  kJbEmpty = 1,
  kJbNoFrame = 2,
  kJbInterpolate = 3,  // the caller conceals one frame
  kJbDrop = 4,         // a frame is returned that the caller must discard
  kJbReschedule = 5,   // the frame became the new head of the queue
};

struct JitterConfig {
  long max_jitterbuf = 0;     // ms; 0 = no limit
  long resync_threshold = 0;  // ms; -1 = never resynchronise
  long max_contig_interp = 0; // 0 = no limit
};

struct JitterInfo {
  JitterConfig conf;
  long frames_in = 0;
  long frames_out = 0;
  long frames_late = 0;
  long frames_lost = 0;
  long frames_dropped = 0;
  long frames_ooo = 0;
  long frames_cur = 0;
  long jitter = 0;
  long min = 0;
  long current = 0;
  long target = 0;
  long losspct = 0;  // percent times 1000
  long next_voice_ts = 0;
  long last_voice_ms = 0;
  long silence_begin_ts = 0;  // non-zero while in silence
  long last_adjustment = 0;
  long last_delay = 0;
  long cnt_delay_discont = 0;
  long resync_offset = 0;
  long cnt_contig_interp = 0;
};

// A frame handed out by Get or TakeAny. The buffer never owns `data`.
struct JitterFrame {
  void* data = nullptr;
  long ts = 0;
  long ms = 0;
  JbKind kind = JbKind::control;
};

// What Next reports while nothing is due: no frame held during silence.
constexpr long kJbNever = std::numeric_limits<int>::max();

// Not thread-safe: the session layer serialises every call on one buffer.
class JitterBuffer {
 public:
  JitterBuffer();
  ~JitterBuffer();
  JitterBuffer(const JitterBuffer&) = delete;
  JitterBuffer& operator=(const JitterBuffer&) = delete;

  // Back to the initial silence state; the configuration survives. Frames still
  // queued are forgotten (their data stays the caller's), their entries recycled.
  void reset();
  void set_conf(const JitterConfig& conf);

  // `data` is never dereferenced. Returns kJbDrop for voice refused by the
  // delay history (the caller keeps and frees it), kJbReschedule when the frame
  // is now the head of the queue, else kJbOk.
  int put(void* data, JbKind kind, long ms, long ts, long now);

  // When Get should be called next, on the `now` clock.
  long next() const;

  int get(JitterFrame& out, long now, long interpolation_ms);

  // Removes the head whatever its time: kJbOk, or kJbNoFrame when empty.
  int take_any(JitterFrame& out);

  // Brings jitter and minimum up to date, then copies the statistics.
  int info(JitterInfo& out);

  // Queue entries ever taken from the heap; flat once the free list recycles.
  long allocated_entries() const { return allocated_entries_; }
  long free_entries() const;

 private:
  struct Entry;

  static constexpr long kHistorySize = 100;
  static constexpr std::size_t kShortListSize = 4;

  bool history_put(long ts, long now);
  void rebuild_short_lists();
  void update_jitter_and_min();
  bool queue_put(Entry* entry);  // true when it became the head
  Entry* queue_take_head();
  Entry* queue_take_due(long ts_limit);
  void recycle(Entry* entry);
  long queued_span() const;
  void increase_loss();
  void decrease_loss();
  int hand_out(Entry* entry, JitterFrame& out, int result);
  int get_in_silence(JitterFrame& out, long now, long interpolation_ms, long diff);
  int get_talking(JitterFrame& out, long now, long interpolation_ms, long diff);
  int interpolate();

  JitterInfo info_;

  std::array<long, kHistorySize> history_{};
  long history_count_ = 0;  // running; the ring slot is history_count_ % kHistorySize
  std::array<long, kShortListSize> hist_max_{};  // largest first
  std::array<long, kShortListSize> hist_min_{};  // smallest first
  bool short_lists_valid_ = false;

  Entry* head_ = nullptr;  // lowest ts; head_->prev holds the highest
  Entry* free_ = nullptr;  // singly linked through Entry::next
  long allocated_entries_ = 0;
};

}  // namespace halvox::iax2
