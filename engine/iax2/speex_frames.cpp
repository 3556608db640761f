// Counting the 8 kHz samples of a Speex payload by walking its bit-stream.
//
// A packet holds any number of 20 ms narrowband frames, each possibly
// preceded by up to two wideband layers, and may carry in-band signalling.
#include "engine/iax2/frame.h"

namespace halvox::iax2 {
namespace {

// Bits taken by each layer or code, as the Speex bit-stream defines them.
constexpr int kWidebandModeBits[8] = {0, 36, 112, 192, 352, 0, 0, 0};
constexpr int kNarrowbandModeBits[9] = {0, 43, 119, 160, 220, 300, 364, 492, 79};
constexpr int kInbandCodeBits[16] = {1, 1, 4, 4, 4, 4, 4, 4, 8, 8, 16, 16, 32, 32, 64, 64};
constexpr int kModeHeaderBits = 5;  // wideband flag plus the 4-bit mode
constexpr int kSamplesPerFrame = 160;

// Reads MSB-first bit fields; bits past the end read as 0 so a walk that
// overshoots a truncated packet never touches memory it was not given.
class BitReader {
 public:
  BitReader(const uint8_t* data, long bits) : data_(data), bits_(bits) {}

  long remaining(long position) const { return bits_ - position; }

  unsigned read(long position, int count) const {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit(position + i);
    return value;
  }

 private:
  unsigned bit(long position) const {
    if (position < 0 || position >= bits_) return 0;
    return (data_[position / 8] >> (7 - position % 8)) & 1u;
  }

  const uint8_t* data_;
  long bits_;
};

}  // namespace

int speex_sample_count(const uint8_t* payload, size_t length) {
  const BitReader reader(payload, static_cast<long>(length) * 8);
  long position = 0;
  int total = 0;
  while (reader.remaining(position) >= kModeHeaderBits) {
    for (int layer = 0; layer < 2; ++layer) {
      if (reader.remaining(position) < kModeHeaderBits || reader.read(position, 1) == 0) break;
      position += kWidebandModeBits[reader.read(position + 1, 3)];
    }
    if (reader.remaining(position) >= kModeHeaderBits && reader.read(position, 1) == 1) {
      return total;  // a third wideband layer: the stream is corrupt
    }
    if (reader.remaining(position) < kModeHeaderBits) break;
    const unsigned mode = reader.read(position, kModeHeaderBits);
    position += kModeHeaderBits;
    if (mode == 15) break;  // terminator
    if (mode == 14) {
      position += 4 + kInbandCodeBits[reader.read(position, 4)];
    } else if (mode == 13) {
      position += 5 + 8 * static_cast<long>(reader.read(position, 5));
    } else if (mode >= 9) {
      break;
    } else {
      total += kSamplesPerFrame;
      // Sub-mode 0 is a bare header; stepping back over it would count the
      // same frame for ever.
      if (kNarrowbandModeBits[mode] > kModeHeaderBits) {
        position += kNarrowbandModeBits[mode] - kModeHeaderBits;
      }
    }
  }
  return total;
}

}  // namespace halvox::iax2
