// The provider's IAX2 server: registrar, echo test, information line, calls
// between accounts with media transfer, and the special numbers.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/clock.h"
#include "tools/provider/provider_state.h"

namespace halvox::provider {

struct IaxServerOptions {
  const Clock* clock = nullptr;  // null: the system's monotonic clock
  uint32_t seed = 0;             // challenges, call numbers, transfer ids; 0: random
  // How long a call between two clients talks through us before its media
  // is moved to a direct path.
  int transfer_after_ms = 1000;
};

struct IaxCounters {
  uint64_t datagrams_received = 0;
  uint64_t datagrams_sent = 0;
  int dialogs = 0;  // registrations, call legs and POKEs in progress
  int calls = 0;
};

class IaxServer {
 public:
  explicit IaxServer(ProviderState& state, IaxServerOptions options = {});
  ~IaxServer();
  IaxServer(const IaxServer&) = delete;
  IaxServer& operator=(const IaxServer&) = delete;

  // Binds UDP on 127.0.0.1 (port 0: any free one) and starts its thread.
  bool start(int port, std::string& error);
  int port() const;
  void stop();

  // One received datagram; the thread calls it, and so does the fuzzer
  // (which never starts the thread).
  void handle_datagram(const uint8_t* data, size_t length, const sockaddr_in& from);

  // For a server that is never started (the fuzzer, tests on a manual
  // clock): where its datagrams go, and a turn of its timers.
  using SendHook = std::function<void(const uint8_t* datagram, size_t length, const sockaddr_in& to)>;
  void set_send_hook(SendHook hook);
  void run_timers();

  // Safe from any thread.
  IaxCounters counters() const;
  // CPU time the server thread has used; zero when it is not running.
  std::chrono::nanoseconds thread_cpu_time() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvox::provider
