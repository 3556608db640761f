// What the tests of the engine library as a host sees it share: a provider
// settings file for a running local provider, and registration with
// halvox-regsvr (HALVOX_REGSVR and HALVOX_LITE name the built programs).
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/provider_process.h"
#include "tests/support/text_tools.h"

namespace halvox::test {

// Points the engine of this process, and of the programs it starts, at
// `provider`, with no sound device unless told otherwise. ALSA sees only a
// null device: the machine's own devices and plugins stay out of the test
// (some plugins leave memory behind when ALSA unloads them).
class EngineSettings {
 public:
  explicit EngineSettings(const ProviderProcess& provider) {
    char pattern[] = "/tmp/halvox-dispatch-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
    std::ofstream(dir_ + "/provider.conf") << provider_settings_text(provider.ports());
    std::ofstream(dir_ + "/asound.conf") << "pcm.!default { type null }\n";
    setenv("HALVOX_PROVIDER_CONF", (dir_ + "/provider.conf").c_str(), 1);
    setenv("HALVOX_AUDIO_DRIVER", "silent", 1);
    setenv("ALSA_CONFIG_PATH", (dir_ + "/asound.conf").c_str(), 1);
  }
  ~EngineSettings() {
    unsetenv("HALVOX_PROVIDER_CONF");
    unsetenv("HALVOX_AUDIO_DRIVER");
    unsetenv("ALSA_CONFIG_PATH");
    std::filesystem::remove_all(dir_);
  }
  EngineSettings(const EngineSettings&) = delete;
  EngineSettings& operator=(const EngineSettings&) = delete;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Registers libHalvoxLite.so into the registry at `registry_dir`.
inline ::testing::AssertionResult register_engine(const std::string& registry_dir) {
  const std::string output = run_command("HALVOX_COMPONENT_REGISTRY=" + registry_dir + " " + HALVOX_REGSVR + " " +
                                         HALVOX_LITE + " 2>&1; echo exit=$?");
  if (output.find("exit=0") != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << output;
}

}  // namespace halvox::test
