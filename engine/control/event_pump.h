// Call-state events of the voice client, handled in order on a thread of the
// control's own. The voice client hands events over on whatever thread
// releases its lock - often the host's own thread inside TerminateCall or
// Reject - and the handling waits (a second after a call ends) and may ask
// the account service for a caller's name; neither may hold up the host or
// the voice processing pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/voice/voice_client.h"

namespace halvox::control {

class EventPump {
 public:
  // Waits for up to the given time; false when the pump is stopping.
  using Pause = std::function<bool(std::chrono::milliseconds)>;
  using Handler = std::function<void(const voice::CallStateEvent&, const Pause&)>;

  explicit EventPump(Handler handler);
  // Stops the thread: an event being handled cuts its waits short, events
  // still queued are dropped.
  ~EventPump();
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  void post(const voice::CallStateEvent& event);
  // Waits until every event posted so far has been handled (tests).
  bool drain(std::chrono::milliseconds timeout);

 private:
  void run();
  bool pause(std::chrono::milliseconds time);

  const Handler handler_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<voice::CallStateEvent> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace halvox::control
