// The provider's deployment settings: server hosts, dial targets, web
// addresses, HTTP ports, the extra CA file and the web time limits.
//
// One INI-style file describes a deployment. Without any file the settings
// point at the local provider (tools/provider) as it starts by default, so a
// fresh installation can log in and place an echo test call at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvox::services {

struct ProviderSettings {
  // What a deployment file's missing keys keep.
  std::string ServiceHost = "127.0.0.1";
  std::string RegistrationHost = "127.0.0.1";
  std::string VoiceHost = "127.0.0.1";
  std::string InfoLineHost = "127.0.0.1";
  std::string InfoLineExtension = "*1234567";
  std::string TestExtension = "904";
  // The provider's media server, dotted IPv4 (the voice layer's setting).
  std::string FixedServerAddress = "127.0.0.1";
  // The call-history page without its query; empty: HTTPS on ServiceHost.
  std::string BillingAddress;
  // What the about box's logo opens.
  std::string MakerAddress = "https://halvox.example/";
  // CA certificates trusted besides the system store; empty: system store only.
  std::string CaFile;
  // Lets requests that carry the password fall back to plain HTTP.
  bool AllowPlainHttp = false;
  int HttpsPort = 443;
  int HttpPort = 80;
  // Time limits of one web request attempt: connecting, and the whole exchange.
  long ConnectTimeoutMs = 5000;
  long RequestTimeoutMs = 10000;
};

// The local provider on loopback with its default ports and its CA file.
ProviderSettings local_provider_settings();

// A host as it goes into a URL: an IPv6 address in brackets.
std::string url_host(const std::string& host);

// BillingAddress as given, or the billing page over HTTPS on ServiceHost.
std::string billing_address(const ProviderSettings& settings);

// Files looked at, in order: HALVOX_PROVIDER_CONF when set (alone), else
// $XDG_CONFIG_HOME/halvox/provider.conf (~/.config when unset), then
// /etc/halvox/provider.conf.
std::vector<std::string> provider_settings_candidates();

// Applies the `Key = value` lines of `text` to `settings`; each malformed
// line or bad value gives a warning naming `origin` and its line, and is skipped.
void apply_provider_settings(std::string_view text, std::string_view origin, ProviderSettings& settings);

// Reads one settings file over the deployment defaults; false when unreadable.
bool load_provider_settings_file(const std::string& path, ProviderSettings& settings);

// The first candidate file that exists, or the local provider's settings.
ProviderSettings load_provider_settings();

}  // namespace halvox::services
