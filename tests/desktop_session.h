// An X session for the desktop program's end-to-end tests: Xvfb, a window
// manager, a system-tray host, and programs started in it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvox::test {

// A program run in the background; stopped (SIGTERM, then SIGKILL) and reaped
// when the object goes.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& argv);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return pid_ > 0; }
  bool running();
  // Exit code once it ended by itself within `limit`; -1 otherwise.
  int wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

class XSession {
 public:
  // Starts Xvfb on a free display (1024x768x24), openbox and trayer, and sets
  // DISPLAY for this process and its children.
  XSession();
  ~XSession();

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }

  // The whole screen as a PNG file.
  bool screenshot(const std::string& path) const;

 private:
  bool ready_ = false;
  std::string error_;
  std::string display_;
  pid_t xvfb_ = -1;
  std::vector<BackgroundProgram*> helpers_;
};

// Whether a program is on PATH.
bool have_program(const std::string& name);

}  // namespace halvox::test
