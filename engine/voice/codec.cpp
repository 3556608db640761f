// Making a codec for a voice format, and the shared loss concealment.
#include "engine/voice/codec.h"

#include <algorithm>

// spandsp's headers expect these from the C library first.
#include <inttypes.h>
#include <stdlib.h>
#include <spandsp/telephony.h>
#include <spandsp/plc.h>

#include "engine/base/diag.h"
#include "engine/iax2/frame.h"

namespace halvox::voice {

void CodecDeleter::operator()(Codec* codec) const {
  if (!codec) return;
  if (codec->destroy) codec->destroy(codec);
  delete codec;
}

CodecPtr codec_create(int format, const SpeexSettings& speex) {
  switch (format) {
    case iax2::kFormatGsm:
      return codec_gsm_create();
    case iax2::kFormatUlaw:
      return codec_ulaw_create();
    case iax2::kFormatAlaw:
      return codec_alaw_create();
    case iax2::kFormatSpeex:
      return codec_speex_create(speex);
    default:
      // iLBC (1024) included: Debian ships no iLBC library.
      diag::error("ERROR: Codec not supported: %d\n", format);
      return nullptr;
  }
}

LossConcealer::LossConcealer() : state_(plc_init(nullptr)) {}

LossConcealer::~LossConcealer() { plc_free(static_cast<plc_state_t*>(state_)); }

void LossConcealer::received(int16_t* samples, int count) {
  if (count > 0) plc_rx(static_cast<plc_state_t*>(state_), samples, count);
}

int LossConcealer::conceal(int16_t* samples, int room) {
  const int count = std::min(room, 160);
  if (count <= 0) return 0;
  auto* s = static_cast<plc_state_t*>(state_);
  // The first fill of a loss puts the history ring in order, oldest first;
  // spandsp does that with overlapping memcpy calls, so it is done here
  // beforehand with a rotation and leaves the library nothing to move.
  if (s->missing_samples == 0 && s->buf_ptr != 0) {
    std::rotate(s->history, s->history + s->buf_ptr, s->history + PLC_HISTORY_LEN);
    s->buf_ptr = 0;
  }
  return plc_fillin(s, samples, count);
}

}  // namespace halvox::voice
