// Fuzzes what the handset code reads from outside besides key reports:
// HID report descriptors and ring-tone WAVE files.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/handsets/report_descriptor.h"
#include "engine/handsets/ring_wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvox::handsets;
  ReportLengths lengths;
  if (parse_report_lengths(data, size, lengths)) {
    for (int n : {lengths.input, lengths.output, lengths.feature}) {
      if (n < 0 || n > 4097) __builtin_trap();
    }
  }

  auto source = WaveSource::from_memory(std::span<const uint8_t>(data, size));
  WaveFormat format;
  uint32_t bytes = 0;
  if (source->open(format, bytes)) {
    std::vector<uint8_t> piece(4096);
    size_t total = 0;
    while (const size_t n = source->read(piece.data(), piece.size())) total += n;
    if (total > size) __builtin_trap();
    playable(format);
  }
  return 0;
}
