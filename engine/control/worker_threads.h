// The control's background workers (login, dial, balance, text message):
// one thread per request, each joined before the control goes away.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace halvox::control {

class WorkerSet {
 public:
  WorkerSet() = default;
  ~WorkerSet() { join_all(); }
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  // Runs `body` on a new thread; false when the thread could not be made
  // (or the set is being joined). Finished threads are reaped here.
  bool start(std::function<void()> body);
  // Waits for every worker; later starts are refused.
  void join_all();
  // Workers started and not yet finished.
  int running() const;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished_locked();

  mutable std::mutex lock_;
  std::list<Worker> workers_;
  bool closed_ = false;
};

}  // namespace halvox::control
