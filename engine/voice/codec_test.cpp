// The codec wrappers: G.711 against spandsp's reference tables, GSM framing,
// the Speex settings, terminator and multi-frame payloads, concealment, and
// what each codec makes of a voiced signal.
#include "engine/voice/codec.h"

#include <gtest/gtest.h>
#include <speex/speex_bits.h>

#include <cmath>
#include <string>
#include <vector>

// spandsp's reference G.711, independent of ours (after <cmath>, whose
// declarations its headers would otherwise disturb).
#include <inttypes.h>
#include <stdlib.h>
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

#include "engine/iax2/frame.h"
#include "tests/support/diag_capture.h"

namespace halvox::voice {
namespace {

// A vowel-like signal: a 140 Hz voice with harmonics shaped by two formants.
std::vector<int16_t> voiced(int samples, double amplitude = 6000) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int n = 0; n < samples; ++n) {
    double x = 0;
    for (int h = 1; h * 140 < 3600; ++h) {
      const double f = h * 140.0;
      const double shape = 1 / (1 + std::pow((f - 700) / 250, 2)) + 0.5 / (1 + std::pow((f - 1200) / 300, 2));
      x += shape * std::sin(2 * M_PI * f * n / 8000 + h);
    }
    out[static_cast<size_t>(n)] = static_cast<int16_t>(amplitude * x / 1.5);
  }
  return out;
}

double energy(const int16_t* x, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// Encodes `input` in 160-sample sends and decodes each payload again.
std::vector<int16_t> round_trip(int format, const std::vector<int16_t>& input, const SpeexSettings& speex = {}) {
  CodecPtr encoder = codec_create(format, speex);
  CodecPtr decoder = codec_create(format, speex);
  std::vector<int16_t> output;
  for (size_t at = 0; at + 160 <= input.size(); at += 160) {
    uint8_t payload[1024];
    int samples = 160, bytes = sizeof payload;
    EXPECT_EQ(encoder->encode(encoder.get(), &samples, &input[at], &bytes, payload), 0);
    int length = static_cast<int>(sizeof payload) - bytes;
    int16_t decoded[1024];
    int room = 1024;
    EXPECT_EQ(decoder->decode(decoder.get(), &length, payload, &room, decoded), 0);
    output.insert(output.end(), decoded, decoded + (1024 - room));
  }
  return output;
}

// Best normalised correlation of `b` against `a` over small delays.
double best_correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double best = 0;
  const size_t n = std::min(a.size(), b.size()) - 200;
  for (size_t lag = 0; lag < 200; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 800; i < n; ++i) {
      const double x = a[i], y = b[i + lag];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    best = std::max(best, ab / std::sqrt(aa * bb + 1e-9));
  }
  return best;
}

// Each of the 65536 inputs goes to both encoders, our µ-law and A-law against spandsp's, as a
// plain int on the reference side; the loop stops at the first mismatch and prints the failing
// sample.
TEST(G711, MatchesTheReferenceForEverySampleAndCode) {
  for (int x = -32768; x <= 32767; ++x) {
    const auto sample = static_cast<int16_t>(x);
    const uint8_t reference_u = ::linear_to_ulaw(x);
    // The reference leaves the zero-code trap out; ours sends 0x02.
    ASSERT_EQ(halvox::voice::linear_to_ulaw(sample), reference_u == 0 ? 0x02 : reference_u) << x;
    ASSERT_EQ(halvox::voice::linear_to_alaw(sample), ::linear_to_alaw(x)) << x;
  }
  // Decoding is checked for all 256 codes, 0x00 included, even though our µ-law encoder never
  // produces it.
  for (int c = 0; c < 256; ++c) {
    const auto code = static_cast<uint8_t>(c);
    ASSERT_EQ(halvox::voice::ulaw_to_linear(code), ::ulaw_to_linear(code)) << c;
    ASSERT_EQ(halvox::voice::alaw_to_linear(code), ::alaw_to_linear(code)) << c;
  }
}

TEST(G711, UlawNeverSendsTheAllZeroCode) {
  // The loudest negative step (-31612 and below) would be 0x00.
  EXPECT_EQ(halvox::voice::linear_to_ulaw(-32768), 0x02);
  // The boundary sample named above: from here down, the trap code replaces the reference's zero
  // code.
  EXPECT_EQ(halvox::voice::linear_to_ulaw(-31612), 0x02);
  // The next sample up is one step quieter and must keep the reference code, so the trap applies
  // to the single loudest step only.
  EXPECT_EQ(halvox::voice::linear_to_ulaw(-31611), 0x01) << "its neighbour keeps its own code";
}

TEST(CodecCreate, FormatsWithoutACodecAreRefused) {
  for (int format : std::vector<int>{iax2::kFormatIlbc, iax2::kFormatG729a, iax2::kFormatSlinear, 0}) {
    // A fresh capture for each format, so each refusal's message is compared on its own.
    test::DiagCapture diag;
    EXPECT_EQ(codec_create(format, {}), nullptr) << format;
    EXPECT_EQ(diag.err(), "ERROR: Codec not supported: " + std::to_string(format) + "\n");
  }
}

TEST(CodecGsm, PlaysWholeFramesAndLeavesAPartialOne) {
  CodecPtr gsm = codec_create(iax2::kFormatGsm, {});
  const std::vector<int16_t> speech = voiced(320);
  uint8_t payload[66];
  // 320 samples make two 33-byte GSM frames, so a 66-byte buffer is filled exactly and both
  // counters must reach zero.
  int samples = 320, bytes = 66;
  ASSERT_EQ(gsm->encode(gsm.get(), &samples, speech.data(), &bytes, payload), 0);
  ASSERT_EQ(samples, 0);
  ASSERT_EQ(bytes, 0);

  struct Case {
    int length;
    int played;
    int left;
  };
  // 66 bytes hold two frames (320 samples, none left); 65 hold one whole frame, which plays 160
  // samples and leaves 32 bytes; 32 bytes are less than a frame, so nothing plays and all 32 stay
  // for the caller.
  for (const Case c : {Case{66, 320, 0}, Case{65, 160, 32}, Case{32, 0, 32}}) {
    // A new decoder for each case, so no decoder state carries over from the previous case.
    CodecPtr decoder = codec_create(iax2::kFormatGsm, {});
    int16_t out[1024];
    int length = c.length, room = 1024;
    EXPECT_EQ(decoder->decode(decoder.get(), &length, payload, &room, out), 0);
    EXPECT_EQ(1024 - room, c.played) << c.length;
    EXPECT_EQ(length, c.left) << c.length;
  }
}

TEST(CodecGsm, AFrameWithoutTheGsmSignatureIsAnError) {
  CodecPtr gsm = codec_create(iax2::kFormatGsm, {});
  uint8_t payload[33] = {};  // signature nibble 0 instead of 0xD
  test::DiagCapture diag;
  int16_t out[160];
  int length = 33, room = 160;
  EXPECT_EQ(gsm->decode(gsm.get(), &length, payload, &room, out), -1);
  EXPECT_EQ(diag.err(), "codec_gsm: gsm_decode returned error\n");
}

// Bits per narrowband frame of the library's modes, plus the 5-bit terminator.
TEST(CodecSpeex, SettingsChooseTheBitRate) {
  struct Case {
    const char* name;
    SpeexSettings settings;
    int bytes;  // one frame and the terminator
  };
  const std::vector<int16_t> speech = voiced(160);
  // Expected bytes are the frame's bits plus 5, rounded up: 300+5=305 bits gives 39 bytes,
  // 160+5=165 gives 21, 119+5=124 gives 16. Going by the case names, the second field is the
  // quality and the third is the bit rate, with -1 leaving each unset.
  for (const Case& c : {Case{"default quality 8: 300 bits", {}, 39},
                        Case{"quality 4: 160 bits", {1, 4.0f, -1, 0, 0, 3}, 21},
                        Case{"quality 4.9 counts as 4", {1, 4.9f, -1, 0, 0, 3}, 21},
                        Case{"bit rate 5950: 119 bits", {1, -1, 5950, 0, 0, 3}, 16},
                        Case{"complexity changes no size", {1, 4.0f, -1, 0, 0, 10}, 21}}) {
    CodecPtr speex = codec_create(iax2::kFormatSpeex, c.settings);
    uint8_t payload[1024];
    int samples = 160, bytes = 1024;
    // The return value is not checked here; only the payload size matters.
    speex->encode(speex.get(), &samples, speech.data(), &bytes, payload);
    EXPECT_EQ(1024 - bytes, c.bytes) << c.name;
  }
}

TEST(CodecSpeex, VbrMakesQuietFramesSmaller) {
  const std::vector<int16_t> loud = voiced(1600);
  const std::vector<int16_t> quiet(1600, 0);
  auto last_size = [](const SpeexSettings& settings, const std::vector<int16_t>& input) {
    CodecPtr speex = codec_create(iax2::kFormatSpeex, settings);
    int size = 0;
    // Ten 160-sample sends. Only the last payload's size is kept, which is measured after the
    // encoder has seen nine frames of the same input.
    for (size_t at = 0; at < input.size(); at += 160) {
      uint8_t payload[1024];
      int samples = 160, bytes = 1024;
      speex->encode(speex.get(), &samples, &input[at], &bytes, payload);
      size = 1024 - bytes;
    }
    return size;
  };
  const SpeexSettings vbr{1, 8.0f, -1, 1, 0, 3};
  const SpeexSettings fixed{1, 8.0f, -1, 0, 0, 3};
  EXPECT_LT(last_size(vbr, quiet), last_size(vbr, loud));
  // Without VBR the frame size depends only on the mode, so silence and speech must come out the
  // same size.
  EXPECT_EQ(last_size(fixed, quiet), last_size(fixed, loud));
}

TEST(CodecSpeex, OneSendIsOneBitStreamClosedByTheTerminator) {
  CodecPtr speex = codec_create(iax2::kFormatSpeex, {});
  const std::vector<int16_t> speech = voiced(480);
  uint8_t payload[1024];
  // Three frames in a single send go into one bit stream with one terminator, not three.
  int samples = 480, bytes = 1024;
  ASSERT_EQ(speex->encode(speex.get(), &samples, speech.data(), &bytes, payload), 0);
  EXPECT_EQ(samples, 0);
  const int length = 1024 - bytes;
  // 3 frames of 300 bits plus the 5-bit terminator is 905 bits; adding 7 before dividing rounds up
  // to 114 bytes.
  EXPECT_EQ(length, (3 * 300 + 5 + 7) / 8);
  SpeexBits bits;
  speex_bits_init(&bits);
  speex_bits_read_from(&bits, reinterpret_cast<char*>(payload), length);
  // Skips the three frames' bits so the next 5 bits are the terminator, which must read 15.
  speex_bits_advance(&bits, 3 * 300);
  EXPECT_EQ(speex_bits_unpack_unsigned(&bits, 5), 15u);
  speex_bits_destroy(&bits);

  CodecPtr decoder = codec_create(iax2::kFormatSpeex, {});
  int16_t out[1024];
  int in = length, room = 1024;
  ASSERT_EQ(decoder->decode(decoder.get(), &in, payload, &room, out), 0);
  // The decoder finds all three frames in the stream and uses up every byte it was given.
  EXPECT_EQ(1024 - room, 480);
  EXPECT_EQ(in, 0);
}

TEST(CodecSpeex, TwoPacketsInOnePayloadBothPlay) {
  CodecPtr speex = codec_create(iax2::kFormatSpeex, {});
  const std::vector<int16_t> speech = voiced(320);
  std::vector<uint8_t> payload;
  // Two separate sends, each closed by its own terminator, are joined into one payload.
  for (int frame = 0; frame < 2; ++frame) {
    uint8_t one[1024];
    int samples = 160, bytes = 1024;
    speex->encode(speex.get(), &samples, &speech[static_cast<size_t>(160 * frame)], &bytes, one);
    payload.insert(payload.end(), one, one + (1024 - bytes));
  }
  CodecPtr decoder = codec_create(iax2::kFormatSpeex, {});
  int16_t out[1024];
  int in = static_cast<int>(payload.size()), room = 1024;
  ASSERT_EQ(decoder->decode(decoder.get(), &in, payload.data(), &room, out), 0);
  // Both sends play, so decoding carries on past the first terminator into the next packet.
  EXPECT_EQ(1024 - room, 320);
}

TEST(CodecSpeex, DecodingStopsWhenTheRoomRunsOut) {
  CodecPtr speex = codec_create(iax2::kFormatSpeex, {});
  const std::vector<int16_t> speech = voiced(480);
  uint8_t payload[1024];
  int samples = 480, bytes = 1024;
  speex->encode(speex.get(), &samples, speech.data(), &bytes, payload);
  int16_t out[1024];
  // Room for two of the three frames; the decode still returns 0 and stops once the room runs out.
  int in = 1024 - bytes, room = 320;
  ASSERT_EQ(speex->decode(speex.get(), &in, payload, &room, out), 0);
  EXPECT_EQ(room, 0);
}

struct CodecCase {
  const char* name;
  int format;
  double min_correlation;  // measured values noted beside each case
};

// Lets gtest show the case name in test names and failure messages instead of raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class EveryCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(EveryCodec, ReproducesVoicedSpeech) {
  // One second at 8000 samples per second, which round_trip encodes in 50 sends.
  const std::vector<int16_t> input = voiced(8000);
  const std::vector<int16_t> output = round_trip(GetParam().format, input);
  // Every send must decode to as many samples as it encoded.
  ASSERT_EQ(output.size(), input.size());
  EXPECT_GT(best_correlation(input, output), GetParam().min_correlation);
}

// Every count of frames before the loss: the concealer's history ring is at
// a different place each time (160-sample frames in a 280-sample ring).
TEST_P(EveryCodec, ConcealsALostFrameFromWhatCameBefore) {
  const std::vector<int16_t> input = voiced(160 * 8);
  // With 160-sample frames in a 280-sample ring, 1 to 7 received frames leave the write position
  // at 160, 40, 200, 80, 240, 120 and 0. The encode and decode results are not checked in this
  // loop.
  for (int received = 1; received <= 7; ++received) {
    CodecPtr codec = codec_create(GetParam().format, {});
    // Holds the most recently decoded frame, overwritten by each decode; it is the energy
    // reference for the concealed frame.
    int16_t last[1024] = {};
    for (int f = 0; f < received; ++f) {
      uint8_t payload[1024];
      int samples = 160, bytes = 1024;
      codec->encode(codec.get(), &samples, &input[static_cast<size_t>(160 * f)], &bytes, payload);
      int length = 1024 - bytes, room = 1024;
      codec->decode(codec.get(), &length, payload, &room, last);
    }
    int16_t concealed[1024] = {};
    int length = 0, room = 1024;
    // A null payload of length 0 asks the decoder to conceal one lost frame instead of decoding.
    ASSERT_EQ(codec->decode(codec.get(), &length, nullptr, &room, concealed), 0);
    ASSERT_EQ(1024 - room, 160) << "one frame";
    // The concealed frame must keep at least a fifth of the last real frame's energy.
    EXPECT_GT(energy(concealed, 160), 0.2 * energy(last, 160)) << "silence is no concealment, after " << received;
  }
}

// Measured: µ-law and A-law 0.9999, GSM 0.990, Speex 0.974; a codec fed
// the wrong frames or bytes falls far below.
INSTANTIATE_TEST_SUITE_P(Codecs, EveryCodec,
                         ::testing::Values(CodecCase{"ulaw", iax2::kFormatUlaw, 0.999},
                                           CodecCase{"alaw", iax2::kFormatAlaw, 0.999},
                                           CodecCase{"gsm", iax2::kFormatGsm, 0.95},
                                           CodecCase{"speex", iax2::kFormatSpeex, 0.93}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvox::voice
