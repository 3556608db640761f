// The provider's IAX2 server: registrar, echo test, information line, calls
// between accounts with media transfer, and the special numbers.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/provider/provider_state.h"

namespace halvox::provider {

class IaxServer {
 public:
  explicit IaxServer(ProviderState& state);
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvox::provider
