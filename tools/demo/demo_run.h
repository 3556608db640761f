// The demo's script: log in, place the echo test call, send touch tones,
// hang up, show the balance, and judge what the echo gave back.
#pragma once

#include <string>

namespace halvox::demo {

struct DemoOptions {
  std::string registry_dir;  // empty: the per-user default
  std::string login = "demo";
  std::string password;      // never printed
  std::string tones = "123#";
  double tone_hz = 440;
  double call_seconds = 5;
  // Where the test tone and the recording go; empty: a new directory under /tmp.
  std::string work_dir;
};

// 0 when every step worked, else 1 after saying which step failed.
int run_demo(const DemoOptions& options);

}  // namespace halvox::demo
