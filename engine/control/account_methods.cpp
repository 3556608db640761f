// The balance and text messages through the account web service.
#include <chrono>
#include <thread>

#include "engine/control/control_state.h"
#include "engine/control/wide_text.h"
#include "engine/services/account_requests.h"
#include "engine/services/http_get.h"

namespace halvox::control {
namespace {

using namespace std::chrono_literals;

// How long GetCredits waits before answering an unregistered caller with no balance.
constexpr auto kNotLoggedInDelay = 500ms;
// Paid at the start of every AsyncGetCredits call, before any state is read.
constexpr auto kAsyncCreditDelay = 100ms;

// Copies of the account's login pair. The destructor passes the password copy to wipe, so each
// copy is wiped as it leaves scope, including on an exception.
struct Credentials {
  std::string login;
  std::string password;
  ~Credentials() { wipe(password); }
};

// Both fields are copied under account_lock, so a login change cannot be seen half-applied.
Credentials credentials(const ControlState& state) {
  std::lock_guard guard(state.account_lock);
  return {state.login_name, state.login_password};
}

// Only the body is returned; the reply's carrier is not looked at here. request.path is passed to
// wipe once the reply is in.
std::string balance_reply(const ControlState& state, services::BalanceReader reader) {
  const Credentials account = credentials(state);
  services::HttpRequest request = services::balance_request(account.login, account.password, state.use_https, reader);
  const services::HttpReply reply = services::HttpGet(state.settings, request);
  wipe(request.path);
  return reply.body;
}

// Takes the balance out of a reply into the credit text; returns the credit text.
std::string take_balance(ControlState& state, std::string_view reply) {
  std::lock_guard guard(state.account_lock);
  if (std::optional<std::string> balance = services::balance_from_reply(reply)) state.credit_text = *balance;
  return state.credit_text;
}

// Failures, an unregistered state and thrown exceptions all end as kNoBalance. A reply is cut to
// kReplyLimit characters.
void credit_worker(ControlState& state, uint64_t generation) {
  std::string reply = kNoBalance;
  try {
    if (state.registered) reply = balance_reply(state, services::BalanceReader::credit_worker).substr(0, kReplyLimit);
  } catch (...) {
    reply = kNoBalance;
  }
  // The generation check and the store share the lock with start_credit_worker, so a newer start
  // cannot slip in between them.
  std::lock_guard guard(state.credit_lock);
  // A worker that was let go for a newer one leaves the newer one's reply alone.
  if (state.credit_generation != generation) return;
  state.credit_reply = reply;
  shared().credit_thread_running = false;
}

// Example: worker 3 is running when a new start makes the generation 4. Worker 3 then finds 4 and
// returns without writing, leaving credit_reply and the running flag to worker 4.
bool start_credit_worker(ControlState& state, bool forget_old_reply) {
  uint64_t generation = 0;
  {
    std::lock_guard guard(state.credit_lock);
    generation = ++state.credit_generation;
    // The reply from before a call is stale: "-1" until the new one arrives.
    if (forget_old_reply) state.credit_reply.clear();
    // The flag is set before the thread starts, so a concurrent AsyncGetCredits does not start a
    // second worker.
    shared().credit_thread_running = true;
  }
  if (state.workers.start([&state, generation] { credit_worker(state, generation); })) return true;
  std::lock_guard guard(state.credit_lock);
  // If the thread could not start, the flag is cleared only when no newer start has taken over the
  // generation.
  if (state.credit_generation == generation) shared().credit_thread_running = false;
  return false;
}

// sms_state goes from running to failed when no carrier answered, otherwise to accepted or refused
// by the body.
void message_worker(ControlState& state, const std::string& number, const std::string& text) {
  state.sms_state = kSmsRunning;
  const Credentials account = credentials(state);
  services::HttpRequest request =
      services::sms_request(account.login, account.password, number, text, state.use_https);
  const services::HttpReply reply = services::HttpGet(state.settings, request);
  wipe(request.path);
  if (reply.carrier == services::HttpCarrier::none) {
    state.sms_state = kSmsFailed;
    return;
  }
  state.sms_state = services::sms_accepted(reply.body) ? kSmsAccepted : kSmsRefused;
}

}  // namespace

// The balance is fetched on the calling thread. An unregistered caller is held for
// kNotLoggedInDelay and given no balance.
BSTR CHalvoxLiteCtrl::GetCredits() {
  return guarded<BSTR>(to_utf16(kNoBalance), [&] {
    ControlState& state = *state_;
    if (!state.registered) {
      std::this_thread::sleep_for(kNotLoggedInDelay);
      return to_utf16(kNoBalance);
    }
    const std::string reply = balance_reply(state, services::BalanceReader::get_credits);
    return to_utf16(take_balance(state, reply));
  });
}

// Registered with no dial since the last refresh, it returns the balance from the worker's last
// reply. After a dial between calls it restarts the worker and drops the old reply. With no dial
// and no worker running it starts one. Every path except the first answers kNoBalance.
BSTR CHalvoxLiteCtrl::AsyncGetCredits() {
  return guarded<BSTR>(to_utf16(kNoBalance), [&] {
    ControlState& state = *state_;
    EngineShared& s = shared();
    std::this_thread::sleep_for(kAsyncCreditDelay);
    if (state.registered && !s.dialled_since_refresh) {
      std::string reply;
      {
        std::lock_guard guard(state.credit_lock);
        // The copy is taken under credit_lock because a worker thread writes credit_reply.
        reply = state.credit_reply;
      }
      return to_utf16(take_balance(state, reply));
    }
    // engine_state is read once, so both comparisons judge the same state.
    const int32_t engine_state = s.engine_state;
    const bool between_calls = engine_state == kIdle || engine_state == kEnded;
    const bool dialled = s.dialled_since_refresh;
    if (dialled && between_calls) {
      // A running worker is let go: its reply may be from before the call.
      s.dialled_since_refresh = false;
      start_credit_worker(state, true);
    } else if (!dialled && !s.credit_thread_running) {
      start_credit_worker(state, false);
    }
    return to_utf16(kNoBalance);
  });
}

BOOL CHalvoxLiteCtrl::GetCreditsThread() { return kTrue; }

// An unregistered caller gets true with sms_state set to not-logged-in. The host learns the
// outcome only through sms_state.
BOOL CHalvoxLiteCtrl::SendSMS(const BSTR& number, const BSTR& message) {
  return guarded<BOOL>(kFalse, [&] {
    ControlState& state = *state_;
    if (!state.registered) {
      state.sms_state = kSmsNotLoggedIn;
      return kTrue;
    }
    state.sms_state = kSmsRunning;
    std::string target = to_utf8(number);
    std::string text = to_utf8(message);
    // Number and text are moved into the closure, so the worker owns its copies after SendSMS
    // returns.
    const bool started = state.workers.start([&state, target = std::move(target), text = std::move(text)] {
      try {
        message_worker(state, target, text);
      } catch (...) {
        state.sms_state = kSmsFailed;
      }
    });
    // The result reports only whether the worker started, not whether the message was sent.
    if (!started) state.sms_state = kSmsFailed;
    return to_bool(started);
  });
}

}  // namespace halvox::control
