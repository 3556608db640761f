// Adaptive jitter buffer of an IAX2 session: delay history, play-out clock and frame queue.
#include "engine/iax2/jitter_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace halvox::iax2 {

struct JitterBuffer::Entry {
  JitterFrame frame;
  Entry* prev = nullptr;
  Entry* next = nullptr;
};

namespace {

constexpr long kInitialDelayMs = 20;
// Headroom above the measured jitter so a frame at the edge of it is not late.
constexpr long kTargetExtraMs = 20;
constexpr long kNeverResync = -1;
// One jump in delay may be a burst; the fourth in a row means the sender's
// clock moved and the history no longer describes the path.
constexpr long kDiscontinuityLimit = 4;
// How far current may sit above target before it is worth shrinking.
constexpr long kShrinkSlackMs = 20;
// Each growth step conceals a frame; at most one per frame time.
constexpr long kGrowIntervalMs = 20;
// Shrinking drops or skips audio: do it rarely while talking, sooner in a gap.
constexpr long kShrinkIdleIntervalMs = 80;
constexpr long kShrinkBusyIntervalMs = 500;
// In silence nothing is heard, so the delay can walk down quickly.
constexpr long kSilenceStepMs = 10;
constexpr long kLossFull = 100000;  // 100 %
constexpr long kLossWeight = 500;   // the running loss figure forgets slowly
// The largest and smallest tenth of the delays, at most three at each end,
// are outliers that should not set the delay.
constexpr long kOutlierPercent = 10;

}  // namespace

JitterBuffer::JitterBuffer() { reset(); }

JitterBuffer::~JitterBuffer() {
  // Queued data belongs to the caller; only our entries are released here.
  while (head_) delete queue_take_head();
  while (free_) {
    Entry* entry = free_;
    free_ = entry->next;
    delete entry;
  }
}

void JitterBuffer::reset() {
  // Entries go to the free list rather than being lost with the old state.
  while (head_) recycle(queue_take_head());

  const JitterConfig conf = info_.conf;
  info_ = JitterInfo{};
  info_.conf = conf;
  info_.current = kInitialDelayMs;
  info_.target = kInitialDelayMs;
  info_.silence_begin_ts = -1;  // a new buffer waits in silence for the first voice

  history_count_ = 0;
  short_lists_valid_ = false;
}

void JitterBuffer::set_conf(const JitterConfig& conf) { info_.conf = conf; }

long JitterBuffer::free_entries() const {
  long count = 0;
  for (const Entry* entry = free_; entry; entry = entry->next) ++count;
  return count;
}

int JitterBuffer::put(void* data, JbKind kind, long ms, long ts, long now) {
  ++info_.frames_in;
  if (kind == JbKind::voice && !history_put(ts, now)) return kJbDrop;

  Entry* entry = free_;
  if (entry) {
    free_ = entry->next;
  } else {
    entry = new (std::nothrow) Entry;
    // Without memory the frame is simply never delivered; the caller must not
    // free it twice, so this still counts as accepted.
    if (!entry) return kJbOk;
    ++allocated_entries_;
  }
  entry->frame = JitterFrame{data, ts - info_.resync_offset, ms, kind};
  entry->prev = entry->next = nullptr;

  return queue_put(entry) ? kJbReschedule : kJbOk;
}

bool JitterBuffer::history_put(long ts, long now) {
  // Timestamp 0 and below come from a sender that has not started its clock.
  if (ts <= 0) return true;

  long delay = now - (ts - info_.resync_offset);
  const long threshold = 2 * info_.jitter + info_.conf.resync_threshold;

  if (info_.conf.resync_threshold != kNeverResync) {
    if (std::labs(delay - info_.last_delay) > threshold) {
      ++info_.cnt_delay_discont;
      if (info_.cnt_delay_discont < kDiscontinuityLimit) return false;
      info_.cnt_delay_discont = 0;
      history_count_ = 0;
      short_lists_valid_ = false;
      info_.resync_offset = ts - now;
      info_.last_delay = 0;
      delay = 0;
    } else {
      info_.last_delay = delay;
      info_.cnt_delay_discont = 0;
    }
  }

  const bool was_full = history_count_ >= kHistorySize;
  auto& slot = history_[static_cast<std::size_t>(history_count_ % kHistorySize)];
  const long kicked = slot;
  slot = delay;
  ++history_count_;

  // Rebuilding costs a scan of the ring; skip it while neither the new delay
  // nor the one it pushed out can be among the extremes.
  if (short_lists_valid_) {
    const long low = hist_min_.back();
    const long high = hist_max_.back();
    short_lists_valid_ = was_full && delay >= low && delay <= high && kicked > low && kicked < high;
  }
  return true;
}

void JitterBuffer::rebuild_short_lists() {
  hist_max_.fill(std::numeric_limits<long>::min());
  hist_min_.fill(std::numeric_limits<long>::max());

  const long count = std::min(history_count_, kHistorySize);
  for (long k = 0; k < count; ++k) {
    const long delay = history_[static_cast<std::size_t>(k)];
    for (std::size_t j = 0; j < kShortListSize; ++j) {
      if (delay > hist_max_[j]) {
        std::copy_backward(hist_max_.begin() + j, hist_max_.end() - 1, hist_max_.end());
        hist_max_[j] = delay;
        break;
      }
    }
    for (std::size_t j = 0; j < kShortListSize; ++j) {
      if (delay < hist_min_[j]) {
        std::copy_backward(hist_min_.begin() + j, hist_min_.end() - 1, hist_min_.end());
        hist_min_[j] = delay;
        break;
      }
    }
  }
  short_lists_valid_ = true;
}

void JitterBuffer::update_jitter_and_min() {
  if (history_count_ == 0) {
    info_.jitter = 0;
    info_.min = 0;
    return;
  }
  if (!short_lists_valid_) rebuild_short_lists();

  const long count = std::min(history_count_, kHistorySize);
  const auto index = static_cast<std::size_t>(
      std::min(count * kOutlierPercent / 100, static_cast<long>(kShortListSize) - 1));
  info_.jitter = hist_max_[index] - hist_min_[index];
  info_.min = hist_min_[index];
}

bool JitterBuffer::queue_put(Entry* entry) {
  ++info_.frames_cur;
  const long ts = entry->frame.ts;

  if (!head_) {
    entry->next = entry->prev = entry;
    head_ = entry;
    return true;
  }

  Entry* after = head_->prev;  // the tail, highest ts
  const bool became_head = ts < head_->frame.ts;
  if (became_head) {
    ++info_.frames_ooo;
  } else {
    if (ts < after->frame.ts) ++info_.frames_ooo;
    // Frames mostly arrive in order, so the place is found near the tail. The
    // head's ts is not greater than this one, which ends the walk.
    while (after->frame.ts > ts) after = after->prev;
  }

  entry->prev = after;
  entry->next = after->next;
  after->next->prev = entry;
  after->next = entry;
  if (became_head) head_ = entry;
  return became_head;
}

JitterBuffer::Entry* JitterBuffer::queue_take_head() {
  Entry* entry = head_;
  if (!entry) return nullptr;
  if (entry->next == entry) {
    head_ = nullptr;
  } else {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    head_ = entry->next;
  }
  entry->prev = entry->next = nullptr;
  --info_.frames_cur;
  return entry;
}

JitterBuffer::Entry* JitterBuffer::queue_take_due(long ts_limit) {
  if (!head_ || head_->frame.ts > ts_limit) return nullptr;
  return queue_take_head();
}

void JitterBuffer::recycle(Entry* entry) {
  entry->frame = JitterFrame{};
  entry->prev = nullptr;
  entry->next = free_;
  free_ = entry;
}

long JitterBuffer::queued_span() const {
  return head_ ? head_->prev->frame.ts - head_->frame.ts : 0;
}

void JitterBuffer::increase_loss() {
  info_.losspct = (info_.losspct * (kLossWeight - 1) + kLossFull) / kLossWeight;
}

void JitterBuffer::decrease_loss() {
  info_.losspct = info_.losspct * (kLossWeight - 1) / kLossWeight;
}

int JitterBuffer::hand_out(Entry* entry, JitterFrame& out, int result) {
  out = entry->frame;
  recycle(entry);
  return result;
}

long JitterBuffer::next() const {
  if (info_.silence_begin_ts == 0) return info_.next_voice_ts;
  if (!head_) return kJbNever;
  // Still walking the delay down: come back for the next step.
  if (info_.target - info_.current < -kShrinkSlackMs) return info_.last_adjustment + kSilenceStepMs;
  return head_->frame.ts + info_.target;
}

int JitterBuffer::get(JitterFrame& out, long now, long interpolation_ms) {
  update_jitter_and_min();
  info_.target = info_.jitter + info_.min + kTargetExtraMs;
  if (info_.conf.max_jitterbuf > 0 && info_.target - info_.min > info_.conf.max_jitterbuf) {
    info_.target = info_.min + info_.conf.max_jitterbuf;
  }
  const long diff = info_.target - info_.current;

  if (info_.silence_begin_ts != 0) return get_in_silence(out, now, interpolation_ms, diff);
  return get_talking(out, now, interpolation_ms, diff);
}

int JitterBuffer::get_in_silence(JitterFrame& out, long now, long interpolation_ms, long diff) {
  if (diff < -kShrinkSlackMs && now >= info_.last_adjustment + kSilenceStepMs) {
    info_.current -= interpolation_ms;
    info_.last_adjustment = now;
  }

  Entry* entry = queue_take_due(now - info_.current);
  if (!entry) return kJbNoFrame;

  if (entry->frame.kind != JbKind::voice) {
    ++info_.frames_out;
    return hand_out(entry, out, kJbOk);
  }

  if (entry->frame.ts < info_.silence_begin_ts) {
    // Voice from before the silence began: its slot is long gone.
    ++info_.frames_out;
    decrease_loss();
    ++info_.frames_late;
    --info_.frames_lost;
    return hand_out(entry, out, kJbDrop);
  }

  // Talk resumes: nothing is playing, so the delay can jump straight to target.
  info_.current = info_.target;
  info_.silence_begin_ts = 0;
  info_.next_voice_ts = entry->frame.ts + info_.current + entry->frame.ms;
  info_.last_voice_ms = entry->frame.ms;
  ++info_.frames_out;
  decrease_loss();
  return hand_out(entry, out, kJbOk);
}

int JitterBuffer::get_talking(JitterFrame& out, long now, long interpolation_ms, long diff) {
  // Growing inserts one concealed frame; pace it unless the queue already
  // shows more spread than the current delay covers.
  if (diff > 0 && (info_.last_adjustment + kGrowIntervalMs < now || diff > queued_span())) {
    info_.current += interpolation_ms;
    info_.next_voice_ts += interpolation_ms;
    info_.last_voice_ms = interpolation_ms;
    info_.last_adjustment = now;
    return interpolate();
  }

  Entry* entry = queue_take_due(info_.next_voice_ts - info_.current);

  if (entry && entry->frame.kind != JbKind::voice) {
    if (entry->frame.kind == JbKind::silence) {
      info_.silence_begin_ts = entry->frame.ts;
      info_.cnt_contig_interp = 0;
    }
    ++info_.frames_out;
    return hand_out(entry, out, kJbOk);
  }

  if (entry && entry->frame.ts + info_.current < info_.next_voice_ts) {
    if (entry->frame.ts + info_.current > info_.next_voice_ts - info_.last_voice_ms) {
      // Overlaps the slot being played: still useful, and the clock follows it.
      info_.next_voice_ts = entry->frame.ts + info_.current + entry->frame.ms;
      ++info_.frames_out;
      decrease_loss();
      info_.cnt_contig_interp = 0;
      return hand_out(entry, out, kJbOk);
    }
    ++info_.frames_out;
    decrease_loss();
    ++info_.frames_late;
    --info_.frames_lost;  // its slot was counted lost when it was concealed
    return hand_out(entry, out, kJbDrop);
  }

  if (entry && entry->frame.ms > 0) info_.last_voice_ms = entry->frame.ms;

  if (diff < -kShrinkSlackMs &&
      ((!entry && info_.last_adjustment + kShrinkIdleIntervalMs < now) ||
       info_.last_adjustment + kShrinkBusyIntervalMs < now)) {
    info_.last_adjustment = now;
    info_.cnt_contig_interp = 0;
    if (entry) {
      info_.current -= entry->frame.ms;
      ++info_.frames_out;
      decrease_loss();
      ++info_.frames_dropped;
      return hand_out(entry, out, kJbDrop);
    }
    // A gap shrinks the delay for free: nothing is concealed, nothing dropped.
    info_.current -= info_.last_voice_ms;
    ++info_.frames_lost;
    increase_loss();
    return kJbNoFrame;
  }

  if (entry) {
    info_.next_voice_ts += entry->frame.ms;
    ++info_.frames_out;
    info_.cnt_contig_interp = 0;
    decrease_loss();
    return hand_out(entry, out, kJbOk);
  }

  ++info_.frames_lost;
  increase_loss();
  info_.next_voice_ts += interpolation_ms;
  info_.last_voice_ms = interpolation_ms;
  return interpolate();
}

int JitterBuffer::interpolate() {
  ++info_.cnt_contig_interp;
  // The sender probably stopped without comfort noise: stop concealing.
  if (info_.conf.max_contig_interp > 0 && info_.cnt_contig_interp >= info_.conf.max_contig_interp) {
    info_.silence_begin_ts = info_.next_voice_ts - info_.current;
  }
  return kJbInterpolate;
}

int JitterBuffer::take_any(JitterFrame& out) {
  if (!head_) return kJbNoFrame;
  return hand_out(queue_take_head(), out, kJbOk);
}

int JitterBuffer::info(JitterInfo& out) {
  update_jitter_and_min();
  out = info_;
  return kJbOk;
}

}  // namespace halvox::iax2
