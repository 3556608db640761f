// What the engine control's end-to-end tests share: a provider settings file
// pointing the engine at a local provider, headless audio, and waiting for
// the codes the control is polled for.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/closed_port.h"
#include "tests/support/provider_process.h"

namespace halvox::test {

using namespace std::chrono_literals;

// The provider's demo accounts (made up; never printed).
struct DemoAccount {
  const char16_t* login;
  const char16_t* password;
  const char* voice_user;
  const char* number;
  const char* display_name;
};
inline constexpr DemoAccount kDemo1{u"demo", u"demo", "100100", "48221000100", "Demo Pierwszy"};
inline constexpr DemoAccount kDemo2{u"demo2", u"demo2", "100200", "48221000200", "Demo Drugi"};

// Writes a provider settings file for `provider` and points this process's
// engine at it (HALVOX_PROVIDER_CONF) and at the audio driver `audio`
// (HALVOX_AUDIO_DRIVER; empty: the sound card). `extra` lines override the
// default settings.
class EngineEnvironment {
 public:
  explicit EngineEnvironment(const ProviderProcess& provider, const std::vector<std::string>& extra = {},
                             const std::string& audio = "silent");
  ~EngineEnvironment();
  EngineEnvironment(const EngineEnvironment&) = delete;
  EngineEnvironment& operator=(const EngineEnvironment&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& conf_path() const { return conf_path_; }
  // "127.0.0.1:<iax port>"
  std::string iax_host() const;

 private:
  const ProviderProcess& provider_;
  std::string dir_;
  std::string conf_path_;
};

// Writes `text` to a new file under /tmp and returns its path (provider
// configurations a fixture starts the provider with). Removed at exit.
std::string write_temp_file(const std::string& name, const std::string& text);


// Polls `probe` every 5 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds timeout = 10s);

// Polls `read` every 2 ms and keeps each value that differs from the one
// before, until `done` holds for a value read or `timeout` passes.
std::vector<int> trace_until(const std::function<int()>& read, const std::function<bool(int)>& done,
                             std::chrono::milliseconds timeout = 10s);
// ... until `last` is read.
std::vector<int> trace_until(const std::function<int()>& read, int last, std::chrono::milliseconds timeout = 10s);

// Number of lines of the provider's /registrations listing for a voice user.
bool provider_has_registration(ProviderProcess& provider, const std::string& voice_user);

}  // namespace halvox::test
