// UTF-8 <-> Windows code page 1250 through glibc's iconv.
#include "tools/provider/cp1250.h"

#include <errno.h>
#include <iconv.h>

#include <cstdint>

namespace halvox::provider {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

// One conversion descriptor per call: iconv_t keeps shift state and must not
// be shared between the server's request threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; returns false at the first byte it cannot
  // take, with `in` pointing there.
  bool convert(std::string_view& in, std::string& out) {
    char buffer[256];
    while (!in.empty()) {
      char* in_ptr = const_cast<char*>(in.data());
      size_t in_left = in.size();
      char* out_ptr = buffer;
      size_t out_left = sizeof buffer;
      const size_t result = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
      out.append(buffer, static_cast<size_t>(out_ptr - buffer));
      in.remove_prefix(in.size() - in_left);
      if (result == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// Length and code point of the UTF-8 sequence at the front of `text`; a
// malformed sequence counts as one byte with code point 0xFFFD.
size_t utf8_sequence(std::string_view text, uint32_t& code_point) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint32_t min_value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F, min_value = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F, min_value = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07, min_value = 0x10000;
  }
  if (length == 0 || text.size() < length) {
    code_point = 0xFFFD;
    return 1;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      code_point = 0xFFFD;
      return 1;
    }
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  if (code_point < min_value || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = 0xFFFD;
    return 1;
  }
  return length;
}

}  // namespace

std::string utf8_to_cp1250(std::string_view utf8, Unmappable unmappable) {
  std::string out;
  Converter converter("WINDOWS-1250", "UTF-8");
  if (!converter.valid()) return std::string(utf8);
  while (!converter.convert(utf8, out)) {
    uint32_t code_point = 0;
    const size_t skip = utf8_sequence(utf8, code_point);
    if (unmappable == Unmappable::html_reference && code_point != 0xFFFD) {
      out += "&#" + std::to_string(code_point) + ";";
    } else {
      out += '?';
    }
    utf8.remove_prefix(skip);
  }
  return out;
}

std::string cp1250_to_utf8(std::string_view cp1250) {
  std::string out;
  Converter converter("UTF-8", "WINDOWS-1250");
  if (!converter.valid()) return std::string(cp1250);
  while (!converter.convert(cp1250, out)) {
    out += kReplacementUtf8;
    cp1250.remove_prefix(1);
  }
  return out;
}

}  // namespace halvox::provider
