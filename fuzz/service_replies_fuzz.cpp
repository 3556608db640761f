// Fuzzes the readers of the account web service's replies and the query
// encoding with the bytes a hostile or broken service could send.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/diag.h"
#include "engine/services/account_requests.h"

namespace {

using namespace halvox::services;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Only unreserved characters and %XX may leave the encoder.
void check_encoded(std::string_view encoded) {
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      check(i + 2 < encoded.size() && is_hex(encoded[i + 1]) && is_hex(encoded[i + 2]));
      i += 2;
      continue;
    }
    check(std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~", c) != nullptr &&
          c != '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  halvox::diag::set_writer([](halvox::diag::Stream, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);

  const LoginReply login = parse_login_reply(reply);
  if (!login.lines_taken) {
    check(login.voice_user.empty() && login.voice_secret.empty() && login.credit_text.empty() &&
          login.refresh_text.empty());
  } else {
    check(!login.credit_text.empty() && !login.refresh_text.empty());
    check(login.voice_user.find('\n') == std::string::npos && login.credit_text.find('\n') == std::string::npos);
  }
  // Both readers take the same third line.
  if (const std::optional<std::string> balance = balance_from_reply(reply)) {
    check(login.lines_taken && login.credit_text == *balance);
  }
  refresh_seconds(login.refresh_text);
  refresh_seconds(reply);

  if (const std::optional<std::string> name = caller_name_from_reply(reply)) check(!name->empty());
  if (const std::optional<std::string> number = number_from_lookup_reply(reply)) {
    check(!number->empty() && number->find_first_not_of("0123456789") == std::string::npos);
  }
  sms_accepted(reply);
  caller_name_wanted(reply);
  if (const std::optional<NumberLookup> target = number_lookup_target(reply)) {
    check(target->user.size() <= size && target->user.find('@') == std::string::npos);
  }

  check_encoded(encode_query_value(reply));
  // Every CP1250 byte becomes one character, which converts back to one byte.
  const std::string utf8 = cp1250_to_utf8(reply);
  const std::string back = utf8_to_cp1250(utf8);
  check(back.size() == size);
  check(cp1250_to_utf8(back) == utf8);
  return 0;
}
