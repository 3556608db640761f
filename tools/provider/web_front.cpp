// The account web service over HTTP and HTTPS and the control interface,
// on cpp-httplib; the replies themselves come from web_service.cpp.
#include "tools/provider/web_front.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "tools/provider/web_service.h"

namespace halvox::provider {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
// Service requests are a line of query; nothing legitimate sends a body.
constexpr size_t kMaxPayload = 64 * 1024;
// Garbage replies are reproducible: the n-th one is the same in every run.
constexpr uint32_t kGarbageSeed = 0x48A1'7E11;
constexpr size_t kMaxGarbageBytes = 512;

// Request paths go to the log without their query (it holds the password)
// and without control characters (they would forge log lines).
std::string printable(const std::string& text) {
  std::string out = text.substr(0, 200);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

void log_request(const char* listener, const httplib::Request& request, const httplib::Response& response) {
  std::fprintf(stderr, "halvox-provider: %s %s %s %d\n", listener, printable(request.method).c_str(),
               printable(request.path).c_str(), response.status);
}

std::string query_of(const httplib::Request& request) {
  const size_t question = request.target.find('?');
  return question == std::string::npos ? std::string() : request.target.substr(question + 1);
}

std::string garbage(uint64_t ordinal) {
  std::mt19937 random(kGarbageSeed ^ static_cast<uint32_t>(ordinal * 0x9E3779B1u));
  std::string bytes(random() % kMaxGarbageBytes + 1, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// One listening port that can be switched off and on again while its number
// stays reserved. While off, the port is bound but not listening, so a client
// gets its connection refused, as from a service that is down.
class Listener {
 public:
  using MakeServer = std::function<std::unique_ptr<httplib::Server>()>;

  Listener(const char* name, MakeServer make_server) : name_(name), make_server_(std::move(make_server)) {}
  ~Listener() {
    refuse(false);
    release_placeholder();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool reserve(int port, std::string& error) {
    if (!hold_placeholder(port)) {
      error = std::string("cannot bind the ") + name_ + " port " + std::to_string(port) + " on " + kLoopback + ": " +
              std::strerror(errno);
      return false;
    }
    return true;
  }

  bool serve(std::string& error) {
    if (server_) return true;
    release_placeholder();
    server_ = make_server_();
    // SO_REUSEADDR instead of the library's SO_REUSEPORT: the port can be
    // reserved again while closed connections linger in TIME_WAIT, and no
    // second process can bind it and share our connections.
    server_->set_socket_options([](int fd) {
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    if (!server_->is_valid() || !server_->bind_to_port(kLoopback, port_)) {
      error = std::string("cannot serve ") + name_ + " on port " + std::to_string(port_);
      server_.reset();
      hold_placeholder(port_);
      return false;
    }
    exited_ = false;
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      exited_ = true;
    });
    // stop() only reaches a server whose accept loop has begun.
    while (!server_->is_running() && !exited_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (exited_) {
      thread_.join();
      server_.reset();
      hold_placeholder(port_);
      error = std::string("the ") + name_ + " server ended at once";
      return false;
    }
    return true;
  }

  // Keeps the port reserved unless the provider is stopping.
  void refuse(bool keep_port = true) {
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
    if (keep_port && !hold_placeholder(port_)) {
      std::fprintf(stderr, "halvox-provider: %s port %d lost: %s\n", name_, port_, std::strerror(errno));
    }
  }

  int port() const { return port_; }

 private:
  bool hold_placeholder(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, kLoopback, &address.sin_addr);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      const int failure = errno;
      ::close(fd);
      errno = failure;
      return false;
    }
    placeholder_ = fd;
    port_ = ntohs(address.sin_port);
    return true;
  }

  void release_placeholder() {
    if (placeholder_ >= 0) ::close(placeholder_);
    placeholder_ = -1;
  }

  const char* name_;
  MakeServer make_server_;
  int port_ = 0;
  int placeholder_ = -1;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> exited_{false};
};

std::string one_line(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

}  // namespace

struct WebFront::Impl {
  Impl(ProviderState& state_in, TlsFiles tls_in)
      : state(state_in),
        tls(std::move(tls_in)),
        http("http", [this] { return configure(std::make_unique<httplib::Server>(), "http"); }),
        https("https",
              [this] {
                return configure(
                    std::make_unique<httplib::SSLServer>(tls.server_cert.c_str(), tls.server_key.c_str()), "https");
              }),
        control("control", [this] {
          auto server = std::make_unique<httplib::Server>();
          install_control_routes(*server);
          return server;
        }) {}

  std::unique_ptr<httplib::Server> configure(std::unique_ptr<httplib::Server> server, const char* name) {
    server->set_payload_max_length(kMaxPayload);
    server->set_logger([name](const httplib::Request& request, const httplib::Response& response) {
      log_request(name, request, response);
    });
    server->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
      // The service takes no bodies, and one left unread would be parsed as
      // the next request on the connection.
      const bool has_body = request.has_header("Transfer-Encoding") ||
                            (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
      if (!has_body) return httplib::Server::HandlerResponse::Unhandled;
      response.status = 400;
      response.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });
    server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      serve_request(request, response);
    });
    return server;
  }

  void serve_request(const httplib::Request& request, httplib::Response& response) {
    const Faults faults = state.faults();
    if (faults.slow_reply_ms > 0) {
      std::unique_lock lock(stop_lock);
      stop_wake.wait_for(lock, std::chrono::milliseconds(faults.slow_reply_ms), [this] { return stopping; });
    }
    WebReply reply = answer_service_request(state, request.path, query_of(request));
    if (faults.garbage_replies) reply.body = garbage(garbage_count++);
    response.status = reply.status;
    response.set_content(reply.body, reply.content_type.c_str());
  }

  // Switches the listeners to what the faults say; /fault calls it at once,
  // so a fault is in force by the time its request is answered.
  bool apply_listener_faults(std::string& error) {
    std::lock_guard guard(listener_lock);
    const Faults faults = state.faults();
    bool ok = true;
    if (faults.http_off) http.refuse();
    else ok = http.serve(error) && ok;
    if (faults.https_off) https.refuse();
    else ok = https.serve(error) && ok;
    return ok;
  }

  // Listings for tests are UTF-8, one record a line, fields split by tabs.
  void install_control_routes(httplib::Server& control) {
    control.set_payload_max_length(kMaxPayload);
    // Faults named before a refused one stay set: the answer is 400 all the same.
    control.Get("/fault", [this](const httplib::Request& request, httplib::Response& response) {
      std::string refused;
      const QueryParams params = parse_query(query_of(request));
      for (const auto& [name, value] : params) {
        if (!state.set_fault(name, value)) refused += " " + printable(name);
      }
      std::string error;
      if (!apply_listener_faults(error)) refused += " (" + error + ")";
      if (params.empty() || !refused.empty()) {
        response.status = 400;
        response.set_content("refused:" + refused + "\n", "text/plain");
        return;
      }
      response.set_content("OK\n", "text/plain");
    });
    control.Get("/sms", [this](const httplib::Request&, httplib::Response& response) {
      std::string listing;
      for (const SmsRecord& sms : state.sms()) {
        listing += one_line(sms.login) + "\t" + one_line(sms.number) + "\t" + one_line(sms.text) + "\n";
      }
      response.set_content(listing, "text/plain; charset=utf-8");
    });
    // Calls made by the configured accounts, as the billing pages show them.
    control.Get("/calls", [this](const httplib::Request&, httplib::Response& response) {
      std::string listing;
      for (const Account& account : state.config().accounts) {
        for (const CallRecord& call : state.calls_of(account.voice_user)) {
          listing += one_line(call.caller_user) + "\t" + one_line(call.caller_number) + "\t" +
                     one_line(call.called_number) + "\t" + std::to_string(call.start) + "\t" +
                     std::to_string(call.duration_s) + "\t" + one_line(call.outcome) + "\n";
        }
      }
      response.set_content(listing, "text/plain; charset=utf-8");
    });
    control.Get("/registrations", [this](const httplib::Request&, httplib::Response& response) {
      std::string listing;
      for (const Account& account : state.config().accounts) {
        if (const std::optional<Registration> registration = state.registration(account.voice_user)) {
          char address[INET_ADDRSTRLEN] = {};
          ::inet_ntop(AF_INET, &registration->address.sin_addr, address, sizeof address);
          listing += one_line(account.voice_user) + "\t" + address + ":" +
                     std::to_string(ntohs(registration->address.sin_port)) + "\t" +
                     std::to_string(registration->expires) + "\n";
        }
      }
      response.set_content(listing, "text/plain; charset=utf-8");
    });
  }

  void stop() {
    {
      std::lock_guard lock(stop_lock);
      stopping = true;
    }
    stop_wake.notify_all();
    // The control goes first, so no /fault switches a listener on again.
    control.refuse(false);
    std::lock_guard guard(listener_lock);
    http.refuse(false);
    https.refuse(false);
  }

  ProviderState& state;
  const TlsFiles tls;
  Listener http;
  Listener https;
  std::mutex listener_lock;  // /fault requests may arrive on several control threads
  Listener control;  // never switched off by a fault
  std::atomic<uint64_t> garbage_count{0};
  // Ends slow replies early when the provider stops.
  std::mutex stop_lock;
  std::condition_variable stop_wake;
  bool stopping = false;
};

WebFront::WebFront(ProviderState& state, TlsFiles tls) : impl_(std::make_unique<Impl>(state, std::move(tls))) {}

WebFront::~WebFront() { stop(); }

bool WebFront::start(std::string& error) {
  const ProviderConfig& config = impl_->state.config();
  return impl_->http.reserve(config.http_port, error) && impl_->https.reserve(config.https_port, error) &&
         impl_->control.reserve(config.control_port, error) && impl_->apply_listener_faults(error) &&
         impl_->control.serve(error);
}

WebPorts WebFront::ports() const { return {impl_->http.port(), impl_->https.port(), impl_->control.port()}; }

void WebFront::stop() { impl_->stop(); }

}  // namespace halvox::provider
