// The local provider's accounts, numbers and listening ports.
#pragma once

#include <string>
#include <vector>

namespace halvox::provider {

// How the account web service lays out a login reply for an account, so a
// client meets every form a real service sends.
enum class ReplyForm {
  plain,       // user, secret, balance, refresh
  header,      // a header line and a blank line first
  fifth_line,  // a fifth line that replaces the refresh period
};

struct Account {
  std::string login;     // what the subscriber types
  std::string password;  // the web service password
  std::string voice_user;
  std::string voice_secret;
  std::string balance;  // as the service prints it, e.g. "12.50"
  std::string number;   // the account's telephone number
  std::string display_name;  // UTF-8; sent out in CP1250
  int refresh_s = 60;
  ReplyForm reply_form = ReplyForm::plain;
};

struct ProviderConfig {
  // 0 lets the system choose a free port.
  int http_port = 8080;
  int https_port = 8443;
  int iax_port = 4569;
  int control_port = 0;
  // Where the CA and the server certificate are kept between runs.
  std::string state_dir;
  std::string echo_number = "904";
  // Numbers that answer busy, reject, congestion and never answer.
  std::string busy_number = "905";
  std::string reject_number = "906";
  std::string congestion_number = "907";
  std::string no_answer_number = "908";
  bool transfer_enabled = true;
  std::vector<Account> accounts;
};

// Two demo accounts that can call each other and the echo test.
ProviderConfig default_config();

// Reads an INI-style file (see tools/provider/provider.ini). Keys not given
// keep the defaults; accounts in the file replace the demo accounts.
bool load_config(const std::string& path, ProviderConfig& config, std::string& error);

// $XDG_STATE_HOME/halvox-provider, else ~/.local/state/halvox-provider.
std::string default_state_dir();

}  // namespace halvox::provider
