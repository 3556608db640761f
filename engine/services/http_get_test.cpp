// HttpGet against a tiny scripted HTTP server on loopback: read modes, the end
// mark, the plain retry, the safe forms for requests with a password, and
// requests from several threads at once. The provider tests cover HTTPS.
#include "engine/services/http_get.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/closed_port.h"
#include "tests/support/diag_capture.h"

namespace halvox::services {
namespace {

using namespace std::chrono_literals;
using test::closed_port;

// What the server does with one connection.
struct Script {
  // The pieces' lengths are summed into one Content-Length, so the client sees one body however it
  // is split. The first piece leaves in the same send as the status line and headers.
  std::vector<std::string> pieces;  // body, sent in these pieces
  // Slept before each piece after the first. With 150 ms between "first\n" and "second\n", a
  // client that stops after its first read gets only "first\n".
  std::chrono::milliseconds gap{0};  // pause between pieces
  int status = 200;
  // The request is still read and recorded before the close. The client then gets no status line,
  // which HttpGet treats as a send that failed, not as an empty reply.
  bool hang_up = false;  // close without answering
};

// Answers one connection at a time on a free loopback port.
class TinyHttpServer {
 public:
  using Answer = std::function<Script(int connection, const std::string& request)>;

  // Binding port 0 with a zeroed address lets the kernel pick a free loopback port, which
  // getsockname reads back. On any failure port_ stays 0 and no thread starts.
  explicit TinyHttpServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // serve() checks stop_ at least every 20 ms (its poll timeout), so the join is prompt. The
  // listener is closed only after the join, so the thread never polls a closed descriptor.
  ~TinyHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  TinyHttpServer(const TinyHttpServer&) = delete;
  TinyHttpServer& operator=(const TinyHttpServer&) = delete;

  int port() const { return port_; }
  // Returns a copy taken under the lock, because the serving thread may be appending at the same
  // time.
  std::vector<std::string> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  // Counted at accept, before the request is read. Hung-up connections count too.
  int connections() const { return connections_; }

 private:
  // Connections are served strictly one after another. Clients connecting meanwhile wait in the
  // listen backlog of 16, so concurrent HttpGet calls are answered in turn.
  void serve() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The zero-based index goes to the Answer, so a script can treat the first connection
      // differently from later ones.
      const int index = connections_++;
      const std::string request = read_request(fd);
      {
        // requests_ is shared with requests() on the test thread.
        std::lock_guard guard(lock_);
        requests_.push_back(request);
      }
      answer(fd, answer_(index, request));
      ::close(fd);
    }
  }

  // A GET carries no body, so everything up to the blank line ending the headers is the whole
  // request. Reading also stops when the peer closes or sends nothing for 2 s; whatever arrived by
  // then is returned.
  static std::string read_request(int fd) {
    std::string request;
    char buffer[1024];
    pollfd wait{fd, POLLIN, 0};
    while (request.find("\r\n\r\n") == std::string::npos && ::poll(&wait, 1, 2000) > 0) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    return request;
  }

  // Loops over partial sends. MSG_NOSIGNAL matters because the available_once mode ends its
  // transfer early: later sends to that closed client fail here instead of raising SIGPIPE in the
  // test process.
  static void send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  static void answer(int fd, const Script& script) {
    if (script.hang_up) return;
    // Without TCP_NODELAY the kernel could merge the pieces into one segment. The client's first
    // read would then hold the whole body, and the piece tests would be meaningless.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    size_t length = 0;
    for (const std::string& piece : script.pieces) length += piece.size();
    // The reason phrase is never read by the client. Connection: close plus an exact
    // Content-Length lets the client finish cleanly when the socket closes.
    std::string head = "HTTP/1.1 " + std::to_string(script.status) + " X\r\nContent-Length: " +
                       std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    for (size_t i = 0; i < script.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(script.gap);
      send_all(fd, (i == 0 ? head : std::string()) + script.pieces[i]);
    }
    // With no pieces, only the head goes out with Content-Length: 0. This gives the empty-body
    // reply that still counts as received.
    if (script.pieces.empty()) send_all(fd, head);
  }

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
};

// The HTTPS port is one nothing listens on. Every HTTPS attempt is refused at connect, with no
// status, so tests can watch the plain fallback or its absence.
ProviderSettings plain_server(int http_port) {
  ProviderSettings settings;
  settings.ServiceHost = "127.0.0.1";
  settings.HttpPort = http_port;
  settings.HttpsPort = closed_port();
  settings.ConnectTimeoutMs = 2000;
  settings.RequestTimeoutMs = 3000;
  return settings;
}

// http_only makes a single plain attempt, unless a test changes the transport.
HttpRequest plain_request(HttpReadMode mode, bool mark_end = false) {
  HttpRequest request;
  request.path = "/getuser.ipl?user=48221000100&cid=1&service=halvox";
  request.transport = HttpTransport::http_only;
  request.read_mode = mode;
  request.mark_end = mark_end;
  return request;
}

// Progress reports in the order they came.
struct ProgressLog {
  // The callback captures this, so the log must outlive the HttpGet call. It has no lock; each log
  // is used from one thread.
  std::vector<HttpProgress> seen;
  HttpProgressFn fn() {
    return [this](HttpProgress p) { seen.push_back(p); };
  }
};

// Traced: "/pieces" in available_once keeps the first piece only. In available_all and
// byte_by_byte it keeps both, since 13 bytes is under 299. "/long" (400 then 600 bytes) keeps the
// first 299 bytes in byte_by_byte and all 1000 in available_all.
TEST(ServicesHttpGet, ReadModesTakeFirstPieceWholeBodyOrFirst299Bytes) {
  const std::string long_body(1000, 'n');
  TinyHttpServer server([&](int, const std::string& request) {
    if (request.find("/pieces") != std::string::npos) return Script{{"first\n", "second\n"}, 150ms};
    return Script{{long_body.substr(0, 400), long_body.substr(400)}, 20ms};
  });
  const ProviderSettings settings = plain_server(server.port());
  struct Case {
    const char* path;
    HttpReadMode mode;
    std::string body;
  };
  const Case cases[] = {
      {"/pieces", HttpReadMode::available_once, "first\n"},
      {"/pieces", HttpReadMode::available_all, "first\nsecond\n"},
      {"/pieces", HttpReadMode::byte_by_byte, "first\nsecond\n"},
      {"/long", HttpReadMode::byte_by_byte, long_body.substr(0, kByteByByteLimit)},
      {"/long", HttpReadMode::available_all, long_body},
  };
  for (const Case& c : cases) {
    HttpRequest request = plain_request(c.mode);
    request.path = c.path;
    const HttpReply reply = HttpGet(settings, request);
    EXPECT_EQ(reply.carrier, HttpCarrier::http) << c.path;
    EXPECT_EQ(reply.body, c.body) << c.path << " mode " << static_cast<int>(c.mode);
  }
}

// body is captured by reference, so each assignment changes the next reply. "x" becomes "\n" and
// "abcde" becomes "abcd\n". An empty body stays empty, yet still arrives over http because a
// status line came back.
TEST(ServicesHttpGet, EndMarkReplacesTheLastByteOfWhatWasReceived) {
  std::string body = "x";
  TinyHttpServer server([&](int, const std::string&) { return Script{{body}}; });
  const ProviderSettings settings = plain_server(server.port());
  EXPECT_EQ(HttpGet(settings, plain_request(HttpReadMode::available_all, true)).body, "\n");
  body = "abcde";
  EXPECT_EQ(HttpGet(settings, plain_request(HttpReadMode::available_all, true)).body, "abcd\n");
  body = "";
  const HttpReply empty = HttpGet(settings, plain_request(HttpReadMode::available_all, true));
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(empty.carrier, HttpCarrier::http);
}

// A 404 body is returned like any other. http_proxy is pointed at a loopback port first; the reply
// still arriving shows the proxy variable is ignored. The variable is restored before any
// assertion can end the test.
TEST(ServicesHttpGet, StatusIsNotLookedAtAndTheRequestIsABareGet) {
  TinyHttpServer server([](int, const std::string&) { return Script{{"Nie znaleziono\n"}, 0ms, 404}; });
  const ProviderSettings settings = plain_server(server.port());
  const char* old_proxy = std::getenv("http_proxy");
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  const HttpReply reply = HttpGet(settings, plain_request(HttpReadMode::available_once));
  if (old_proxy) ::setenv("http_proxy", old_proxy, 1);
  else ::unsetenv("http_proxy");
  EXPECT_EQ(reply.body, "Nie znaleziono\n");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests().front();
  // Reached directly despite the proxy variable, as a GET of the path with our agent.
  EXPECT_EQ(request.rfind("GET /getuser.ipl?user=48221000100&cid=1&service=halvox HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: HTTPGET\r\n"), std::string::npos) << request;
  // A bare GET sends no Content-Length header.
  EXPECT_EQ(request.find("Content-Length"), std::string::npos) << request;
}

// use_https false makes the plan two plain attempts. Connection 0 hangs up, so the first attempt
// fails and the second gets the body. Only two http_open reports appear, with no send_failed,
// because the second attempt received.
TEST(ServicesHttpGet, WithoutHttpsTheSamePlainRequestIsMadeOnceMore) {
  TinyHttpServer server([](int connection, const std::string&) {
    return connection == 0 ? Script{{}, 0ms, 200, true} : Script{{"22123\n"}};
  });
  HttpRequest request = plain_request(HttpReadMode::available_once);
  request.transport = HttpTransport::https_then_http;
  request.use_https = false;
  ProgressLog log;
  const HttpReply reply = HttpGet(plain_server(server.port()), request, log.fn());
  EXPECT_EQ(reply.body, "22123\n");
  EXPECT_EQ(reply.carrier, HttpCarrier::http);
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(log.seen, (std::vector{HttpProgress::http_open, HttpProgress::http_open}));
}

// Both ports are now closed. https_then_http tries HTTPS, then HTTP, then reports the failure;
// http_only tries HTTP once.
TEST(ServicesHttpGet, NothingListeningGivesNoneAndReportsTheFailedSend) {
  ProviderSettings settings = plain_server(closed_port());
  struct Case {
    HttpTransport transport;
    std::vector<HttpProgress> progress;
  };
  const Case cases[] = {
      {HttpTransport::https_then_http,
       {HttpProgress::https_open, HttpProgress::http_open, HttpProgress::send_failed}},
      {HttpTransport::http_only, {HttpProgress::http_open, HttpProgress::send_failed}},
  };
  for (const Case& c : cases) {
    HttpRequest request = plain_request(HttpReadMode::available_all, true);
    request.transport = c.transport;
    ProgressLog log;
    const HttpReply reply = HttpGet(settings, request, log.fn());
    EXPECT_EQ(reply.carrier, HttpCarrier::none);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(log.seen, c.progress);
  }
  // A host that does not resolve fails the same way.
  settings.ServiceHost = "no-such-host.invalid";
  // A name under .invalid never resolves. The URL is still accepted when the request is set up, so
  // the failure comes during the send and is reported as send_failed.
  ProgressLog log;
  EXPECT_EQ(HttpGet(settings, plain_request(HttpReadMode::available_once), log.fn()).carrier, HttpCarrier::none);
  EXPECT_EQ(log.seen.back(), HttpProgress::send_failed);
}

// With carries_secret and plain HTTP not allowed, the plan is HTTPS alone, whatever the transport
// or use_https. The closed HTTPS port then leaves no reply. When plain HTTP is allowed, the
// refused connect is not a certificate failure, so the plain attempt goes ahead.
TEST(ServicesHttpGet, PasswordRequestsStayOffPlainHttpUnlessAllowed) {
  TinyHttpServer server([](int, const std::string&) { return Script{{"100100\nx\n1.00\n60\n"}}; });
  const std::string path = "/user.ipl?user=demo&pass=not-for-logs&service=halvox";
  struct Case {
    const char* name;
    HttpTransport transport;
    bool use_https;
    bool allow_plain;
    HttpCarrier carrier;
  };
  const Case cases[] = {
      {"fallback barred", HttpTransport::https_then_http, true, false, HttpCarrier::none},
      {"plain first barred", HttpTransport::https_then_http, false, false, HttpCarrier::none},
      {"plain only barred", HttpTransport::http_only, true, false, HttpCarrier::none},
      {"fallback allowed", HttpTransport::https_then_http, true, true, HttpCarrier::http},
  };
  for (const Case& c : cases) {
    ProviderSettings settings = plain_server(server.port());
    settings.AllowPlainHttp = c.allow_plain;
    HttpRequest request = plain_request(HttpReadMode::available_all, true);
    request.path = path;
    request.transport = c.transport;
    request.use_https = c.use_https;
    request.carries_secret = true;
    // The server is shared by all cases, so connections are compared against the count before this
    // case.
    const int before = server.connections();
    test::DiagCapture capture;
    ProgressLog log;
    const HttpReply reply = HttpGet(settings, request, log.fn());
    EXPECT_EQ(reply.carrier, c.carrier) << c.name;
    if (c.carrier == HttpCarrier::none) {
      // An unchanged count shows no plain request carrying the password reached the server.
      EXPECT_EQ(server.connections(), before) << c.name;
      // Only HTTPS was tried, on its closed port.
      EXPECT_EQ(log.seen, (std::vector{HttpProgress::https_open, HttpProgress::send_failed})) << c.name;
    }
    // Failures are reported without the path.
    EXPECT_FALSE(capture.err().empty()) << c.name;
    // Every case warns at least once, because even the allowed case has a failed HTTPS attempt
    // first. None of that output may contain the path or its password value.
    EXPECT_TRUE(capture.err().find("not-for-logs") == std::string::npos) << c.name;
    EXPECT_TRUE(capture.err().find("user.ipl") == std::string::npos) << c.name;
  }
}

// Each thread writes only its own bodies element, so no lock is needed. The threads are joined
// before the bodies are read.
TEST(ServicesHttpGet, RequestsFromSeveralThreadsRunAtOnce) {
  TinyHttpServer server([](int, const std::string& request) {
    // Each reply names its request, so crossed replies would show.
    const size_t at = request.find("user=");
    return Script{{request.substr(at + 5, request.find('&', at) - at - 5) + "\n"}};
  });
  const ProviderSettings settings = plain_server(server.port());
  constexpr int kThreads = 8;
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      HttpRequest request = plain_request(HttpReadMode::byte_by_byte);
      request.path = "/getuser.ipl?user=" + std::to_string(1000 + i) + "&cid=1";
      bodies[i] = HttpGet(settings, request).body;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(bodies[i], std::to_string(1000 + i) + "\n");
}

// The request is http_only, so the callback throws at http_open, before anything is sent. HttpGet
// catches the exception and returns an empty reply with carrier none.
TEST(ServicesHttpGet, AThrowingProgressCallbackEndsTheRequestQuietly) {
  TinyHttpServer server([](int, const std::string&) { return Script{{"x"}}; });
  const HttpReply reply = HttpGet(plain_server(server.port()), plain_request(HttpReadMode::available_once),
                                  [](HttpProgress) { throw std::runtime_error("caller failed"); });
  EXPECT_EQ(reply.carrier, HttpCarrier::none);
}

}  // namespace
}  // namespace halvox::services
