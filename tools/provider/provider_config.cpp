// The local provider's accounts, numbers and listening ports.
#include "tools/provider/provider_config.h"

#include <cstdlib>
#include <fstream>

namespace halvox::provider {
namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF files read like LF files. An
// all-blank line becomes empty.
std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Accepts whole decimal text from 0 to 65535 * 16 (1048560), and is used for the ports and the
// refresh period alike. Empty text or trailing characters, as in "60s", fail and leave `out`
// untouched.
bool parse_int(const std::string& text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 65535 * 16) return false;
  out = static_cast<int>(value);
  return true;
}

// Each string key is set through the comma operator and returns true. False means an unknown key
// or, for the numeric keys, a value that parse_int refuses.
bool set_provider_key(ProviderConfig& config, const std::string& key, const std::string& value) {
  if (key == "http_port") return parse_int(value, config.http_port);
  if (key == "https_port") return parse_int(value, config.https_port);
  if (key == "iax_port") return parse_int(value, config.iax_port);
  if (key == "control_port") return parse_int(value, config.control_port);
  if (key == "state_dir") return config.state_dir = value, true;
  if (key == "echo_number") return config.echo_number = value, true;
  if (key == "busy_number") return config.busy_number = value, true;
  if (key == "reject_number") return config.reject_number = value, true;
  if (key == "congestion_number") return config.congestion_number = value, true;
  if (key == "no_answer_number") return config.no_answer_number = value, true;
  // Never an error: any value other than the four true spellings turns transfer off, whether it is
  // "off" or a typo.
  if (key == "transfer") {
    config.transfer_enabled = value == "on" || value == "yes" || value == "true" || value == "1";
    return true;
  }
  return false;
}

// An account's login is not a key here; it comes from its section header. An unknown reply_form
// value falls through to false, like an unknown key.
bool set_account_key(Account& account, const std::string& key, const std::string& value) {
  if (key == "password") return account.password = value, true;
  if (key == "voice_user") return account.voice_user = value, true;
  if (key == "voice_secret") return account.voice_secret = value, true;
  if (key == "balance") return account.balance = value, true;
  if (key == "number") return account.number = value, true;
  if (key == "display_name") return account.display_name = value, true;
  if (key == "refresh") return parse_int(value, account.refresh_s);
  if (key == "reply_form") {
    if (value == "plain") return account.reply_form = ReplyForm::plain, true;
    if (value == "header") return account.reply_form = ReplyForm::header, true;
    if (value == "fifth_line") return account.reply_form = ReplyForm::fifth_line, true;
  }
  return false;
}

}  // namespace

ProviderConfig default_config() {
  ProviderConfig config;
  config.state_dir = default_state_dir();
  // Demo credentials of a local test provider; nothing real is behind them.
  config.accounts.push_back({"demo", "demo", "100100", "demo-voice-1", "25.00", "48221000100", "Demo Pierwszy", 60,
                             ReplyForm::plain});
  config.accounts.push_back({"demo2", "demo2", "100200", "demo-voice-2", "7.50", "48221000200", "Demo Drugi", 60,
                             ReplyForm::header});
  return config;
}

bool load_config(const std::string& path, ProviderConfig& config, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  // Accounts gather here and reach `config` only at the end. `account` is re-pointed at the new
  // back element after each emplace_back, so growth of the vector never leaves it on an old
  // element.
  std::vector<Account> accounts;
  Account* account = nullptr;
  bool in_provider = false;
  std::string line;
  // Lines count from 1, so error messages point at the file's own line numbers. Comment lines are
  // recognised only after trimming.
  for (int number = 1; std::getline(in, line); ++number) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (line.front() == '[') {
      if (line.back() != ']') return error = where + "unterminated section", false;
      const std::string section = trim(line.substr(1, line.size() - 2));
      in_provider = section == "provider";
      account = nullptr;
      // This is a prefix test. "[account  alice ]" gives the section "account  alice", and the
      // text after the eight characters of "account " trims to "alice". Any other section resets
      // `account`, so keys after [provider] go to the provider.
      if (section.rfind("account ", 0) == 0) {
        accounts.emplace_back();
        account = &accounts.back();
        account->login = trim(section.substr(8));
      } else if (!in_provider) {
        return error = where + "unknown section [" + section + "]", false;
      }
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return error = where + "expected key = value", false;
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    // Keys before any section have neither an account nor [provider], and so they fail.
    const bool known = account ? set_account_key(*account, key, value)
                               : in_provider && set_provider_key(config, key, value);
    // On failure, provider keys from earlier lines are already in `config`, while the accounts
    // read so far are dropped.
    if (!known) return error = where + "unknown key or bad value: " + key, false;
  }
  // Accounts from the file replace the defaults only when the file names at least one. Fields that
  // an account leaves out keep Account's defaults.
  if (!accounts.empty()) config.accounts = std::move(accounts);
  return true;
}

std::string default_state_dir() {
  // An empty XDG_STATE_HOME or HOME counts as unset. With neither set, the directory lands under
  // /tmp.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return std::string(state) + "/halvox-provider";
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/halvox-provider";
}

}  // namespace halvox::provider
