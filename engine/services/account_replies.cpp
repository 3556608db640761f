// Reading the account web service's replies.
//
// The service lays its replies out by line position. A line counts only when
// its line feed is not the first character of what is left, and a header ends
// at the first blank line unless that blank line starts the text.
#include <climits>
#include <cstdlib>
#include <strings.h>

#include "engine/services/account_requests.h"

namespace halvox::services {
namespace {

// What a telephone number (or a blank-padded one) may start with.
constexpr std::string_view kNumberStarts = "0123456789 \t\r\n";

// Replies are C texts to the service and to us: a NUL byte ends them.
std::string_view as_text(std::string_view reply) { return reply.substr(0, reply.find('\0')); }

// True when `needle` first occurs in `text` after its first character.
bool first_after_start(std::string_view text, std::string_view needle, size_t& at) {
  at = text.find(needle);
  return at != std::string_view::npos && at > 0;
}

std::string_view skip_header(std::string_view text) {
  size_t blank = 0;
  return first_after_start(text, "\n\n", blank) ? text.substr(blank + 2) : text;
}

// Takes the next line off `text`; none when the line is missing (empty or
// without a line feed), and then `text` stays as it is.
std::optional<std::string_view> take_line(std::string_view& text) {
  size_t end = 0;
  if (!first_after_start(text, "\n", end)) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

}  // namespace

LoginReply parse_login_reply(std::string_view reply) {
  std::string_view text = skip_header(as_text(reply));
  LoginReply out;
  size_t first = 0;
  if (!first_after_start(text, "\n", first)) return out;
  out.lines_taken = true;
  const auto line_or = [&](std::string_view missing) { return cp1250_to_utf8(take_line(text).value_or(missing)); };
  out.voice_user = line_or("");
  out.voice_secret = line_or("");
  out.credit_text = line_or("-1");
  out.refresh_text = line_or("60");
  if (const std::optional<std::string_view> fifth = take_line(text)) out.refresh_text = cp1250_to_utf8(*fifth);
  return out;
}

std::optional<int> refresh_seconds(std::string_view refresh_text) {
  const std::string text(refresh_text);
  if (strcasecmp(text.c_str(), "60") == 0) return std::nullopt;
  const char* start = text.c_str();
  while (*start == ' ' || *start == '\t') ++start;
  const char* digits = start + (*start == '+' || *start == '-');
  if (*digits < '0' || *digits > '9') return std::nullopt;
  // strtoll saturates; the period is then clamped to what an int holds.
  const long long value = std::strtoll(start, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int login_transport_code(HttpProgress progress) {
  switch (progress) {
    case HttpProgress::https_open: return 1;
    case HttpProgress::http_open: return 2;
    case HttpProgress::send_failed: return 0;
  }
  return 0;
}

int login_outcome_code(int transport_code, bool logged_in) {
  if (logged_in) return transport_code + 4;
  return transport_code == 0 ? 0 : transport_code + 8;
}

std::optional<std::string> balance_from_reply(std::string_view reply) {
  std::string_view text = skip_header(as_text(reply));
  // User and secret come first; each missing line leaves the credit text alone.
  if (!take_line(text) || !take_line(text)) return std::nullopt;
  const std::optional<std::string_view> balance = take_line(text);
  if (!balance) return std::nullopt;
  return cp1250_to_utf8(*balance);
}

bool sms_accepted(std::string_view reply) { return as_text(reply).find("OK") != std::string_view::npos; }

bool caller_name_wanted(std::string_view remote_number) {
  return remote_number.empty() || kNumberStarts.find(remote_number.front()) != std::string_view::npos;
}

std::optional<std::string> caller_name_from_reply(std::string_view reply) {
  const std::string_view name = skip_header(as_text(reply));
  if (name.empty()) return std::nullopt;
  return cp1250_to_utf8(name);
}

std::optional<NumberLookup> number_lookup_target(std::string_view dialled) {
  if (dialled.empty() || kNumberStarts.find(dialled.front()) != std::string_view::npos) return std::nullopt;
  // A star starts the provider's service codes, which are dialled as they are.
  if (dialled.front() == '*') return std::nullopt;
  const size_t at = dialled.find('@');
  if (at == std::string_view::npos) return NumberLookup{std::string(dialled), std::string(kServiceName)};
  return NumberLookup{std::string(dialled.substr(0, at)), std::string(dialled.substr(at + 1))};
}

std::optional<std::string> number_from_lookup_reply(std::string_view reply) {
  const std::string_view text = as_text(reply);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  return std::string(text.substr(0, digits));
}

}  // namespace halvox::services
