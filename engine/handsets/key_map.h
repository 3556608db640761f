// A table from a report or scancode value to a key code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvox::handsets {

struct KeyMapEntry {
  uint8_t value;
  uint8_t key;
};

// The key of `value`, or `missing` when the table has none.
template <size_t N>
int look_up_key(const KeyMapEntry (&map)[N], int value, int missing) {
  for (const KeyMapEntry& e : map) {
    if (e.value == value) return e.key;
  }
  return missing;
}

}  // namespace halvox::handsets
