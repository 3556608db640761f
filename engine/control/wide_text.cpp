// Counting characters of UTF-8 texts.
#include "engine/control/wide_text.h"

namespace halvox::control {
namespace {

// Masking with 0xC0 keeps the top two bits, and only continuation bytes (10xxxxxx) give 0x80, so
// ASCII and lead bytes both count as the start of a code point.
bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

size_t character_count(std::string_view utf8) {
  size_t count = 0;
  // Each character has exactly one starting byte, so "Łą" (four bytes) counts 2.
  for (char byte : utf8) count += starts_character(byte) ? 1 : 0;
  return count;
}

std::string last_characters(std::string_view utf8, size_t count) {
  size_t start = utf8.size();
  // Walks back from the end and stops on a starting byte, so the cut never splits a character; a
  // count of 0 leaves start at size() and returns an empty string.
  for (size_t taken = 0; start > 0 && taken < count;) {
    --start;
    if (starts_character(utf8[start])) ++taken;
  }
  return std::string(utf8.substr(start));
}

}  // namespace halvox::control
