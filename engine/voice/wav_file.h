// 16-bit PCM RIFF WAVE files: reading a whole file, writing one as it grows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace halvox::voice {

struct WavAudio {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// False, with `error` set, unless the file is 16-bit PCM.
bool read_wav(const std::string& path, WavAudio& audio, std::string& error);

// Mono 16-bit; the header's lengths are fixed when the writer is closed.
class WavWriter {
 public:
  WavWriter(const std::string& path, int rate);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool ok() const { return file_ != nullptr; }
  void write(const int16_t* samples, int count);
  void close();

 private:
  std::FILE* file_ = nullptr;
  int rate_ = 0;
  uint32_t data_bytes_ = 0;
};

bool write_wav(const std::string& path, int rate, const std::vector<int16_t>& samples);

}  // namespace halvox::voice
