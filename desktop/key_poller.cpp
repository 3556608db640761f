// The handset key poller (see key_poller.h).
#include "desktop/key_poller.h"

#include <condition_variable>
#include <mutex>

#include <QMetaObject>
#include <QObject>

namespace halvox::desktop {

// Shared with the queued hand-overs, which may run after the poller is gone.
struct KeyPoller::Shared {
  // The mutex guards all three flags, and changed is notified whenever any of them is set.
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  // handled is cleared before each hand-over and set by the queued call. finished is set once,
  // when run ends, for waitStopped.
  bool handled = false;
  bool finished = false;
};

// thread_ is declared last, so the thread starts only after every member run reads has been
// initialised.
KeyPoller::KeyPoller(std::function<int()> waitForKey, QObject* receiver, std::function<void(int)> handle)
    : waitForKey_(std::move(waitForKey)),
      receiver_(receiver),
      handle_(std::move(handle)),
      shared_(std::make_shared<Shared>()),
      thread_([this] { run(); }) {}

// The join can block for as long as waitForKey_ is still waiting.
KeyPoller::~KeyPoller() {
  requestStop();
  if (thread_.joinable()) thread_.join();
}

void KeyPoller::requestStop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stop = true;
  shared_->changed.notify_all();
}

// Returns false if the limit passes first. It does not itself ask the thread to stop.
bool KeyPoller::waitStopped(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->finished; });
}

void KeyPoller::run() {
  // This local reference keeps Shared alive for queued calls even after the poller is destroyed.
  const std::shared_ptr<Shared> shared = shared_;
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stop) break;
    }
    // Called without the lock, so requestStop can take it meanwhile.
    const int code = waitForKey_();
    std::unique_lock lock(shared->mutex);
    // A stop requested during the wait drops this key without handing it over.
    if (shared->stop) break;
    shared->handled = false;
    lock.unlock();
    QMetaObject::invokeMethod(
        receiver_,
        [shared, handle = handle_, code] {
          try {
            handle(code);
          } catch (...) {
            // A key whose handling fails is dropped; the next one goes on.
          }
          std::lock_guard done(shared->mutex);
          shared->handled = true;
          shared->changed.notify_all();
        },
        Qt::QueuedConnection);
    lock.lock();
    // Waits until the key is handled or a stop arrives. On a stop it leaves without waiting for
    // the queued call, and the loop top breaks.
    shared->changed.wait(lock, [&] { return shared->handled || shared->stop; });
  }
  std::lock_guard lock(shared->mutex);
  shared->finished = true;
  shared->changed.notify_all();
}

}  // namespace halvox::desktop
