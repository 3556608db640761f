// Runs halvox-provider on free loopback ports for a test and stops it.
#include "tests/support/provider_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace halvox::test {
namespace {

constexpr int kReadyTimeoutMs = 15000;

// Looks for " key=" and parses the integer after it; a missing key gives 0, which the constructor
// treats as not ready. The leading space and the '=' keep "http" from matching "https=", so "
// http=8080 https=8443" gives 8080 for "http".
int field(const std::string& line, const char* key) {
  const size_t at = line.find(std::string(" ") + key + "=");
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + std::strlen(key) + 2);
}

// A bare HTTP/1.0 GET to 127.0.0.1; the body of the reply.
std::string http_get(int port, const std::string& target, int& status) {
  // status stays 0 when connect or send fails or the reply does not start with "HTTP/". Reading
  // stops when the server closes, on an error, or after 5 s of silence. HTTP/1.0 lets the server
  // mark the end by closing. "HTTP/1.0 200 OK" gives 200, and a reply with no blank line gives an
  // empty body.
  status = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE in the test process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      pollfd wait{fd, POLLIN, 0};
      while (::poll(&wait, 1, 5000) > 0) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  ::close(fd);
  if (reply.rfind("HTTP/", 0) == 0) status = std::atoi(reply.c_str() + reply.find(' ') + 1);
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

}  // namespace

// The environment variable, when set, wins over the path compiled into the tests.
std::string provider_binary() {
  if (const char* path = std::getenv("HALVOX_PROVIDER_BIN")) return path;
  return HALVOX_PROVIDER_BIN;
}

// Registration, voice and info-line hosts all point at the provider's IAX port on loopback; extra
// lines follow, one per line.
std::string provider_settings_text(const ProviderPorts& ports, const std::vector<std::string>& extra_lines) {
  const std::string iax = "127.0.0.1:" + std::to_string(ports.iax);
  std::string text = "ServiceHost = 127.0.0.1\n"
                     "RegistrationHost = " + iax + "\n"
                     "VoiceHost = " + iax + "\n"
                     "InfoLineHost = " + iax + "\n"
                     "FixedServerAddress = 127.0.0.1\n"
                     "HttpsPort = " + std::to_string(ports.https) + "\n"
                     "HttpPort = " + std::to_string(ports.http) + "\n"
                     "CaFile = " + ports.ca_file + "\n";
  for (const std::string& line : extra_lines) text += line + "\n";
  return text;
}

ProviderProcess::ProviderProcess(const std::vector<std::string>& extra) {
  // A fresh directory per process for the provider's state, removed in the destructor; if creating
  // it or the pipe fails, the constructor returns with ready_ still false.
  char pattern[] = "/tmp/halvox-provider-XXXXXX";
  if (!::mkdtemp(pattern)) return;
  state_dir_ = pattern;
  // Every port is 0 so the provider picks free ones and reports them on its ready line.
  std::vector<std::string> args = {provider_binary(), "--http-port",    "0", "--https-port", "0", "--iax-port",
                                   "0",               "--control-port", "0", "--state-dir",  state_dir_};
  args.insert(args.end(), extra.begin(), extra.end());
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  // In the child, stdout goes into the pipe; if execv fails, the child exits with 127.
  if (pid_ == 0) {
    // A test that dies must not leave its provider running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its write end, so read returns 0 once the child exits, ending the wait
  // early instead of at the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  char buffer[512];
  // Output is gathered until a complete line containing "halvox-provider ready" arrives;
  // everything after " ca=" is the CA file path. Readiness needs all four ports nonzero. The 200
  // ms poll lets the deadline be checked while the provider is silent.
  while (!ready_ && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{out[0], POLLIN, 0};
    if (::poll(&wait, 1, 200) <= 0) continue;
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output_.append(buffer, static_cast<size_t>(got));
    const size_t line_at = output_.find("halvox-provider ready");
    if (line_at != std::string::npos && output_.find('\n', line_at) != std::string::npos) {
      const std::string line = output_.substr(line_at, output_.find('\n', line_at) - line_at);
      ports_.http = field(line, "http");
      ports_.https = field(line, "https");
      ports_.iax = field(line, "iax");
      ports_.control = field(line, "control");
      const size_t ca = line.find(" ca=");
      if (ca != std::string::npos) ports_.ca_file = line.substr(ca + 4);
      ready_ = ports_.http && ports_.https && ports_.iax && ports_.control;
    }
  }
  ::close(out[0]);
}

// The provider is stopped before its state directory is removed, and errors during removal are
// ignored.
ProviderProcess::~ProviderProcess() {
  stop();
  if (!state_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(state_dir_, ignored);
  }
}

// Sends SIGTERM, then checks every 50 ms, up to 100 times, for about 5 s in all, before SIGKILL.
// Setting pid_ to -1 makes a second call do nothing.
void ProviderProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    ::usleep(50000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// True only when the control port answers with status 200.
bool ProviderProcess::set_fault(const std::string& name, const std::string& value) {
  int status = 0;
  http_get(ports_.control, "/fault?" + name + "=" + value, status);
  return status == 200;
}

// Gives an empty string for a non-200 answer, which looks the same to the caller as an empty body.
std::string ProviderProcess::control(const std::string& path_and_query) {
  int status = 0;
  std::string body = http_get(ports_.control, path_and_query, status);
  return status == 200 ? body : std::string();
}

}  // namespace halvox::test
