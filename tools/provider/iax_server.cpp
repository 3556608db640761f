// The IAX2 server's socket and thread: one loop waits for datagrams or the
// next timer and hands both to the server core, which nothing else touches.
#include "tools/provider/iax_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/provider/iax_core.h"

namespace halvox::provider {
namespace {

// Runs one thread that polls the UDP socket and an eventfd, waiting no longer than the core's next
// timer. It then reads up to kReadBurst datagrams without blocking, feeds each one to the core and
// runs the core's timers. Impl owns the core, the socket, the wake descriptor and the thread. The
// core's outgoing datagrams go to a send hook when one is set and to the socket otherwise. start
// binds the socket and launches the thread; stop flags the loop, wakes it through the eventfd and
// joins it before the descriptors are closed.
constexpr size_t kMaxDatagram = 65536;
// Datagrams read in one go before the timers get their turn.
constexpr int kReadBurst = 256;
// Room for a burst of voice from a hundred calls.
constexpr int kSocketBuffer = 1 << 20;

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  // Copying is deleted so that one descriptor is never closed twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes any descriptor already held before taking the new one; -1 means none, so reset() with
  // no argument just closes.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace

struct IaxServer::Impl {
  Impl(ProviderState& state, const IaxServerOptions& options)
      : clock(options.clock ? *options.clock : static_cast<const Clock&>(system_clock())),
        core(state, clock, iax::CoreOptions{options.seed, options.transfer_after_ms}) {
    core.set_sender([this](const uint8_t* datagram, size_t length, const sockaddr_in& to) {
      // A set hook takes every outgoing datagram. Without a hook, datagrams go to the socket once
      // start has opened it; with neither, the datagram is dropped.
      if (hook) {
        hook(datagram, length, to);
      } else if (socket.get() >= 0) {
        // A full socket buffer loses the datagram, as the network would.
        ::sendto(socket.get(), datagram, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      }
    });
  }

  void loop() {
    std::vector<uint8_t> buffer(kMaxDatagram);
    pollfd polled[2] = {{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    while (!stopping.load()) {
      const int wait_ms = core.next_timer_ms();
      ::poll(polled, 2, wait_ms);
      // stop() sets stopping before it wakes poll, so the loop exits after a wake without reading.
      if (stopping.load()) break;
      for (int n = 0; n < kReadBurst; ++n) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t got = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &from_length);
        // Any failure ends the burst, including an empty non-blocking socket.
        if (got < 0) break;
        core.handle_datagram(buffer.data(), static_cast<size_t>(got), from);
      }
      // Timers run after every burst, even one that read nothing.
      core.run_timers();
    }
  }

  const Clock& clock;
  iax::Core core;
  SendHook hook;
  Fd socket;
  Fd wake;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

IaxServer::IaxServer(ProviderState& state, IaxServerOptions options)
    : impl_(std::make_unique<Impl>(state, options)) {}

IaxServer::~IaxServer() { stop(); }

bool IaxServer::start(int port, std::string& error) {
  Impl& m = *impl_;
  // A second start while the thread is running is refused.
  if (m.thread.joinable()) {
    error = "IAX2 server already running";
    return false;
  }
  m.socket.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  m.wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (m.socket.get() < 0 || m.wake.get() < 0) {
    error = std::string("IAX2 socket: ") + std::strerror(errno);
    return false;
  }
  ::setsockopt(m.socket.get(), SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  ::setsockopt(m.socket.get(), SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  // For port 0, getsockname reads back the port the kernel picked, which port() then reports.
  if (::bind(m.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(m.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = "IAX2 port " + std::to_string(port) + ": " + std::strerror(errno);
    m.socket.reset();
    return false;
  }
  m.port = ntohs(address.sin_port);
  // Cleared so that a server restarted after stop() does not exit at once.
  m.stopping = false;
  // The thread holds Impl by reference; impl_ outlives it because the destructor calls stop(),
  // which joins the thread.
  m.thread = std::thread([&m] { m.loop(); });
  return true;
}

int IaxServer::port() const { return impl_->port; }

void IaxServer::stop() {
  Impl& m = *impl_;
  if (!m.thread.joinable()) return;
  m.stopping = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m.wake.get(), &one, sizeof one);
  // Joining before closing keeps the loop from polling or reading a closed descriptor.
  m.thread.join();
  m.socket.reset();
  m.wake.reset();
}

void IaxServer::handle_datagram(const uint8_t* data, size_t length, const sockaddr_in& from) {
  impl_->core.handle_datagram(data, length, from);
}

void IaxServer::set_send_hook(SendHook hook) { impl_->hook = std::move(hook); }

void IaxServer::run_timers() { impl_->core.run_timers(); }

IaxCounters IaxServer::counters() const {
  const iax::Core& core = impl_->core;
  // Each counter is loaded on its own, so the four values may come from slightly different
  // moments.
  return {core.datagrams_received.load(), core.datagrams_sent.load(), core.dialog_count.load(),
          core.call_count.load()};
}

std::chrono::nanoseconds IaxServer::thread_cpu_time() const {
  // The thread object is only touched by start() and stop(), on the owner's thread.
  Impl& m = *impl_;
  if (!m.thread.joinable()) return std::chrono::nanoseconds{0};
  clockid_t id;
  timespec used{};
  if (pthread_getcpuclockid(m.thread.native_handle(), &id) != 0 || clock_gettime(id, &used) != 0) {
    return std::chrono::nanoseconds{0};
  }
  // tv_sec and tv_nsec are summed into one nanosecond count; any failure above reports zero
  // instead.
  return std::chrono::seconds{used.tv_sec} + std::chrono::nanoseconds{used.tv_nsec};
}

}  // namespace halvox::provider
