// RIFF chunk walk over a memory image or a file.
#include "engine/handsets/ring_wave.h"

#include <cstring>

namespace halvox::handsets {
namespace {

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The span does not own the bytes, so the image must outlive the source.
class MemorySource final : public WaveSource {
 public:
  explicit MemorySource(std::span<const uint8_t> image) : image_(image) {}

 protected:
  size_t raw_read(uint8_t* into, size_t count) override {
    // at_ never passes the image size, so this subtraction cannot wrap.
    const size_t n = std::min(count, image_.size() - at_);
    std::memcpy(into, image_.data() + at_, n);
    at_ += n;
    return n;
  }
  bool skip(uint32_t count) override {
    if (count > image_.size() - at_) return false;
    at_ += count;
    return true;
  }

 private:
  std::span<const uint8_t> image_;
  size_t at_ = 0;
};

// Owns the FILE and closes it when destroyed.
class FileSource final : public WaveSource {
 public:
  explicit FileSource(FILE* file) : file_(file) {}
  ~FileSource() override { std::fclose(file_); }

 protected:
  size_t raw_read(uint8_t* into, size_t count) override { return std::fread(into, 1, count, file_); }
  // Skips by reading in 4096-byte blocks; fails if the file ends before count bytes are consumed.
  bool skip(uint32_t count) override {
    uint8_t scratch[4096];
    while (count > 0) {
      const size_t n = std::fread(scratch, 1, std::min<size_t>(count, sizeof scratch), file_);
      if (n == 0) return false;
      count -= static_cast<uint32_t>(n);
    }
    return true;
  }

 private:
  FILE* file_;
};

}  // namespace

std::unique_ptr<WaveSource> WaveSource::from_memory(std::span<const uint8_t> image) {
  return std::make_unique<MemorySource>(image);
}

std::unique_ptr<WaveSource> WaveSource::from_file(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  return std::make_unique<FileSource>(file);
}

bool WaveSource::open(WaveFormat& format, uint32_t& data_bytes) {
  uint8_t header[12];
  if (raw_read(header, 12) != 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
    return false;
  }
  // What is left of the form after its type.
  uint64_t left = le32(header + 4) >= 4 ? le32(header + 4) - 4u : 0u;
  bool have_format = false;
  while (left >= 8) {
    uint8_t chunk[8];
    if (raw_read(chunk, 8) != 8) return false;
    left -= 8;
    const uint32_t size = le32(chunk + 4);
    // Rejects any chunk that would lead past the end of the form.
    if (size > left) return false;
    if (std::memcmp(chunk, "data", 4) == 0) {
      // A data chunk is accepted only after a fmt chunk has been read.
      if (!have_format) return false;
      data_bytes = size;
      return true;
    }
    // Chunks with an odd size are followed by a pad byte.
    const uint32_t padded = size + (size & 1u);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return false;
      uint8_t fmt[16];
      if (raw_read(fmt, 16) != 16) return false;
      format.format_tag = le16(fmt);
      format.channels = le16(fmt + 2);
      format.samples_per_second = le32(fmt + 4);
      format.bytes_per_second = le32(fmt + 8);
      format.block_align = le16(fmt + 12);
      format.bits_per_sample = le16(fmt + 14);
      have_format = true;
      // padded is capped at left, so a form ending without the pad byte still opens. size ≥ 16 and
      // size ≤ left keep this at 0 or more; an 18-byte fmt skips 2.
      const uint32_t rest = static_cast<uint32_t>(std::min<uint64_t>(padded, left) - 16);
      if (!skip(rest)) return false;
      left -= std::min<uint64_t>(padded, left);
      continue;
    }
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(padded, left));
    if (!skip(step)) return false;
    left -= step;
  }
  // The form ended without a data chunk.
  return false;
}

// Reads pass straight through and do not stop at the end of the data chunk.
size_t WaveSource::read(uint8_t* into, size_t count) { return raw_read(into, count); }

bool playable(const WaveFormat& format) {
  // block_align must equal channels × bytes per sample; 16-bit stereo needs 2 × 16 / 8 = 4.
  return format.format_tag == 1 && (format.bits_per_sample == 8 || format.bits_per_sample == 16) &&
         (format.channels == 1 || format.channels == 2) && format.samples_per_second >= 1000 &&
         format.samples_per_second <= 192000 && format.bytes_per_second > 0 &&
         format.bytes_per_second <= 192000u * 4u &&
         format.block_align == format.channels * format.bits_per_sample / 8;
}

}  // namespace halvox::handsets
