// Watching the engine the way the desktop program does: its state codes
// read every 250 ms, each change printed with the time and what it means.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

#include "engine/control/host_loader.h"

namespace halvox::demo {

struct Codes {
  int reg_state = -1;     // GetRegState
  int reg_state_ex = -1;  // GetRegStateEx
  int engine_state = -1;  // GetState
};

const char* reg_state_meaning(int code);
const char* reg_state_ex_meaning(int code);
const char* engine_state_meaning(int code);

class StateWatch {
 public:
  StateWatch(const host::HostedControl& control, std::FILE* out);

  // Polls until `done` holds for the codes read or `limit` passes; false on
  // timeout. Like the desktop, GetState is read only while logged in.
  bool poll_until(const std::function<bool(const Codes&)>& done, std::chrono::milliseconds limit);
  // Polls for a while whatever happens.
  void poll_for(std::chrono::milliseconds span);
  const Codes& codes() const { return codes_; }

  // A line with the time stamp of the watch.
  void say(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void poll_once();

  const host::HostedControl& control_;
  std::FILE* out_;
  std::chrono::steady_clock::time_point start_;
  Codes codes_;
};

}  // namespace halvox::demo
