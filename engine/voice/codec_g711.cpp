// G.711 µ-law and A-law: one byte per sample, with loss concealment.
#include <algorithm>
#include <array>

#include "engine/iax2/frame.h"
#include "engine/voice/codec.h"

namespace halvox::voice {
namespace {

// The bias and the clip together keep the magnitude within 15 bits: 32635 + 132 (0x84) = 32767, so
// the exponent search below starts at bit 0x4000.
constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 32635;
// One frame of 160 samples; it is also reported as the codec's minimum frame size.
constexpr int kFrame = 160;

// Example: sample 0 gives magnitude 132. The search stops at exponent 0, the mantissa is (132 >>
// 3) & 15 = 0, and the code is ~0 = 0xFF. Full-scale positive 32767 clips to 32767 after the bias,
// giving exponent 7, mantissa 15 and code 0x80.
uint8_t compute_ulaw(int sample) {
  const int sign = sample < 0 ? 0x80 : 0;
  int magnitude = sample < 0 ? -sample : sample;
  if (magnitude > kUlawClip) magnitude = kUlawClip;
  magnitude += kUlawBias;
  int exponent = 7;
  for (int mask = 0x4000; exponent > 0 && !(magnitude & mask); mask >>= 1) --exponent;
  const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  auto code = static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
  // An all-zero byte was once a line-signalling code on T1 trunks; the
  // next code up stands in for it.
  if (code == 0) code = 0x02;
  return code;
}

// Inverts the encoder's steps. Example: 0xFF becomes 0 again. 0x80 has exponent 7 and mantissa 15,
// giving ((120 + 132) << 7) - 132 = 32124.
int16_t compute_ulaw_linear(uint8_t code) {
  code = static_cast<uint8_t>(~code);
  const int exponent = (code >> 4) & 0x07;
  const int mantissa = code & 0x0F;
  const int magnitude = (((mantissa << 3) + kUlawBias) << exponent) - kUlawBias;
  return static_cast<int16_t>(code & 0x80 ? -magnitude : magnitude);
}

// Made once, on the first µ-law use: a lookup for every 16-bit sample.
struct UlawTables {
  // Indexed by the sample's 16 bits read as unsigned: sample -1 lands at index 65535.
  std::array<uint8_t, 65536> encode{};
  std::array<int16_t, 256> decode{};
  UlawTables() {
    // The int16_t cast turns i from 32768 on into the negative samples, so each entry sits at the
    // unsigned index that encode() computes.
    for (int i = 0; i < 65536; ++i) encode[static_cast<size_t>(i)] = compute_ulaw(static_cast<int16_t>(i));
    for (int c = 0; c < 256; ++c) decode[static_cast<size_t>(c)] = compute_ulaw_linear(static_cast<uint8_t>(c));
  }
};

const UlawTables& ulaw_tables() {
  // A function-local static is built on the first call and shared after that; C++ makes that first
  // build run once, even when several threads call.
  static const UlawTables tables;
  return tables;
}

uint8_t compute_alaw(int16_t sample);
int16_t compute_alaw_linear(uint8_t code);

struct AlawTables {
  std::array<uint8_t, 65536> encode{};
  std::array<int16_t, 256> decode{};
  AlawTables() {
    for (int i = 0; i < 65536; ++i) encode[static_cast<size_t>(i)] = compute_alaw(static_cast<int16_t>(i));
    for (int c = 0; c < 256; ++c) decode[static_cast<size_t>(c)] = compute_alaw_linear(static_cast<uint8_t>(c));
  }
};

const AlawTables& alaw_tables() {
  static const AlawTables tables;
  return tables;
}

// Only decoding keeps state: the history the concealer needs.
struct G711Decoder {
  LossConcealer plc;
};

// The law's conversions, fetched once per call so the loops inline them.
struct Ulaw {
  const UlawTables& tables = ulaw_tables();
  // The uint16_t cast maps a negative sample to the upper half of the table, matching how the
  // table was filled.
  uint8_t encode(int16_t x) const { return tables.encode[static_cast<uint16_t>(x)]; }
  int16_t decode(uint8_t c) const { return tables.decode[c]; }
};

struct Alaw {
  const AlawTables& tables = alaw_tables();
  uint8_t encode(int16_t x) const { return tables.encode[static_cast<uint16_t>(x)]; }
  int16_t decode(uint8_t c) const { return tables.decode[c]; }
};

// One byte per sample, so both counts drop by the smaller of the two. The codec argument is unused
// because encoding needs no state.
template <typename Law>
int encode(Codec*, int* samples, const int16_t* input, int* bytes, uint8_t* output) {
  const Law law;
  const int count = std::min(*samples, *bytes);
  for (int i = 0; i < count; ++i) output[i] = law.encode(input[i]);
  *samples -= count;
  *bytes -= count;
  return 0;
}

template <typename Law>
int decode(Codec* codec, int* bytes, const uint8_t* input, int* samples, int16_t* output) {
  auto* state = static_cast<G711Decoder*>(codec->decoder_state);
  // Zero bytes means a lost packet: the concealer fills up to one frame and the sample count drops
  // by what it produced.
  if (*bytes == 0) {
    *samples -= state->plc.conceal(output, *samples);
    return 0;
  }
  const Law law;
  const int count = std::min(*bytes, *samples);
  for (int i = 0; i < count; ++i) output[i] = law.decode(input[i]);
  *bytes -= count;
  *samples -= count;
  // Decoded samples feed the concealer's history, so a later loss is shaped from the most recent
  // speech.
  state->plc.received(output, count);
  return 0;
}

// Only decoder state exists to free; encoder_state stays null for G.711.
void destroy(Codec* codec) {
  delete static_cast<G711Decoder*>(codec->decoder_state);
  codec->decoder_state = nullptr;
}

template <typename Law>
CodecPtr create(const char* name, int format) {
  CodecPtr codec(new Codec);
  codec->name = name;
  codec->format = format;
  codec->minimum_frame_size = kFrame;
  codec->decoder_state = new G711Decoder;
  codec->encode = encode<Law>;
  codec->decode = decode<Law>;
  codec->destroy = destroy;
  return codec;
}

}  // namespace

uint8_t linear_to_ulaw(int16_t sample) {
  return ulaw_tables().encode[static_cast<uint16_t>(sample)];
}

int16_t ulaw_to_linear(uint8_t code) { return ulaw_tables().decode[code]; }

uint8_t linear_to_alaw(int16_t sample) { return alaw_tables().encode[static_cast<uint16_t>(sample)]; }

int16_t alaw_to_linear(uint8_t code) { return alaw_tables().decode[code]; }

namespace {

// The shift by 3 below drops the sample to 13 bits. A negative sample maps to -sample - 1, so
// -32768 becomes 32767 and does not overflow.
uint8_t compute_alaw(int16_t sample) {
  // A-law works on 13 bits; the sign bit is set for positive samples.
  int sign = 0x80;
  int magnitude = sample;
  if (sample < 0) {
    sign = 0;
    magnitude = -sample - 1;
  }
  magnitude >>= 3;
  int segment = 0;
  int mantissa = 0;
  // Example: sample 1000 gives magnitude 125. The loop reaches segment 2 (125 >= 64, 125 < 128),
  // the mantissa is (125 >> 2) & 15 = 15, and the code is (0x80 | 0x20 | 15) ^ 0x55 = 0xFA.
  if (magnitude < 32) {
    mantissa = magnitude >> 1;
  } else {
    segment = 1;
    while (magnitude >= (64 << (segment - 1)) && segment < 7) ++segment;
    mantissa = (magnitude >> segment) & 0x0F;
  }
  return static_cast<uint8_t>((sign | (segment << 4) | mantissa) ^ 0x55);
}

// Example: 0xFA becomes 0xAF after the XOR, which is segment 2 and mantissa 15, giving (240 +
// 0x108) << 1 = 1008. So sample 1000 comes back as 1008.
int16_t compute_alaw_linear(uint8_t code) {
  code ^= 0x55;
  const int segment = (code >> 4) & 0x07;
  int magnitude = (code & 0x0F) << 4;
  magnitude = segment == 0 ? magnitude + 8 : (magnitude + 0x108) << (segment - 1);
  return static_cast<int16_t>(code & 0x80 ? magnitude : -magnitude);
}

}  // namespace

CodecPtr codec_ulaw_create() { return create<Ulaw>("ulaw", iax2::kFormatUlaw); }

CodecPtr codec_alaw_create() { return create<Alaw>("alaw", iax2::kFormatAlaw); }

}  // namespace halvox::voice
