// The handset key poller: a thread that waits for handset keys in the engine
// and hands each one to the GUI thread, waiting until it has been handled.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class QObject;

namespace halvox::desktop {

class KeyPoller {
 public:
  // `waitForKey` runs on the poller's thread; `handle` runs on `receiver`'s
  // thread, one key at a time, in the order the keys came.
  KeyPoller(std::function<int()> waitForKey, QObject* receiver, std::function<void(int)> handle);
  // Asks the thread to stop and joins it. A thread still waiting for a key
  // ends only when that wait returns (the engine's deactivation wakes it).
  ~KeyPoller();
  KeyPoller(const KeyPoller&) = delete;
  KeyPoller& operator=(const KeyPoller&) = delete;

  void requestStop();
  // True when the thread has ended within `limit`.
  bool waitStopped(std::chrono::milliseconds limit);

 private:
  struct Shared;
  void run();

  std::function<int()> waitForKey_;
  QObject* receiver_;
  std::function<void(int)> handle_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace halvox::desktop
