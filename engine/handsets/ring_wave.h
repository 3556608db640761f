// Reading a RIFF WAVE ring sound, from a file or from memory: the format
// chunk, then the sample data piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

namespace halvox::handsets {

struct WaveFormat {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t samples_per_second = 0;
  uint32_t bytes_per_second = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
};

class WaveSource {
 public:
  static std::unique_ptr<WaveSource> from_memory(std::span<const uint8_t> image);
  // Null when the file cannot be opened.
  static std::unique_ptr<WaveSource> from_file(const std::string& path);
  virtual ~WaveSource() = default;

  // Finds the "WAVE" form, reads its "fmt " chunk and stops at the start of
  // the "data" chunk, whose size it returns. False when any is missing or
  // cut short; a chunk never leads past the end of the form.
  bool open(WaveFormat& format, uint32_t& data_bytes);
  // Next sample bytes; fewer than asked when the source ends early.
  size_t read(uint8_t* into, size_t count);

 protected:
  virtual size_t raw_read(uint8_t* into, size_t count) = 0;
  virtual bool skip(uint32_t count) = 0;
};

// Whether the player can play this format (PCM, 8 or 16 bits, 1 or 2 channels).
bool playable(const WaveFormat& format);

}  // namespace halvox::handsets
