// The Speex sample count, on hand-built bit-streams and on real encoder output.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/iax2/frame.h"

namespace halvox::iax2 {
namespace {

// Builds a bit-stream MSB first, padded the way Speex pads: a 0, then 1s.
class Bits {
 public:
  // Writes the low count bits of value, most significant first: put(5, 5) appends 00101.
  Bits& put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
    return *this;
  }
  // Appends count zero bits, which stand in for a frame body whose content the walk ignores.
  Bits& skip(int count) {
    bits_.insert(bits_.end(), static_cast<size_t>(count), 0);
    return *this;
  }
  std::vector<uint8_t> bytes() const {
    // A stream ending mid-byte gets one 0 and then 1s up to the byte boundary; 5 bits become
    // 00101011. A stream of whole bytes gets no padding.
    std::vector<int> padded = bits_;
    if (padded.size() % 8) padded.push_back(0);
    while (padded.size() % 8) padded.push_back(1);
    std::vector<uint8_t> out(padded.size() / 8, 0);
    for (size_t i = 0; i < padded.size(); ++i) out[i / 8] |= static_cast<uint8_t>(padded[i] << (7 - i % 8));
    return out;
  }

 private:
  std::vector<int> bits_;
};

// Goes through the format dispatch rather than calling the Speex walker directly.
int count(const std::vector<uint8_t>& payload) { return sample_count(kFormatSpeex, payload.data(), payload.size()); }

TEST(SpeexSampleCount, WalksHandBuiltStreams) {
  struct Case {
    std::string name;
    std::vector<uint8_t> payload;
    int samples;
  };
  // Each body is sized from the walker's table minus the five header bits: a mode-5 frame is 5 +
  // 295 = 300 bits, and a mode-8 frame is 5 + 74 = 79.
  const Case cases[] = {
      {"empty", {}, 0},
      {"one mode-5 frame", Bits().put(5, 5).skip(295).bytes(), 160},
      {"two frames of different modes", Bits().put(3, 5).skip(155).put(8, 5).skip(74).bytes(), 320},
      {"terminator ends the packet", Bits().put(1, 5).skip(38).put(15, 5).put(3, 5).skip(155).bytes(), 160},
      {"in-band code is skipped", Bits().put(14, 5).put(10, 4).skip(16).put(2, 5).skip(114).bytes(), 160},
      {"user in-band data is skipped", Bits().put(13, 5).put(2, 5).skip(16).put(2, 5).skip(114).bytes(), 160},
      {"reserved mode stops", Bits().put(4, 5).skip(215).put(9, 5).put(4, 5).skip(215).bytes(), 160},
      {"wideband layer before a frame", Bits().put(1, 1).put(1, 3).skip(32).put(2, 5).skip(114).bytes(), 160},
      {"three wideband layers are corrupt",
       Bits().put(2, 5).skip(114).put(1, 1).put(0, 3).put(1, 1).put(0, 3).skip(8).bytes(), 160},
      // A bare sub-mode 0 header is five bits; all-zero bytes are such frames.
      {"silence headers", {0x00, 0x00}, 480},
  };
  for (const Case& c : cases) EXPECT_EQ(count(c.payload), c.samples) << c.name;
}

TEST(SpeexSampleCount, TruncatedFrameStillCountsAndStaysInBounds) {
  // A mode-7 header promises 487 more bits that are not there.
  const std::vector<uint8_t> truncated = Bits().put(7, 5).skip(3).bytes();
  EXPECT_EQ(count(truncated), 160);
}

// Encodes `frames` frames of a tone at `quality` into one packet.
std::vector<uint8_t> encode(const SpeexMode* mode, int quality, int frames) {
  // Produces a two-sine tone. The sample index t runs on across frames, so consecutive frames are
  // not identical.
  void* encoder = speex_encoder_init(mode);
  speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
  int frame_size = 0;
  speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frame_size);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<spx_int16_t> pcm(static_cast<size_t>(frame_size));
  int t = 0;
  for (int f = 0; f < frames; ++f) {
    for (auto& s : pcm) {
      s = static_cast<spx_int16_t>(8000 * std::sin(t * 0.07) + 3000 * std::sin(t * 0.31));
      ++t;
    }
    speex_encode_int(encoder, pcm.data(), &bits);
  }
  // The terminator ends the packet the way real senders do, and the walker must stop on it.
  speex_bits_insert_terminator(&bits);
  std::vector<uint8_t> out(static_cast<size_t>(speex_bits_nbytes(&bits)));
  const int written = speex_bits_write(&bits, reinterpret_cast<char*>(out.data()), static_cast<int>(out.size()));
  // Trims the buffer to the bytes actually written.
  out.resize(static_cast<size_t>(written));
  speex_bits_destroy(&bits);
  speex_encoder_destroy(encoder);
  return out;
}

TEST(SpeexSampleCount, MatchesTheReferenceEncoder) {
  for (int quality = 0; quality <= 10; ++quality) {
    // Covers every narrowband quality level, with one and with three frames per packet.
    for (int frames : {1, 3}) {
      EXPECT_EQ(count(encode(&speex_nb_mode, quality, frames)), 160 * frames)
          << "narrowband quality " << quality << ", " << frames << " frames";
    }
  }
}

TEST(SpeexSampleCount, CountsTheNarrowbandLayerOfWidebandFrames) {
  for (int quality : {0, 3, 6, 8, 10}) {
    // Two wideband frames are expected to count 320 samples at 8 kHz, because only their
    // narrowband layers are counted.
    EXPECT_EQ(count(encode(&speex_wb_mode, quality, 2)), 320) << "wideband quality " << quality;
  }
}

}  // namespace
}  // namespace halvox::iax2
