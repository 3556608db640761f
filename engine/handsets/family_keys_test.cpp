// Report decoding of the simpler families: maps, hook and repeat handling,
// the planet row scan and the linksys messages.
#include <gtest/gtest.h>

#include "engine/handsets/family_keys.h"

namespace halvox::handsets {
namespace {

// Each case feeds one byte to one family's map and expects a key code, or 255 where the map has a
// gap. Doro 88, castel 19, webtalker 190 and trust 48 are such gaps. Webtalker 189 and 223 both
// give 13, so two bytes may share one key.
TEST(FamilyKeys, MapsAndTheirGaps) {
  struct Case {
    const char* family;
    // The five maps tested here all take one uint8_t, so one pointer type covers them; planet_key
    // takes an int and is reached through planet_decode instead.
    int (*decode)(uint8_t);
    uint8_t byte;
    int key;
  };
  const Case cases[] = {
      {"doro", doro_key, 104, 20},      {"doro", doro_key, 88, 255},         {"doro", doro_key, 56, 0},
      {"doro", doro_key, 120, 21},      {"castel", castel_key, 8, 20},       {"castel", castel_key, 4, 21},
      {"castel", castel_key, 19, 255},  {"webtalker", webtalker_key, 176, 0}, {"webtalker", webtalker_key, 189, 13},
      {"webtalker", webtalker_key, 190, 255}, {"webtalker", webtalker_key, 223, 13},
      {"webtalker", webtalker_key, 64, 21},   {"trust", trust_key, 16, 18},  {"trust", trust_key, 32, 19},
      {"trust", trust_key, 48, 255},    {"beyond", beyond_key, 21, 0},      {"beyond", beyond_key, 5, 255},
  };
  for (const Case& c : cases) EXPECT_EQ(c.decode(c.byte), c.key) << c.family << " " << int(c.byte);
}

// Byte 3 is the hook byte (255 lifted, 0 down) and byte 2 the key byte; `hook` and `repeat` carry
// over from call to call.
TEST(FamilyKeys, BeyondHookOnceThenKeysWithRepeatSuppression) {
  int hook = 0;
  BeyondRepeatState repeat;
  bool change = false;
  uint8_t lifted[4] = {0, 0, 0, 255};
  EXPECT_EQ(beyond_decode(lifted, hook, repeat, change), 25);
  EXPECT_TRUE(change);
  // The hook flag remembers the lift, so an unchanged hook byte yields no second 25 and clears
  // `change`.
  EXPECT_EQ(beyond_decode(lifted, hook, repeat, change), 255) << "still lifted: no second 25";
  EXPECT_FALSE(change);

  uint8_t key[4] = {0, 0, 21, 255};
  // The first report with key byte 21 gives key 0 at once. Reports 2 to 20 give 255, and the 21st
  // identical report gives 0 again.
  EXPECT_EQ(beyond_decode(key, hook, repeat, change), 0);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(beyond_decode(key, hook, repeat, change), 255) << "repeat " << i;
  EXPECT_EQ(beyond_decode(key, hook, repeat, change), 0) << "held long enough to repeat";

  uint8_t put_down[4] = {0, 0, 0, 0};
  // Putting down gives 21 once; the next identical report gives 255.
  EXPECT_EQ(beyond_decode(put_down, hook, repeat, change), 21);
  EXPECT_EQ(beyond_decode(put_down, hook, repeat, change), 255);
}

// One planet poll as the handset makes it: the row counter advances before
// the reply is judged.
PlanetVerdict planet_poll(PlanetScanState& s, int r, uint8_t byte1, uint8_t byte2) {
  // Starting from a fresh state with row 0, the first poll is judged with row 1; after four polls
  // the row is back to 0.
  s.row = (s.row + 1) % 4;
  uint8_t report[3] = {0, byte1, byte2};
  return planet_decode(s, r, report);
}

TEST(FamilyKeys, PlanetRepeatsOnTheSixthPollAndForgetsAfterAQuietCycle) {
  PlanetScanState s;
  std::vector<int32_t> got;
  for (int i = 0; i < 7; ++i) got.push_back(planet_poll(s, 1, 0x41, 0x01).result);
  // The first of seven identical replies gives 7, the next four are suppressed, and from the sixth
  // on each one gives 7.
  EXPECT_EQ(got, (std::vector<int32_t>{7, 255, 255, 255, 255, 7, 7}));

  // Four polls with read result 0 cover one full cycle of rows; each gives 255 with a 10 ms wait,
  // and afterwards key 7 counts as new.
  for (int i = 0; i < 4; ++i) {
    const PlanetVerdict v = planet_poll(s, 0, 0, 0x01);
    EXPECT_EQ(v.result, 255);
    EXPECT_EQ(v.wait_ms, 10);
  }
  EXPECT_EQ(planet_poll(s, 1, 0x41, 0x01).result, 7) << "after a quiet cycle the same key is new";

  PlanetScanState b;
  EXPECT_EQ(planet_poll(b, 1, 0, 0x88).result, 14) << "a code in byte 2 that is no row echo";
  EXPECT_EQ(planet_poll(b, 1, 0x99, 0).result, 255) << "unmapped code";
  PlanetScanState gone;
  // On a fresh state, read result 2 yields 0xFFFF even though the bytes would map to key 7.
  EXPECT_EQ(planet_poll(gone, 2, 0x41, 0x01).result, 0xFFFF) << "a stale key of a departed device";
}

TEST(FamilyKeys, LinksysDialledNumbersAndContinuations) {
  // Byte 5 holds the number length (2) and bytes 6 and 7 the digit characters; '4' and '2' become
  // keys 4 and 2.
  const uint8_t two_digits[8] = {3, 0xC3, 0x31, 0x11, 0, 2, 0x34, 0x32};
  ASSERT_TRUE(linksys_is_dialled_number(two_digits));
  EXPECT_EQ(linksys_continuations(two_digits), 0);
  const LinksysDigits d = linksys_digits(two_digits + 6, 2);
  ASSERT_EQ(d.count, 2);
  EXPECT_EQ(d.keys[0], 4);
  EXPECT_EQ(d.keys[1], 2);

  const uint8_t c4[8] = {3, 0xC4, 0x31, 0x11, 0, 9, '1', '2'};
  EXPECT_EQ(linksys_continuations(c4), 1);
  EXPECT_EQ(linksys_continuations((const uint8_t[8]){3, 0xC0, 0x31, 0x11}), 12);
  // The figures agree with two digits in the first report and up to six per continuation: 11 - 2 -
  // 6 leaves 3 for continuation 1.
  EXPECT_EQ(linksys_continuation_digits(9, 0), 6);
  EXPECT_EQ(linksys_continuation_digits(11, 1), 3);
  EXPECT_EQ(linksys_continuation_digits(20, 0), 6) << "more than six remaining: six";
  // Of "1a*9" only '1' and '9' count; the letter and '*' queue nothing.
  EXPECT_EQ(linksys_digits((const uint8_t*)"1a*9", 4).count, 2) << "only digit characters queue keys";
  EXPECT_FALSE(linksys_is_dialled_number((const uint8_t[8]){3, 0xB3, 0x31, 0x11}));
}

TEST(FamilyKeys, LinksysOtherMessages) {
  struct Case {
    uint8_t r[5];
    std::vector<int> features;
    std::vector<int> keys;
  };
  // The first and last reports differ only in byte 4, which alone turns features 15 and 18 plus
  // key 21 into nothing.
  const Case cases[] = {
      {{3, 0x84, 0x51, 0x11, 1}, {15, 18}, {21}},
      {{3, 0x82, 0x24, 0x11, 0}, {9, 11, 15}, {20}},
      {{3, 1, 1, 0, 0}, {8, 9, 10, 11}, {}},
      {{3, 2, 0, 0, 0}, {4, 5, 7}, {}},
      {{3, 2, 2, 0, 0}, {4, 12, 6}, {}},
      {{3, 0x82, 0x11, 0, 0}, {16, 17, 19, 20, 21}, {}},
      {{3, 0x84, 0x51, 0x11, 0}, {}, {}},
  };
  for (const Case& c : cases) {
    const LinksysAction a = linksys_other_steps(c.r);
    // Only the first feature_count and key_count entries are compared, in order, so both the
    // sequence and the count must match.
    EXPECT_EQ(std::vector<int>(a.features, a.features + a.feature_count), c.features) << std::hex << int(c.r[1]);
    EXPECT_EQ(std::vector<int>(a.keys, a.keys + a.key_count), c.keys) << std::hex << int(c.r[1]);
  }
}

}  // namespace
}  // namespace halvox::handsets
