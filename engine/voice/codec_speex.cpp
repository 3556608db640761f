// Speex narrowband through libspeex: all whole frames of a send in one
// bit-stream closed by the terminator code, and multi-frame decoding.
#include <speex/speex.h>

#include <algorithm>

#include "engine/base/diag.h"
#include "engine/iax2/frame.h"
#include "engine/voice/codec.h"

namespace halvox::voice {
namespace {

// The code packed after the last frame of a send; the decoder treats it as the end of that
// packet's frames.
constexpr int kTerminatorCode = 15;
constexpr int kTerminatorBits = 5;
// The largest frame size accepted from the library; it also sizes the stack buffer in encode.
constexpr int kMaxFrame = 640;

struct SpeexState {
  void* state = nullptr;
  SpeexBits bits{};
  int frame_size = 160;
  bool encoder = false;

  SpeexState(bool for_encoding) : encoder(for_encoding) {
    state = encoder ? speex_encoder_init(&speex_nb_mode) : speex_decoder_init(&speex_nb_mode);
    speex_bits_init(&bits);
    // Asks the library for its frame size only when the state was created; otherwise 160 stays.
    if (state) control(SPEEX_GET_FRAME_SIZE, &frame_size);
    // A library that reports no frame size gets the narrowband one.
    if (frame_size <= 0 || frame_size > kMaxFrame) frame_size = 160;
  }
  ~SpeexState() {
    speex_bits_destroy(&bits);
    if (state) encoder ? speex_encoder_destroy(state) : speex_decoder_destroy(state);
  }
  SpeexState(const SpeexState&) = delete;
  SpeexState& operator=(const SpeexState&) = delete;

  void control(int request, void* value) {
    encoder ? speex_encoder_ctl(state, request, value) : speex_decoder_ctl(state, request, value);
  }
};

int encode(Codec* codec, int* samples, const int16_t* input, int* bytes, uint8_t* output) {
  auto* s = static_cast<SpeexState*>(codec->encoder_state);
  // With less than one frame, nothing is written and neither count changes.
  if (*samples < s->frame_size) return 0;
  speex_bits_reset(&s->bits);
  spx_int16_t frame[kMaxFrame];
  // Every whole frame goes into one bit-stream. Example: 480 samples with frame size 160 make 3
  // frames, and *samples ends at 0; a partial frame stays counted.
  while (*samples >= s->frame_size) {
    std::copy(input, input + s->frame_size, frame);
    speex_encode_int(s->state, frame, &s->bits);
    input += s->frame_size;
    *samples -= s->frame_size;
  }
  speex_bits_pack(&s->bits, kTerminatorCode, kTerminatorBits);
  *bytes -= speex_bits_write(&s->bits, reinterpret_cast<char*>(output), *bytes);
  return 0;
}

int decode(Codec* codec, int* bytes, const uint8_t* input, int* samples, int16_t* output) {
  auto* s = static_cast<SpeexState*>(codec->decoder_state);
  if (*bytes == 0) {
    // A lost packet yields one concealed frame, made by decoding with no bits, when room allows.
    if (*samples >= s->frame_size) {
      speex_decode_int(s->state, nullptr, output);
      *samples -= s->frame_size;
    }
    return 0;
  }
  speex_bits_read_from(&s->bits, reinterpret_cast<const char*>(input), *bytes);
  *bytes = 0;
  while (speex_bits_remaining(&s->bits) > 0 && *samples >= s->frame_size) {
    const int result = speex_decode_int(s->state, &s->bits, output);
    if (result == -1) {
      // A terminator: another sender's packet may follow from the next
      // byte on; too few bits left for a mode code means the end.
      const int left = speex_bits_remaining(&s->bits);
      if (left < kTerminatorBits) break;
      // Skips to the next byte boundary. Example: 21 bits left advances 5, leaving two whole
      // bytes.
      speex_bits_advance(&s->bits, left % 8);
      continue;
    }
    if (result != 0) {
      diag::error("decode_int returned non-zero => %d\n", result);
      break;
    }
    output += s->frame_size;
    *samples -= s->frame_size;
  }
  return 0;
}

// Both states are deleted whether or not creation got far enough to use them.
void destroy(Codec* codec) {
  delete static_cast<SpeexState*>(codec->encoder_state);
  delete static_cast<SpeexState*>(codec->decoder_state);
  codec->encoder_state = codec->decoder_state = nullptr;
}

// Complexity and decoder enhancement are always applied. Quality and bitrate are applied only when
// 0 or more, and ABR only when nonzero.
void apply(SpeexState& encoder, SpeexState& decoder, const SpeexSettings& settings) {
  int value = settings.complexity;
  speex_encoder_ctl(encoder.state, SPEEX_SET_COMPLEXITY, &value);
  if (settings.quality >= 0) {
    if (settings.vbr) {
      float quality = settings.quality;
      speex_encoder_ctl(encoder.state, SPEEX_SET_VBR_QUALITY, &quality);
    } else {
      // Without VBR, quality is truncated to an integer: 7.9 becomes 7.
      value = static_cast<int>(settings.quality);
      speex_encoder_ctl(encoder.state, SPEEX_SET_QUALITY, &value);
    }
  }
  if (settings.bitrate >= 0) {
    value = settings.bitrate;
    speex_encoder_ctl(encoder.state, SPEEX_SET_BITRATE, &value);
  }
  if (settings.vbr) {
    value = 1;
    speex_encoder_ctl(encoder.state, SPEEX_SET_VBR, &value);
  }
  if (settings.abr) {
    value = settings.abr;
    speex_encoder_ctl(encoder.state, SPEEX_SET_ABR, &value);
  }
  value = settings.decode_enhance;
  speex_decoder_ctl(decoder.state, SPEEX_SET_ENH, &value);
}

}  // namespace

CodecPtr codec_speex_create(const SpeexSettings& settings) {
  CodecPtr codec(new Codec);
  codec->name = "speex";
  codec->format = iax2::kFormatSpeex;
  // destroy is set before the states are made, so a null return below still frees them through the
  // deleter.
  codec->destroy = destroy;
  auto* encoder = new SpeexState(true);
  codec->encoder_state = encoder;
  auto* decoder = new SpeexState(false);
  codec->decoder_state = decoder;
  if (!encoder->state || !decoder->state) return nullptr;
  apply(*encoder, *decoder, settings);
  // The minimum frame size is the largest of 160 and both library frame sizes, so callers hand
  // over enough samples for either side.
  codec->minimum_frame_size = std::max({160, encoder->frame_size, decoder->frame_size});
  codec->encode = encode;
  codec->decode = decode;
  return codec;
}

}  // namespace halvox::voice
