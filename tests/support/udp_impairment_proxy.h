// A UDP proxy on loopback that drops, duplicates, reorders and delays the
// datagrams it forwards by a seeded schedule, and can record them in a pcap.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_udp.h"
#include "tests/support/pcap_writer.h"

namespace halvox::test {

struct Impairment {
  double drop_rate = 0;       // share of datagrams never forwarded
  double duplicate_rate = 0;  // share forwarded a second time
  double reorder_rate = 0;    // share held back so that later ones overtake them
  int max_delay_ms = 0;       // bound of every hold-back and of a duplicate's lag
  uint32_t seed = 1;
  // Datagrams for which this answers true are never dropped (they may still
  // be held back or duplicated).
  std::function<bool(const std::vector<uint8_t>&)> never_drop;
};

enum class Direction : int { to_upstream = 0, to_client = 1 };

struct ProxyCounts {
  long received = 0;
  long forwarded = 0;  // duplicates included
  long dropped = 0;
  long duplicated = 0;
  long held_back = 0;
};

// What arrives at address() goes on to `upstream`, from a socket of the proxy
// kept for each sender; what comes back on that socket goes to the sender.
// Each direction draws from its own generator, the same number of draws per
// datagram, so the n-th datagram of a direction always meets the same fate.
// A pcap file, when asked for, gets every forwarded datagram once, with the
// addresses of the end that sent it and of the end it is forwarded to: the
// capture reads as the conversation of the two ends.
class UdpImpairmentProxy {
 public:
  UdpImpairmentProxy(const sockaddr_in& upstream, Impairment impairment, const std::string& pcap_path = "");
  ~UdpImpairmentProxy();
  UdpImpairmentProxy(const UdpImpairmentProxy&) = delete;
  UdpImpairmentProxy& operator=(const UdpImpairmentProxy&) = delete;

  sockaddr_in address() const { return front_.address(); }
  uint16_t port() const { return front_.port(); }
  ProxyCounts counts(Direction direction) const;

 private:
  struct Client {
    sockaddr_in address{};
    std::unique_ptr<LoopbackSocket> upstream_socket;
  };
  struct Pending {
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
    sockaddr_in to{};
    LoopbackSocket* via = nullptr;
    Direction direction = Direction::to_upstream;
  };
  struct AtomicCounts {
    std::atomic<long> received{0}, forwarded{0}, dropped{0}, duplicated{0}, held_back{0};
  };
  using Clock = std::chrono::steady_clock;

  void run();
  Client& client_for(const sockaddr_in& address);
  void schedule(Pending pending);
  void forward_due();
  int ms_to_next_due() const;

  // An eventfd that ends the proxy thread's wait.
  struct WakeUp {
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;
    int fd;
  };

  const sockaddr_in upstream_;
  const Impairment impairment_;
  LoopbackSocket front_;
  WakeUp wake_;
  std::vector<Client> clients_;
  std::multimap<Clock::time_point, Pending> queue_;  // equal times keep their order
  std::array<std::mt19937, 2> generators_;
  std::array<AtomicCounts, 2> counts_;
  std::unique_ptr<PcapWriter> pcap_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: started once everything it uses exists
};

}  // namespace halvox::test
