// The IAX2 side of the halvox-provider program as tests and the demo start
// it: registration, a fault set through the control interface, and an echo
// call that then shows on the account's billing page.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/base/net_env.h"
#include "tests/support/provider_process.h"
#include "tools/provider/iax_test_client.h"

namespace halvox::provider::iaxtest {
namespace {

using namespace iax2;
using namespace std::chrono_literals;

constexpr const char* kWebPassword = "fake-web-password";

// Fixture that runs one provider process per test, configured with a single account for kAlice
// whose web login is "login-" plus the voice user; TearDown stops the client library before the
// process and only then deletes the config directory.
class ProviderProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvox-iax-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string config = dir_ + "/provider.ini";
    std::ofstream out(config);
    out << "[account login-" << kAlice.user << "]\n"
        << "password = " << kWebPassword << "\nvoice_user = " << kAlice.user << "\nvoice_secret = " << kAlice.secret
        << "\nnumber = " << kAlice.number << "\ndisplay_name = " << kAlice.name << "\n";
    out.close();
    provider_ = std::make_unique<test::ProviderProcess>(std::vector<std::string>{"--config", config});
    ASSERT_TRUE(provider_->ready()) << provider_->output();
    // The client library is shut down and the network environment reset before iax_init, so each
    // test starts the client from a fresh state; init must return a positive value.
    iax_shutdown();
    netenv::reset();
    ASSERT_GT(iax_init(0), 0);
  }
  void TearDown() override {
    iax_shutdown();
    provider_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Registers once and returns the type of the first event seen for that session, or -1 if none
  // arrives within 3 s.
  int register_alice() {
    iax_session* session = iax_session_new();
    iax_register(session, ("127.0.0.1:" + std::to_string(provider_->ports().iax)).c_str(), kAlice.user,
                 kAlice.secret, 60);
    int reply = -1;
    pump_until(
        3s, [&](EventPtr event) { if (event->session == session) reply = event->etype; }, [&] { return reply >= 0; });
    iax_destroy(session);
    return reply;
  }

  std::string dir_;
  std::unique_ptr<test::ProviderProcess> provider_;
};

TEST_F(ProviderProgram, RegistersTakesFaultsAndBillsTheEchoCall) {
  EXPECT_EQ(register_alice(), kEventRegAccepted);
  // The fault takes effect at once for the next registration; setting it back to "0" lets the call
  // below authenticate.
  ASSERT_TRUE(provider_->set_fault("reject_registrations", "1"));
  EXPECT_EQ(register_alice(), kEventRegRejected);
  ASSERT_TRUE(provider_->set_fault("reject_registrations", "0"));

  iax_session* call = iax_session_new();
  ASSERT_GE(iax_dial(call, kAlice.number, kAlice.name,
                     dial_string(kAlice, kAlice.secret, provider_->ports().iax, "904").c_str(), nullptr, 0, kFormatGsm,
                     kFormatGsm),
            0);
  Seen seen;
  const auto note = [&](EventPtr event) {
    if (event->session == call) seen.note(*event);
  };
  // A DTMF digit sent to the echo destination after answer comes straight back, so seeing "3"
  // shows media flows both ways.
  ASSERT_TRUE(pump_until(5s, note, [&] { return seen.count(kEventAnswer) > 0; }));
  iax_send_tone(call, '3');
  EXPECT_TRUE(pump_until(3s, note, [&] { return seen.tones == "3"; }));
  std::this_thread::sleep_for(1s);  // a call billed for a second
  ASSERT_GE(iax_hangup_call(call, nullptr), 0);

  httplib::Client web("127.0.0.1", provider_->ports().http);
  const std::string query =
      std::string("/billing.ipl?user=login-") + kAlice.user + "&pass=" + kWebPassword;
  std::string page;
  // The billing record can appear a little after the hangup, so the page is fetched up to 50
  // times, 50 ms apart (about 2.5 s), stopping as soon as the called number "904" shows.
  for (int attempt = 0; attempt < 50 && page.find("904") == std::string::npos; ++attempt) {
    if (attempt) std::this_thread::sleep_for(50ms);
    const httplib::Result reply = web.Get(query);
    if (reply && reply->status == 200) page = reply->body;
  }
  EXPECT_NE(page.find("904"), std::string::npos) << "the echo call is on the billing page";
}

}  // namespace
}  // namespace halvox::provider::iaxtest
