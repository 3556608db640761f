// Worker threads owned by the control.
#include "engine/control/worker_threads.h"

namespace halvox::control {

bool WorkerSet::start(std::function<void()> body) {
  std::lock_guard guard(lock_);
  if (closed_) return false;
  // Reaping happens under the lock, so a finished thread's entry does not pile up between starts.
  reap_finished_locked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread holds its own shared_ptr to the flag, so the flag outlives the list entry that
    // reaping erases.
    std::thread thread([body = std::move(body), done] {
      try {
        body();
      } catch (...) {
        // A worker reports through the control's codes, never by throwing.
      }
      // The flag is set as the thread's last step, so joining a thread that shows done only waits
      // for it to leave the lambda.
      done->store(true);
    });
    workers_.push_back({std::move(thread), std::move(done)});
  } catch (...) {
    // A thread that cannot be created throws std::system_error, which is reported here as false.
    return false;
  }
  return true;
}

void WorkerSet::join_all() {
  std::list<Worker> workers;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    // Joins run on a swapped-out list without the lock, so a worker calling start() or running()
    // meanwhile cannot deadlock; closed_ makes those later starts return false.
    workers.swap(workers_);
  }
  for (Worker& worker : workers) {
    // A worker calling join_all() cannot join itself (that throws), so its own thread is detached
    // instead.
    if (worker.thread.joinable() && worker.thread.get_id() != std::this_thread::get_id()) worker.thread.join();
    else if (worker.thread.joinable()) worker.thread.detach();
  }
}

int WorkerSet::running() const {
  std::lock_guard guard(lock_);
  int count = 0;
  // Finished workers not yet reaped still sit in the list but are not counted.
  for (const Worker& worker : workers_) count += worker.done->load() ? 0 : 1;
  return count;
}

void WorkerSet::reap_finished_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace halvox::control
