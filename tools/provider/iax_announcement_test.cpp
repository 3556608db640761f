// The information line's announcement: G.711 against reference code points,
// the digits it says, and each encoding decoded again by the codec libraries.
#include "tools/provider/iax_announcement.h"

#include <gsm.h>
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engine/iax2/frame.h"

namespace halvox::provider::iax {
namespace {

using namespace iax2;

// One linear sample with the µ-law and A-law codes it must encode to, so a single loop checks both
// encoders against the same input.
struct CodePoint {
  int16_t linear;
  uint8_t ulaw;
  uint8_t alaw;
};

// Values from the G.711 tables: silence, the smallest negative step, and the
// two extremes (µ-law's all-zero code is replaced by 0x02).
TEST(G711, EncodesTheReferenceCodePoints) {
  for (const CodePoint& c : {CodePoint{0, 0xFF, 0xD5}, CodePoint{-1, 0x7F, 0x55}, CodePoint{32767, 0x80, 0xAA},
                             CodePoint{-32768, 0x02, 0x2A}}) {
    EXPECT_EQ(linear_to_ulaw(c.linear), c.ulaw) << c.linear;
    EXPECT_EQ(linear_to_alaw(c.linear), c.alaw) << c.linear;
  }
  // Decoding does not reach the 16-bit extremes: µ-law tops out at ±32124 and A-law at ±32256. The
  // all-zero µ-law code still decodes even though the encoder never emits it. A-law has no exact
  // zero: linear 0 encodes to 0xD5, which decodes to 8.
  EXPECT_EQ(ulaw_to_linear(0x80), 32124);
  EXPECT_EQ(ulaw_to_linear(0x00), -32124);
  EXPECT_EQ(ulaw_to_linear(0xFF), 0);
  EXPECT_EQ(alaw_to_linear(0xAA), 32256);
  EXPECT_EQ(alaw_to_linear(0x2A), -32256);
  EXPECT_EQ(alaw_to_linear(0xD5), 8);
  EXPECT_EQ(alaw_to_linear(0x55), -8);
}

// Runs over every one of the 65536 inputs.
TEST(G711, RoundTripStaysWithinTheQuantisationStep) {
  for (int x = -32768; x <= 32767; ++x) {
    // The tolerance grows with magnitude, as the companding steps do. For example, x = 0 allows an
    // error of 16, and x = 32000 allows 2016.
    const int bound = std::abs(x) / 16 + 16;
    const uint8_t ulaw = linear_to_ulaw(static_cast<int16_t>(x));
    // The loudest negative code is given up for its neighbour.
    if (ulaw != 0x02) {
      // ASSERT rather than EXPECT, so the first input out of bounds stops the loop instead of
      // reporting thousands of neighbours.
      ASSERT_LE(std::abs(ulaw_to_linear(ulaw) - x), bound) << x;
    }
    ASSERT_LE(std::abs(alaw_to_linear(linear_to_alaw(static_cast<int16_t>(x))) - x), bound) << x;
  }
}

// Power of one frequency in a block (Goertzel).
double power_at(const int16_t* samples, size_t count, double hz) {
  // Goertzel coefficient for a sample rate of 8000 Hz. The result is not normalised by count, so
  // only powers measured over the same block can be compared.
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / 8000);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < count; ++i) {
    const double s0 = samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The keypad key whose row and column tones are strongest in the block.
char key_in(const int16_t* samples, size_t count) {
  static const double kRows[] = {697, 770, 852, 941};
  static const double kCols[] = {1209, 1336, 1477};
  // Keys in row-major order, three columns per row. Row 2 (852 Hz) with column 1 (1336 Hz) gives
  // index 7, which is '8'. With no fourth column, A to D can never be reported.
  static const char* kKeys = "123456789*0#";
  int row = 0, col = 0;
  // Arg-max over the rows. On a tie the earlier, lower-frequency tone wins; the columns below work
  // the same way.
  for (int i = 1; i < 4; ++i) row = power_at(samples, count, kRows[i]) > power_at(samples, count, kRows[row]) ? i : row;
  for (int i = 1; i < 3; ++i) col = power_at(samples, count, kCols[i]) > power_at(samples, count, kCols[col]) ? i : col;
  return kKeys[row * 3 + col];
}

TEST(Announcement, SaysTheDialledDigitsAfterAChime) {
  const std::vector<int16_t> pcm = Announcement::render("2580917");
  // A pass must be whole 20 ms frames of 160 samples.
  ASSERT_EQ(pcm.size() % 160, 0u);
  // Split into bursts of sound at 10 ms resolution.
  std::vector<std::pair<size_t, size_t>> bursts;
  bool loud = false;
  // 80 samples is 10 ms. Two sounds separated by less than one quiet window merge into one burst.
  for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
    double energy = 0;
    for (size_t i = at; i < at + 80; ++i) energy += static_cast<double>(pcm[i]) * pcm[i];
    // Mean square above 1e5 counts as loud, an RMS of about 316.
    const bool now_loud = energy / 80 > 1e5;
    if (now_loud && !loud) bursts.push_back({at, at});
    if (now_loud) bursts.back().second = at + 80;
    loud = now_loud;
  }
  // The first three bursts are the chime, so the digits are read from burst 3 onwards.
  ASSERT_EQ(bursts.size(), 10u) << "three chime notes and seven digits";
  std::string heard;
  for (size_t i = 3; i < bursts.size(); ++i) heard += key_in(pcm.data() + bursts[i].first, bursts[i].second - bursts[i].first);
  EXPECT_EQ(heard, "2580917");
}

// Frame-by-frame loudness, to compare a decoded stream with its source.
std::vector<double> envelope(const std::vector<int16_t>& pcm) {
  // RMS per 160-sample frame, the same frame size the encoder produces.
  std::vector<double> out;
  for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
    double energy = 0;
    for (size_t i = at; i < at + 160; ++i) energy += static_cast<double>(pcm[i]) * pcm[i];
    out.push_back(std::sqrt(energy / 160));
  }
  return out;
}

// Pearson correlation over the shorter length. A flat envelope gives 0/0, NaN, which fails any
// "greater than" check.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= static_cast<double>(n), mb /= static_cast<double>(n);
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

// The decoders keep state from frame to frame, so the same GSM and Speex instances must see the
// whole stream in order. The frame is taken by value so its data can be passed as a mutable
// pointer. For G.711 each byte is one sample, so the frame needs 160 bytes, which sample_count has
// already confirmed.
std::vector<int16_t> decode_frame(int format, std::vector<uint8_t> frame, gsm gsm_decoder, void* speex_decoder,
                                  SpeexBits& bits) {
  std::vector<int16_t> pcm(160);
  switch (format) {
    case kFormatGsm:
      EXPECT_EQ(gsm_decode(gsm_decoder, frame.data(), pcm.data()), 0);
      break;
    case kFormatSpeex:
      speex_bits_read_from(&bits, reinterpret_cast<char*>(frame.data()), static_cast<int>(frame.size()));
      EXPECT_EQ(speex_decode_int(speex_decoder, &bits, pcm.data()), 0);
      break;
    default:
      for (size_t i = 0; i < 160; ++i) pcm[i] = format == kFormatUlaw ? ulaw_to_linear(frame[i]) : alaw_to_linear(frame[i]);
  }
  return pcm;
}

class Encoding : public ::testing::TestWithParam<int> {};

TEST_P(Encoding, DecodesBackToTheAnnouncement) {
  const int format = GetParam();
  ASSERT_TRUE(Announcement::can_encode(format));
  const std::vector<int16_t> source = Announcement::render("1234567");
  // Frames in one pass; the source is a whole number of frames.
  const int per_pass = static_cast<int>(source.size() / 160);
  // Two passes, to check that the frame count and frames_left cover every pass. Only the first
  // pass is compared with the source.
  Announcement announcement("1234567", format, 2);
  EXPECT_EQ(announcement.frames_left(), 2 * per_pass);

  gsm gsm_decoder = gsm_create();
  void* speex_decoder = speex_decoder_init(&speex_nb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<int16_t> decoded;
  std::vector<uint8_t> frame;
  int frames = 0;
  while (announcement.next_frame(frame)) {
    ++frames;
    // sample_count reads the payload as a receiver would, so each encoded frame must stand for
    // exactly 20 ms.
    ASSERT_EQ(sample_count(format, frame.data(), frame.size()), 160) << "frame " << frames;
    const std::vector<int16_t> pcm = decode_frame(format, frame, gsm_decoder, speex_decoder, bits);
    // The second pass is still decoded, keeping the codec state continuous, but it is not stored.
    if (frames <= per_pass) decoded.insert(decoded.end(), pcm.begin(), pcm.end());
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(speex_decoder);
  gsm_destroy(gsm_decoder);

  EXPECT_EQ(frames, 2 * per_pass);
  EXPECT_EQ(announcement.frames_left(), 0);
  // Lossy GSM and Speex do not preserve sample values, so the per-frame loudness is compared
  // instead of the waveform.
  EXPECT_GT(correlation(envelope(source), envelope(decoded)), 0.9);
}

INSTANTIATE_TEST_SUITE_P(Formats, Encoding, ::testing::Values(kFormatUlaw, kFormatAlaw, kFormatGsm, kFormatSpeex));

}  // namespace
}  // namespace halvox::provider::iax
