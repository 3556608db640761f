// halvox-provider: a local telephony provider for tests and the demo.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/provider/iax_server.h"
#include "tools/provider/provider_config.h"
#include "tools/provider/provider_state.h"
#include "tools/provider/tls_ca.h"
#include "tools/provider/web_front.h"

using namespace halvox::provider;

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: halvox-provider [--config FILE] [--http-port N] [--https-port N] [--iax-port N]\n"
               "                       [--control-port N] [--state-dir DIR] [--fault NAME=VALUE]...\n");
}

// Accepts only whole decimal text from 0 to 65535. Empty text, trailing characters as in "80x", or
// a value out of range fail and leave `out` untouched.
bool parse_port(const char* text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0 || value > 65535) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ProviderConfig config = default_config();
  std::vector<std::string> faults;
  // The config file comes first so that the other options override it.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0) {
      std::string error;
      if (!load_config(argv[i + 1], config, error)) {
        std::fprintf(stderr, "halvox-provider: %s\n", error.c_str());
        return 2;
      }
    }
  }
  // Every option takes the next argument as its value, so an option left without one makes this
  // loop print the usage. `--config` values were already read by the loop above and are skipped
  // here.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (option == "--config") {
      continue;
    } else if (option == "--http-port") {
      ok = parse_port(value, config.http_port);
    } else if (option == "--https-port") {
      ok = parse_port(value, config.https_port);
    } else if (option == "--iax-port") {
      ok = parse_port(value, config.iax_port);
    } else if (option == "--control-port") {
      ok = parse_port(value, config.control_port);
    } else if (option == "--state-dir") {
      config.state_dir = value;
    } else if (option == "--fault") {
      faults.emplace_back(value);
    } else {
      ok = false;
    }
    if (!ok) {
      usage();
      return 2;
    }
  }

  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // With SIGPIPE ignored, a write to a peer that has closed its socket fails with an error instead
  // of ending the process.
  signal(SIGPIPE, SIG_IGN);

  ProviderState state(config);
  // Each fault is split at its first '=', so "slow_reply_ms=250" sets slow_reply_ms to "250". A
  // missing '=', an unknown name or a bad value ends the run with status 2, like a bad option.
  for (const std::string& fault : faults) {
    const size_t equals = fault.find('=');
    if (equals == std::string::npos || !state.set_fault(fault.substr(0, equals), fault.substr(equals + 1))) {
      std::fprintf(stderr, "halvox-provider: unknown fault %s\n", fault.c_str());
      return 2;
    }
  }

  std::string error;
  TlsFiles tls;
  // Startup failures from here on exit with status 1, against 2 for bad arguments, configuration
  // or faults.
  if (!ensure_tls_files(config.state_dir, tls, error)) {
    std::fprintf(stderr, "halvox-provider: %s\n", error.c_str());
    return 1;
  }
  WebFront web(state, tls);
  if (!web.start(error)) {
    std::fprintf(stderr, "halvox-provider: %s\n", error.c_str());
    return 1;
  }
  IaxServer iax(state);
  if (!iax.start(config.iax_port, error)) {
    std::fprintf(stderr, "halvox-provider: %s\n", error.c_str());
    return 1;
  }
  // The ports are read back after start because a configured 0 lets the system pick one, and the
  // printed line must show the real port.
  const WebPorts ports = web.ports();
  // One line that scripts and the test fixture read.
  std::printf("halvox-provider ready http=%d https=%d iax=%d control=%d ca=%s\n", ports.http, ports.https, iax.port(),
              ports.control, tls.ca_cert.c_str());
  // Flushed at once: with stdout piped to a script, the line would otherwise sit in the buffer.
  std::fflush(stdout);

  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives. Then the IAX2 server stops before the web front.
  sigwait(&stop_signals, &received);
  iax.stop();
  web.stop();
  return 0;
}
