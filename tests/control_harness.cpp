// Support for the engine control's end-to-end tests.
#include "tests/control_harness.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/text_tools.h"

namespace halvox::test {

// HALVOX_PROVIDER_CONF is set only after the file is written, so an engine created afterwards
// finds it complete. The destructor unsets both variables whatever they held before.
EngineEnvironment::EngineEnvironment(const ProviderProcess& provider, const std::vector<std::string>& extra,
                                     const std::string& audio)
    : provider_(provider) {
  char pattern[] = "/tmp/halvox-control-XXXXXX";
  dir_ = ::mkdtemp(pattern) ? pattern : "/tmp";
  conf_path_ = dir_ + "/provider.conf";
  std::vector<std::string> lines = {"InfoLineExtension = *1234567", "TestExtension = 904", "ConnectTimeoutMs = 2000",
                                    "RequestTimeoutMs = 5000"};
  // Extras follow the four defaults, so a repeated key comes after its default line.
  lines.insert(lines.end(), extra.begin(), extra.end());
  std::ofstream(conf_path_) << provider_settings_text(provider.ports(), lines);
  ::setenv("HALVOX_PROVIDER_CONF", conf_path_.c_str(), 1);
  if (audio.empty()) {
    ::unsetenv("HALVOX_AUDIO_DRIVER");
  } else {
    ::setenv("HALVOX_AUDIO_DRIVER", audio.c_str(), 1);
  }
}

EngineEnvironment::~EngineEnvironment() {
  ::unsetenv("HALVOX_PROVIDER_CONF");
  ::unsetenv("HALVOX_AUDIO_DRIVER");
  std::error_code ignored;
  // The error_code overload keeps remove_all from throwing inside a destructor.
  std::filesystem::remove_all(dir_, ignored);
}

std::string EngineEnvironment::iax_host() const { return "127.0.0.1:" + std::to_string(provider_.ports().iax); }

std::string write_temp_file(const std::string& name, const std::string& text) {
  struct TempDir {
    std::filesystem::path path;
    TempDir() {
      char pattern[] = "/tmp/halvox-control-files-XXXXXX";
      path = ::mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~TempDir() {
      std::error_code ignored;
      if (path != "/tmp") std::filesystem::remove_all(path, ignored);
    }
  };
  // Created on the first call and destroyed at exit, which removes the directory with every file
  // in it. Writing the same name again overwrites that file.
  static const TempDir dir;
  const std::filesystem::path path = dir.path / name;
  std::ofstream(path) << text;
  return path.string();
}

bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The probe runs before the deadline check, so even a zero timeout probes once.
    if (probe()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

std::vector<int> trace_until(const std::function<int()>& read, const std::function<bool(int)>& done,
                             std::chrono::milliseconds timeout) {
  std::vector<int> seen;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Checked before reading, so a zero timeout returns an empty vector. Repeated values collapse:
  // reads 1,1,2 give {1,2}.
  while (std::chrono::steady_clock::now() < deadline) {
    const int value = read();
    if (seen.empty() || seen.back() != value) seen.push_back(value);
    // The value that satisfies done is kept first, so it ends the vector.
    if (done(value)) break;
    std::this_thread::sleep_for(2ms);
  }
  return seen;
}

std::vector<int> trace_until(const std::function<int()>& read, int last, std::chrono::milliseconds timeout) {
  return trace_until(read, [last](int value) { return value == last; }, timeout);
}

bool provider_has_registration(ProviderProcess& provider, const std::string& voice_user) {
  for (const std::string& line : split(provider.control("/registrations"), '\n')) {
    // A prefix test at position 0 that includes the tab, so "200100" does not match a line for
    // "2001001".
    if (line.rfind(voice_user + "\t", 0) == 0) return true;
  }
  return false;
}

}  // namespace halvox::test
