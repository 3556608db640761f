// The running provider's account web service over real HTTP and HTTPS: the
// replies, the provider's CA, the control interface and the injected faults.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/provider_process.h"
#include "tools/provider/cp1250.h"
#include "tools/provider/web_test_support.h"

namespace halvox::provider {
namespace {

using test::ProviderProcess;
using testing::redacted;

// The '+' stands for a space in the password; fetch turns URL encoding off, so it is sent exactly
// as written.
constexpr const char* kJanLogin = "/user.ipl?user=jan&pass=haslo+jana&service=halvox";
constexpr const char* kJanReply = "300100\nvs-jan-1\n12.34\n60\n";

// When no reply arrives, only error is filled in, and status and body stay 0 and empty; the tests
// rely on that empty body.
struct Reply {
  httplib::Error error = httplib::Error::Unknown;
  int status = 0;
  std::string content_type;
  std::string body;
};

// Timeouts are split into seconds and microseconds; for example, 1500 ms becomes 1 s and 500000
// µs. With keep-alive off, each call opens its own connection.
Reply fetch(httplib::ClientImpl& client, const std::string& target, int read_timeout_ms) {
  client.set_url_encode(false);  // targets are encoded by the test, '+' included
  client.set_connection_timeout(0, 500000);
  client.set_read_timeout(read_timeout_ms / 1000, (read_timeout_ms % 1000) * 1000);
  client.set_keep_alive(false);
  Reply reply;
  const httplib::Result result = client.Get(target.c_str());
  reply.error = result.error();
  if (result) {
    reply.status = result->status;
    reply.content_type = result->get_header_value("Content-Type");
    reply.body = result->body;
  }
  return reply;
}

// The 5 s default leaves room for ordinary replies; SlowRepliesArriveLateButWhole passes 300 to
// force a read timeout.
Reply http_get(int port, const std::string& target, int read_timeout_ms = 5000) {
  httplib::ClientImpl client("127.0.0.1", port);
  return fetch(client, target, read_timeout_ms);
}

// An empty ca_file sets no CA path, but verification stays on. host is the name checked against
// the server certificate.
Reply https_get(const std::string& host, int port, const std::string& ca_file, const std::string& target) {
  httplib::SSLClient client(host, port);
  if (!ca_file.empty()) client.set_ca_cert_path(ca_file.c_str());
  client.enable_server_certificate_verification(true);
  return fetch(client, target, 5000);
}

// A provider with the test accounts; each test gets its own.
class WebFrontTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory from the mkdtemp template, and the account configuration is
  // written into it before the provider starts.
  void SetUp() override {
    char pattern[] = "/tmp/halvox-web-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    config_dir_ = pattern;
    std::ofstream(config_dir_ + "/provider.ini") << testing::test_accounts_ini();
    provider_ = start({});
    ASSERT_TRUE(provider_->ready()) << provider_->output();
  }
  void TearDown() override {
    // The provider process is released before its directory is removed.
    provider_.reset();
    std::filesystem::remove_all(config_dir_);
  }

  std::unique_ptr<ProviderProcess> start(std::vector<std::string> extra) {
    // The --config pair goes first, and any extra flags follow it.
    extra.insert(extra.begin(), {"--config", config_dir_ + "/provider.ini"});
    return std::make_unique<ProviderProcess>(extra);
  }

  int http() const { return provider_->ports().http; }
  int https() const { return provider_->ports().https; }
  Reply verified_https(const std::string& target) {
    return https_get("localhost", https(), provider_->ports().ca_file, target);
  }

  std::string config_dir_;
  std::unique_ptr<ProviderProcess> provider_;
};

// Every case is requested over both transports, and the two must agree.
TEST_F(WebFrontTest, ServiceAnswersAlikeOverHttpAndHttps) {
  const struct {
    const char* target;
    int status;
    std::string content_type;
    std::string body;  // empty: only the status and type are checked
  } cases[] = {
      {kJanLogin, 200, "text/plain; charset=windows-1250", kJanReply},
      {"/user.ipl?user=ola&pass=ola-pw&service=halvox", 200, "text/plain; charset=windows-1250",
       "STATUS: OK\n\n300200\nvs-ola-2\n0.50\n90\n"},
      {"/user.ipl?user=ewa&pass=ewa-pw&service=halvox", 200, "text/plain; charset=windows-1250",
       "300300\nvs-ewa-3\n100.00\n60\n120\n"},
      {"/user.ipl?user=%B3ukasz&pass=pw-%B3k&service=halvox", 200, "text/plain; charset=windows-1250",
       "300400\nvs-luk-4\n3.00\n60\n"},
      {"/user.ipl?user=jan&pass=zle&service=halvox", 200, "text/plain; charset=windows-1250",
       utf8_to_cp1250("\nBŁĄD: nieprawidłowy login lub hasło\n")},
      {"/getuser.ipl?user=ewa&service=halvox", 200, "text/plain; charset=windows-1250", "48600100400\n"},
      {"/getuser.ipl?user=48600100300&cid=1&service=halvox", 200, "text/plain; charset=windows-1250",
       "cid\n\nOla \xAF\xF3\xB3\xE6-G\xEA\x9C"},
      {"/billing.ipl?user=jan&pass=haslo+jana", 200, "text/html; charset=windows-1250", ""},
      {"/billing.ipl?user=jan&pass=zle", 403, "text/html; charset=windows-1250", ""},
      {"/index.html", 404, "text/plain; charset=windows-1250", "Nie znaleziono\n"},
  };
  for (const auto& c : cases) {
    for (const bool secure : {false, true}) {
      // The path alone: the query holds the password, in a form redaction does not know.
      const std::string target = c.target;
      // &c - cases is the case's index in the table.
      SCOPED_TRACE(std::string(secure ? "https " : "http ") + target.substr(0, target.find('?')) + " case " +
                   std::to_string(&c - cases));
      const Reply reply = secure ? verified_https(c.target) : http_get(http(), c.target);
      ASSERT_EQ(reply.error, httplib::Error::Success);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.content_type, c.content_type);
      // An empty expected body marks the billing pages, whose HTML is not compared here.
      if (!c.body.empty()) {
        EXPECT_EQ(redacted(reply.body), redacted(c.body));
      }
    }
  }
}

// The text is sent as percent-encoded CP1250 and listed as UTF-8, with newline and tab escaped.
// The bad number and the wrong password must not add lines.
TEST_F(WebFrontTest, TextMessagesAreRecordedDecodedAndListedOnTheControlPort) {
  const std::string login = "/sms.ipl?user=jan&pass=haslo+jana&service=halvox";
  EXPECT_EQ(http_get(http(), login + "&numer=600100200&tresc=Za%BF%F3%B3%E6+g%EA%9Cl%B9").body, "OK");
  EXPECT_EQ(verified_https(login + "&numer=48221000100&tresc=dwie%0Alinie%09i+tab").body, "OK");
  EXPECT_NE(http_get(http(), login + "&numer=60010020x&tresc=nie").body, "OK");
  EXPECT_NE(http_get(http(), "/sms.ipl?user=jan&pass=zle&service=halvox&numer=600100200&tresc=nie").body, "OK");
  EXPECT_EQ(provider_->control("/sms"),
            "jan\t600100200\tZażółć gęślą\n"
            "jan\t48221000100\tdwie\\nlinie\\ti tab\n");
}

TEST_F(WebFrontTest, HttpsIsTrustedThroughTheProviderCaOnly) {
  EXPECT_EQ(provider_->ports().ca_file, provider_->state_dir() + "/ca.pem");
  // The server certificate is checked under both names it is issued for.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const Reply trusted = https_get(host, https(), provider_->ports().ca_file, kJanLogin);
    EXPECT_EQ(trusted.error, httplib::Error::Success);
    EXPECT_EQ(redacted(trusted.body), redacted(kJanReply));
    // The system's trust store knows nothing of the provider's CA.
    const Reply untrusted = https_get(host, https(), "", kJanLogin);
    // Without the CA file, verification fails before any body is read.
    EXPECT_EQ(untrusted.error, httplib::Error::SSLServerVerification);
    EXPECT_TRUE(untrusted.body.empty());
  }
}

// Only the faulted listener refuses; the other keeps answering. Setting "0" must bring both
// listeners back.
TEST_F(WebFrontTest, ListenerFaultsRefuseConnectionsUntilSwitchedOff) {
  for (const char* fault : {"http_off", "https_off"}) {
    SCOPED_TRACE(fault);
    const bool http_is_off = std::string(fault) == "http_off";
    ASSERT_TRUE(provider_->set_fault(fault, "1"));
    const Reply plain = http_get(http(), kJanLogin);
    const Reply secure = verified_https(kJanLogin);
    const Reply& off = http_is_off ? plain : secure;
    const Reply& on = http_is_off ? secure : plain;
    EXPECT_NE(off.error, httplib::Error::Success);
    EXPECT_TRUE(off.body.empty());
    EXPECT_EQ(redacted(on.body), redacted(kJanReply));

    ASSERT_TRUE(provider_->set_fault(fault, "0"));
    EXPECT_EQ(redacted(http_get(http(), kJanLogin).body), redacted(kJanReply));
    EXPECT_EQ(redacted(verified_https(kJanLogin).body), redacted(kJanReply));
  }
}

// A listener started switched off holds its port bound but not listening, so the client gets a
// connection error.
TEST_F(WebFrontTest, ListenersCanStartSwitchedOff) {
  provider_ = start({"--fault", "http_off=1", "--fault", "https_off=1"});
  ASSERT_TRUE(provider_->ready()) << provider_->output();
  EXPECT_EQ(http_get(http(), kJanLogin).error, httplib::Error::Connection);
  EXPECT_EQ(verified_https(kJanLogin).error, httplib::Error::Connection);
  ASSERT_TRUE(provider_->set_fault("http_off", "0"));
  ASSERT_TRUE(provider_->set_fault("https_off", "0"));
  EXPECT_EQ(redacted(http_get(http(), kJanLogin).body), redacted(kJanReply));
  EXPECT_EQ(redacted(verified_https(kJanLogin).body), redacted(kJanReply));
}

TEST_F(WebFrontTest, SlowRepliesArriveLateButWhole) {
  ASSERT_TRUE(provider_->set_fault("slow_reply_ms", "1500"));
  // A 300 ms read timeout against a 1500 ms delay fails with a read error. The next request waits
  // it out and must still arrive whole.
  EXPECT_EQ(http_get(http(), kJanLogin, 300).error, httplib::Error::Read);
  const auto start = std::chrono::steady_clock::now();
  const Reply late = verified_https(kJanLogin);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(redacted(late.body), redacted(kJanReply));
  ASSERT_TRUE(provider_->set_fault("slow_reply_ms", "0"));
  // With the delay off, a 1000 ms timeout is enough.
  EXPECT_EQ(redacted(http_get(http(), kJanLogin, 1000).body), redacted(kJanReply));
}

TEST_F(WebFrontTest, GarbageRepliesAreNoiseThatRepeatsFromRunToRun) {
  ASSERT_TRUE(provider_->set_fault("garbage_replies", "1"));
  const Reply first = http_get(http(), kJanLogin);
  const Reply second = http_get(http(), kJanLogin);
  EXPECT_EQ(first.status, 200);
  EXPECT_FALSE(first.body.empty());
  // Each garbage reply takes the next ordinal, so consecutive replies differ while the status
  // stays 200.
  EXPECT_NE(first.body, second.body);
  EXPECT_NE(testing::read_login_reply(first.body).voice_user, "300100");

  // A second provider, with its own seed state, sends the same noise first.
  std::unique_ptr<ProviderProcess> other = start({"--fault", "garbage_replies=1"});
  ASSERT_TRUE(other->ready()) << other->output();
  // A new provider counts from zero with the same seed, so its first reply equals this provider's
  // first.
  EXPECT_EQ(http_get(other->ports().http, kJanLogin).body, first.body);

  ASSERT_TRUE(provider_->set_fault("garbage_replies", "0"));
  EXPECT_EQ(redacted(http_get(http(), kJanLogin).body), redacted(kJanReply));
}

TEST_F(WebFrontTest, ControlRefusesUnknownFaultsAndBadValues) {
  const struct {
    const char* target;
    int status;
  } cases[] = {
      {"/fault?slow_reply_ms=250", 200},   {"/fault?garbage_replies=off&http_off=0", 200},
      {"/fault?bogus=1", 400},             {"/fault?http_off=maybe", 400},
      {"/fault?slow_reply_ms=-5", 400},    {"/fault?slow_reply_ms=1&nothing=1", 400},
      {"/fault", 400},                     {"/nothing", 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_get(provider_->ports().control, c.target).status, c.status) << c.target;
  }
  // Faults of the service never touch the control port itself.
  ASSERT_TRUE(provider_->set_fault("garbage_replies", "1"));
  ASSERT_TRUE(provider_->set_fault("http_off", "1"));
  // The control port keeps answering, and its listing contains no garbage.
  EXPECT_EQ(http_get(provider_->ports().control, "/sms").status, 200);
  EXPECT_EQ(http_get(provider_->ports().control, "/sms").body, "");
}

}  // namespace
}  // namespace halvox::provider
