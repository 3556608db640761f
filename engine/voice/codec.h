// Codec records: one encoder or decoder per call and direction, made for a
// voice format, with the library states behind a table of operations.
#pragma once

#include <cstdint>
#include <memory>

namespace halvox::voice {

// Settings a Speex codec takes when it is made.
struct SpeexSettings {
  int decode_enhance = 1;
  float quality = -1;  // below 0: not set
  int bitrate = -1;    // below 0: not set
  int vbr = 0;
  int abr = 0;
  int complexity = 3;
};

struct Codec {
  const char* name = "";
  int format = 0;
  int minimum_frame_size = 160;  // samples
  void* encoder_state = nullptr;
  void* decoder_state = nullptr;
  // Consumes whole frames of *samples input samples into at most *bytes
  // bytes; both counts are reduced by what was consumed and produced.
  // Returns 0, or -1 on failure.
  int (*encode)(Codec* codec, int* samples, const int16_t* input, int* bytes, uint8_t* output) = nullptr;
  // Decodes *bytes bytes into room for *samples samples, reducing both the
  // same way. *bytes == 0 asks for one concealed frame in place of a lost one.
  int (*decode)(Codec* codec, int* bytes, const uint8_t* input, int* samples, int16_t* output) = nullptr;
  void (*destroy)(Codec* codec) = nullptr;
};

struct CodecDeleter {
  void operator()(Codec* codec) const;
};
using CodecPtr = std::unique_ptr<Codec, CodecDeleter>;

// The codec for one voice format bit; null, with "Codec not supported" on
// the diagnostic output, for formats without one.
CodecPtr codec_create(int format, const SpeexSettings& speex);

CodecPtr codec_speex_create(const SpeexSettings& settings);
CodecPtr codec_gsm_create();
CodecPtr codec_ulaw_create();
CodecPtr codec_alaw_create();

// G.711 sample conversions (the µ-law encoder never yields 0x00).
uint8_t linear_to_ulaw(int16_t sample);
int16_t ulaw_to_linear(uint8_t code);
uint8_t linear_to_alaw(int16_t sample);
int16_t alaw_to_linear(uint8_t code);

// Packet-loss concealment for codecs without their own: it remembers the
// decoded speech and makes up a lost frame from its pitch.
class LossConcealer {
 public:
  LossConcealer();
  ~LossConcealer();
  LossConcealer(const LossConcealer&) = delete;
  LossConcealer& operator=(const LossConcealer&) = delete;

  void received(int16_t* samples, int count);
  // Fills up to `room` samples (at most one 160-sample frame); returns how many.
  int conceal(int16_t* samples, int room);

 private:
  void* state_;
};

}  // namespace halvox::voice
