// The built-in ring tone's RIFF image, the wave reader and the output
// device lookups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/handsets/handset_manager.h"
#include "engine/handsets/report_descriptor.h"
#include "engine/handsets/ring_player.h"
#include "engine/handsets/ring_tone.h"
#include "engine/handsets/ring_wave.h"

namespace halvox::handsets {
namespace {

// The top byte is cast before shifting, because an int shifted left by 24 could overflow.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
std::string tag(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

TEST(RingTone, ChunkLayoutByteByByte) {
  const auto w = ring_tone_image();
  ASSERT_EQ(w.size(), 33190u);
  const uint8_t* p = w.data();
  EXPECT_EQ(tag(p), "RIFF");
  // The RIFF size counts everything after its own 8 bytes: 33190 − 8.
  EXPECT_EQ(le32(p + 4), 33182u);
  EXPECT_EQ(tag(p + 8), "WAVE");
  EXPECT_EQ(tag(p + 12), "fmt ");
  // An 18-byte fmt chunk includes the extra-size field, so open reads 16 bytes and skips 2.
  EXPECT_EQ(le32(p + 16), 18u);
  EXPECT_EQ(le16(p + 20), 1);       // PCM
  EXPECT_EQ(le16(p + 22), 1);       // mono
  EXPECT_EQ(le32(p + 24), 22050u);  // samples per second
  EXPECT_EQ(le32(p + 28), 22050u);  // bytes per second
  EXPECT_EQ(le16(p + 32), 1);       // block align
  EXPECT_EQ(le16(p + 34), 8);       // bits
  EXPECT_EQ(le16(p + 36), 0);       // extra size
  EXPECT_EQ(tag(p + 38), "fact");
  EXPECT_EQ(le32(p + 42), 4u);
  // For 8-bit mono audio the fact sample count equals the data byte count.
  EXPECT_EQ(le32(p + 46), 33078u);
  EXPECT_EQ(tag(p + 50), "data");
  EXPECT_EQ(le32(p + 54), 33078u);
  const uint8_t* data = p + 58;
  // 33078 is even, so no pad byte follows the data and LIST starts right after it.
  const uint8_t* list = data + 33078;
  EXPECT_EQ(tag(list), "LIST");
  // 46 = 4 ("INFO") + 8 (ISFT header) + 34 (entry).
  EXPECT_EQ(le32(list + 4), 46u);
  EXPECT_EQ(tag(list + 8), "INFO");
  EXPECT_EQ(tag(list + 12), "ISFT");
  EXPECT_EQ(le32(list + 16), 34u);
  EXPECT_EQ(list + 20 + 34, p + w.size());
  EXPECT_NE(list[20], 0) << "the entry names a program";

  // About 1.2 s of sound, then silence (128) to the end at 1.5 s.
  int last_loud = -1;
  for (int i = 0; i < 33078; ++i) {
    // A sample counts as loud when it lies more than 8 away from the 128 midpoint.
    if (std::abs(data[i] - 128) > 8) last_loud = i;
  }
  EXPECT_NEAR(last_loud / 22050.0, 1.2, 0.02);
  // 26460 = 1.2 s × 22050 samples per second.
  for (int i = 26460; i < 33078; ++i) ASSERT_EQ(data[i], 128) << i;
}

TEST(RingTone, WaveReaderFollowsTheChunks) {
  WaveFormat f;
  uint32_t bytes = 0;
  auto source = WaveSource::from_memory(ring_tone_image());
  ASSERT_TRUE(source->open(f, bytes));
  EXPECT_EQ(bytes, 33078u);
  EXPECT_EQ(f.samples_per_second, 22050u);
  EXPECT_TRUE(playable(f));
  std::vector<uint8_t> all(40000);
  // read does not stop at the data size: it returns the 33078 data bytes plus the 8-byte LIST
  // header and its 46 bytes.
  EXPECT_EQ(source->read(all.data(), all.size()), 33078u + 54u) << "the source ends with the LIST chunk";

  // Malformed images: no RIFF, a chunk that leads past the form, data before fmt.
  std::vector<uint8_t> image(ring_tone_image().begin(), ring_tone_image().end());
  std::vector<uint8_t> bad = image;
  bad[0] = 'X';
  EXPECT_FALSE(WaveSource::from_memory(bad)->open(f, bytes));
  bad = image;
  // With the fmt size at 0xFFFF or more, the size exceeds what is left of the form, so open fails.
  bad[16] = 0xFF;  // fmt size beyond the form
  bad[17] = 0xFF;
  EXPECT_FALSE(WaveSource::from_memory(bad)->open(f, bytes));
  // The fmt fields and its 2 extra bytes fit in 38 bytes, but the next chunk header would need 46,
  // so that read comes up short.
  bad.assign(image.begin(), image.begin() + 40);  // cut inside fmt
  EXPECT_FALSE(WaveSource::from_memory(bad)->open(f, bytes));
  bad = image;
  // The renamed fmt chunk is skipped as unknown, so data arrives with no format read.
  std::memcpy(bad.data() + 12, "junk", 4);  // no fmt before data
  EXPECT_FALSE(WaveSource::from_memory(bad)->open(f, bytes));
  EXPECT_EQ(WaveSource::from_file("/nonexistent/ring.wav"), nullptr);
}

TEST(WaveOutLookup, HandsetDeviceIsTheLastMatchAndNamesAreExact) {
  // Two names match; the later one, index 2, is the expected answer.
  const std::vector<std::string> names = {"HDA Intel PCH", "Speaker USB Audio", "DORO 212IPC phone", "default"};
  EXPECT_EQ(find_handset_wave_out(names), 2);
  EXPECT_EQ(find_handset_wave_out({"HDA Intel", "pulse"}), kNoWaveDevice);
  EXPECT_EQ(find_wave_out_by_name(names, "Speaker USB Audio"), 1);
  // The lookup by name is exact and case-sensitive.
  EXPECT_EQ(find_wave_out_by_name(names, "speaker usb audio"), kNoWaveDevice);
  EXPECT_TRUE(IsHandsetSoundDeviceName("Doro 212ipc"));
  // The gap breaks the "usb" substring.
  EXPECT_FALSE(IsHandsetSoundDeviceName("US B"));
}

TEST(ReportDescriptor, LengthsIncludeTheReportIdByte) {
  // Unnumbered: 16 bytes in and out.
  const uint8_t plain[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x10, 0x09,
                           0x01, 0x81, 0x02, 0x95, 0x10, 0x09, 0x01, 0x91, 0x02, 0xC0};
  ReportLengths l;
  ASSERT_TRUE(parse_report_lengths(plain, sizeof plain, l));
  EXPECT_EQ(l.input, 17);
  EXPECT_EQ(l.output, 17);
  EXPECT_EQ(l.feature, 0);
  EXPECT_FALSE(l.numbered);

  // Numbered: ID 3 with 2 + 5 bits rounded up, ID 4 feature of 8 bytes, push/pop.
  const uint8_t numbered[] = {0x85, 0x03, 0x75, 0x01, 0x95, 0x0D, 0x81, 0x02, 0xA4, 0x85, 0x04, 0x75,
                              0x08, 0x95, 0x08, 0xB1, 0x02, 0xB4, 0x95, 0x03, 0x81, 0x02};
  ASSERT_TRUE(parse_report_lengths(numbered, sizeof numbered, l));
  EXPECT_TRUE(l.numbered);
  EXPECT_EQ(l.input, 3);  // 16 bits + ID
  EXPECT_EQ(l.feature, 9);

  // 0x96 announces 2 data bytes, but only one remains.
  const uint8_t truncated[] = {0x75, 0x08, 0x96, 0x10};
  ReportLengths untouched{5, 5, 5, true};
  EXPECT_FALSE(parse_report_lengths(truncated, sizeof truncated, untouched));
  EXPECT_EQ(untouched.input, 5);
  // 0xB4 is a pop with nothing pushed.
  const uint8_t pop_first[] = {0xB4};
  EXPECT_FALSE(parse_report_lengths(pop_first, sizeof pop_first, untouched));
  // A 4-byte size of 0xFFFFFF times a count of 0xFFFF exceeds the bit cap.
  const uint8_t huge[] = {0x77, 0xFF, 0xFF, 0xFF, 0x00, 0x97, 0xFF, 0xFF, 0x00, 0x00, 0x81, 0x02};
  EXPECT_FALSE(parse_report_lengths(huge, sizeof huge, untouched));
}

}  // namespace
}  // namespace halvox::handsets
