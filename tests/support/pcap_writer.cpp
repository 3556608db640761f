// Writes UDP datagrams into a classic pcap file for offline decoders.
#include "tests/support/pcap_writer.h"

namespace halvox::test {
namespace {

constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr uint32_t kLinkTypeEthernet = 1;

// Pcap headers and records are little-endian; the packet's own Ethernet, IP and UDP fields use the
// big-endian helpers below.
void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_be16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  put_be16(out, static_cast<uint16_t>(v >> 16));
  put_be16(out, static_cast<uint16_t>(v));
}

// Adds big-endian 16-bit words, as the Internet checksum needs; an odd final byte counts as a word
// with a zero low byte.
uint32_t sum_words(const uint8_t* data, size_t length, uint32_t sum) {
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length & 1) sum += static_cast<uint32_t>(data[length - 1] << 8);
  return sum;
}

// Folds carries back into 16 bits and complements the result, giving the ones' complement
// checksum.
uint16_t fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

// A 24-byte global header: magic, version 2.4, zero zone offset and accuracy, snapshot length
// 65535, Ethernet link type. When the file cannot be opened, ok() is false and write_udp does
// nothing.
PcapWriter::PcapWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
  if (!file_) return;
  std::vector<uint8_t> header;
  put_le32(header, kPcapMagic);
  put_le16(header, 2);  // version 2.4
  put_le16(header, 4);
  put_le32(header, 0);  // GMT offset
  put_le32(header, 0);  // accuracy
  put_le32(header, 65535);
  put_le32(header, kLinkTypeEthernet);
  std::fwrite(header.data(), 1, header.size(), file_);
}

PcapWriter::~PcapWriter() {
  if (file_) std::fclose(file_);
}

void PcapWriter::write_udp(const UdpEndpoint& from, const UdpEndpoint& to, const std::vector<uint8_t>& payload) {
  if (!file_) return;
  std::vector<uint8_t> packet;
  // Ethernet: locally administered addresses, IPv4.
  const uint8_t dst_mac[6] = {0x02, 0, 0, 0, 0, 2};
  // The 0x02 in the first byte marks a locally administered address; the last byte tells the two
  // ends apart.
  const uint8_t src_mac[6] = {0x02, 0, 0, 0, 0, 1};
  packet.insert(packet.end(), dst_mac, dst_mac + 6);
  packet.insert(packet.end(), src_mac, src_mac + 6);
  put_be16(packet, 0x0800);

  const size_t ip_start = packet.size();
  // The UDP length includes its 8-byte header, and the IP total length adds a 20-byte header with
  // no options (0x4500 is version 4, header length 5 words).
  const uint16_t udp_length = static_cast<uint16_t>(8 + payload.size());
  put_be16(packet, 0x4500);
  put_be16(packet, static_cast<uint16_t>(20 + udp_length));
  // Numbered from 1 by the packets written so far, so every packet in a file gets a different
  // identification.
  put_be16(packet, static_cast<uint16_t>(packets_ + 1));  // identification
  put_be16(packet, 0x4000);                               // don't fragment
  packet.push_back(64);                                   // TTL
  packet.push_back(17);                                   // UDP
  put_be16(packet, 0);                                    // checksum, below
  put_be32(packet, from.address);
  put_be32(packet, to.address);
  // Summed over the 20-byte header while its checksum field is still zero, then stored big-endian
  // at offset 10.
  const uint16_t ip_checksum = fold(sum_words(packet.data() + ip_start, 20, 0));
  packet[ip_start + 10] = static_cast<uint8_t>(ip_checksum >> 8);
  packet[ip_start + 11] = static_cast<uint8_t>(ip_checksum);

  const size_t udp_start = packet.size();
  put_be16(packet, from.port);
  put_be16(packet, to.port);
  put_be16(packet, udp_length);
  put_be16(packet, 0);
  packet.insert(packet.end(), payload.begin(), payload.end());
  // The UDP checksum covers a pseudo-header of addresses, protocol and length.
  uint32_t sum = 0;
  // Each 32-bit address adds its two 16-bit halves, then protocol 17 and the UDP length; the sum
  // then continues over the UDP header and payload.
  sum += from.address >> 16;
  sum += from.address & 0xFFFF;
  sum += to.address >> 16;
  sum += to.address & 0xFFFF;
  sum += 17;
  sum += udp_length;
  uint16_t udp_checksum = fold(sum_words(packet.data() + udp_start, udp_length, sum));
  // A computed zero goes out as 0xFFFF, because zero in the UDP checksum field means no checksum
  // was sent.
  if (udp_checksum == 0) udp_checksum = 0xFFFF;
  packet[udp_start + 6] = static_cast<uint8_t>(udp_checksum >> 8);
  packet[udp_start + 7] = static_cast<uint8_t>(udp_checksum);

  std::vector<uint8_t> record;
  // Timestamps start from a fixed second count and step one second per packet, with zero
  // microseconds; the captured and original lengths are equal because nothing is cut.
  put_le32(record, 1700000000u + static_cast<uint32_t>(packets_));  // seconds
  put_le32(record, 0);
  put_le32(record, static_cast<uint32_t>(packet.size()));
  put_le32(record, static_cast<uint32_t>(packet.size()));
  std::fwrite(record.data(), 1, record.size(), file_);
  std::fwrite(packet.data(), 1, packet.size(), file_);
  ++packets_;
}

}  // namespace halvox::test
