// Walks the short items of a report descriptor, adding up the bits of the
// main items per report ID and kind; long items are skipped.
#include "engine/handsets/report_descriptor.h"

#include <array>
#include <vector>

namespace halvox::handsets {
namespace {

// Upper bound on the bits that one report ID of one kind may collect. It equals 4096 bytes, the
// largest report the header allows.
constexpr uint32_t kMaxReportBits = 4096 * 8;

// Global item state that each main item reads. A push saves a copy of all three fields and a pop
// restores them together, so a pop also brings back the report ID.
struct Globals {
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint8_t report_id = 0;
};

}  // namespace

bool parse_report_lengths(const uint8_t* descriptor, size_t size, ReportLengths& lengths) {
  // bits[kind][report id]; kinds 0 input, 1 output, 2 feature
  std::array<std::array<uint32_t, 256>, 3> bits{};
  std::vector<Globals> stack;
  Globals globals;
  bool numbered = false;

  size_t at = 0;
  while (at < size) {
    const uint8_t prefix = descriptor[at];
    // A long item needs its size byte and tag byte present; it then spans 3 + size bytes, so a
    // size byte of 5 skips 8 bytes.
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (at + 2 >= size) return false;
      const size_t skip = 3u + descriptor[at + 1];
      if (at + skip > size) return false;
      at += skip;
      continue;
    }
    static constexpr size_t kDataSizes[4] = {0, 1, 2, 4};
    // The two low bits choose the data size, and code 3 means 4 bytes; prefix 0x96 has code 2 and
    // so carries 2 data bytes.
    const size_t data_size = kDataSizes[prefix & 0x03];
    if (at + 1 + data_size > size) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < data_size; ++i) value |= static_cast<uint32_t>(descriptor[at + 1 + i]) << (8 * i);
    const int type = (prefix >> 2) & 0x03;
    const int tag = prefix >> 4;
    at += 1 + data_size;

    if (type == 0) {  // main
      int kind = -1;
      if (tag == 0x8) kind = 0;
      else if (tag == 0x9) kind = 1;
      else if (tag == 0xB) kind = 2;
      // Other main items, such as collection begin and end, add no bits.
      if (kind < 0) continue;
      // The product is taken in 64 bits so that a huge size times count cannot wrap before the
      // check; 0xFFFFFF × 0xFFFF is rejected.
      const uint64_t added = static_cast<uint64_t>(globals.report_size) * globals.report_count;
      uint32_t& total = bits[kind][globals.report_id];
      if (added > kMaxReportBits || total + added > kMaxReportBits) return false;
      total += static_cast<uint32_t>(added);
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x7: globals.report_size = value; break;
        case 0x9: globals.report_count = value; break;
        case 0x8:
          // Unnumbered descriptors never reach this case, so all their bits collect under ID 0.
          globals.report_id = static_cast<uint8_t>(value);
          numbered = true;
          break;
        case 0xA: stack.push_back(globals); break;  // push
        case 0xB:                                   // pop
          if (stack.empty()) return false;
          // In the numbered test, this pop brings back ID 3 with a size of 1 after the ID 4
          // feature, so the later count of 3 adds to ID 3's earlier 13 bits.
          globals = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
      // Limits nesting to 64 pushes.
      if (stack.size() > 64) return false;
    }
  }

  int longest[3] = {0, 0, 0};
  for (int kind = 0; kind < 3; ++kind) {
    for (uint32_t id_bits : bits[kind]) {
      if (id_bits == 0) continue;
      // One byte for the report ID is always added: 16 bits give 2 + 1 = 3 bytes, and 13 bits
      // round up to 2 + 1 = 3.
      const int bytes = static_cast<int>((id_bits + 7) / 8) + 1;
      if (bytes > longest[kind]) longest[kind] = bytes;
    }
  }
  // `lengths` is written only here, after the whole descriptor has parsed, so an early false
  // return leaves it as it was.
  lengths.input = longest[0];
  lengths.output = longest[1];
  lengths.feature = longest[2];
  lengths.numbered = numbered;
  return true;
}

}  // namespace halvox::handsets
