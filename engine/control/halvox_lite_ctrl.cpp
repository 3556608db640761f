// The control's life: construction, the 60-second tick, Activate,
// Deactivate and destruction, and the values it shares process-wide.
#include "engine/control/halvox_lite_ctrl.h"

#include <chrono>
#include <thread>

#include "engine/base/diag.h"
#include "engine/base/net_env.h"
#include "engine/control/audio_type_setting.h"
#include "engine/control/control_state.h"
#include "engine/handsets/handset_manager.h"
#include "engine/voice/voice_client.h"

namespace halvox::control {
namespace {

using namespace std::chrono_literals;

// Period of the ticker that drives `tick` through `run_tick`.
constexpr auto kTickPeriod = 60s;
// A gap this long between ticks (a suspended machine) calls for registering again.
constexpr std::time_t kLongGapS = 15 * 60;
constexpr int kStartPreferred = 512;   // Speex
constexpr int kStartAllowed = 514;     // Speex, GSM
constexpr int kFirstCallPreferred = 1024;  // iLBC
constexpr int kFirstCallAllowed = 1538;    // iLBC, Speex, GSM
constexpr double kSilenceLevelDb = -99.0;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs one teardown step; a failure does not stop the steps after it.
template <typename Step>
bool step(Step&& body) {
  // Returns true only when `body` ran to its end. False is the fallback given to `guarded`, which
  // `finish_voice` uses to decide on a second attempt.
  return guarded(false, [&] {
    body();
    return true;
  });
}

// The first device of each kind, in list order.
void choose_first_devices(ControlState& state) {
  // The voice client reports its current selections as well, but these are replaced by the first
  // capable device of each kind; a kind with no device stays at -1.
  voice::SoundDevice* devices = nullptr;
  int count = 0, input = -1, output = -1, ring = -1;
  {
    // Listing, choosing and storing the selection happen under one lock, so the stored selection
    // matches what the voice client was given.
    std::lock_guard guard(state.device_lock);
    voice::vc_list_audio_devices(&devices, &count, &input, &output, &ring);
    int first_input = -1, first_output = -1, first_ring = -1;
    // A null list skips the loop, so every kind is chosen as -1.
    for (int i = 0; devices && i < count; ++i) {
      const voice::SoundDevice& device = devices[i];
      if (first_input < 0 && (device.capabilities & voice::kDeviceInput)) first_input = device.dev_id;
      if (first_output < 0 && (device.capabilities & voice::kDeviceOutput)) first_output = device.dev_id;
      if (first_ring < 0 && (device.capabilities & voice::kDeviceRing)) first_ring = device.dev_id;
    }
    voice::vc_choose_audio_devices(first_input, first_output, first_ring);
    state.selected_input = first_input;
    state.selected_output = first_output;
    state.selected_ring = first_ring;
  }
}

void start_voice(ControlState& state, int preferred, int allowed) {
  diag::trace("Inicjalizacja iaxa");
  voice::vc_initialize(state.audio_type, 1);
  diag::trace("Ustawienie formatow");
  voice::vc_set_format_masks(kStartPreferred, kStartAllowed);
  // Records the given preferred and allowed formats in the state.
  state.preferred_formats = preferred;
  state.allowed_formats = allowed;
}

void run_tick() {
  EngineShared& s = shared();
  // Shares the lock with handset callbacks. The destructor's exclusive lock clears `s.control`,
  // after which no tick reaches this control.
  std::shared_lock guard(s.control_lock);
  if (s.control) tick(*s.control, std::time(nullptr));
}

void release_handsets(ControlState& state) {
  // Runs once per control, whether it is reached from `Deactivate` or from the destructor.
  if (state.handsets_released) return;
  state.handsets_released = true;
  EngineShared& s = shared();
  s.handsets_closing = true;
  {
    std::lock_guard guard(s.handsets_lock);
    // Clears the shared manager only if it is still this control's, so a manager published by
    // another control stays.
    if (s.handsets == state.own_handsets) s.handsets.reset();
  }
  state.own_handsets.reset();
  s.handsets_closing = false;
}

// Hang up, stop the processing thread, finish the voice client; with the
// pauses the sound library needs between the steps.
void finish_voice(ControlState& state, int after_stop_ms, int after_finish_ms) {
  // Once finished, a later `Deactivate` or the destructor skips this. `Activate` clears the flag
  // when it starts the client again.
  if (state.voice_finished) return;
  state.voice_finished = true;
  state.voice_running = false;
  step([] { voice::vc_hangup_all(); });
  const bool finished = step([&] {
    sleep_ms(100);
    diag::trace("Koniec watku iaxa");
    voice::vc_stop_worker();
    sleep_ms(after_stop_ms);
    diag::trace("Koniec iaxa");
    voice::vc_finish();
    sleep_ms(after_finish_ms);
  });
  // If the paced sequence failed part-way, stopping and finishing are tried again without pauses.
  if (!finished) {
    step([] {
      voice::vc_stop_worker();
      voice::vc_finish();
    });
  }
}

}  // namespace

EngineShared& shared() {
  // Built on first use and shared by every control in the process.
  static EngineShared instance;
  return instance;
}

void reset_shared() {
  EngineShared& s = shared();
  {
    // Taken exclusively, so no tick or handset callback can be using the control while it is
    // cleared.
    std::unique_lock guard(s.control_lock);
    s.control = nullptr;
  }
  s.engine_state = kIdle;
  set_caller_id(kNoCaller);
  s.listening = false;
  s.incoming_appearance = -1;
  s.dial_tone_on = false;
  {
    std::lock_guard guard(s.handsets_lock);
    s.handsets.reset();
  }
  s.handset_count = 0;
  s.credit_thread_running = false;
  s.dialled_since_refresh = false;
  s.previous_tick = 0;
  {
    std::lock_guard guard(s.settings_lock);
    s.settings.reset();
  }
  // This guard lasts to the end of the function.
  std::lock_guard guard(s.pump_lock);
  s.pump = nullptr;
}

void set_caller_id(std::string text) {
  EngineShared& s = shared();
  std::lock_guard guard(s.caller_id_lock);
  s.caller_id = std::move(text);
}

std::string caller_id() {
  EngineShared& s = shared();
  std::lock_guard guard(s.caller_id_lock);
  return s.caller_id;
}

std::shared_ptr<handsets::HandsetManager> handset_manager() {
  EngineShared& s = shared();
  std::lock_guard guard(s.handsets_lock);
  return s.handsets;
}

std::shared_ptr<const Settings> shared_settings() {
  EngineShared& s = shared();
  std::lock_guard guard(s.settings_lock);
  return s.settings;
}

void wipe(std::string& secret) {
  // Writes through a volatile pointer so the zeroing is not removed as a dead store before
  // `clear`.
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

// Example: previous 1000 and now 1901 gives a gap of 901, more than 900, so true; a gap of exactly
// 900 is false. After `reset_shared` sets previous to 0, the first tick always sees a long gap.
bool long_gap_since(std::time_t previous, std::time_t now) { return now - previous > kLongGapS; }

void tick(ControlState& state, std::time_t now) {
  EngineShared& s = shared();
  // Atomically stores `now` and returns the previous tick time, so the next tick measures from
  // this one.
  const std::time_t previous = s.previous_tick.exchange(now);
  const int32_t engine_state = s.engine_state;
  // Re-registering happens only in these states, never during a call attempt still in progress.
  const bool between_calls = engine_state == kIdle || engine_state == kConnected || engine_state == kEnded;
  // Without a stored voice account this registers nothing.
  if (long_gap_since(previous, now) && between_calls) register_voice_account(state);
  if (std::shared_ptr<handsets::HandsetManager> handsets = handset_manager()) {
    std::tm local{};
    localtime_r(&now, &local);
    // `tm_mon` counts months from 0 and `tm_wday` counts from 0 for Sunday. Adding 1 gives months
    // 1–12 and weekdays 1–7.
    handsets->SetClockAll(local.tm_mday, local.tm_mon + 1, local.tm_wday + 1, local.tm_hour, local.tm_min);
  }
}

// Publishes itself as the shared control, then loads settings, starts the event pump and the
// ticker, and after that the voice client, devices and handsets. A failure while loading settings
// keeps the defaults. A failure in the voice or handset part is traced, and the control is still
// constructed.
CHalvoxLiteCtrl::CHalvoxLiteCtrl() : state_(new ControlState) {
  ControlState& state = *state_;
  EngineShared& s = shared();
  {
    std::unique_lock guard(s.control_lock);
    s.control = state_;
  }
  s.dial_tone_on = false;
  try {
    state.settings = services::load_provider_settings();
    netenv::set_fixed_server_address(state.settings.FixedServerAddress.c_str());
    std::lock_guard guard(s.settings_lock);
    // Readers of `shared_settings` get an immutable snapshot that stays valid after the settings
    // are replaced.
    s.settings = std::make_shared<const Settings>(state.settings);
  } catch (...) {
    // The deployment defaults stay.
  }
  state.pump = std::make_unique<EventPump>(handle_call_state);
  {
    std::lock_guard guard(s.pump_lock);
    // Published under `pump_lock`, which the destructor takes again to clear the pointer before
    // the pump is destroyed.
    s.pump = state.pump.get();
  }
  state.ticker = std::make_unique<Ticker>(kTickPeriod, run_tick);
  try {
    state.audio_type = audio_type_from_environment();
    start_voice(state, kFirstCallPreferred, kFirstCallAllowed);
    voice::vc_set_speex_options(0, 1.0f, 32, 1, 0, 3);
    voice::vc_set_silence_level(kSilenceLevelDb);
    voice::vc_set_event_handler(on_client_event);
    diag::trace("Start watkow iaxa");
    voice::vc_start_worker();
    state.voice_running = true;
    diag::trace("Pobranie dostepnych urzadzen dzwiekowych");
    choose_first_devices(state);
    GetAudioIn();
    GetAudioOut();
    state.use_https = true;
    diag::trace("Start obslugi telefonow usb");
    state.own_handsets = std::make_shared<handsets::HandsetManager>();
    {
      std::lock_guard guard(s.handsets_lock);
      // The manager goes into the shared slot first. Its event callback is set only after the 100
      // ms pause.
      s.handsets = state.own_handsets;
    }
    sleep_ms(100);
    state.own_handsets->SetEventCallback(on_handset_event);
    diag::trace("Koniec startu kontrolki");
  } catch (...) {
    diag::trace("Wyskoczyl wyjatek");
  }
}

// Teardown order: stop the ticker, unpublish the control, join the workers, finish the voice
// client, release the handsets, unpublish and destroy the pump, wipe the secrets, free the state.
// Each step that can fail runs through `step`, so the steps after it still run.
CHalvoxLiteCtrl::~CHalvoxLiteCtrl() {
  ControlState& state = *state_;
  EngineShared& s = shared();
  state.stopping = true;
  step([&] { state.ticker.reset(); });
  {
    // Waits for a handset callback that is using this control.
    std::unique_lock guard(s.control_lock);
    // Cleared only if the slot still holds this control, so a control created later keeps its
    // place.
    if (s.control == state_) s.control = nullptr;
  }
  // The workers use the control and the voice client; both stay until the
  // last worker has returned.
  state.workers.join_all();
  finish_voice(state, 50, 50);
  step([&] {
    sleep_ms(50);
    release_handsets(state);
    sleep_ms(50);
  });
  {
    std::lock_guard guard(s.pump_lock);
    // Unpublished under the lock before the pump is destroyed, so anyone who reads the pointer
    // under `pump_lock` gets either this pump or null.
    if (s.pump == state.pump.get()) s.pump = nullptr;
  }
  state.pump.reset();
  {
    std::lock_guard guard(state.account_lock);
    // Secrets are zeroed under the account lock.
    wipe(state.login_password);
    wipe(state.voice_secret);
  }
  delete state_;
}

BOOL CHalvoxLiteCtrl::Activate(BOOL fActivate) {
  // `kTrue` is also the fallback value when the body fails, so the host always sees TRUE.
  return guarded<BOOL>(kTrue, [&] {
    ControlState& state = *state_;
    if (!fActivate) {
      // Switching off is a no-op unless the client is running. Otherwise it hangs up, waits one
      // second, then stops the worker and finishes the client.
      if (!state.voice_running) return kTrue;
      state.voice_running = false;
      voice::vc_hangup_all();
      sleep_ms(1000);
      voice::vc_stop_worker();
      voice::vc_finish();
      return kTrue;
    }
    if (state.voice_running) {
      // Already running: initialising again under the running thread would
      // pull the call appearances from under it.
      voice::vc_set_format_masks(kStartPreferred, kStartAllowed);
      state.preferred_formats = kStartPreferred;
      state.allowed_formats = kStartAllowed;
      state.use_https = true;
      return kTrue;
    }
    start_voice(state, kStartPreferred, kStartAllowed);
    voice::vc_set_silence_level(kSilenceLevelDb);
    voice::vc_set_event_handler(on_client_event);
    voice::vc_start_worker();
    state.voice_running = true;
    // Lets a later `Deactivate` or the destructor finish this new run.
    state.voice_finished = false;
    {
      std::lock_guard guard(state.device_lock);
      // Reapplies the devices chosen before, under the same lock that guards the selection.
      voice::vc_choose_audio_devices(state.selected_input, state.selected_output, state.selected_ring);
    }
    state.use_https = true;
    // Finishing the voice client dropped its registrations; a control that
    // still says it is logged in must be reachable again.
    if (state.registered) register_voice_account(state);
    return kTrue;
  });
}

// Stops the ticker, finishes the voice client without the extra pauses, and releases the handsets.
// The control remains the shared control and can be activated again.
BOOL CHalvoxLiteCtrl::Deactivate() {
  ControlState& state = *state_;
  step([&] { state.ticker.reset(); });
  diag::trace("Zamykam handlery");
  finish_voice(state, 0, 0);
  diag::trace("Wylaczam telefony usb");
  step([&] {
    sleep_ms(30);
    release_handsets(state);
  });
  diag::trace("Telefony wylaczone");
  sleep_ms(30);
  return kTrue;
}

// Always returns 1, whatever state the control is in.
int32_t CHalvoxLiteCtrl::Ping() { return 1; }

}  // namespace halvox::control
