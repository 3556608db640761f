// A UDP socket on a free loopback port, for test peers and proxies.
#include "tests/support/loopback_udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace halvox::test {

// The address is parsed with inet_pton and the port stored in network order, so the result can go
// straight to sendto or bind.
sockaddr_in loopback_address(uint16_t port, const char* dotted) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &address.sin_addr);
  address.sin_port = htons(port);
  return address;
}

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. On
// failure the descriptor is closed before throwing, since no destructor runs for a constructor
// that throws.
LoopbackSocket::LoopbackSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd_ < 0) throw std::runtime_error("no UDP socket");
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot bind a loopback UDP port");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// True only when the whole datagram went out; a short or failed send is false.
bool LoopbackSocket::send_to(const uint8_t* bytes, size_t length, const sockaddr_in& to) {
  return ::sendto(fd_, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(length);
}

// With timeout 0 there is no wait, and recvfrom on the non-blocking socket fails when nothing is
// queued, giving nullopt. The 65536-byte buffer fits any UDP datagram and is then shrunk to the
// size received.
std::optional<Datagram> LoopbackSocket::receive(int timeout_ms) {
  if (timeout_ms > 0) wait_readable({fd_}, timeout_ms);
  Datagram datagram;
  datagram.bytes.resize(65536);
  socklen_t length = sizeof datagram.from;
  const ssize_t got = ::recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&datagram.from), &length);
  if (got < 0) return std::nullopt;
  datagram.bytes.resize(static_cast<size_t>(got));
  return datagram;
}

// Negative descriptors are skipped. poll's result is ignored, so callers must check for data
// themselves.
void wait_readable(const std::vector<int>& fds, int timeout_ms) {
  std::vector<pollfd> polled;
  for (int fd : fds) {
    if (fd >= 0) polled.push_back({fd, POLLIN, 0});
  }
  ::poll(polled.data(), polled.size(), timeout_ms);
}

}  // namespace halvox::test
