// The account web service's replies: login and balance, text messages, number
// and caller-name lookup. The call-history page is in web_billing.cpp.
#include "tools/provider/web_service.h"

#include <algorithm>
#include <optional>

#include "tools/provider/cp1250.h"

namespace halvox::provider {
namespace {

constexpr std::string_view kTextType = "text/plain; charset=windows-1250";
// The only service this provider runs; a request naming another is not ours.
constexpr std::string_view kServiceName = "halvox";
// About four concatenated messages; a gateway refuses more rather than cut it.
constexpr size_t kMaxSmsCharacters = 640;
constexpr size_t kMaxNumberDigits = 20;

// A refused login starts with its line feed: the client reads no voice user
// from such a reply (it takes lines only when the first line feed is not the
// first byte), so the login counts as refused. The text after it is for people.
constexpr std::string_view kRefusedLogin = "\nBŁĄD: nieprawidłowy login lub hasło\n";
// A header in front of the login lines, as some of the service's front ends send.
constexpr std::string_view kLoginHeader = "STATUS: OK\n\n";
// The caller-name reply always carries a header; the name follows the blank line.
constexpr std::string_view kCallerNameHeader = "cid\n\n";

// None of the error texts may contain "OK": the client takes any reply with
// it as an accepted message.
constexpr std::string_view kBadLogin = "BŁĄD: nieprawidłowy login lub hasło\n";
constexpr std::string_view kUnknownService = "BŁĄD: nieznana usługa\n";
constexpr std::string_view kNoNumber = "BŁĄD: brak numeru\n";
constexpr std::string_view kBadNumber = "BŁĄD: nieprawidłowy numer\n";
constexpr std::string_view kEmptyText = "BŁĄD: pusta wiadomość\n";
constexpr std::string_view kLongText = "BŁĄD: wiadomość za długa\n";
constexpr std::string_view kUnknownUser = "BŁĄD: nie ma takiego użytkownika\n";
constexpr std::string_view kNotFound = "Nie znaleziono\n";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request's values in UTF-8; the first of repeated keys counts.
class Request {
 public:
  explicit Request(std::string_view query) : params_(parse_query(query)) {}

  std::optional<std::string> find(std::string_view key) const {
    for (const auto& [name, value] : params_) {
      if (name == key) return cp1250_to_utf8(value);
    }
    return std::nullopt;
  }
  std::string get(std::string_view key) const { return find(key).value_or(std::string()); }

  // The client always names the service; a bare request is still served.
  bool for_our_service() const {
    const std::optional<std::string> service = find("service");
    return !service || *service == kServiceName;
  }

 private:
  QueryParams params_;
};

WebReply text_reply(std::string_view utf8, int status = 200) {
  return {status, std::string(kTextType), utf8_to_cp1250(utf8)};
}

std::optional<Account> logged_in(const ProviderState& state, const Request& request) {
  std::optional<Account> account = state.find_login(request.get("user"));
  if (!account || request.get("pass") != account->password) return std::nullopt;
  return account;
}

size_t utf8_length(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Login and balance share this request; the client reads lines by position.
WebReply answer_login(const ProviderState& state, const Request& request) {
  const std::optional<Account> account = logged_in(state, request);
  if (!account || !request.for_our_service()) return text_reply(kRefusedLogin);
  std::string body;
  if (account->reply_form == ReplyForm::header) body += kLoginHeader;
  body += account->voice_user + "\n" + account->voice_secret + "\n" + account->balance + "\n";
  if (account->reply_form == ReplyForm::fifth_line) {
    // Older front ends kept a fixed fourth line and put the real period fifth.
    body += "60\n" + std::to_string(account->refresh_s) + "\n";
  } else {
    body += std::to_string(account->refresh_s) + "\n";
  }
  return text_reply(body);
}

WebReply answer_sms(ProviderState& state, const Request& request) {
  const std::optional<Account> account = logged_in(state, request);
  if (!account) return text_reply(kBadLogin);
  if (!request.for_our_service()) return text_reply(kUnknownService);
  const std::string number = request.get("numer");
  const std::string text = request.get("tresc");
  if (number.empty()) return text_reply(kNoNumber);
  if (number.size() > kMaxNumberDigits ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return text_reply(kBadNumber);
  }
  if (text.empty()) return text_reply(kEmptyText);
  if (utf8_length(text) > kMaxSmsCharacters) return text_reply(kLongText);
  state.record_sms({account->login, number, text});
  return text_reply("OK");
}

WebReply answer_getuser(const ProviderState& state, const Request& request) {
  const std::string user = request.get("user");
  if (request.get("cid") == "1") {
    // `user` is the caller's number here; an unknown caller keeps its number.
    const std::optional<Account> caller = request.for_our_service() ? state.find_number(user) : std::nullopt;
    return text_reply(std::string(kCallerNameHeader) + (caller ? caller->display_name : user));
  }
  if (!request.for_our_service() || user.empty()) return text_reply(kUnknownUser);
  std::optional<Account> account = state.find_login(user);
  if (!account) account = state.find_voice_user(user);
  if (!account) return text_reply(kUnknownUser);
  return text_reply(account->number + "\n");
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

QueryParams parse_query(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      params.emplace_back(percent_decode(pair), std::string());
    } else {
      params.emplace_back(percent_decode(pair.substr(0, equals)), percent_decode(pair.substr(equals + 1)));
    }
  }
  return params;
}

WebReply answer_service_request(ProviderState& state, std::string_view path, std::string_view query) {
  const Request request(query);
  if (path == "/user.ipl") return answer_login(state, request);
  if (path == "/sms.ipl") return answer_sms(state, request);
  if (path == "/getuser.ipl") return answer_getuser(state, request);
  if (path == "/billing.ipl") {
    const std::optional<Account> account = logged_in(state, request);
    return account ? billing_page(state, *account) : billing_refused_page();
  }
  return text_reply(kNotFound, 404);
}

}  // namespace halvox::provider
