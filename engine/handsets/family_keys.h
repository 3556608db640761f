// How the eight simpler handset families turn report bytes into key codes.
// Report bytes count from 0, the report ID byte. Every result is a key code
// of the shared table or 255 (no key).
#pragma once

#include <cstdint>

#include "engine/handsets/handsets_state.h"

namespace halvox::handsets {

int doro_key(uint8_t byte1);
int castel_key(uint8_t byte2);
int webtalker_key(uint8_t byte2);
int trust_key(uint8_t byte1);
int beyond_key(uint8_t byte2);
int planet_key(int code);

// Beyond: the hook byte first, then byte 2 with repeat suppression.
// `hook` is the handset's hook flag; `hook_change` tells a lift or put-down
// (handed over at once) from a key (handed over after a pause).
int beyond_decode(const uint8_t* report, int& hook, BeyondRepeatState& repeat, bool& hook_change);

// Planet: one poll's verdict on the reply to the row report just written
// (`row` already advanced), and how long to wait before returning it.
struct PlanetVerdict {
  int32_t result;  // key code, 255, or 0xFFFF (device not available)
  int wait_ms;
};
PlanetVerdict planet_decode(PlanetScanState& state, int read_result, const uint8_t* report);

// Linksys.
constexpr int kLinksysReportLength = 8;
bool linksys_is_dialled_number(const uint8_t* report);
// Continuation reports that follow a dialled-number report.
int linksys_continuations(const uint8_t* report);
// The key codes of the digit characters among `count` bytes, at most six.
struct LinksysDigits {
  uint8_t keys[6];
  int count = 0;
};
LinksysDigits linksys_digits(const uint8_t* bytes, int count);
// Digits a continuation report carries (bytes 2 onwards).
int linksys_continuation_digits(int number_length, int continuation);

// What a Linksys report other than a dialled number asks for: the feature
// reports to send (by number, 1 to 18 for L1-L18, 19 to 21 for T1-T3) and the keys to queue.
struct LinksysAction {
  int features[8];
  int feature_count = 0;
  uint8_t keys[2];
  int key_count = 0;
};
LinksysAction linksys_other_steps(const uint8_t* report);

}  // namespace halvox::handsets
