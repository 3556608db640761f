// Measuring what came back from a call: delay by cross-correlation, and how
// much of the speech survived (segmental SNR, spectral-envelope correlation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvox::test {

struct Stereo {
  std::vector<int16_t> left;
  std::vector<int16_t> right;
};
Stereo split_stereo(const std::vector<int16_t>& interleaved);

// The lag (0..max_lag samples) at which `later` best matches `reference`,
// by normalised cross-correlation; -1 when nothing correlates.
int find_delay(const std::vector<int16_t>& reference, const std::vector<int16_t>& later, int max_lag);

// How `later` lines up with `reference`: the delay of each half second.
// A live call may change its delay a little on the way (a frame dropped to
// keep the latency down, a concealed one inserted), so each block gets the
// best delay within 60 ms of the overall one.
constexpr size_t kAlignmentBlock = 4000;
using Alignment = std::vector<int>;
Alignment constant_alignment(const std::vector<int16_t>& reference, int delay);
Alignment follow_alignment(const std::vector<int16_t>& reference, const std::vector<int16_t>& later, int delay);
// How often the delay changed from one block to the next.
int delay_changes(const Alignment& alignment);

// Mean SNR in dB over the 20 ms frames where the reference speaks (each
// frame clamped to -10..35 dB).
double segmental_snr(const std::vector<int16_t>& reference, const std::vector<int16_t>& later,
                     const Alignment& alignment);

// Mean correlation, over the frames where the reference speaks, of the log
// energies in 18 bands from 200 to 3800 Hz: the spectral envelope, which a
// vocoder keeps even where the waveform differs.
double envelope_correlation(const std::vector<int16_t>& reference, const std::vector<int16_t>& later,
                            const Alignment& alignment);

// The frequency with the most energy (Hz), from a 4096-point spectrum.
double dominant_frequency(const std::vector<int16_t>& samples);

// Each sample with its two bytes swapped: what a byte-order fault makes.
std::vector<int16_t> byte_swapped(const std::vector<int16_t>& samples);
// White noise of the given RMS, seeded.
std::vector<int16_t> white_noise(size_t length, double level, unsigned seed);
double rms(const std::vector<int16_t>& samples);

}  // namespace halvox::test
