// Malformed and hostile requests on raw TCP: the provider answers 4xx or
// closes the connection, never crashes, and goes on serving.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "tests/support/provider_process.h"

namespace halvox::provider {
namespace {

using test::ProviderProcess;
using namespace std::string_literals;

// A whole response has arrived: a kept-alive connection would otherwise hold
// the reader until the server's idle timeout.
bool complete_response(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const size_t length = reply.find("Content-Length: ");
  if (length == std::string::npos || length > end) return true;
  return reply.size() >= end + 4 + std::stoul(reply.substr(length + 16));
}

// Sends `request` and returns whatever comes back within a few seconds (empty
// when the provider just closed or reset the connection). `then_eof` ends the
// sending side at once, for requests the server would otherwise wait out.
std::string exchange(int port, const std::string& request, bool then_eof = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // The provider may answer and close before all of it is sent; that is fine.
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (then_eof) ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    pollfd wait{fd, POLLIN, 0};
    while (!complete_response(reply) && ::poll(&wait, 1, 8000) > 0) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      reply.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return reply;
}

std::string noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// How a malformed request may be met. Whatever the reply, the provider must
// go on serving.
enum class Expect {
  rejected,  // 4xx, or the connection closed without a reply
  any,       // tolerated junk: any well-formed response, or a close
};

TEST(WebRobustness, MalformedRequestsAreRejectedOrToleratedAndServiceGoesOn) {
  ProviderProcess provider;
  ASSERT_TRUE(provider.ready()) << provider.output();
  const std::string huge_header = "X-Big: " + std::string(200000, 'a') + "\r\n";
  std::string many_headers;
  for (int i = 0; i < 2000; ++i) many_headers += "X-H" + std::to_string(i) + ": v\r\n";
  const struct {
    const char* name;
    std::string request;
    Expect expect;
    bool then_eof = false;
  } cases[] = {
      {"not http", "hello there\r\n\r\n", Expect::rejected},
      {"random bytes", noise(3000, 1), Expect::rejected, true},
      {"nul bytes", "GET /user.ipl\0?user=x HTTP/1.1\r\n\r\n"s, Expect::rejected},
      {"unknown version", "GET /user.ipl HTTP/9.9\r\nHost: x\r\n\r\n", Expect::rejected},
      {"no target", "GET\r\n\r\n", Expect::rejected},
      {"unknown method", "BREW /user.ipl HTTP/1.1\r\nHost: x\r\n\r\n", Expect::rejected},
      {"request line of a megabyte", "GET /user.ipl?user=" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n",
       Expect::rejected},
      {"header of 200 kB", "GET /user.ipl HTTP/1.1\r\n" + huge_header + "\r\n", Expect::rejected},
      // A body on a GET would be read as the next request: refused outright.
      {"body far beyond its limit", "GET /user.ipl HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nabc",
       Expect::rejected},
      {"bad content length", "GET /user.ipl HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Expect::rejected},
      {"chunked garbage", "GET /user.ipl HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       Expect::rejected},
      {"cut off", "GET /user.ipl?user=ja", Expect::rejected, true},
      {"bare line feeds", "GET /user.ipl HTTP/1.1\n\n", Expect::any},
      {"two thousand headers", "GET /user.ipl HTTP/1.1\r\n" + many_headers + "\r\n", Expect::any},
      {"header without colon", "GET /user.ipl HTTP/1.1\r\njust text\r\n\r\n", Expect::any},
      {"bad escapes", "GET /%zz%?user=%%%&pass=%G0 HTTP/1.1\r\nHost: x\r\n\r\n", Expect::any},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = exchange(provider.ports().http, c.request, c.then_eof);
    if (!reply.empty()) {
      ASSERT_GE(reply.size(), 12u);
      EXPECT_EQ(reply.substr(0, 9), "HTTP/1.1 ");
      if (c.expect == Expect::rejected) {
        EXPECT_EQ(reply[9], '4') << reply.substr(0, 12);
      }
    }
    // On the TLS port the same bytes only fail the handshake.
    EXPECT_EQ(exchange(provider.ports().https, c.request, true), "");
    const std::string good = exchange(provider.ports().http, "GET /getuser.ipl?user=demo&service=halvox HTTP/1.1\r\n"
                                                             "Host: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(good.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(good.substr(good.find("\r\n\r\n") + 4), "48221000100\n");
  }
}

}  // namespace
}  // namespace halvox::provider
