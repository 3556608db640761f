// The demo's sound: the test tone it speaks into the echo call, and what it
// makes of the recording of what came back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvox::demo {

constexpr int kRate = 8000;

// A steady sine, mono 16-bit at 8000 samples per second.
std::vector<int16_t> make_tone(double frequency_hz, double level_dbfs, double seconds);

// Mono 16-bit PCM WAVE files.
bool write_wav(const std::string& path, const std::vector<int16_t>& samples, std::string* error);
// The first channel of a 16-bit PCM file; nothing (and *error) otherwise.
std::optional<std::vector<int16_t>> read_wav(const std::string& path, std::string* error);

double level_dbfs(const std::vector<int16_t>& samples, size_t begin, size_t end);

// What came back from the echo: the 100 ms windows that carried sound, how
// loud they were, and how much of their energy sat at the test tone.
struct EchoReport {
  double heard_seconds = 0;
  double level_dbfs = -99;  // over the windows that carried sound
  double tone_share = 0;    // 0..1 of their energy at the tone's frequency
};
EchoReport measure_echo(const std::vector<int16_t>& recording, double tone_hz);

}  // namespace halvox::demo
