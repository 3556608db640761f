// The call-history page of an account, as the billing window shows it.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "tools/provider/cp1250.h"
#include "tools/provider/web_service.h"

namespace halvox::provider {
namespace {

// Every body is converted with utf8_to_cp1250 before it is returned, so this header, the page's
// meta charset and the bytes sent all agree on windows-1250.
constexpr std::string_view kHtmlType = "text/html; charset=windows-1250";

// Outcomes as the IAX2 side records them, in the page's language; anything
// else is shown as recorded.
std::string outcome_text(const std::string& outcome) {
  if (outcome == "answered") return "połączenie";
  if (outcome == "busy") return "zajęty";
  if (outcome == "rejected") return "odrzucone";
  if (outcome == "congestion") return "przeciążenie sieci";
  if (outcome == "no answer") return "brak odpowiedzi";
  // Any other outcome passes through unchanged; billing_page escapes the result, so recorded text
  // cannot add markup.
  return outcome;
}

std::string date_text(std::time_t when) {
  std::tm local{};
  // Uses the server's local time zone; the fixed "YYYY-MM-DD HH:MM:SS" form is 19 characters, well
  // inside the buffer.
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string duration_text(int seconds) {
  // Negative durations are clamped, so they show as "0:00".
  seconds = std::max(seconds, 0);
  char text[32];
  // Example: 3725 s gives "1:02:05" and 125 s gives "2:05"; below an hour the minutes are not
  // zero-padded.
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
  }
  return text;
}

// Inserts title and content as given; callers escape whatever is not fixed markup.
std::string page(std::string_view title, const std::string& content) {
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"pl\">\n<head>\n<meta charset=\"windows-1250\">\n<title>";
  html += title;
  html += "</title>\n<style>\n"
          "body { font-family: Tahoma, sans-serif; font-size: 12px; margin: 8px; }\n"
          "table { border-collapse: collapse; width: 100%; }\n"
          "th, td { border-bottom: 1px solid #ccc; padding: 2px 6px; text-align: left; }\n"
          "td.czas { text-align: right; }\n"
          "</style>\n</head>\n<body>\n";
  html += content;
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace

// Works byte by byte, so UTF-8 sequences pass unchanged; the five characters escaped are the ones
// that matter in text and in quoted attributes.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

WebReply billing_page(const ProviderState& state, const Account& account) {
  // stable_sort keeps the recorded order among calls that share a start second.
  std::vector<CallRecord> calls = state.calls_of(account.voice_user);
  // Newest first, as a statement is read.
  std::stable_sort(calls.begin(), calls.end(),
                   [](const CallRecord& a, const CallRecord& b) { return a.start > b.start; });
  // Account fields are escaped because they are placed inside HTML.
  std::string content = "<h1>Historia połączeń</h1>\n<p>Konto: " + html_escape(account.login) + " (" +
                        html_escape(account.number) + "), saldo: " + html_escape(account.balance) + " PLN</p>\n";
  // With no calls, a message is shown instead of a table holding only its header row.
  if (calls.empty()) {
    content += "<p class=\"pusto\">Brak połączeń.</p>\n";
  } else {
    content += "<table>\n<tr><th>Data</th><th>Numer</th><th>Czas</th><th>Status</th></tr>\n";
    for (const CallRecord& call : calls) {
      content += "<tr><td>" + date_text(call.start) + "</td><td>" + html_escape(call.called_number) +
                 "</td><td class=\"czas\">" + duration_text(call.duration_s) + "</td><td>" +
                 html_escape(outcome_text(call.outcome)) + "</td></tr>\n";
    }
    content += "</table>\n";
  }
  // html_reference turns characters the code page lacks into numeric references, so the browser
  // still shows them.
  return {200, std::string(kHtmlType), utf8_to_cp1250(page("Historia połączeń", content), Unmappable::html_reference)};
}

WebReply billing_refused_page() {
  const std::string content = "<h1>Historia połączeń</h1>\n<p class=\"blad\">Nieprawidłowy login lub hasło.</p>\n";
  // Its text is fixed, so it uses the default replacement mode.
  return {403, std::string(kHtmlType), utf8_to_cp1250(page("Brak dostępu", content))};
}

}  // namespace halvox::provider
