// Delay and similarity measures for speech sent through a call.
#include "tests/support/audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace halvox::test {
namespace {

// Step between frames in speech_frames and segmental_snr; at the 8000 Hz rate assumed elsewhere in
// this file it is 160 samples, and aligned() looks up each sample's delay from the start of its
// frame.
constexpr size_t kFrame = 160;  // 20 ms
// Window length for band_log_energies, longer than a frame, so each window reaches 96 samples into
// the next frame; one bin is 8000 / 256 = 31.25 Hz.
constexpr size_t kFft = 256;
constexpr int kBands = 18;

// In-place iterative radix-2 forward transform with no scaling; the size must be a power of two,
// as both callers pass 256 or 4096.
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Bit-reversal reordering: j is i with its bits reversed, advanced by adding one from the top
  // bit down, and swapping only when i < j moves each pair once; for n = 8, i = 1 pairs with 4 and
  // i = 3 with 6.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Butterflies over blocks of doubling length; w steps through the powers of e^(-2πi/length)
  // across each half block.
  for (size_t length = 2; length <= n; length <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * M_PI / static_cast<double>(length));
    for (size_t i = 0; i < n; i += length) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + length / 2] * w;
        a[i + k] = u + v;
        a[i + k + length / 2] = u - v;
        w *= step;
      }
    }
  }
}

// Sum of squared samples over one frame from `at`, stopping early at the end of x; a frame of
// constant 1000 gives 160 × 1e6 = 1.6e8.
double frame_energy(const std::vector<int16_t>& x, size_t at) {
  double e = 0;
  for (size_t i = at; i < at + kFrame && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// Frames loud enough to count as speech: within 30 dB of the loudest.
std::vector<size_t> speech_frames(const std::vector<int16_t>& reference) {
  double loudest = 0;
  // Only whole frames are scanned, so a trailing partial frame never counts as speech.
  for (size_t at = 0; at + kFrame <= reference.size(); at += kFrame) loudest = std::max(loudest, frame_energy(reference, at));
  std::vector<size_t> frames;
  for (size_t at = 0; at + kFrame <= reference.size(); at += kFrame) {
    // An energy ratio of 1e-3 is 30 dB; with the loudest frame at 1e10 the threshold is 1e7, and
    // an all-silent reference yields no frames.
    if (loudest > 0 && frame_energy(reference, at) > loudest * 1e-3) frames.push_back(at);
  }
  return frames;
}

// Log energy per band of the kFft samples from `at`, Hann-windowed and zero-filled past the end of
// x.
std::vector<double> band_log_energies(const std::vector<int16_t>& x, size_t at) {
  std::vector<std::complex<double>> spectrum(kFft);
  for (size_t i = 0; i < kFft; ++i) {
    const size_t k = at + i;
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (kFft - 1));
    spectrum[i] = k < x.size() ? hann * x[k] : 0.0;
  }
  fft(spectrum);
  std::vector<double> bands(kBands, 0);
  const double low = 200, high = 3800, hz_per_bin = 8000.0 / kFft;
  // Bin 0 (DC) and the upper half, which mirrors the lower, are skipped; the 200–3800 Hz limits
  // keep bins 7 (218.75 Hz) through 121 (3781.25 Hz).
  for (size_t bin = 1; bin < kFft / 2; ++bin) {
    const double f = static_cast<double>(bin) * hz_per_bin;
    if (f < low || f >= high) continue;
    // Bands equally wide on a logarithmic scale, as hearing is.
    const int band = static_cast<int>(kBands * std::log(f / low) / std::log(high / low));
    // The band is floor(18 · ln(f/200) / ln 19): 1000 Hz gives 18 × 1.609 / 2.944 ≈ 9.8, so band
    // 9; the clamp keeps rounding at the edges inside 0..17.
    bands[static_cast<size_t>(std::clamp(band, 0, kBands - 1))] += std::norm(spectrum[bin]);
  }
  // Adding 1 before the log keeps an empty band at 0 rather than minus infinity.
  for (double& b : bands) b = std::log10(b + 1.0);
  return bands;
}

// Pearson correlation of two equal-length vectors (18 bands here); 0 when either vector is
// constant, otherwise in -1..1.
double pearson(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= static_cast<double>(a.size());
  mb /= static_cast<double>(b.size());
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

}  // namespace

// Even indexes go left and odd ones right; an odd trailing sample is dropped, so {1,2,3,4,5} gives
// left {1,3} and right {2,4}.
Stereo split_stereo(const std::vector<int16_t>& interleaved) {
  Stereo out;
  for (size_t i = 0; i + 1 < interleaved.size(); i += 2) {
    out.left.push_back(interleaved[i]);
    out.right.push_back(interleaved[i + 1]);
  }
  return out;
}

int find_delay(const std::vector<int16_t>& reference, const std::vector<int16_t>& later, int max_lag) {
  // Every lag on every fourth sample, then every sample near the best one.
  auto correlation = [&](int lag, size_t step) {
    // Normalised by the energies of the overlapping parts only, without removing means; the
    // overlap shrinks as the lag grows.
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i + static_cast<size_t>(lag) < later.size() && i < reference.size(); i += step) {
      const double a = reference[i], b = later[i + static_cast<size_t>(lag)];
      ab += a * b;
      aa += a * a;
      bb += b * b;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
  };
  int best = -1;
  // The coarse pass must beat 0.1 somewhere, or the result is -1.
  double best_value = 0.1;  // below this nothing was found
  for (int lag = 0; lag <= max_lag; ++lag) {
    // Every lag is tried, but only on every fourth sample, to cut the cost fourfold.
    const double c = correlation(lag, 4);
    if (c > best_value) best_value = c, best = lag;
  }
  if (best < 0) return -1;
  const int centre = best;
  // Reset to -1 so some lag in the fine window always wins, even if full-sample correlation falls
  // below 0.1; the window includes the coarse best, clamped to 0..max_lag.
  best_value = -1;
  for (int lag = std::max(0, centre - 3); lag <= std::min(max_lag, centre + 3); ++lag) {
    const double c = correlation(lag, 1);
    if (c > best_value) best_value = c, best = lag;
  }
  return best;
}

Alignment constant_alignment(const std::vector<int16_t>& reference, int delay) {
  // One entry per 4000-sample block plus one: 10000 samples give 3 blocks (0–3999, 4000–7999,
  // 8000–9999), and exactly 8000 gives 3 with the last empty.
  return Alignment(reference.size() / kAlignmentBlock + 1, delay);
}

Alignment follow_alignment(const std::vector<int16_t>& reference, const std::vector<int16_t>& later, int delay) {
  // 480 samples is 60 ms at 8000 Hz; each block tries up to 961 lags over its 4000 samples.
  constexpr int kSearch = 480;
  Alignment alignment = constant_alignment(reference, delay);
  for (size_t block = 0; block < alignment.size(); ++block) {
    const size_t at = block * kAlignmentBlock;
    // The last block may be short or empty; an empty block correlates as 0 and keeps the overall
    // delay.
    const size_t end = std::min(reference.size(), at + kAlignmentBlock);
    double best = 0;
    for (int lag = std::max(0, delay - kSearch); lag <= delay + kSearch; ++lag) {
      double ab = 0, aa = 0, bb = 0;
      for (size_t i = at; i < end && i + static_cast<size_t>(lag) < later.size(); ++i) {
        const double a = reference[i], b = later[i + static_cast<size_t>(lag)];
        ab += a * b;
        aa += a * a;
        bb += b * b;
      }
      const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
      // A quiet block keeps the overall delay.
      if (c > best && c > 0.5) best = c, alignment[block] = lag;
    }
  }
  return alignment;
}

int delay_changes(const Alignment& alignment) {
  int changes = 0;
  // Counts adjacent entries that differ: {100,100,120,120,100} gives 2.
  for (size_t i = 1; i < alignment.size(); ++i) changes += alignment[i] != alignment[i - 1] ? 1 : 0;
  return changes;
}

namespace {

// `later` as it lines up with `reference`, frame by frame.
std::vector<int16_t> aligned(const std::vector<int16_t>& reference, const std::vector<int16_t>& later,
                             const Alignment& alignment) {
  // Same length as the reference, with zeros wherever `later` runs out.
  std::vector<int16_t> out(reference.size(), 0);
  for (size_t i = 0; i < out.size(); ++i) {
    // The index is clamped to the last entry, so an alignment shorter than the reference reuses
    // its last delay; negative delays are used as 0.
    const int delay = alignment[std::min(alignment.size() - 1, (i - i % kFrame) / kAlignmentBlock)];
    const size_t k = i + static_cast<size_t>(std::max(delay, 0));
    if (k < later.size()) out[i] = later[k];
  }
  return out;
}

}  // namespace

double segmental_snr(const std::vector<int16_t>& reference, const std::vector<int16_t>& later,
                     const Alignment& alignment) {
  const std::vector<int16_t> y = aligned(reference, later, alignment);
  const std::vector<size_t> frames = speech_frames(reference);
  // With no speech frames the result is the lowest value a frame can score.
  if (frames.empty()) return -10;
  double sum = 0;
  for (size_t at : frames) {
    double signal = 0, noise = 0;
    // Each listed frame is whole, so indexing up to at + kFrame stays inside reference and y.
    for (size_t i = at; i < at + kFrame; ++i) {
      const double d = static_cast<double>(reference[i]) - y[i];
      signal += static_cast<double>(reference[i]) * reference[i];
      noise += d * d;
    }
    // The 1e-9 keeps an exact match finite before the clamp takes it to 35; signal 1e8 against
    // noise 1e6 gives 20 dB.
    sum += std::clamp(10 * std::log10(signal / (noise + 1e-9)), -10.0, 35.0);
  }
  return sum / static_cast<double>(frames.size());
}

double envelope_correlation(const std::vector<int16_t>& reference, const std::vector<int16_t>& later,
                            const Alignment& alignment) {
  const std::vector<int16_t> y = aligned(reference, later, alignment);
  const std::vector<size_t> frames = speech_frames(reference);
  if (frames.empty()) return 0;
  double sum = 0;
  // Both spectra come from the same positions, so the aligned copy is compared window for window
  // with the reference.
  for (size_t at : frames) sum += pearson(band_log_energies(reference, at), band_log_energies(y, at));
  return sum / static_cast<double>(frames.size());
}

double dominant_frequency(const std::vector<int16_t>& samples) {
  constexpr size_t kPoints = 4096;
  std::vector<std::complex<double>> spectrum(kPoints);
  // Takes 4096 samples from the middle of a longer input; a shorter input is zero-filled at the
  // end.
  const size_t start = samples.size() > kPoints ? (samples.size() - kPoints) / 2 : 0;
  for (size_t i = 0; i < kPoints && start + i < samples.size(); ++i) spectrum[i] = samples[start + i];
  fft(spectrum);
  // Starting at bin 1 skips DC; with the strict comparison a tie keeps the lower bin. Bin 512
  // gives 512 × 8000 / 4096 = 1000 Hz.
  size_t best = 1;
  for (size_t bin = 1; bin < kPoints / 2; ++bin) {
    if (std::norm(spectrum[bin]) > std::norm(spectrum[best])) best = bin;
  }
  return static_cast<double>(best) * 8000.0 / kPoints;
}

std::vector<int16_t> byte_swapped(const std::vector<int16_t>& samples) {
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Swapping on the unsigned value keeps the shifts defined: 0x0102 (258) becomes 0x0201 (513).
    const auto u = static_cast<uint16_t>(samples[i]);
    out[i] = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
  }
  return out;
}

std::vector<int16_t> white_noise(size_t length, double level, unsigned seed) {
  // The same seed always gives the same noise.
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0, level);
  std::vector<int16_t> out(length);
  // Normal samples with standard deviation `level`, clamped to the 16-bit range and truncated
  // toward zero.
  for (int16_t& x : out) x = static_cast<int16_t>(std::clamp(normal(random), -32768.0, 32767.0));
  return out;
}

double rms(const std::vector<int16_t>& samples) {
  double e = 0;
  for (int16_t x : samples) e += static_cast<double>(x) * x;
  // An empty input gives 0 rather than dividing by zero.
  return samples.empty() ? 0 : std::sqrt(e / static_cast<double>(samples.size()));
}

}  // namespace halvox::test
