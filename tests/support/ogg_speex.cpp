// Ogg pages (RFC 3533) carrying a Speex header, a comment and one packet
// per page.
#include "tests/support/ogg_speex.h"

#include <cstdio>
#include <cstring>

namespace halvox::test {
namespace {

constexpr uint32_t kSerial = 0x48414C56;  // "HALV"
constexpr int kFrameSize = 160;

// Little-endian, the byte order of Ogg page fields and of the Speex header.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The Ogg CRC-32: polynomial 0x04C11DB7, no bit reflection, initial value 0 and no final XOR,
// taken over the whole page while its CRC field is still zero.
uint32_t ogg_crc(const std::vector<uint8_t>& page) {
  uint32_t crc = 0;
  for (uint8_t byte : page) {
    crc ^= uint32_t{byte} << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

void write_page(std::FILE* file, const std::vector<uint8_t>& packet, uint8_t flags, uint64_t granule,
                uint32_t sequence) {
  // Capture pattern, stream structure version 0, then the header type flags.
  std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, flags};
  for (int i = 0; i < 8; ++i) page.push_back(static_cast<uint8_t>(granule >> (8 * i)));
  put32(page, kSerial);
  put32(page, sequence);
  put32(page, 0);  // CRC, below
  // One 255 for each full 255 bytes, then a final value below 255 that ends the packet: 300 bytes
  // give {255, 45}, and exactly 255 bytes give {255, 0}.
  std::vector<uint8_t> lacing(packet.size() / 255, 255);
  lacing.push_back(static_cast<uint8_t>(packet.size() % 255));
  page.push_back(static_cast<uint8_t>(lacing.size()));
  page.insert(page.end(), lacing.begin(), lacing.end());
  page.insert(page.end(), packet.begin(), packet.end());
  const uint32_t crc = ogg_crc(page);
  // The CRC field sits at byte offset 22 of the page header and is stored little-endian.
  for (int i = 0; i < 4; ++i) page[22 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
  std::fwrite(page.data(), 1, page.size(), file);
}

// 8-byte magic, a 20-byte version string padded with zeros, then thirteen 32-bit fields, 80 bytes
// in all, matching the declared header size.
std::vector<uint8_t> speex_header() {
  std::vector<uint8_t> h;
  const char magic[8] = {'S', 'p', 'e', 'e', 'x', ' ', ' ', ' '};
  h.insert(h.end(), magic, magic + 8);
  char version[20] = "halvox-test";
  h.insert(h.end(), version, version + 20);
  put32(h, 1);   // header version
  put32(h, 80);  // header size
  put32(h, 8000);
  put32(h, 0);  // narrowband
  put32(h, 4);  // bit-stream version
  put32(h, 1);  // channels
  put32(h, static_cast<uint32_t>(-1));  // bit rate unknown
  put32(h, kFrameSize);
  put32(h, 0);  // VBR
  put32(h, 1);  // frames per packet
  put32(h, 0);  // extra headers
  put32(h, 0);
  put32(h, 0);
  return h;
}

}  // namespace

// The first page carries the header with the beginning-of-stream flag 0x02. The second carries the
// comment: vendor length, vendor, and a count of zero user comments. Each packet page's granule
// counts the samples through that packet, so the third gets 480, and the last packet's page gets
// the end-of-stream flag 0x04. Returns false when the file cannot be opened or closing reports an
// error.
bool write_ogg_speex(const std::string& path, const std::vector<std::vector<uint8_t>>& packets) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  uint32_t sequence = 0;
  write_page(file, speex_header(), 0x02, 0, sequence++);
  std::vector<uint8_t> comment;
  const char vendor[] = "halvox";
  put32(comment, sizeof vendor - 1);
  comment.insert(comment.end(), vendor, vendor + sizeof vendor - 1);
  put32(comment, 0);
  write_page(file, comment, 0, 0, sequence++);
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint8_t flags = i + 1 == packets.size() ? 0x04 : 0;
    write_page(file, packets[i], flags, (i + 1) * kFrameSize, sequence++);
  }
  return std::fclose(file) == 0;
}

}  // namespace halvox::test
