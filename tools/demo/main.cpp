// halvox-demo: the engine without a window. Creates the control through
// the component registry, logs in, places the echo test call and reports
// every state change, the echo and the balance.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/demo/demo_run.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: halvox-demo [--login NAME] [--registry DIR] [--tones KEYS]\n"
               "                   [--tone-hz HZ] [--call-seconds S] [--work-dir DIR]\n"
               "The password comes from HALVOX_DEMO_PASSWORD; the provider from HALVOX_PROVIDER_CONF.\n");
}

}  // namespace

int main(int argc, char** argv) {
  halvox::demo::DemoOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const char* value = argv[++i];
    if (option == "--login") {
      options.login = value;
    } else if (option == "--registry") {
      options.registry_dir = value;
    } else if (option == "--tones") {
      options.tones = value;
    } else if (option == "--tone-hz") {
      options.tone_hz = std::atof(value);
    } else if (option == "--call-seconds") {
      options.call_seconds = std::atof(value);
    } else if (option == "--work-dir") {
      options.work_dir = value;
    } else {
      usage();
      return 2;
    }
  }
  // Not an option: a password on the command line is visible to every user.
  const char* password = std::getenv("HALVOX_DEMO_PASSWORD");
  if (password == nullptr || *password == '\0') {
    std::fprintf(stderr, "halvox-demo: set HALVOX_DEMO_PASSWORD to the password of the login\n");
    return 2;
  }
  options.password = password;
  if (options.tone_hz < 100 || options.tone_hz > 3400 || options.call_seconds < 1 || options.call_seconds > 60) {
    std::fprintf(stderr, "halvox-demo: the tone must lie within 100-3400 Hz and the call last 1-60 s\n");
    return 2;
  }
  return halvox::demo::run_demo(options);
}
