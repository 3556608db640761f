// Provider settings: the file's keys, its malformed lines, where it is looked
// for, and the local provider's defaults when there is none.
#include "engine/services/provider_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "tests/support/diag_capture.h"

namespace halvox::services {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one test.
class ScopedEnv {
 public:
  // Remembers any earlier value before overwriting it, so the destructor can put the environment
  // back exactly. A null `value` removes the variable while the object lives.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Puts back the remembered value, or unsets the variable if it was absent. Nested objects for
  // the same name are destroyed in reverse order of construction, so the outermost one restores
  // the original.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // A copy would restore the variable a second time on its own destruction, so copying is
  // forbidden.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the caller's pointer is kept, so the name must outlive the object; every use here passes
  // a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

class ServicesSettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing Xs in place, so the pattern must be a writable array rather
    // than a pointer to a literal.
    char pattern[] = "/tmp/halvox-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes the whole tree, including every file that write() created during the test.
  void TearDown() override { fs::remove_all(dir_); }

  // Creates intermediate directories, so nested paths such as an XDG layout can be written in one
  // call. Returns the full path, ready to put into an environment variable.
  std::string write(const std::string& relative, const std::string& text) {
    const fs::path path = fs::path(dir_) / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any loader reads it.
    std::ofstream(path) << text;
    return path.string();
  }

  std::string dir_;
};

// The text mixes key case, spacing around '=', '#' and ';' comment lines, a section header and one
// CRLF line end. Every value must still arrive, with the '\r' gone from VoiceHost.
TEST(ServicesSettingsText, EveryKeyIsReadAndCaseOfKeysIgnored) {
  ProviderSettings s;
  apply_provider_settings(
      "# a deployment\n"
      "[service]\n"
      "ServiceHost = konto.example.pl\n"
      "registrationhost=reg.example.pl:4570\n"
      "VoiceHost = voice.example.pl\r\n"
      "InfoLineHost = info.example.pl\n"
      "InfoLineExtension = *7000000\n"
      "TestExtension = 999\n"
      "FixedServerAddress = 192.0.2.7\n"
      "BillingAddress = https://konto.example.pl/billing.ipl\n"
      "MakerAddress = https://www.example.pl/\n"
      "CaFile = /etc/halvox/ca.pem\n"
      "; plain only on a trusted network\n"
      "AllowPlainHttp = yes\n"
      "HttpsPort = 4443\n"
      "HttpPort = 8000\n"
      "ConnectTimeoutMs = 1500\n"
      "RequestTimeoutMs = 4000\n",
      "test", s);
  EXPECT_EQ(s.ServiceHost, "konto.example.pl");
  EXPECT_EQ(s.RegistrationHost, "reg.example.pl:4570");
  EXPECT_EQ(s.VoiceHost, "voice.example.pl");
  EXPECT_EQ(s.InfoLineHost, "info.example.pl");
  EXPECT_EQ(s.InfoLineExtension, "*7000000");
  EXPECT_EQ(s.TestExtension, "999");
  EXPECT_EQ(s.FixedServerAddress, "192.0.2.7");
  EXPECT_EQ(s.BillingAddress, "https://konto.example.pl/billing.ipl");
  EXPECT_EQ(s.MakerAddress, "https://www.example.pl/");
  EXPECT_EQ(s.CaFile, "/etc/halvox/ca.pem");
  // "yes" is accepted as a true value.
  EXPECT_TRUE(s.AllowPlainHttp);
  EXPECT_EQ(s.HttpsPort, 4443);
  EXPECT_EQ(s.HttpPort, 8000);
  EXPECT_EQ(s.ConnectTimeoutMs, 1500);
  EXPECT_EQ(s.RequestTimeoutMs, 4000);
}

TEST(ServicesSettingsText, MalformedLinesWarnAndAreSkipped) {
  // The expected values come from a default-constructed object, so the test holds whatever the
  // defaults are.
  const ProviderSettings defaults;
  ProviderSettings s;
  test::DiagCapture capture;
  apply_provider_settings(
      "just some words\n"          // 1: no '='
      "Unknown = 1\n"              // 2: unknown key
      "HttpsPort = 70000\n"        // 3: out of range
      "HttpPort = 80x\n"           // 4: not a number
      "AllowPlainHttp = maybe\n"   // 5: not a truth value
      "ServiceHost =\n"            // 6: an empty host
      "[unterminated\n"            // 7
      "TestExtension = 905\n",     // 8: good, still read
      "conf", s);
  EXPECT_EQ(s.HttpsPort, defaults.HttpsPort);
  EXPECT_EQ(s.HttpPort, defaults.HttpPort);
  EXPECT_EQ(s.AllowPlainHttp, defaults.AllowPlainHttp);
  EXPECT_EQ(s.ServiceHost, defaults.ServiceHost);
  EXPECT_EQ(s.TestExtension, "905");
  // Each of the first seven lines must produce a diagnostic prefixed "<source>:<line>:", including
  // the unterminated section header. Reading goes on past each one.
  for (int line = 1; line <= 7; ++line) {
    EXPECT_NE(capture.err().find("conf:" + std::to_string(line) + ":"), std::string::npos) << line;
  }
  // The valid last line is read and reported nowhere.
  EXPECT_EQ(capture.err().find("conf:8:"), std::string::npos);
}

TEST(ServicesSettingsDefaults, WithoutAFileTheLocalProviderIsUsed) {
  // CaFile is derived from XDG_STATE_HOME plus "/halvox-provider/ca.pem".
  ScopedEnv state("XDG_STATE_HOME", "/var/tmp/state");
  const ProviderSettings local = local_provider_settings();
  EXPECT_EQ(local.ServiceHost, "127.0.0.1");
  EXPECT_EQ(local.RegistrationHost, "127.0.0.1");
  EXPECT_EQ(local.VoiceHost, "127.0.0.1");
  EXPECT_EQ(local.InfoLineHost, "127.0.0.1");
  // Only the length and the leading '*' of the extension are checked, not its digits.
  EXPECT_EQ(local.InfoLineExtension.size(), 8u);
  EXPECT_EQ(local.InfoLineExtension.front(), '*');
  EXPECT_EQ(local.TestExtension, "904");
  EXPECT_EQ(local.HttpsPort, 8443);
  EXPECT_EQ(local.HttpPort, 8080);
  EXPECT_FALSE(local.AllowPlainHttp);
  EXPECT_EQ(local.CaFile, "/var/tmp/state/halvox-provider/ca.pem");
  // With no BillingAddress, the address is built from ServiceHost and HttpsPort. The port appears
  // here because it is 8443, while default-constructed settings in another test produce none.
  EXPECT_EQ(billing_address(local), "https://127.0.0.1:8443/billing.ipl");

  // With XDG_STATE_HOME unset, the state directory falls back to $HOME/.local/state.
  ScopedEnv no_state("XDG_STATE_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/jan");
  EXPECT_EQ(local_provider_settings().CaFile, "/home/jan/.local/state/halvox-provider/ca.pem");
}

// IPv6 literals get brackets for use in a URL; one already bracketed is left as it is. Names and
// IPv4 addresses pass through unchanged.
TEST(ServicesSettingsDefaults, UrlHostBracketsIpv6AddressesOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"konto.example.pl", "konto.example.pl"},
      {"192.0.2.7", "192.0.2.7"},
      {"::1", "[::1]"},
      {"2001:db8::5", "[2001:db8::5]"},
      {"[2001:db8::5]", "[2001:db8::5]"},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(url_host(host), expected) << host;
}

TEST(ServicesSettingsDefaults, BillingAddressFollowsTheServiceUnlessGiven) {
  ProviderSettings s;
  s.ServiceHost = "konto.example.pl";
  EXPECT_EQ(billing_address(s), "https://konto.example.pl/billing.ipl");
  s.ServiceHost = "::1";
  s.HttpsPort = 8443;
  // The IPv6 host is bracketed through url_host before the port is appended.
  EXPECT_EQ(billing_address(s), "https://[::1]:8443/billing.ipl");
  s.BillingAddress = "https://other.example/b";
  // An explicit BillingAddress wins over the derived one, whatever the host and port.
  EXPECT_EQ(billing_address(s), "https://other.example/b");
}

TEST_F(ServicesSettingsFiles, EnvironmentVariableNamesTheOnlyFile) {
  const std::string path = write("chosen.conf", "ServiceHost = chosen.example\n");
  write("xdg/halvox/provider.conf", "ServiceHost = xdg.example\n");
  ScopedEnv chosen("HALVOX_PROVIDER_CONF", path);
  ScopedEnv xdg("XDG_CONFIG_HOME", dir_ + "/xdg");
  // When HALVOX_PROVIDER_CONF is set it is the sole candidate, even though an XDG file exists too.
  EXPECT_EQ(provider_settings_candidates(), std::vector<std::string>{path});
  const ProviderSettings s = load_provider_settings();
  EXPECT_EQ(s.ServiceHost, "chosen.example");
  // Keys the file leaves out keep the deployment defaults, not the local provider's.
  EXPECT_EQ(s.HttpsPort, 443);
  EXPECT_EQ(s.HttpPort, 80);
  EXPECT_EQ(s.CaFile, "");
}

// A named file that is missing does not fall through to the XDG file. The local provider is used,
// and the warning names the missing path.
TEST_F(ServicesSettingsFiles, MissingChosenFileFallsBackToTheLocalProviderWithAWarning) {
  write("xdg/halvox/provider.conf", "ServiceHost = xdg.example\n");
  ScopedEnv chosen("HALVOX_PROVIDER_CONF", dir_ + "/absent.conf");
  ScopedEnv xdg("XDG_CONFIG_HOME", dir_ + "/xdg");
  test::DiagCapture capture;
  const ProviderSettings s = load_provider_settings();
  EXPECT_EQ(s.ServiceHost, "127.0.0.1");
  EXPECT_EQ(s.HttpsPort, 8443);
  EXPECT_NE(capture.err().find("absent.conf"), std::string::npos);
}

TEST_F(ServicesSettingsFiles, XdgConfigHomeThenHomeThenSystemFile) {
  // Unset, so that the candidate list comes from the XDG and HOME search.
  ScopedEnv chosen("HALVOX_PROVIDER_CONF", std::nullopt);
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_ + "/xdg");
    // Candidates are computed from the environment alone: the XDG path is listed before its file
    // has been written.
    EXPECT_EQ(provider_settings_candidates(),
              (std::vector<std::string>{dir_ + "/xdg/halvox/provider.conf", "/etc/halvox/provider.conf"}));
    write("xdg/halvox/provider.conf", "VoiceHost = xdg.example\nHttpsPort = 9443\n");
    const ProviderSettings s = load_provider_settings();
    EXPECT_EQ(s.VoiceHost, "xdg.example");
    EXPECT_EQ(s.HttpsPort, 9443);
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", dir_ + "/home");
  // Without XDG_CONFIG_HOME, the user location moves to $HOME/.config.
  EXPECT_EQ(provider_settings_candidates().front(), dir_ + "/home/.config/halvox/provider.conf");
  struct stat info {};
  // A system file would be loaded instead of the local defaults, so the test is skipped rather
  // than failed.
  if (::stat("/etc/halvox/provider.conf", &info) == 0) GTEST_SKIP() << "this machine has a system provider file";
  // No file anywhere: the local provider.
  const ProviderSettings s = load_provider_settings();
  EXPECT_EQ(s.HttpsPort, 8443);
  EXPECT_EQ(s.HttpPort, 8080);
}

// The shipped example must parse with no diagnostics and describe the same settings as
// local_provider_settings().
TEST(ServicesSettingsText, ExampleFileReadsCleanlyAsTheLocalProvider) {
  test::DiagCapture capture;
  ProviderSettings s;
  // HALVOX_SOURCE_DIR is a string macro joined to the literal at compile time.
  ASSERT_TRUE(load_provider_settings_file(HALVOX_SOURCE_DIR "/packaging/provider.conf.example", s));
  EXPECT_EQ(capture.err(), "");
  ProviderSettings local = local_provider_settings();
  local.CaFile.clear();  // commented out in the example: it depends on the user
  EXPECT_EQ(s.ServiceHost, local.ServiceHost);
  EXPECT_EQ(s.InfoLineExtension, local.InfoLineExtension);
  EXPECT_EQ(s.HttpsPort, local.HttpsPort);
  EXPECT_EQ(s.HttpPort, local.HttpPort);
  EXPECT_EQ(s.CaFile, local.CaFile);
  EXPECT_EQ(s.AllowPlainHttp, local.AllowPlainHttp);
  // The example spells the billing address out, and it must equal what billing_address derives for
  // the local provider.
  EXPECT_EQ(s.BillingAddress, billing_address(local));
  EXPECT_EQ(s.MakerAddress, local.MakerAddress);
}

}  // namespace
}  // namespace halvox::services
