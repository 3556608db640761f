// Runs halvox-provider on free loopback ports for a test and stops it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace halvox::test {

struct ProviderPorts {
  int http = 0;
  int https = 0;
  int iax = 0;
  int control = 0;
  std::string ca_file;
};

class ProviderProcess {
 public:
  // `extra` arguments go to the program as they are (e.g. "--fault", "http_off=1").
  explicit ProviderProcess(const std::vector<std::string>& extra = {});
  ~ProviderProcess();
  ProviderProcess(const ProviderProcess&) = delete;
  ProviderProcess& operator=(const ProviderProcess&) = delete;

  // False when the program did not report ready within a few seconds.
  bool ready() const { return ready_; }
  const ProviderPorts& ports() const { return ports_; }
  const std::string& state_dir() const { return state_dir_; }
  // Everything it printed before it became ready (for failure messages).
  const std::string& output() const { return output_; }

  // Sets a fault through the control interface; false when refused.
  bool set_fault(const std::string& name, const std::string& value);
  // GET on the control interface; the body, or empty on failure.
  std::string control(const std::string& path_and_query);

  void stop();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  ProviderPorts ports_;
  std::string state_dir_;
  std::string output_;
};

// Where the build put the program.
std::string provider_binary();

// The engine's provider settings file text for the provider on `ports`: its
// hosts and ports, then `extra_lines` ("Key = value"), which may override.
std::string provider_settings_text(const ProviderPorts& ports, const std::vector<std::string>& extra_lines = {});

}  // namespace halvox::test
