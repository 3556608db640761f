// The provider's deployment settings and the file they are read from.
#include "engine/services/provider_settings.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "engine/base/diag.h"

namespace halvox::services {
namespace {

// The local provider's defaults (tools/provider/provider_config.cpp).
constexpr int kLocalHttpsPort = 8443;
// The last three constants begin with a slash because they are appended to a directory path.
constexpr int kLocalHttpPort = 8080;
constexpr const char* kLocalCaFileName = "/halvox-provider/ca.pem";
constexpr const char* kSystemFile = "/etc/halvox/provider.conf";
constexpr const char* kUserFile = "/halvox/provider.conf";

// An unset variable and an empty one both give "", and every caller treats them the same.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Where the local provider keeps its CA unless told otherwise.
std::string local_provider_state_dir_parent() {
  // Traced: with XDG_STATE_HOME unset and HOME=/home/u, the result is /home/u/.local/state.
  // Without HOME it falls back to /tmp/.local/state.
  if (std::string state = env("XDG_STATE_HOME"); !state.empty()) return state;
  const std::string home = env("HOME");
  return (home.empty() ? std::string("/tmp") : home) + "/.local/state";
}

// Strips spaces, tabs and CR, so files with CRLF line ends parse too. A line of only such
// characters gives an empty view.
std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Matches one of four words per answer, ignoring case. out changes only on a match; "y" or "2"
// returns false with out untouched. The comma expressions assign first, then return true.
bool parse_bool(std::string_view value, bool& out) {
  static constexpr const char* kTrue[] = {"1", "true", "yes", "on"};
  static constexpr const char* kFalse[] = {"0", "false", "no", "off"};
  const std::string text(value);
  for (const char* word : kTrue) {
    if (strcasecmp(text.c_str(), word) == 0) return out = true, true;
  }
  for (const char* word : kFalse) {
    if (strcasecmp(text.c_str(), word) == 0) return out = false, true;
  }
  return false;
}

// The whole text must be a decimal number in [low, high]. "", "80x", out-of-range values and
// overflow (errno ERANGE) are rejected. On failure out is left unchanged.
bool parse_long(std::string_view value, long low, long high, long& out) {
  const std::string text(value);
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || number < low || number > high) return false;
  out = number;
  return true;
}

// The narrowing to int is done only after the range check, so it cannot overflow.
bool parse_port(std::string_view value, int& out) {
  long port = 0;
  if (!parse_long(value, 1, 65535, port)) return false;
  out = static_cast<int>(port);
  return true;
}

// Always succeeds, even on an empty value. For CaFile and BillingAddress, empty selects the
// documented default behaviour.
bool set_text(std::string_view value, std::string& out) {
  out = std::string(value);
  return true;
}

// Hosts and dial targets must not be empty: an empty host makes every request fail.
bool set_nonempty(std::string_view value, std::string& out) {
  return !value.empty() && set_text(value, out);
}

enum class KeyResult { applied, unknown_key, bad_value };

// Keys are matched ignoring case by a linear scan. The lambdas capture nothing, so they convert to
// plain function pointers and the table can be constexpr. On bad_value every setter here except
// set_text leaves the field as it was; set_text always succeeds. Timeouts accept 1 to 600000 ms.
KeyResult apply_key(std::string_view key, std::string_view value, ProviderSettings& settings) {
  struct Entry {
    const char* key;
    bool (*apply)(std::string_view, ProviderSettings&);
  };
  static constexpr Entry kKeys[] = {
      {"ServiceHost", [](std::string_view v, ProviderSettings& s) { return set_nonempty(v, s.ServiceHost); }},
      {"RegistrationHost",
       [](std::string_view v, ProviderSettings& s) { return set_nonempty(v, s.RegistrationHost); }},
      {"VoiceHost", [](std::string_view v, ProviderSettings& s) { return set_nonempty(v, s.VoiceHost); }},
      {"InfoLineHost", [](std::string_view v, ProviderSettings& s) { return set_nonempty(v, s.InfoLineHost); }},
      {"InfoLineExtension",
       [](std::string_view v, ProviderSettings& s) { return set_nonempty(v, s.InfoLineExtension); }},
      {"TestExtension", [](std::string_view v, ProviderSettings& s) { return set_nonempty(v, s.TestExtension); }},
      {"FixedServerAddress",
       [](std::string_view v, ProviderSettings& s) { return set_nonempty(v, s.FixedServerAddress); }},
      {"BillingAddress", [](std::string_view v, ProviderSettings& s) { return set_text(v, s.BillingAddress); }},
      {"MakerAddress", [](std::string_view v, ProviderSettings& s) { return set_text(v, s.MakerAddress); }},
      {"CaFile", [](std::string_view v, ProviderSettings& s) { return set_text(v, s.CaFile); }},
      {"AllowPlainHttp", [](std::string_view v, ProviderSettings& s) { return parse_bool(v, s.AllowPlainHttp); }},
      {"HttpsPort", [](std::string_view v, ProviderSettings& s) { return parse_port(v, s.HttpsPort); }},
      {"HttpPort", [](std::string_view v, ProviderSettings& s) { return parse_port(v, s.HttpPort); }},
      {"ConnectTimeoutMs",
       [](std::string_view v, ProviderSettings& s) { return parse_long(v, 1, 600000, s.ConnectTimeoutMs); }},
      {"RequestTimeoutMs",
       [](std::string_view v, ProviderSettings& s) { return parse_long(v, 1, 600000, s.RequestTimeoutMs); }},
  };
  // strcasecmp needs a null-terminated string, which a string_view does not guarantee.
  const std::string name(key);
  for (const Entry& entry : kKeys) {
    if (strcasecmp(entry.key, name.c_str()) == 0) {
      return entry.apply(value, settings) ? KeyResult::applied : KeyResult::bad_value;
    }
  }
  return KeyResult::unknown_key;
}

// stat follows symbolic links, so a link to a regular file counts. Directories and missing paths
// do not.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// The hosts keep the struct's loopback defaults; only the ports and the CA file differ from a
// plain ProviderSettings.
ProviderSettings local_provider_settings() {
  ProviderSettings settings;
  settings.HttpsPort = kLocalHttpsPort;
  settings.HttpPort = kLocalHttpPort;
  settings.CaFile = local_provider_state_dir_parent() + kLocalCaFileName;
  return settings;
}

std::string url_host(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

std::string billing_address(const ProviderSettings& settings) {
  if (!settings.BillingAddress.empty()) return settings.BillingAddress;
  std::string address = "https://" + url_host(settings.ServiceHost);
  if (settings.HttpsPort != 443) address += ":" + std::to_string(settings.HttpsPort);
  return address + "/billing.ipl";
}

std::vector<std::string> provider_settings_candidates() {
  // A file named by HALVOX_PROVIDER_CONF is the only candidate; neither the user file nor the
  // system file is consulted.
  if (const std::string chosen = env("HALVOX_PROVIDER_CONF"); !chosen.empty()) return {chosen};
  std::string config_home = env("XDG_CONFIG_HOME");
  if (config_home.empty()) {
    const std::string home = env("HOME");
    config_home = (home.empty() ? std::string("/tmp") : home) + "/.config";
  }
  return {config_home + kUserFile, kSystemFile};
}

// Lines are applied in order, so a key given twice keeps its later value. A value is cut at the
// first '=' only, so it may itself contain '='.
void apply_provider_settings(std::string_view text, std::string_view origin, ProviderSettings& settings) {
  const std::string where(origin);
  int number = 0;
  while (!text.empty()) {
    // Counted before the skips, so warnings name the file's true line, comments and blank lines
    // included.
    ++number;
    const size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    // A final line without a newline is still handled. A trailing newline ends the loop without an
    // extra empty line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // Sections only group keys for the reader; every key has one meaning.
    if (line.front() == '[') {
      if (line.back() != ']') diag::warning("%s:%d: unterminated section, line skipped\n", where.c_str(), number);
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      diag::warning("%s:%d: expected Key = value, line skipped\n", where.c_str(), number);
      continue;
    }
    // An empty key, as in "= x", matches no entry and is reported as an unknown key.
    const std::string key(trim(line.substr(0, equals)));
    switch (apply_key(key, trim(line.substr(equals + 1)), settings)) {
      case KeyResult::applied:
        break;
      case KeyResult::unknown_key:
        diag::warning("%s:%d: unknown key \"%s\", line skipped\n", where.c_str(), number, key.c_str());
        break;
      case KeyResult::bad_value:
        diag::warning("%s:%d: bad value for %s, line skipped\n", where.c_str(), number, key.c_str());
        break;
    }
  }
}

bool load_provider_settings_file(const std::string& path, ProviderSettings& settings) {
  // Binary mode keeps CR bytes, which trim then strips from each line.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  // Keys the file lacks keep whatever settings held on entry.
  apply_provider_settings(text.str(), path, settings);
  return true;
}

// Only the first existing regular file is used. If it cannot be read, the local provider is used
// rather than the next candidate. A file is applied over the deployment defaults, not over the
// local provider's ports and CA file.
ProviderSettings load_provider_settings() {
  const std::vector<std::string> candidates = provider_settings_candidates();
  for (const std::string& path : candidates) {
    if (!is_regular_file(path)) continue;
    ProviderSettings settings;
    if (load_provider_settings_file(path, settings)) return settings;
    diag::warning("cannot read the provider settings %s; using the local provider\n", path.c_str());
    return local_provider_settings();
  }
  // A single candidate means HALVOX_PROVIDER_CONF named it, so only that missing file is warned
  // about. Without the variable, finding no file falls back silently.
  if (candidates.size() == 1) {
    diag::warning("no provider settings file %s; using the local provider\n", candidates.front().c_str());
  }
  return local_provider_settings();
}

}  // namespace halvox::services
