// Writes UDP datagrams into a classic pcap file for offline decoders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace halvox::test {

struct UdpEndpoint {
  uint32_t address;  // host byte order, e.g. 0x7F000001
  uint16_t port;
};

// Each datagram becomes one Ethernet/IPv4/UDP packet with valid checksums.
class PcapWriter {
 public:
  explicit PcapWriter(const std::string& path);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  bool ok() const { return file_ != nullptr; }
  void write_udp(const UdpEndpoint& from, const UdpEndpoint& to, const std::vector<uint8_t>& payload);
  int packets() const { return packets_; }

 private:
  std::FILE* file_ = nullptr;
  int packets_ = 0;
};

}  // namespace halvox::test
