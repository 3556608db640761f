// The information line's announcement: a chime and the dialled digits as tone
// pairs, rendered at 8 kHz and encoded 20 ms at a time in the call's format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvox::provider::iax {

// ITU-T G.711. The µ-law encoder never emits 0x00 (0x02 instead), as
// telephone equipment avoids the all-zero code.
uint8_t linear_to_ulaw(int16_t sample);
int16_t ulaw_to_linear(uint8_t code);
uint8_t linear_to_alaw(int16_t sample);
int16_t alaw_to_linear(uint8_t code);

struct Tone;

class Announcement {
 public:
  // `digits` are what follows the star; `passes` how often it is played.
  Announcement(const std::string& digits, int format, int passes);
  ~Announcement();
  Announcement(const Announcement&) = delete;
  Announcement& operator=(const Announcement&) = delete;

  // µ-law, A-law, GSM and Speex: the formats the line can speak.
  static bool can_encode(int format);
  // One pass as 16-bit samples at 8 kHz, a whole number of 20 ms frames.
  static std::vector<int16_t> render(const std::string& digits);

  // Encodes the next 20 ms; false once every pass has been played.
  bool next_frame(std::vector<uint8_t>& payload);
  int frames_left() const;

 private:
  struct Encoder;
  int16_t sample_at(size_t position) const;

  std::vector<Tone> script_;
  size_t pass_samples_ = 0;  // a whole number of frames
  std::unique_ptr<Encoder> encoder_;
  size_t position_ = 0;
  int passes_left_;
};

}  // namespace halvox::provider::iax
