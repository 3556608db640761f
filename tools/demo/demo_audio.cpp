// Tone, WAVE files and the echo measurement of the demo.
#include "tools/demo/demo_audio.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace halvox::demo {

namespace {

// 800 samples, so 100 ms. measure_echo steps through whole windows only, and a trailing part
// shorter than this is never looked at.
constexpr size_t kWindow = kRate / 10;
// Quieter than this a window counts as silence (codec noise, comfort noise).
constexpr double kSoundThresholdDbfs = -45.0;

// WAVE fields are little-endian, low byte first: 16000 (0x3E80) goes out as 80 3E 00 00.
void put_u32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}
void put_u16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
// Builds the value from the top byte down, so the byte at `at` ends up lowest. The caller must
// make sure four bytes exist from `at`.
uint32_t get_u32(const std::string& in, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(in[at + i]);
  return value;
}
uint16_t get_u16(const std::string& in, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1]) << 8);
}

// Energy at one frequency over a stretch of samples (Goertzel).
double energy_at(const std::vector<int16_t>& samples, size_t begin, size_t end, double frequency_hz) {
  // Goertzel coefficient 2·cos(2π·f/rate): for 440 Hz at 8000 samples per second that is about
  // 1.882.
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency_hz / kRate);
  double previous = 0, before = 0;
  for (size_t i = begin; i < end; ++i) {
    // The recurrence s[n] = x[n] + c·s[n-1] − s[n-2]. Only the last two states are kept.
    const double current = samples[i] + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  // Squared magnitude of the DFT bin at the frequency, taken from the last two states. For a tone
  // of amplitude A over N samples this comes to about (A·N/2)², so the return below is A²·N/2, the
  // same as the sum of squares.
  const double power = previous * previous + before * before - coefficient * previous * before;
  // Scaled like energy(): for a pure tone at that frequency the two agree.
  return 2 * power / static_cast<double>(end - begin);
}

// Plain sum of squares over [begin, end), not divided by the length, so callers divide it
// themselves. An empty range gives 0.
double energy(const std::vector<int16_t>& samples, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return sum;
}

}  // namespace

std::vector<int16_t> make_tone(double frequency_hz, double level_dbfs, double seconds) {
  // A sine's RMS is its peak over √2, so the peak is scaled up by √2 for the RMS to land at the
  // asked level: −16 dBFS gives a peak of about 7344.
  const double amplitude = 32767.0 * std::sqrt(2.0) * std::pow(10.0, level_dbfs / 20);
  // The length is truncated to whole samples: 2 s gives 16000.
  std::vector<int16_t> samples(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    // The phase comes straight from the sample index instead of being added up, so rounding cannot
    // drift over a long tone.
    const double phase = 2 * std::numbers::pi * frequency_hz * static_cast<double>(i) / kRate;
    samples[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
  }
  return samples;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples, std::string* error) {
  // Two bytes per mono sample. The RIFF size below is the file length minus the 8 bytes of "RIFF"
  // and that size field: 36 more header bytes plus the data.
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, kRate);
  // Byte rate 16000 and block align 2 follow from one channel of 16-bit samples.
  put_u32(out, kRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  for (int16_t sample : samples) put_u16(out, static_cast<uint16_t>(sample));
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // If the open failed, the stream is already failed and this check reports it as well.
  if (!file.flush()) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::optional<std::vector<int16_t>> read_wav(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  // Reads the whole file into memory. If the open failed this is simply empty, so the open is
  // checked after it.
  const std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto refuse = [&](const std::string& why) -> std::optional<std::vector<int16_t>> {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  };
  if (!file.is_open()) return refuse(std::strerror(errno));
  if (in.size() < 12 || in.compare(0, 4, "RIFF") != 0 || in.compare(8, 4, "WAVE") != 0) {
    return refuse("not a WAVE file");
  }
  int channels = 0;
  // Walks the chunks: a 4-byte id, a 4-byte size, then the body. The loop needs the 8 header bytes
  // to be present.
  for (size_t at = 12; at + 8 <= in.size();) {
    const std::string id = in.substr(at, 4);
    // A writer that was stopped early leaves the data size unset: take what is there.
    const size_t size = std::min<size_t>(get_u32(in, at + 4), in.size() - at - 8);
    if (id == "fmt " && size >= 16) {
      // Body offset 0 is the format tag (1 for PCM), offset 2 the channel count, and offset 14 the
      // bits per sample.
      if (get_u16(in, at + 8) != 1 || get_u16(in, at + 22) != 16) return refuse("not 16-bit PCM");
      channels = get_u16(in, at + 10);
    } else if (id == "data") {
      if (channels < 1) return refuse("no format before the samples");
      std::vector<int16_t> samples;
      // Steps one whole frame of 2·channels bytes at a time and keeps only its first sample. An
      // odd last byte is dropped.
      for (size_t i = at + 8; i + 2 <= at + 8 + size; i += 2 * static_cast<size_t>(channels)) {
        samples.push_back(static_cast<int16_t>(get_u16(in, i)));
      }
      return samples;
    }
    // Chunks of odd size carry one pad byte.
    at += 8 + size + (size & 1);
  }
  return refuse("no samples");
}

double level_dbfs(const std::vector<int16_t>& samples, size_t begin, size_t end) {
  // −99 stands for "no level" when the range is empty or all zero.
  if (end <= begin) return -99;
  const double mean_square = energy(samples, begin, end) / static_cast<double>(end - begin);
  if (mean_square <= 0) return -99;
  // Relative to a full-scale RMS of 32767: a mean square of 32767² is 0 dBFS.
  return 10 * std::log10(mean_square / (32767.0 * 32767.0));
}

EchoReport measure_echo(const std::vector<int16_t>& recording, double tone_hz) {
  EchoReport report;
  double sound_energy = 0, tone_energy = 0;
  size_t sound_samples = 0;
  for (size_t begin = 0; begin + kWindow <= recording.size(); begin += kWindow) {
    const size_t end = begin + kWindow;
    // Quiet windows are left out of all three sums, so the level and the share describe only what
    // was heard.
    if (level_dbfs(recording, begin, end) < kSoundThresholdDbfs) continue;
    sound_samples += kWindow;
    sound_energy += energy(recording, begin, end);
    tone_energy += energy_at(recording, begin, end, tone_hz);
  }
  // With no loud window, the defaults are returned: 0 s, −99 dBFS and a share of 0.
  if (sound_samples == 0) return report;
  report.heard_seconds = static_cast<double>(sound_samples) / kRate;
  report.level_dbfs = 10 * std::log10(sound_energy / static_cast<double>(sound_samples) / (32767.0 * 32767.0));
  // Capped at 1 because the Goertzel estimate matches the plain energy only approximately.
  report.tone_share = std::min(1.0, tone_energy / sound_energy);
  return report;
}

}  // namespace halvox::demo
