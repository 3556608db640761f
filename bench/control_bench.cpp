// How long the engine control takes on loopback against the local provider:
// from RegProf to RegState 2 and from MakeCall to EngineState 4, with the
// parts that make them up measured on their own (the account service's HTTP
// request, the IAX2 exchanges through the voice client) and the fixed waits
// the control keeps. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/control/control_state.h"
#include "engine/control/halvox_lite_ctrl.h"
#include "engine/iax2/iax2.h"
#include "engine/services/account_requests.h"
#include "engine/services/http_get.h"
#include "engine/voice/voice_client.h"
#include "tests/control_harness.h"
#include "tests/support/provider_process.h"

namespace {

using namespace std::chrono_literals;
using halvox::control::CHalvoxLiteCtrl;
using Clock = std::chrono::steady_clock;

// Each figure below is built from this many samples; with 15 the median is the eighth smallest.
constexpr int kRounds = 15;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Samples of one measured step in milliseconds, kept in the order they were added; every summary
// returns -1 when there are none, so a step that never ran prints as -1 instead of failing.
struct Figures {
  std::vector<double> samples;
  void add(double ms) { samples.push_back(ms); }
  double median() const {
    if (samples.empty()) return -1;
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    // With an odd count this is the middle value; with an even count it is the upper of the two
    // middle ones (four samples give index 2), not their average.
    return sorted[sorted.size() / 2];
  }
  double low() const { return samples.empty() ? -1 : *std::min_element(samples.begin(), samples.end()); }
  double high() const { return samples.empty() ? -1 : *std::max_element(samples.begin(), samples.end()); }
};

// The 52-character label column lines up with the differences and constants that main prints with
// the same width.
void print(const char* what, const Figures& f) {
  std::printf("  %-52s median %8.2f ms  (min %7.2f, max %7.2f, n=%zu)\n", what, f.median(), f.low(), f.high(),
              f.samples.size());
}

// Polls `probe` every 0.2 ms; false after 10 s.
bool wait_for(const std::function<bool()>& probe) {
  const auto deadline = Clock::now() + 10s;
  while (!probe()) {
    // The clock is read only after a failed probe, so a condition already met costs one probe and
    // no sleep.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// The voice client on its own, for the IAX2 part of each figure.
class VoiceEvents {
 public:
  // The callback below gets no pointer of its own, so it and main reach the same counters through
  // this one function-local instance, built on first use.
  static VoiceEvents& get() {
    static VoiceEvents events;
    return events;
  }
  // Counts registration events and keeps the call state of the latest state event. It wakes every
  // waiter after each event, whatever its type.
  static int callback(halvox::voice::ClientEvent event) {
    VoiceEvents& e = get();
    std::lock_guard guard(e.lock_);
    if (event.type == halvox::voice::kEventRegistration) ++e.registrations_;
    if (event.type == halvox::voice::kEventState) e.call_state_ = event.call.state;
    e.changed_.notify_all();
    return 1;
  }
  // The predicate sees both counters under the lock. It is checked before the first sleep and
  // again after each wakeup. The result is true once it holds and false after 10 s.
  bool wait(const std::function<bool(int registrations, int call_state)>& done) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, 10s, [&] { return done(registrations_, call_state_); });
  }
  int registrations() {
    std::lock_guard guard(lock_);
    return registrations_;
  }
  // A state of 0 is also what the hang-up wait looks for, so zeroing it before a dial leaves the
  // completion wait to see only states from the new call.
  void forget_call_state() {
    std::lock_guard guard(lock_);
    call_state_ = 0;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int registrations_ = 0;
  int call_state_ = 0;
};

}  // namespace

// Exit codes: 1 when the provider does not start, 2, 3 or 4 when the control's login, answer or
// hang-up does not arrive within 10 s.
int main() {
  halvox::test::ProviderProcess provider;
  if (!provider.ready()) {
    std::fprintf(stderr, "the local provider did not start\n%s", provider.output().c_str());
    return 1;
  }
  halvox::test::EngineEnvironment environment(provider);
  const std::string iax_host = environment.iax_host();
  halvox::services::ProviderSettings settings;
  halvox::services::load_provider_settings_file(environment.conf_path(), settings);

  // ---- The parts on their own ----
  Figures http_login;
  // The login request alone, timed with its result ignored, so a failed request still adds a
  // sample.
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    halvox::services::HttpGet(settings, halvox::services::login_request("demo", "demo", true));
    http_login.add(ms_since(start));
  }

  Figures iax_register, iax_answer;
  {
    VoiceEvents& events = VoiceEvents::get();
    // The handler is set before the worker starts, so the events of the first round reach the
    // counters.
    halvox::voice::vc_initialize(halvox::voice::kAudioSilent, 1);
    halvox::voice::vc_set_event_handler(VoiceEvents::callback);
    halvox::voice::vc_set_format_masks(512, 514);
    halvox::voice::vc_start_worker();
    for (int i = 0; i < kRounds; ++i) {
      // The count is taken before registering, so the wait needs an event newer than this round.
      // The wait's result is ignored, so a timeout adds a sample of about 10 s.
      const int before = events.registrations();
      const auto start = Clock::now();
      const int id = halvox::voice::vc_register("100100", "demo-voice-1", iax_host.c_str());
      events.wait([&](int registrations, int) { return registrations > before; });
      iax_register.add(ms_since(start));
      halvox::voice::vc_unregister(id);
    }
    const std::string dial = "100100:demo-voice-1@" + iax_host + "/904";
    for (int i = 0; i < kRounds; ++i) {
      // Late events of the previous call must not count for this one.
      std::this_thread::sleep_for(50ms);
      events.forget_call_state();
      const auto start = Clock::now();
      halvox::voice::vc_dial(dial.c_str());
      events.wait([](int, int state) { return (state & halvox::voice::kCallComplete) != 0; });
      iax_answer.add(ms_since(start));
      halvox::voice::vc_hangup_all();
      // Each round waits for the state to go back to 0 before the next dial starts.
      events.wait([](int, int state) { return state == 0; });
    }
    // The standalone client is stopped and IAX2 shut down before the control is built, so the two
    // figures do not share one session layer.
    halvox::voice::vc_hangup_all();
    halvox::voice::vc_stop_worker();
    halvox::voice::vc_finish();
    halvox::voice::vc_set_event_handler(nullptr);
    halvox::iax2::iax_shutdown();
  }

  // ---- The control, as the host sees it ----
  Figures construct, login, call, ended, destroy;
  std::unique_ptr<CHalvoxLiteCtrl> control;
  {
    const auto start = Clock::now();
    control = std::make_unique<CHalvoxLiteCtrl>();
    construct.add(ms_since(start));
  }
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    control->RegProf(u"demo", u"demo");
    if (!wait_for([&] { return control->GetRegState() == 2; })) return 2;
    login.add(ms_since(start));
    // The last round stays logged in, because the call loop below needs a registered control.
    if (i + 1 < kRounds) control->Unregister();
  }
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    control->MakeCall(u"904");
    if (!wait_for([&] { return control->GetState() == 4; })) return 3;
    call.add(ms_since(start));
    const auto hang_up = Clock::now();
    control->TerminateCall();
    // State 5 is awaited after TerminateCall; the time from hanging up is the control's fixed
    // pause.
    if (!wait_for([&] { return control->GetState() == 5; })) return 4;
    ended.add(ms_since(hang_up));
  }
  {
    const auto start = Clock::now();
    control.reset();
    destroy.add(ms_since(start));
  }

  std::printf("engine control on loopback against the local provider (silent audio driver)\n");
  std::printf("RegProf to RegState 2:\n");
  print("total", login);
  print("  HTTP: the login request over HTTPS (its own run)", http_login);
  print("  IAX2: REGREQ to REGACK (not waited for by RegState)", iax_register);
  std::printf("  %-52s %8.2f ms\n", "  total minus HTTP (worker, parsing, vc_register, polls)",
              login.median() - http_login.median());
  std::printf("MakeCall to EngineState 4 (the echo test, a number: no lookup):\n");
  print("total", call);
  print("  IAX2: NEW to ANSWER through the voice client", iax_answer);
  std::printf("  %-52s %8.2f ms\n", "  total minus IAX2 (dial worker, event thread; noise < 0)",
              call.median() - iax_answer.median());
  std::printf("Fixed waits the control keeps:\n");
  print("TerminateCall to EngineState 5 (1000 ms by design)", ended);
  print("construction (100 ms for the handset manager)", construct);
  print("destruction (100 + 50 + 50 + 50 + 50 ms of pauses)", destroy);
  // These four are printed as constants, not measured.
  std::printf("  %-52s %8d ms\n", "GetRegState while logged out (one recheck)", 10);
  std::printf("  %-52s %8d ms\n", "AsyncGetCredits", 100);
  std::printf("  %-52s %8d ms\n", "GetCredits while logged out", 500);
  std::printf("  %-52s %8d ms\n", "Activate(FALSE)", 1000);
  return 0;
}
