// RIFF WAVE reading and writing for 16-bit little-endian PCM.
#include "engine/voice/wav_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace halvox::voice {
namespace {

constexpr uint32_t kHeaderBytes = 44;

// Bytes are assembled explicitly, so the result does not depend on host byte order.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// For example, rate 8000 and 1600 data bytes give a RIFF size of 1636 (the file size minus 8), a
// byte rate of 16000 and a block align of 2, as mono 16-bit requires.
void header(uint8_t* h, int rate, uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, 1);  // mono
  put32(h + 24, static_cast<uint32_t>(rate));
  put32(h + 28, static_cast<uint32_t>(rate) * 2);
  put16(h + 32, 2);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data_bytes);
}

}  // namespace

bool read_wav(const std::string& path, WavAudio& audio, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  // The whole file is read into memory before any parsing.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    error = path + " is not a RIFF WAVE file";
    return false;
  }
  bool have_format = false;
  size_t at = 12;
  // Walks the chunks; each has an 8-byte id and length header followed by its body.
  while (at + 8 <= bytes.size()) {
    const uint32_t length = le32(&bytes[at + 4]);
    const size_t body = at + 8;
    // A length that runs past the end of the file is clamped, so a truncated data chunk still
    // yields the samples that are present.
    const size_t end = std::min(bytes.size(), body + length);
    // The fmt body must hold 16 bytes; any extra bytes of extended forms are ignored.
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && length >= 16 && end - body >= 16) {
      const uint16_t format = le16(&bytes[body]);
      audio.channels = le16(&bytes[body + 2]);
      audio.rate = static_cast<int>(le32(&bytes[body + 4]));
      const uint16_t bits = le16(&bytes[body + 14]);
      // 0xFFFE is the extensible form sox and FFmpeg write for some layouts.
      if ((format != 1 && format != 0xFFFE) || bits != 16 || audio.channels < 1) {
        error = path + " is not 16-bit PCM";
        return false;
      }
      have_format = true;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0 && have_format) {
      // A trailing odd byte is dropped, so a 5-byte body gives 2 samples. The function returns at
      // the first data chunk after a format; a data chunk that comes before any fmt is skipped.
      audio.samples.resize((end - body) / 2);
      for (size_t i = 0; i < audio.samples.size(); ++i) {
        audio.samples[i] = static_cast<int16_t>(le16(&bytes[body + 2 * i]));
      }
      return true;
    }
    // An odd chunk length is followed by a pad byte, so a 5-byte chunk puts the next header 14
    // bytes on.
    at = body + length + (length & 1);
  }
  error = path + " has no PCM data";
  return false;
}

WavWriter::WavWriter(const std::string& path, int rate) : file_(std::fopen(path.c_str(), "wb")) {
  if (!file_) return;
  uint8_t h[kHeaderBytes];
  // The data length is 0 here; close rewrites it once the real length is known.
  header(h, rate, 0);
  std::fwrite(h, 1, sizeof h, file_);
  // rate_ is set only when the file opened.
  rate_ = rate;
}

WavWriter::~WavWriter() { close(); }

void WavWriter::write(const int16_t* samples, int count) {
  if (!file_ || count <= 0) return;
  uint8_t buffer[2 * 512];
  while (count > 0) {
    const int n = std::min(count, 512);
    // Samples are converted to little-endian bytes in blocks of 512, so the file comes out the
    // same on any host.
    for (int i = 0; i < n; ++i) put16(buffer + 2 * i, static_cast<uint16_t>(samples[i]));
    std::fwrite(buffer, 2, static_cast<size_t>(n), file_);
    data_bytes_ += static_cast<uint32_t>(2 * n);
    samples += n;
    count -= n;
  }
}

void WavWriter::close() {
  if (!file_) return;
  uint8_t h[kHeaderBytes];
  header(h, rate_, data_bytes_);
  // The header is rewritten in place with the final data length.
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file_);
  std::fclose(file_);
  // Clearing file_ makes a second close, including the one in the destructor, do nothing.
  file_ = nullptr;
}

bool write_wav(const std::string& path, int rate, const std::vector<int16_t>& samples) {
  WavWriter writer(path, rate);
  // Only a failure to open the file is reported.
  if (!writer.ok()) return false;
  writer.write(samples.data(), static_cast<int>(samples.size()));
  writer.close();
  return true;
}

}  // namespace halvox::voice
