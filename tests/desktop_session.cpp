// X session for the desktop program's tests (see desktop_session.h).
#include "tests/desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/support/text_tools.h"

// Children receive this process's environ, including DISPLAY and the XDG variables set with
// setenv.
extern char** environ;

namespace halvox::test {
namespace {

// posix_spawnp searches PATH for argv[0]. The char pointers point into argv's strings, which
// outlive the call. A failure gives -1, which started() reports as false.
pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // After SIGTERM, up to 50 polls 20 ms apart (about one second), then SIGKILL and a blocking
  // reap.
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

bool have_program(const std::string& name) {
  return !run_command("command -v " + name + " 2>/dev/null").empty();
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv) : pid_(spawn(argv)) {}

BackgroundProgram::~BackgroundProgram() {
  if (running()) stop(pid_);
}

bool BackgroundProgram::running() {
  // Once the process has been reaped, its exit status is cached and the process is not polled
  // again. A death by signal is recorded as 128.
  if (pid_ <= 0 || status_ != -1) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return false;
  }
  return true;
}

int BackgroundProgram::wait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last check after the deadline: -1 if it is still running, otherwise the exit code.
  return running() ? -1 : status_;
}

XSession::XSession() {
  for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "import"}) {
    if (!have_program(tool)) {
      error_ = std::string(tool) + " is not installed (scripts/install-deps)";
      return;
    }
  }
  // Xvfb picks a free display and writes its number to the pipe.
  int fds[2];
  // If the pipe fails, ready_ stays false and error_ stays empty.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end becomes fd 3 in Xvfb. dup2 clears O_CLOEXEC on fd 3, so it survives exec while
  // the original descriptors close.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string number;
  pollfd wait_for{fds[0], POLLIN, 0};
  // One byte at a time until a newline, end of file, or 5 s without data.
  while (::poll(&wait_for, 1, 5000) > 0) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (xvfb_ <= 0 || number.empty()) {
    error_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  helpers_.push_back(new BackgroundProgram({"openbox", "--sm-disable"}));
  helpers_.push_back(new BackgroundProgram({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                            "pixel", "--width", "80", "--height", "24", "--transparent",
                                            "false", "--tint", "0xdddddd"}));
  // Gives openbox and trayer 700 ms to start; whether they started is not checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ready_ = true;
}

XSession::~XSession() {
  // Helpers are stopped in reverse order of start, and Xvfb is stopped last.
  for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) delete *it;
  stop(xvfb_);
}

bool XSession::screenshot(const std::string& path) const {
  // The path is single-quoted for the shell; success means import exited with 0.
  return std::system(("import -silent -window root '" + path + "' 2>/dev/null").c_str()) == 0;
}

}  // namespace halvox::test
