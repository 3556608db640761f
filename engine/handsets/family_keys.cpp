// Key maps and report decoding of the doro, planet, beyond, castel,
// webtalker, trust and linksys families.
#include "engine/handsets/family_keys.h"

#include "engine/handsets/key_map.h"

namespace halvox::handsets {
namespace {

template <size_t N>
int look_up(const KeyMapEntry (&map)[N], int value) {
  // 255 is the result for any value missing from the map.
  return look_up_key(map, value, 255);
}

// Each entry maps a report byte to a key, e.g. 104 to 20.
constexpr KeyMapEntry kDoro[] = {{1, 18},  {2, 19},  {3, 22},  {8, 8},   {16, 1},  {24, 9},
                              {32, 2},  {40, 10}, {48, 3},  {56, 0},  {64, 4},  {72, 11},
                              {80, 5},  {96, 6},  {104, 20}, {112, 7}, {120, 21}};
constexpr KeyMapEntry kCastel[] = {{1, 1},  {2, 2},   {3, 3},  {4, 21},  {5, 4},  {6, 5},   {7, 6},   {8, 20},  {9, 7},
                                {10, 8}, {11, 9}, {12, 16}, {13, 10}, {14, 0}, {15, 11}, {16, 17}, {17, 12}, {18, 13}};
constexpr KeyMapEntry kBeyond[] = {{1, 16}, {2, 3},   {3, 2},   {4, 1},   {7, 20},  {8, 6},   {9, 5},   {10, 4},
                                {13, 12}, {14, 9}, {15, 8},  {16, 7},  {19, 13}, {20, 11}, {21, 0},  {22, 10}};
constexpr KeyMapEntry kPlanet[] = {{1, 12},  {2, 13},  {17, 1},  {18, 2},  {20, 3},  {24, 20},
                                {33, 4},  {34, 5},  {36, 6},  {40, 21}, {65, 7},  {66, 8},
                                {68, 9},  {72, 15}, {129, 10}, {130, 0}, {132, 11}, {136, 14}};
// Both 32 and 64 give 21.
constexpr KeyMapEntry kWebtalker[] = {{3, 22}, {32, 21}, {64, 21}, {47, 17}, {49, 20}, {65, 16}, {223, 13}};

// A held Beyond key: after its first report, 19 repeats give 255, then the 20th and every later
// identical report give the key.
constexpr int kBeyondRepeatAfter = 20;
constexpr int kPlanetRepeatAfter = 5;

}  // namespace

int doro_key(uint8_t byte1) { return look_up(kDoro, byte1); }
int castel_key(uint8_t byte2) { return look_up(kCastel, byte2); }
int beyond_key(uint8_t byte2) { return look_up(kBeyond, byte2); }
int planet_key(int code) { return look_up(kPlanet, code); }

int webtalker_key(uint8_t byte2) {
  // 176..189 are the digits 0..13 in order, e.g. 185 gives 9.
  if (byte2 >= 176 && byte2 <= 189) return byte2 - 176;
  return look_up(kWebtalker, byte2);
}

int trust_key(uint8_t byte1) {
  if (byte1 == 16) return 18;
  if (byte1 == 32) return 19;
  // Any other byte gives 255.
  return 255;
}

int beyond_decode(const uint8_t* report, int& hook, BeyondRepeatState& repeat, bool& hook_change) {
  // Set first so both hook returns carry it; cleared again only for the key path.
  hook_change = true;
  if (report[3] == 255 && hook == 0) {
    hook = 1;
    return 25;
  }
  // Byte 3 values other than 255/0, or repeats of the current hook state, fall through to key
  // decoding.
  if (report[3] == 0 && hook == 1) {
    hook = 0;
    return 21;
  }
  hook_change = false;
  const int c = report[2];
  if (c != repeat.last_byte) {
    repeat.repeat_counter = 0;
  } else if (c != 0) {
    if (++repeat.repeat_counter < kBeyondRepeatAfter) return 255;
  }
  repeat.last_byte = c;
  return beyond_key(static_cast<uint8_t>(c));
}

PlanetVerdict planet_decode(PlanetScanState& state, int read_result, const uint8_t* report) {
  // A device that went away leaves its last report behind; it must not
  // count as a key held down.
  if (read_result == 2) return {0xFFFF, 10};
  int e = report[1];
  const int b2 = report[2];
  // A row echo is byte 2 equal to 0 or one row bit.
  const bool row_echo = b2 == 0x00 || b2 == 0x01 || b2 == 0x02 || b2 == 0x04 || b2 == 0x08;
  // A key is byte 1, or a new report whose byte 2 is not a row echo; in the second case byte 2 is
  // the code.
  if (e != 0 || (read_result == 1 && !row_echo)) {
    if (e == 0) e = b2;
    if (e == state.last_code) {
      // With kPlanetRepeatAfter 5 a repeated code gives 255 with a 5 ms pause four times, then the
      // key on each later repeat.
      if (++state.repeat_counter < kPlanetRepeatAfter) return {255, 5};
    } else {
      state.repeat_counter = 0;
      state.last_code = e;
    }
    // Records the scan row at which a key was last seen, for the reset below.
    state.report_row = state.row;
    return {planet_key(e), 0};
  }
  // A whole cycle of rows without a key: the next press counts as new.
  if (state.row == state.report_row) state.last_code = 255;
  return {255, 10};
}

bool linksys_is_dialled_number(const uint8_t* r) {
  // Byte 1's high nibble is 0xC; its value also gives the continuation count.
  return r[0] == 3 && (r[1] & 0xF0) == 0xC0 && r[2] == 0x31 && r[3] == 0x11;
}

// 0xC3 gives 0 continuations, 0xC4 gives 1.
int linksys_continuations(const uint8_t* r) { return r[1] % 15; }

LinksysDigits linksys_digits(const uint8_t* bytes, int count) {
  LinksysDigits d;
  // At most six bytes are scanned and non-digit bytes are skipped, so fewer than count digits can
  // come out.
  for (int i = 0; i < count && i < 6; ++i) {
    if (bytes[i] >= '0' && bytes[i] <= '9') d.keys[d.count++] = static_cast<uint8_t>(bytes[i] - '0');
  }
  return d;
}

int linksys_continuation_digits(int number_length, int continuation) {
  // The first report holds 2 digits and each continuation 6; e.g. length 5 gives 3 for
  // continuation 0, and any result outside 0..6 becomes 6.
  const int rem = number_length - 2 - 6 * continuation;
  return rem >= 0 && rem <= 6 ? rem : 6;
}

LinksysAction linksys_other_steps(const uint8_t* r) {
  LinksysAction a;
  // At most 8 features and 2 keys are kept; extras are dropped.
  auto features = [&a](std::initializer_list<int> list) {
    for (int f : list) {
      if (a.feature_count < 8) a.features[a.feature_count++] = f;
    }
  };
  auto key = [&a](uint8_t k) {
    if (a.key_count < 2) a.keys[a.key_count++] = k;
  };
  // Each case tests distinct values of bytes 1 and 2, so at most one matches; no match gives an
  // empty action.
  if (r[1] == 1 && r[2] == 1) features({8, 9, 10, 11});
  if (r[1] == 2 && r[2] == 0) features({4, 5, 7});
  if (r[1] == 0x84 && r[2] == 0x51 && r[3] == 0x11 && r[4] == 1) {
    features({15, 18});
    key(21);
  }
  if (r[1] == 0x82 && r[2] == 0x24 && r[3] == 0x11) {
    features({9, 11, 15});
    key(20);
  }
  if (r[1] == 2 && r[2] == 2) features({4, 12, 6});
  if (r[1] == 0x82 && r[2] == 0x11 && r[3] == 0) features({16, 17, 19, 20, 21});
  return a;
}

}  // namespace halvox::handsets
