// The information line's announcement: rendering and the four encoders.
#include "tools/provider/iax_announcement.h"

#include <gsm.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/iax2/frame.h"
#include "tools/provider/iax_core.h"

namespace halvox::provider::iax {

// One tone (or chord of two) followed by a silence.
struct Tone {
  double low_hz;
  // Hz. A rest has both frequencies 0 and on_ms 0.
  double high_hz;  // 0: a single tone
  int on_ms;
  int off_ms;
};

namespace {

constexpr int kRate = 8000;
// Speex quality, the in-band terminator code packed in 5 bits, and the byte buffer for one encoded
// frame.
constexpr int kSpeexQuality = 8;
constexpr int kSpeexTerminator = 15;
constexpr size_t kMaxSpeexBytes = 200;

// The row and column frequencies of the telephone keypad: each digit is heard
// as its own chord, which a listener (or a test) can tell apart.
Tone digit_tone(char digit) {
  static const double kRows[] = {697, 770, 852, 941};
  static const double kCols[] = {1209, 1336, 1477};
  static const char* kKeys = "123456789*0#";
  // The NUL check is needed because strchr would otherwise find the string's terminator.
  const char* at = digit ? std::strchr(kKeys, digit) : nullptr;
  const int index = at ? static_cast<int>(at - kKeys) : 10;
  return {kRows[index / 3], kCols[index % 3], 160, 90};
}

// A rising chime says "this is a recording", then the number, then a rest.
std::vector<Tone> script_for(const std::string& digits) {
  std::vector<Tone> script;
  for (double hz : {523.25, 659.25, 783.99}) script.push_back({hz, 0, 130, 30});
  script.push_back({0, 0, 0, 200});
  for (char digit : digits) script.push_back(digit_tone(digit));
  script.push_back({0, 0, 0, 400});
  return script;
}

// n counts from the tone's own start, so every tone begins at phase 0.
int16_t tone_sample(const Tone& tone, int n) {
  const int on = tone.on_ms * kRate / 1000;
  const int ramp = 10 * kRate / 1000;  // no clicks at the edges
  // A chord has two components of 6000 each, so it peaks near 12000, against 9000 for a single
  // note.
  const double amplitude = tone.high_hz > 0 ? 6000.0 : 9000.0;
  const double t = static_cast<double>(n) / kRate;
  double value = std::sin(2 * std::numbers::pi * tone.low_hz * t);
  if (tone.high_hz > 0) value += std::sin(2 * std::numbers::pi * tone.high_hz * t);
  double envelope = 1.0;
  if (n < ramp) envelope = static_cast<double>(n) / ramp;
  // Linear 80-sample fades in and out. The fade-out is tested second, so it wins on a tone shorter
  // than two ramps.
  if (on - n < ramp) envelope = static_cast<double>(on - n) / ramp;
  return static_cast<int16_t>(std::lround(amplitude * envelope * value));
}

}  // namespace

// G.711 µ-law. Sample 1000 plus the bias is 1132, whose top bit gives exponent 3 and mantissa 1,
// so it encodes as ~0x31 = 0xCE. A code of 0 is put out as 0x02 instead.
uint8_t linear_to_ulaw(int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0;
  if (sign) value = -value;
  if (value > kClip) value = kClip;
  value += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (value >> (exponent + 3)) & 0x0F;
  const uint8_t code = static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
  return code == 0 ? 0x02 : code;
}

// 0xCE decodes to (8 + 132)·8 − 132 = 988, so 1000 comes back as 988.
int16_t ulaw_to_linear(uint8_t code) {
  code = static_cast<uint8_t>(~code);
  const int exponent = (code >> 4) & 0x07;
  const int value = ((((code & 0x0F) << 3) + 0x84) << exponent) - 0x84;
  return static_cast<int16_t>(code & 0x80 ? -value : value);
}

// G.711 A-law on the top 13 bits. 1000 gives 125, which lies in segment 2 (≤127), so the code is
// 0x2F ^ 0xD5 = 0xFA. Values beyond segment 7 clip to the largest code.
uint8_t linear_to_alaw(int16_t sample) {
  int value = sample >> 3;
  int mask = 0xD5;
  if (value < 0) {
    mask = 0x55;
    value = -value - 1;
  }
  int segment = 0;
  for (int end = 0x1F; segment < 8 && value > end; end = (end << 1) | 1) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = segment << 4;
  code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

// 0xFA ^ 0x55 = 0xAF: segment 2 and mantissa 15 give (240 + 264)·2 = 1008, positive because bit 7
// is set.
int16_t alaw_to_linear(uint8_t code) {
  code ^= 0x55;
  int value = (code & 0x0F) << 4;
  const int segment = (code & 0x70) >> 4;
  if (segment == 0) {
    value += 8;
  } else {
    value = (value + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>(code & 0x80 ? value : -value);
}

// Owns the codec state only for GSM and Speex, created once per announcement. It cannot be copied
// because the destructor frees that state.
struct Announcement::Encoder {
  explicit Encoder(int format) : format(format) {
    if (format == iax2::kFormatGsm) gsm_state = gsm_create();
    if (format == iax2::kFormatSpeex) {
      speex_state = speex_encoder_init(&speex_nb_mode);
      int quality = kSpeexQuality;
      speex_encoder_ctl(speex_state, SPEEX_SET_QUALITY, &quality);
      speex_bits_init(&bits);
    }
  }
  ~Encoder() {
    if (gsm_state) gsm_destroy(gsm_state);
    if (speex_state) {
      speex_bits_destroy(&bits);
      speex_encoder_destroy(speex_state);
    }
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void encode(const int16_t* samples, std::vector<uint8_t>& out) {
    out.clear();
    switch (format) {
      case iax2::kFormatUlaw:
        for (int i = 0; i < kSamplesPerFrame; ++i) out.push_back(linear_to_ulaw(samples[i]));
        break;
      case iax2::kFormatAlaw:
        for (int i = 0; i < kSamplesPerFrame; ++i) out.push_back(linear_to_alaw(samples[i]));
        break;
      case iax2::kFormatGsm: {
        gsm_signal frame[kSamplesPerFrame];
        std::copy(samples, samples + kSamplesPerFrame, frame);
        // Sized to one gsm_frame before gsm_encode writes into it.
        out.resize(sizeof(gsm_frame));
        gsm_encode(gsm_state, frame, out.data());
        break;
      }
      case iax2::kFormatSpeex: {
        spx_int16_t frame[kSamplesPerFrame];
        std::copy(samples, samples + kSamplesPerFrame, frame);
        // Reset for each frame, so each payload holds exactly one encoded frame.
        speex_bits_reset(&bits);
        speex_encode_int(speex_state, frame, &bits);
        // The terminator lets the receiver count the frames of the payload.
        speex_bits_pack(&bits, kSpeexTerminator, 5);
        out.resize(kMaxSpeexBytes);
        // Grown to the maximum for the write, then cut to the bytes speex_bits_write reports.
        out.resize(static_cast<size_t>(speex_bits_write(&bits, reinterpret_cast<char*>(out.data()),
                                                        static_cast<int>(kMaxSpeexBytes))));
        break;
      }
      // Any other format leaves the payload empty; can_encode names the four that are handled.
      default:
        break;
    }
  }

  int format;
  gsm gsm_state = nullptr;
  void* speex_state = nullptr;
  SpeexBits bits{};
};

bool Announcement::can_encode(int format) {
  return format == iax2::kFormatUlaw || format == iax2::kFormatAlaw || format == iax2::kFormatGsm ||
         format == iax2::kFormatSpeex;
}

std::vector<int16_t> Announcement::render(const std::string& digits) {
  // Only sample_at is used, so the encoder is never called. One pass comes back, padded with
  // silence to whole frames.
  const Announcement announcement(digits, 0, 1);
  std::vector<int16_t> pcm(announcement.pass_samples_);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = announcement.sample_at(i);
  return pcm;
}

Announcement::Announcement(const std::string& digits, int format, int passes)
    : script_(script_for(digits)), encoder_(std::make_unique<Encoder>(format)), passes_left_(passes) {
  size_t samples = 0;
  for (const Tone& tone : script_) samples += static_cast<size_t>((tone.on_ms + tone.off_ms) * kRate / 1000);
  // Rounded up to a whole number of frames, so every pass ends on a frame edge. The padding
  // samples read as 0.
  pass_samples_ = (samples + kSamplesPerFrame - 1) / kSamplesPerFrame * kSamplesPerFrame;
}

Announcement::~Announcement() = default;

// Rendered as it is played: a hundred calls on the line cost no memory.
int16_t Announcement::sample_at(size_t position) const {
  for (const Tone& tone : script_) {
    const size_t on = static_cast<size_t>(tone.on_ms * kRate / 1000);
    const size_t off = static_cast<size_t>(tone.off_ms * kRate / 1000);
    if (position < on) return tone_sample(tone, static_cast<int>(position));
    if (position < on + off) return 0;
    position -= on + off;
  }
  return 0;  // up to a whole frame
}

bool Announcement::next_frame(std::vector<uint8_t>& payload) {
  // Once the passes are used up, the payload is left untouched and false is returned. A count of 0
  // or less from the constructor gives no frames at all.
  if (passes_left_ <= 0) return false;
  int16_t samples[kSamplesPerFrame];
  for (int i = 0; i < kSamplesPerFrame; ++i) samples[i] = sample_at(position_ + static_cast<size_t>(i));
  encoder_->encode(samples, payload);
  position_ += kSamplesPerFrame;
  // At the end of a pass, playback wraps to the start and one pass is used up.
  if (position_ >= pass_samples_) {
    position_ = 0;
    --passes_left_;
  }
  return true;
}

int Announcement::frames_left() const {
  if (passes_left_ <= 0) return 0;
  const int per_pass = static_cast<int>(pass_samples_ / kSamplesPerFrame);
  // With 2 passes left, 10 frames a pass and 3 frames already played, this gives 10 + 7 = 17.
  return (passes_left_ - 1) * per_pass + static_cast<int>((pass_samples_ - position_) / kSamplesPerFrame);
}

}  // namespace halvox::provider::iax
