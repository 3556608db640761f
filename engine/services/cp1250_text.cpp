// Texts between the engine (UTF-8) and the account web service (CP1250).
#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "engine/services/cp1250_text.h"

namespace halvox::services {
namespace {

constexpr char kUnmappable = '?';

// One conversion descriptor per call: a descriptor keeps shift state and
// must not be shared between the threads that make requests at once.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`; a sequence that cannot be converted is replaced by one
  // '?' and skipped by the length `skip` gives for it.
  template <typename Skip>
  std::string run(std::string_view in, Skip skip) {
    std::string out;
    if (!ok()) return out;
    out.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char buffer[256];
    while (src_left > 0) {
      char* dst = buffer;
      size_t dst_left = sizeof buffer;
      const size_t result = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buffer, static_cast<size_t>(dst - buffer));
      if (result != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: an unmappable character or a broken sequence.
      const size_t length = std::min(src_left, skip(std::string_view(src, src_left)));
      out += kUnmappable;
      src += length;
      src_left -= length;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 character at the start of `text`, or 1 for a byte that
// does not begin a well-formed one.
size_t utf8_sequence_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) return 1;
  }
  return length;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string utf8_to_cp1250(std::string_view utf8) {
  Converter converter("CP1250", "UTF-8");
  return converter.run(utf8, utf8_sequence_length);
}

std::string cp1250_to_utf8(std::string_view cp1250) {
  Converter converter("UTF-8", "CP1250");
  return converter.run(cp1250, [](std::string_view) { return size_t{1}; });
}

std::string encode_query_value(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char byte : utf8_to_cp1250(utf8)) {
    const auto c = static_cast<unsigned char>(byte);
    if (is_unreserved(c)) {
      out += byte;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace halvox::services
