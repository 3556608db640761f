// Logging in: the account service names the voice account behind the login,
// which is then registered with the provider's IAX2 server. Also Unregister
// and the registrations the control keeps for the login.
#include "engine/control/control_state.h"
#include "engine/control/wide_text.h"
#include "engine/services/account_requests.h"
#include "engine/services/http_get.h"
#include "engine/voice/voice_client.h"

namespace halvox::control {
namespace {

// Forgets the voice account; the caller holds the account lock.
void forget_voice_account_locked(ControlState& state) {
  state.voice_user.clear();
  wipe(state.voice_secret);
  for (int id : state.registration_ids) voice::vc_unregister(id);
  state.registration_ids.clear();
}

// The login could not name a voice account: nothing of an earlier login may
// stand in for it.
void login_refused_locked(ControlState& state) {
  state.registered = false;
  state.credit_text = kNoBalance;
  forget_voice_account_locked(state);
}

void login_worker(ControlState& state, uint64_t generation) {
  std::string login, password;
  {
    std::lock_guard guard(state.account_lock);
    login = state.login_name;
    password = state.login_password;
  }
  services::HttpRequest request = services::login_request(login, password, state.use_https);
  wipe(password);
  services::HttpReply reply =
      services::HttpGet(state.settings, request, [&](services::HttpProgress progress) {
        if (state.login_generation == generation) state.reg_state_ex = services::login_transport_code(progress);
      });
  wipe(request.path);
  // The reply names the voice secret: it is read once and wiped, and the
  // parsed copy is wiped however this ends.
  services::LoginReply lines = services::parse_login_reply(std::string_view(reply.body).substr(0, kReplyLimit));
  wipe(reply.body);
  struct WipedOnExit {
    std::string& secret;
    ~WipedOnExit() { wipe(secret); }
  } const parsed_secret{lines.voice_secret};

  std::lock_guard guard(state.account_lock);
  // Unregister ran meanwhile: this login is over.
  if (state.login_generation != generation) return;
  if (reply.carrier == services::HttpCarrier::none) {
    login_refused_locked(state);
    return;
  }
  if (!lines.lines_taken || lines.voice_user.empty()) {
    state.reg_state_ex = services::login_outcome_code(state.reg_state_ex, false);
    login_refused_locked(state);
    return;
  }
  state.voice_user = lines.voice_user;
  wipe(state.voice_secret);
  state.voice_secret = lines.voice_secret;
  state.credit_text = lines.credit_text;
  if (const std::optional<int> seconds = services::refresh_seconds(lines.refresh_text)) {
    voice::vc_set_refresh_interval(*seconds);
  }
  if (!register_voice_account(state, false)) {
    state.registered = false;
    return;
  }
  state.reg_state_ex = services::login_outcome_code(state.reg_state_ex, true);
  state.registered = true;
}

}  // namespace

bool register_voice_account(ControlState& state, bool take_lock) {
  std::unique_lock guard(state.account_lock, std::defer_lock);
  if (take_lock) guard.lock();
  for (int id : state.registration_ids) voice::vc_unregister(id);
  state.registration_ids.clear();
  if (state.voice_user.empty()) return false;
  const std::string host = state.settings.RegistrationHost;
  const int id = voice::vc_register(state.voice_user.c_str(), state.voice_secret.c_str(), host.c_str());
  if (id < 0) return false;
  state.registration_ids.push_back(id);
  return true;
}

BOOL CHalvoxLiteCtrl::RegProf(const BSTR& sLogin, const BSTR& sPasswd) {
  return guarded<BOOL>(kFalse, [&] {
    ControlState& state = *state_;
    int32_t idle = 0;
    if (!state.registration_in_progress.compare_exchange_strong(idle, 1)) return kFalse;
    uint64_t generation = 0;
    {
      std::lock_guard guard(state.account_lock);
      state.login_name = to_utf8(sLogin);
      wipe(state.login_password);
      state.login_password = to_utf8(sPasswd);
      generation = ++state.login_generation;
    }
    state.reg_state_ex = kRegExHttps;
    const bool started = state.workers.start([&state, generation] {
      try {
        login_worker(state, generation);
      } catch (...) {
        // Nothing may escape the worker thread: the login just ends.
      }
      state.registration_in_progress = 0;
    });
    if (!started) {
      state.registration_in_progress = 0;
      return kFalse;
    }
    return kTrue;
  });
}

BOOL CHalvoxLiteCtrl::Unregister() {
  return guarded<BOOL>(kFalse, [&] {
    ControlState& state = *state_;
    std::lock_guard guard(state.account_lock);
    ++state.login_generation;
    state.registered = false;
    state.login_name.clear();
    wipe(state.login_password);
    forget_voice_account_locked(state);
    state.credit_text = kNoBalance;
    state.reg_state_ex = kRegExNone;
    return kTrue;
  });
}

}  // namespace halvox::control
