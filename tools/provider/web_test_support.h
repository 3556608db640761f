// Accounts, redaction and a client-side reading of login replies, shared by
// the web service's unit and integration tests.
#pragma once

#include <string>
#include <vector>

#include "tools/provider/provider_config.h"

namespace halvox::provider::testing {

// Fake credentials, one account per login reply form, and one whose login is
// not ASCII.
inline std::vector<Account> test_accounts() {
  return {
      {"jan", "haslo jana", "300100", "vs-jan-1", "12.34", "48600100200", "Jan Kowalski", 60, ReplyForm::plain},
      {"ola", "ola-pw", "300200", "vs-ola-2", "0.50", "48600100300", "Ola Żółć-Gęś", 90, ReplyForm::header},
      {"ewa", "ewa-pw", "300300", "vs-ewa-3", "100.00", "48600100400", "Ewa Nowak", 120, ReplyForm::fifth_line},
      {"łukasz", "pw-łk", "300400", "vs-luk-4", "3.00", "48600100500", "Łukasz Świątek", 60, ReplyForm::plain},
  };
}

// The same accounts as a configuration file of the program.
inline std::string test_accounts_ini() {
  static const char* const kForms[] = {"plain", "header", "fifth_line"};
  std::string ini;
  for (const Account& account : test_accounts()) {
    ini += "[account " + account.login + "]\npassword = " + account.password + "\nvoice_user = " +
           account.voice_user + "\nvoice_secret = " + account.voice_secret + "\nbalance = " + account.balance +
           "\nnumber = " + account.number + "\ndisplay_name = " + account.display_name +
           "\nrefresh = " + std::to_string(account.refresh_s) +
           "\nreply_form = " + kForms[static_cast<int>(account.reply_form)] + "\n\n";
  }
  return ini;
}

// Test output never shows a password or a voice secret, not even a fake one:
// both sides of a comparison go through this first.
inline std::string redacted(std::string text) {
  for (const Account& account : test_accounts()) {
    for (const std::string& hidden : {account.password, account.voice_secret}) {
      for (size_t at = text.find(hidden); at != std::string::npos; at = text.find(hidden, at)) {
        text.replace(at, hidden.size(), "<hidden>");
      }
    }
  }
  return text;
}

// What a client makes of a login reply: the last byte counts as a line end,
// a header up to a blank line is skipped, and lines are read only when the
// first line feed is not the first byte.
struct LoginView {
  std::string voice_user;
  std::string voice_secret;
  std::string balance = "-1";
  std::string refresh = "60";
};

inline LoginView read_login_reply(std::string text) {
  LoginView view;
  if (!text.empty()) text.back() = '\n';
  const size_t blank = text.find("\n\n");
  if (blank != std::string::npos && blank > 0) text.erase(0, blank + 2);
  const size_t first = text.find('\n');
  if (first == std::string::npos || first == 0) return view;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.resize(5);
  view.voice_user = lines[0];
  view.voice_secret = lines[1];
  if (!lines[2].empty()) view.balance = lines[2];
  if (!lines[3].empty()) view.refresh = lines[3];
  if (!lines[4].empty()) view.refresh = lines[4];
  return view;
}

}  // namespace halvox::provider::testing
