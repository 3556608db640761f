// The control's event thread.
#include "engine/control/event_pump.h"

namespace halvox::control {

// `thread_` is declared last, so `handler_`, the lock and the queue all exist before `run` starts
// on the new thread.
EventPump::EventPump(Handler handler) : handler_(std::move(handler)), thread_([this] { run(); }) {}

EventPump::~EventPump() {
  {
    std::lock_guard guard(lock_);
    // Set under the lock so that the wait predicates in `run` and `pause` see it. The notify then
    // wakes `run` and cuts short any `pause` inside the handler.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EventPump::post(const voice::CallStateEvent& event) {
  {
    std::lock_guard guard(lock_);
    // Once stopping, new events are dropped.
    if (stop_) return;
    queue_.push_back(event);
  }
  wake_.notify_all();
}

bool EventPump::drain(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  // True once the queue is empty and no event is in hand; false if the timeout passes first.
  return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

bool EventPump::pause(std::chrono::milliseconds time) {
  std::unique_lock lock(lock_);
  // `post` also notifies `wake_`, but the predicate checks only `stop_`, so a posted event does
  // not end a pause early. The result is true when the full time passed.
  return !wake_.wait_for(lock, time, [this] { return stop_; });
}

void EventPump::run() {
  const Pause pause_here = [this](std::chrono::milliseconds time) { return pause(time); };
  std::unique_lock lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    const voice::CallStateEvent event = queue_.front();
    queue_.pop_front();
    busy_ = true;
    // Unlocked while handling, so `post` can queue more events and the handler's `pause` can wait
    // on the same mutex.
    lock.unlock();
    try {
      handler_(event, pause_here);
    } catch (...) {
      // One event that could not be handled does not stop the next.
    }
    lock.lock();
    busy_ = false;
    // Idle is signalled only when nothing is left, so `drain` does not return between two queued
    // events.
    if (queue_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

}  // namespace halvox::control
