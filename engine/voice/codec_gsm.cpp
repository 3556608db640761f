// GSM 06.10 full rate through libgsm: 160 samples to 33 bytes.
#include <gsm.h>

#include "engine/base/diag.h"
#include "engine/iax2/frame.h"
#include "engine/voice/codec.h"

namespace halvox::voice {
namespace {

// One GSM frame: 160 samples in, 33 bytes out.
constexpr int kFrameSamples = 160;
constexpr int kFrameBytes = 33;

struct GsmDecoder {
  gsm state = gsm_create();
  LossConcealer plc;
  ~GsmDecoder() { gsm_destroy(state); }
};

int encode(Codec* codec, int* samples, const int16_t* input, int* bytes, uint8_t* output) {
  auto state = static_cast<gsm>(codec->encoder_state);
  // Only whole frames are coded, and only while the output has room for 33 bytes; leftover samples
  // stay counted in *samples.
  while (*samples >= kFrameSamples && *bytes >= kFrameBytes) {
    gsm_signal frame[kFrameSamples];
    // Copied into libgsm's own sample type before encoding.
    for (int i = 0; i < kFrameSamples; ++i) frame[i] = input[i];
    gsm_encode(state, frame, output);
    input += kFrameSamples;
    output += kFrameBytes;
    *samples -= kFrameSamples;
    *bytes -= kFrameBytes;
  }
  return 0;
}

int decode(Codec* codec, int* bytes, const uint8_t* input, int* samples, int16_t* output) {
  auto* state = static_cast<GsmDecoder*>(codec->decoder_state);
  if (*bytes == 0) {
    *samples -= state->plc.conceal(output, *samples);
    return 0;
  }
  // A trailing part of a frame is left for the caller to give up on.
  while (*bytes > kFrameBytes - 1 && *samples >= kFrameSamples) {
    gsm_byte frame[kFrameBytes];
    for (int i = 0; i < kFrameBytes; ++i) frame[i] = input[i];
    if (gsm_decode(state->state, frame, output) < 0) {
      diag::error("codec_gsm: gsm_decode returned error\n");
      // On failure the counts reflect only the frames decoded before the bad one.
      return -1;
    }
    state->plc.received(output, kFrameSamples);
    input += kFrameBytes;
    output += kFrameSamples;
    *bytes -= kFrameBytes;
    *samples -= kFrameSamples;
  }
  return 0;
}

void destroy(Codec* codec) {
  if (codec->encoder_state) gsm_destroy(static_cast<gsm>(codec->encoder_state));
  delete static_cast<GsmDecoder*>(codec->decoder_state);
  codec->encoder_state = codec->decoder_state = nullptr;
}

}  // namespace

CodecPtr codec_gsm_create() {
  CodecPtr codec(new Codec);
  codec->name = "gsm 06.10";
  codec->format = iax2::kFormatGsm;
  codec->minimum_frame_size = kFrameSamples;
  codec->destroy = destroy;
  codec->encoder_state = gsm_create();
  codec->decoder_state = new GsmDecoder;
  // destroy is already set, so the CodecPtr deleter frees whichever states were made when null is
  // returned here.
  if (!codec->encoder_state || !static_cast<GsmDecoder*>(codec->decoder_state)->state) return nullptr;
  codec->encode = encode;
  codec->decode = decode;
  return codec;
}

}  // namespace halvox::voice
