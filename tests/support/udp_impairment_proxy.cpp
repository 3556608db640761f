// A UDP proxy on loopback that drops, duplicates, reorders and delays the
// datagrams it forwards by a seeded schedule, and can record them in a pcap.
#include "tests/support/udp_impairment_proxy.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

namespace halvox::test {
namespace {

// Host byte order, as the pcap writer takes endpoints.
UdpEndpoint endpoint(const sockaddr_in& address) {
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

bool same(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

// An eventfd the destructor writes to so that run()'s poll returns at once; no eventfd means no
// proxy, so it throws.
UdpImpairmentProxy::WakeUp::WakeUp() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd < 0) throw std::runtime_error("no eventfd");
}

UdpImpairmentProxy::WakeUp::~WakeUp() { ::close(fd); }

// One generator per direction; the second seed is XORed with a constant, so the two directions
// draw different sequences that both follow the one seed. The thread starts last, once every
// member it reads is set up.
UdpImpairmentProxy::UdpImpairmentProxy(const sockaddr_in& upstream, Impairment impairment,
                                       const std::string& pcap_path)
    : upstream_(upstream),
      impairment_(std::move(impairment)),
      generators_{std::mt19937(impairment_.seed), std::mt19937(impairment_.seed ^ 0x5bd1e995u)} {
  if (!pcap_path.empty()) pcap_ = std::make_unique<PcapWriter>(pcap_path);
  thread_ = std::thread([this] { run(); });
}

// stop_ is set before the wake-up write, so run() sees it as soon as poll returns; datagrams still
// queued are never sent.
UdpImpairmentProxy::~UdpImpairmentProxy() {
  stop_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.fd, &one, sizeof one);
  thread_.join();
}

// Each counter is loaded on its own, so while the thread runs the five values may come from
// slightly different moments.
ProxyCounts UdpImpairmentProxy::counts(Direction direction) const {
  const AtomicCounts& c = counts_[static_cast<int>(direction)];
  return {c.received.load(), c.forwarded.load(), c.dropped.load(), c.duplicated.load(), c.held_back.load()};
}

// Each client address gets its own upstream socket, which is how replies from upstream are told
// apart and sent back to the right client; the socket is held by unique_ptr, so `via` pointers in
// queued datagrams keep pointing to it.
UdpImpairmentProxy::Client& UdpImpairmentProxy::client_for(const sockaddr_in& address) {
  for (Client& client : clients_) {
    if (same(client.address, address)) return client;
  }
  clients_.push_back({address, std::make_unique<LoopbackSocket>()});
  return clients_.back();
}

void UdpImpairmentProxy::schedule(Pending pending) {
  const int side = static_cast<int>(pending.direction);
  AtomicCounts& count = counts_[side];
  std::mt19937& generator = generators_[side];
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  // 1 to max_delay_ms when a delay is allowed, else always 0.
  std::uniform_int_distribution<int> delay(impairment_.max_delay_ms > 0 ? 1 : 0, impairment_.max_delay_ms);
  // Always the same draws, whatever they decide, so the schedule depends only
  // on the seed and the datagram's place in its direction.
  const double drop = chance(generator);
  const double hold = chance(generator);
  const double duplicate = chance(generator);
  const int hold_ms = delay(generator);
  const int duplicate_ms = delay(generator);

  ++count.received;
  if (drop < impairment_.drop_rate && !(impairment_.never_drop && impairment_.never_drop(pending.bytes))) {
    ++count.dropped;
    return;
  }
  const Clock::time_point now = Clock::now();
  Clock::time_point due = now;
  // A held datagram is due hold_ms later, so datagrams arriving after it can overtake it; e.g. a
  // 30 ms hold lets everything in the next 30 ms pass first.
  if (hold < impairment_.reorder_rate) {
    ++count.held_back;
    due += std::chrono::milliseconds(hold_ms);
  }
  if (duplicate < impairment_.duplicate_rate) {
    ++count.duplicated;
    // The copy is queued before the original is moved on the next line; it falls due duplicate_ms
    // after the original's time.
    queue_.emplace(due + std::chrono::milliseconds(duplicate_ms), pending);
  }
  queue_.emplace(due, std::move(pending));
}

// Only a send that succeeds is counted as forwarded and written to the pcap; a failed one is
// removed from the queue all the same.
void UdpImpairmentProxy::forward_due() {
  const Clock::time_point now = Clock::now();
  while (!queue_.empty() && queue_.begin()->first <= now) {
    const Pending& pending = queue_.begin()->second;
    if (pending.via->send_to(pending.bytes, pending.to)) {
      ++counts_[static_cast<int>(pending.direction)].forwarded;
      if (pcap_) pcap_->write_udp(endpoint(pending.from), endpoint(pending.to), pending.bytes);
    }
    queue_.erase(queue_.begin());
  }
}

int UdpImpairmentProxy::ms_to_next_due() const {
  if (queue_.empty()) return -1;
  // Rounded up so poll never wakes just before the due time and spins; a time already past gives
  // 0, an empty queue -1 (wait for a datagram or the wake-up).
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(queue_.begin()->first - Clock::now());
  return wait.count() < 0 ? 0 : static_cast<int>(wait.count());
}

// The poll set is rebuilt on each turn because clients_ grows as new senders appear. Datagrams
// from clients are scheduled first, then replies on each client's upstream socket, then whatever
// is due goes out.
void UdpImpairmentProxy::run() {
  while (!stop_) {
    std::vector<pollfd> polled{{wake_.fd, POLLIN, 0}, {front_.fd(), POLLIN, 0}};
    for (const Client& client : clients_) polled.push_back({client.upstream_socket->fd(), POLLIN, 0});
    ::poll(polled.data(), polled.size(), ms_to_next_due());
    if (stop_) break;

    while (std::optional<Datagram> datagram = front_.receive()) {
      Client& client = client_for(datagram->from);
      schedule({std::move(datagram->bytes), client.address, upstream_, client.upstream_socket.get(),
                Direction::to_upstream});
    }
    for (Client& client : clients_) {
      while (std::optional<Datagram> datagram = client.upstream_socket->receive()) {
        schedule({std::move(datagram->bytes), datagram->from, client.address, &front_, Direction::to_client});
      }
    }
    forward_due();
  }
}

}  // namespace halvox::test
