// Fuzzes the handset report decoders with random report sequences: no
// crash, and no key code outside the shared table.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/handsets/family_keys.h"
#include "engine/handsets/yealink_display.h"
#include "engine/handsets/yealink_protocol.h"

namespace {

using namespace halvox::handsets;

// Key codes 0 to 22 and 25 exist; 255 is "no key".
void check_key(int code) {
  if (code == 255 || (code >= 0 && code <= 22) || code == 25) return;
  __builtin_trap();
}
void check_mapped(int code) {
  // A negative code means the byte maps to no key, and it passes.
  if (code >= 0) check_key(code);
}

constexpr size_t kReport = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BeyondRepeatState beyond;
  PlanetScanState planet;
  int hook = 0;
  // Reports are 32 bytes, and a short last report is zero-padded. The beyond, planet and hook
  // state carries over from report to report, so the order of the reports matters.
  for (size_t at = 0; at < size; at += kReport) {
    uint8_t r[kReport] = {};
    std::memcpy(r, data + at, std::min(kReport, size - at));

    yealink::identify_subtype(r);
    const int hook_state = yealink::hook_state(r);
    // Any hook state outside 0..2 traps.
    if (hook_state < 0 || hook_state > 2) __builtin_trap();
    check_mapped(yealink::standard_key(r[5]));
    check_mapped(yealink::hook_gated_key(r[5]));
    check_mapped(yealink::gateway_key(r[5]));

    check_key(doro_key(r[1]));
    check_key(castel_key(r[2]));
    check_key(webtalker_key(r[2]));
    check_key(trust_key(r[1]));
    bool change = false;
    check_key(beyond_decode(r, hook, beyond, change));
    // The row cycles from 0 to 3 and the second argument from 0 to 2, so the combinations vary
    // with the input.
    planet.row = (planet.row + 1) % 4;
    const PlanetVerdict v = planet_decode(planet, r[0] % 3, r);
    // 0xFFFF is treated as no result and is not checked.
    if (v.result != 0xFFFF) check_key(v.result);

    if (linksys_is_dialled_number(r)) {
      const int n = r[5];
      // Byte 5 holds the digit count, and at most two digits are read from byte 6 here: a count of
      // 5 reads 2.
      const LinksysDigits first = linksys_digits(r + 6, n < 3 ? n : 2);
      for (int i = 0; i < first.count; ++i) check_key(first.keys[i]);
      const int continuations = linksys_continuations(r);
      // There must be 0..14 continuations, each with 0..6 digits read from byte 2.
      if (continuations < 0 || continuations > 14) __builtin_trap();
      for (int i = 0; i < continuations; ++i) {
        const int count = linksys_continuation_digits(n, i);
        if (count < 0 || count > 6) __builtin_trap();
        const LinksysDigits more = linksys_digits(r + 2, count);
        for (int k = 0; k < more.count; ++k) check_key(more.keys[k]);
      }
    }
    const LinksysAction action = linksys_other_steps(r);
    for (int k = 0; k < action.key_count; ++k) check_key(action.keys[k]);
    for (int k = 0; k < action.feature_count; ++k) {
      // Feature codes must lie in 1..21.
      if (action.features[k] < 1 || action.features[k] > 21) __builtin_trap();
    }
  }

  // The display takes any text and any clock values.
  yealink::SegmentImage image{};
  // The raw input goes through the UTF-8 decoder, so malformed text reaches the display.
  yealink::draw_text(image, yealink::decode_utf8(std::string(reinterpret_cast<const char*>(data), size)));
  if (size >= 5) {
    // The first five bytes are used as signed clock fields, so negative values reach draw_clock.
    yealink::draw_clock(image, static_cast<int8_t>(data[0]), static_cast<int8_t>(data[1]),
                        static_cast<int8_t>(data[2]), static_cast<int8_t>(data[3]), static_cast<int8_t>(data[4]));
  }
  return 0;
}
