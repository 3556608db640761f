// The account web service client against the local provider: login and
// balance over HTTPS with the provider's CA, the plain fallback and when it is
// barred, certificates the client cannot verify, caller names, number lookup
// and text messages with Polish text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/services/account_requests.h"
#include "engine/services/http_get.h"
#include "tests/support/provider_process.h"

namespace halvox::services {
namespace {

// The provider's demo accounts (made up; never printed).
constexpr const char* kLogin = "demo";
constexpr const char* kPassword = "demo";
// The voice user that a successful login of the first account must carry, checked both over HTTPS
// and over the plain fallback.
constexpr const char* kVoiceUser = "100100";
constexpr const char* kVoiceSecret = "demo-voice-1";
constexpr const char* kLogin2 = "demo2";
constexpr const char* kPassword2 = "demo2";
// The second account's number, which the caller-name lookup maps to a name and which both number
// lookups must return.
constexpr const char* kNumber2 = "48221000200";

// Keeps every progress step HttpGet reports, in order, so a test can compare the whole sequence of
// carriers tried; the lambda captures this, so the log must outlive any call given fn().
struct ProgressLog {
  std::vector<HttpProgress> seen;
  HttpProgressFn fn() {
    return [this](HttpProgress p) { seen.push_back(p); };
  }
};

// Points the client at the provider on loopback with its HTTPS and HTTP ports and CA file; the 2 s
// connect and 5 s request limits bound each wait when a carrier is switched off.
ProviderSettings settings_for(const test::ProviderProcess& provider) {
  ProviderSettings settings;
  settings.ServiceHost = "127.0.0.1";
  settings.HttpsPort = provider.ports().https;
  settings.HttpPort = provider.ports().http;
  settings.CaFile = provider.ports().ca_file;
  settings.ConnectTimeoutMs = 2000;
  settings.RequestTimeoutMs = 5000;
  return settings;
}

// One provider for the suite; each test leaves its faults switched off.
class ServicesProvider : public ::testing::Test {
 protected:
  // One provider process for every test in the suite, started before the first and destroyed after
  // the last, so any fault a test switches on carries over unless TearDown clears it.
  static void SetUpTestSuite() { provider_ = std::make_unique<test::ProviderProcess>(); }
  static void TearDownTestSuite() { provider_.reset(); }
  void SetUp() override {
    // A provider that failed to start fails each test with its output rather than letting the
    // requests run into timeouts.
    ASSERT_TRUE(provider_->ready()) << provider_->output();
    settings_ = settings_for(*provider_);
  }
  void TearDown() override {
    // All three faults go back to "0" after every test, whichever it set, so a failed test cannot
    // leave the next without a carrier or with slow replies.
    for (const char* fault : {"https_off", "http_off", "slow_reply_ms"}) provider_->set_fault(fault, "0");
  }

  static std::unique_ptr<test::ProviderProcess> provider_;
  ProviderSettings settings_;
};

std::unique_ptr<test::ProviderProcess> ServicesProvider::provider_;

TEST_F(ServicesProvider, LoginOverHttpsWithTheProvidersCa) {
  ProgressLog log;
  // With the provider's CA the first HTTPS attempt succeeds, so the log holds https_open alone and
  // no fallback is tried.
  const HttpReply reply = HttpGet(settings_, login_request(kLogin, kPassword, true), log.fn());
  EXPECT_EQ(reply.carrier, HttpCarrier::https);
  EXPECT_EQ(log.seen, std::vector{HttpProgress::https_open});
  const LoginReply login = parse_login_reply(reply.body);
  EXPECT_TRUE(login.lines_taken);
  EXPECT_EQ(login.voice_user, kVoiceUser);
  EXPECT_TRUE(login.voice_secret == kVoiceSecret);
  EXPECT_EQ(login.credit_text, "25.00");
  EXPECT_EQ(login.refresh_text, "60");
  EXPECT_EQ(refresh_seconds(login.refresh_text), std::nullopt);
  // The transport code is taken from the last progress step, here https_open; with a voice user
  // present this gives 5, where a login over the plain fallback below gives 6.
  EXPECT_EQ(login_outcome_code(login_transport_code(log.seen.back()), !login.voice_user.empty()), 5);

  // The second demo account's replies carry a header.
  const LoginReply second = parse_login_reply(HttpGet(settings_, login_request(kLogin2, kPassword2, true)).body);
  EXPECT_EQ(second.voice_user, "100200");
  EXPECT_EQ(second.credit_text, "7.50");

  // A wrong password is answered with a text that names no voice user.
  const LoginReply refused = parse_login_reply(HttpGet(settings_, login_request(kLogin, "wrong", true)).body);
  EXPECT_FALSE(refused.lines_taken);
  EXPECT_EQ(refused.voice_user, "");
}

TEST_F(ServicesProvider, BalanceForBothReaders) {
  // Both readers must reach the same balance for the same account over HTTPS.
  for (const BalanceReader reader : {BalanceReader::get_credits, BalanceReader::credit_worker}) {
    const HttpReply reply = HttpGet(settings_, balance_request(kLogin2, kPassword2, true, reader));
    EXPECT_EQ(reply.carrier, HttpCarrier::https);
    EXPECT_EQ(balance_from_reply(reply.body), "7.50");
  }
}

TEST_F(ServicesProvider, HttpsOffGivesPlainHttpOnlyWhereAllowed) {
  // HTTPS stays off for the whole loop, so every case either falls back to plain HTTP or fails.
  ASSERT_TRUE(provider_->set_fault("https_off", "1"));
  struct Case {
    const char* name;
    bool secret;
    bool allow_plain;
    HttpCarrier carrier;
    std::vector<HttpProgress> progress;
  };
  // A login carries a secret and falls back only when AllowPlainHttp is set; a lookup carries none
  // and falls back even when it is not; a refused fallback ends in send_failed with carrier none.
  const Case cases[] = {
      {"login, plain barred", true, false, HttpCarrier::none, {HttpProgress::https_open, HttpProgress::send_failed}},
      {"login, plain allowed", true, true, HttpCarrier::http, {HttpProgress::https_open, HttpProgress::http_open}},
      {"lookup", false, false, HttpCarrier::http, {HttpProgress::https_open, HttpProgress::http_open}},
  };
  for (const Case& c : cases) {
    // settings_ is shared by the iterations, so each case sets its own flag.
    settings_.AllowPlainHttp = c.allow_plain;
    const HttpRequest request =
        c.secret ? login_request(kLogin, kPassword, true) : number_lookup_request(kLogin2, "halvox", true);
    ProgressLog log;
    const HttpReply reply = HttpGet(settings_, request, log.fn());
    EXPECT_EQ(reply.carrier, c.carrier) << c.name;
    EXPECT_EQ(log.seen, c.progress) << c.name;
    // No carrier got through, so there is no body to parse.
    if (c.carrier == HttpCarrier::none) continue;
    if (c.secret) {
      EXPECT_EQ(parse_login_reply(reply.body).voice_user, kVoiceUser) << c.name;
      EXPECT_EQ(login_outcome_code(login_transport_code(log.seen.back()), true), 6) << c.name;
    } else {
      EXPECT_EQ(number_from_lookup_reply(reply.body), kNumber2) << c.name;
    }
  }
}

TEST_F(ServicesProvider, UnverifiableCertificateNeverLetsThePasswordFallBack) {
  // Without the CA file the certificate cannot be verified; the login must still not fall back
  // although plain HTTP is allowed, while the lookup below, which carries no secret, does fall
  // back.
  settings_.CaFile.clear();  // the provider's private CA is not in the system store
  settings_.AllowPlainHttp = true;
  ProgressLog log;
  const HttpReply login = HttpGet(settings_, login_request(kLogin, kPassword, true), log.fn());
  EXPECT_EQ(login.carrier, HttpCarrier::none);
  EXPECT_EQ(log.seen, (std::vector{HttpProgress::https_open, HttpProgress::send_failed}));

  const HttpReply lookup = HttpGet(settings_, number_lookup_request(kLogin2, "halvox", true));
  EXPECT_EQ(lookup.carrier, HttpCarrier::http);
  EXPECT_EQ(number_from_lookup_reply(lookup.body), kNumber2);
}

TEST_F(ServicesProvider, UnreachableServiceGivesNothing) {
  ASSERT_TRUE(provider_->set_fault("https_off", "1"));
  ASSERT_TRUE(provider_->set_fault("http_off", "1"));
  ProgressLog log;
  const HttpReply reply = HttpGet(settings_, number_lookup_request("anna", "halvox", true), log.fn());
  EXPECT_EQ(reply.carrier, HttpCarrier::none);
  EXPECT_EQ(reply.body, "");
  // With both carriers off, HttpGet tries HTTPS, then HTTP, then reports send_failed, and the body
  // stays empty.
  EXPECT_EQ(log.seen, (std::vector{HttpProgress::https_open, HttpProgress::http_open, HttpProgress::send_failed}));
}

TEST_F(ServicesProvider, SlowServiceCountsAsNotSent) {
  ASSERT_TRUE(provider_->set_fault("slow_reply_ms", "2000"));
  // The provider answers after 2000 ms but the client waits only 300 ms, so the request ends as
  // not sent.
  settings_.RequestTimeoutMs = 300;
  ProgressLog log;
  EXPECT_EQ(HttpGet(settings_, login_request(kLogin, kPassword, true), log.fn()).carrier, HttpCarrier::none);
  EXPECT_EQ(log.seen.back(), HttpProgress::send_failed);
}

TEST_F(ServicesProvider, CallerNameAndNumberLookup) {
  const HttpReply named = HttpGet(settings_, caller_name_request(kNumber2));
  EXPECT_EQ(named.carrier, HttpCarrier::http);
  EXPECT_EQ(caller_name_from_reply(named.body), "Demo Drugi");
  // An unknown caller comes back as its number.
  EXPECT_EQ(caller_name_from_reply(HttpGet(settings_, caller_name_request("48999")).body), "48999");

  // The lookup target is split from a "user@service" string into the user and service the request
  // takes.
  const std::optional<NumberLookup> target = number_lookup_target(std::string(kLogin2) + "@halvox");
  ASSERT_TRUE(target);
  const HttpReply found = HttpGet(settings_, number_lookup_request(target->user, target->service, true));
  EXPECT_EQ(found.carrier, HttpCarrier::https);
  EXPECT_EQ(number_from_lookup_reply(found.body), kNumber2);
  // An unknown user gives no number at all rather than an empty one.
  EXPECT_EQ(number_from_lookup_reply(HttpGet(settings_, number_lookup_request("nikt", "halvox", true)).body),
            std::nullopt);
}

TEST_F(ServicesProvider, TextMessageWithPolishTextAndSeparatorsArrivesIntact) {
  // Polish letters together with the characters that separate query parameters; the provider's
  // /sms log must hold the text exactly as given, between tab-separated login and number.
  const std::string text = "Zażółć gęślą jaźń & a=b + 1?";
  const HttpReply reply = HttpGet(settings_, sms_request(kLogin, kPassword, "48600100200", text, true));
  EXPECT_EQ(reply.carrier, HttpCarrier::https);
  // The reply body is CP1250, so it is converted before being printed on failure.
  EXPECT_TRUE(sms_accepted(reply.body)) << cp1250_to_utf8(reply.body);
  EXPECT_NE(provider_->control("/sms").find("demo\t48600100200\t" + text + "\n"), std::string::npos)
      << provider_->control("/sms");

  // An empty message still reaches the provider over HTTPS, but the reply must not count as
  // accepted.
  const HttpReply empty = HttpGet(settings_, sms_request(kLogin, kPassword, "48600100200", "", true));
  EXPECT_EQ(empty.carrier, HttpCarrier::https);
  EXPECT_FALSE(sms_accepted(empty.body));
}

TEST_F(ServicesProvider, LoginsFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 6;
  std::vector<std::string> users(kThreads);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of users and reads settings_ without changing it;
  // even-numbered threads log in with the first account, odd-numbered ones with the second.
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const bool first = i % 2 == 0;
      const HttpReply reply =
          HttpGet(settings_, login_request(first ? kLogin : kLogin2, first ? kPassword : kPassword2, true));
      users[i] = parse_login_reply(reply.body).voice_user;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(users[i], i % 2 == 0 ? "100100" : "100200") << i;
}

TEST(ServicesProviderNames, LongCallerNameIsCutAt299BytesOfCp1250) {
  char pattern[] = "/tmp/halvox-services-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // "Łukasz " plus 400 letters is far past the limit in any encoding.
  const std::string name = "Łukasz " + std::string(400, 'x');
  const std::string config = dir + "/provider.ini";
  std::ofstream(config) << "[account dlugi]\npassword = dlugi\nvoice_user = 100300\nvoice_secret = s3\n"
                           "balance = 1.00\nnumber = 48221000300\ndisplay_name = "
                        << name << "\n";
  // A provider of its own, apart from the suite's shared one, reading a config with the single
  // long-named account.
  test::ProviderProcess provider({"--config", config});
  ASSERT_TRUE(provider.ready()) << provider.output();
  const HttpReply reply = HttpGet(settings_for(provider), caller_name_request("48221000300"));
  EXPECT_EQ(reply.carrier, HttpCarrier::http);
  // The reply fills the limit exactly: 5 bytes of header, 7 of "Łukasz " and 299 - 5 - 7 = 287
  // letters x.
  EXPECT_EQ(reply.body.size(), kByteByByteLimit);
  // "cid\n\n" takes five of the 299 bytes; "Ł" is one byte in CP1250.
  EXPECT_EQ(caller_name_from_reply(reply.body), "Łukasz " + std::string(299 - 5 - 7, 'x'));
  // The temporary directory is removed only when no ASSERT above has returned early.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace halvox::services
