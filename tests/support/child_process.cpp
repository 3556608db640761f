// A forked copy of the test process that runs one script and talks to the
// parent in lines over a pipe each way.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace halvox::test {
namespace {

// The child's exit code when its script throws, and its starting value before the script runs.
constexpr int kScriptThrew = 125;

}  // namespace

LinePipe::~LinePipe() {
  ::close(read_fd_);
  ::close(write_fd_);
}

// Appends the newline and loops over partial writes; false on a write error or zero-byte write,
// which with SIGPIPE ignored includes a closed reader.
bool LinePipe::write_line(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(write_fd_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> LinePipe::read_line(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Lines already buffered are returned before polling, and bytes past the newline stay in
    // buffer_ for the next call.
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{read_fd_, POLLIN, 0};
    // Waits only for the time left, 0 once the deadline has passed; on timeout an incomplete line
    // stays buffered.
    if (::poll(&polled, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;  // the other end closed
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

ChildProcess::ChildProcess(const Script& script) {
  int down[2], up[2];
  // `down` carries parent to child and `up` child to parent; O_CLOEXEC keeps them out of any
  // program started by exec.
  if (::pipe2(down, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  if (::pipe2(up, O_CLOEXEC) != 0) {
    ::close(down[0]);
    ::close(down[1]);
    throw std::runtime_error("no pipe");
  }
  // Output still buffered now would otherwise be written by both processes.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    ::signal(SIGPIPE, SIG_IGN);  // a parent that stopped listening must not kill us mid-report
    int code = kScriptThrew;
    {
      // Scoped so its destructor closes both descriptors before _exit.
      LinePipe mine(down[0], up[1]);
      try {
        code = script(mine);
      } catch (...) {
        code = kScriptThrew;
      }
    }
    ::_exit(code);
  }
  ::close(down[0]);
  ::close(up[1]);
  // The parent reads what the child writes on up and writes to down.
  pipe_ = std::make_unique<LinePipe>(up[0], down[1]);
}

ChildProcess::~ChildProcess() {
  // pid_ is -1 once wait() has reaped the child, so a finished child is neither killed nor reaped
  // twice.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  pid_t done = 0;
  // Polls without blocking every 5 ms until the child ends or the deadline passes.
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    exit_code_ = -1;
  } else {
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Later calls return the stored code without touching the process.
  pid_ = -1;
  return exit_code_;
}

}  // namespace halvox::test
