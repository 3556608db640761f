// A UDP socket on a free loopback port, for test peers and proxies.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace halvox::test {

// 127.0.0.1 (or another loopback address) and a port, ready for sendto().
sockaddr_in loopback_address(uint16_t port, const char* dotted = "127.0.0.1");

struct Datagram {
  std::vector<uint8_t> bytes;
  sockaddr_in from{};
};

// Bound to 127.0.0.1 and a port the system picks; non-blocking. Throws
// std::runtime_error when the system refuses.
class LoopbackSocket {
 public:
  LoopbackSocket();
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  sockaddr_in address() const { return loopback_address(port_); }

  bool send_to(const uint8_t* bytes, size_t length, const sockaddr_in& to);
  bool send_to(const std::vector<uint8_t>& bytes, const sockaddr_in& to) {
    return send_to(bytes.data(), bytes.size(), to);
  }
  // One datagram, waiting up to `timeout_ms` for it (0: only what is there).
  std::optional<Datagram> receive(int timeout_ms = 0);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Waits until one of `fds` is readable or `timeout_ms` has passed.
void wait_readable(const std::vector<int>& fds, int timeout_ms);

}  // namespace halvox::test
