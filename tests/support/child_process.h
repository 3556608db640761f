// A forked copy of the test process that runs one script and talks to the
// parent in lines over a pipe each way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvox::test {

// One end of a pair of pipes, read and written a line at a time.
class LinePipe {
 public:
  LinePipe(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  ~LinePipe();
  LinePipe(const LinePipe&) = delete;
  LinePipe& operator=(const LinePipe&) = delete;

  bool write_line(const std::string& line);
  // The next whole line, waiting up to `timeout_ms` for it (0: only what is
  // there); nothing on timeout or once the other end has closed.
  std::optional<std::string> read_line(int timeout_ms);

 private:
  int read_fd_;
  int write_fd_;
  std::string buffer_;
};

// The child runs `script` with its end of the pipes and leaves with _exit()
// and the script's result, so nothing of the parent's state (test framework,
// static destructors, buffered output) runs twice. A child still running when
// the object goes is killed and reaped.
class ChildProcess {
 public:
  using Script = std::function<int(LinePipe&)>;

  explicit ChildProcess(const Script& script);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  LinePipe& pipe() { return *pipe_; }
  // The child's exit code once it has ended, within `timeout` or killed then;
  // -1 when it had to be killed or died of a signal.
  int wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
  std::unique_ptr<LinePipe> pipe_;
};

}  // namespace halvox::test
