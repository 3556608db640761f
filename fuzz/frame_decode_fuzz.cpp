// Fuzzes frame decoding: headers, subclass, sample counts and the IE payload.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/base/diag.h"
#include "engine/iax2/frame.h"
#include "engine/iax2/ie.h"

using namespace halvox::iax2;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  halvox::diag::set_writer([](halvox::diag::Stream, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!is_full_frame(data, size)) {
    MiniHeader mini;
    if (!decode_mini_header(data, size, mini)) return 0;
    // A mini frame is voice in whatever format the call last announced.
    for (int format = 1; format <= kFormatIlbc; format <<= 1) {
      sample_count(format, data + kMiniHeaderSize, size - kMiniHeaderSize);
    }
    return 0;
  }
  FullHeader header;
  if (!decode_full_header(data, size, header)) return 0;

  // What we decode must encode back to the same header bytes.
  uint8_t again[kFullHeaderSize];
  encode_full_header(header, again);
  if (std::memcmp(again, data, kFullHeaderSize) != 0) __builtin_trap();

  const int subclass = decompress_subclass(header.subclass);
  const uint8_t* payload = data + kFullHeaderSize;
  const size_t length = size - kFullHeaderSize;
  if (header.type == kFrameVoice) {
    sample_count(subclass, payload, length);
  } else if (header.type == kFrameIax) {
    // The receive path copies the payload with one spare byte and parses it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length + 1]);
    if (length) std::memcpy(copy.get(), payload, length);
    IeSet ies;
    parse_ies(ies, copy.get(), static_cast<int>(length));
  }
  return 0;
}
