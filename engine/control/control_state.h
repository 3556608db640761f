// What the control's source files share: the control's own fields behind
// its pimpl, and the values that exist once per process because the voice
// client's and the handset manager's callbacks reach them without an object.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/control/event_pump.h"
#include "engine/control/halvox_lite_ctrl.h"
#include "engine/control/ticker.h"
#include "engine/control/worker_threads.h"
#include "engine/services/provider_settings.h"
#include "engine/voice/voice_client.h"

namespace halvox::handsets {
class HandsetManager;
}

namespace halvox::control {

// EngineState codes.
enum EngineStateCode : int32_t {
  kIdle = 0,
  kOffered = 1,
  kFarEndRinging = 3,
  kConnected = 4,
  kEnded = 5,
  kOnHold = 6,
  kDialling = 8,
};

// SmsState codes.
enum SmsStateCode : int32_t {
  kSmsNone = 0,
  kSmsRunning = 1,
  kSmsAccepted = 2,
  kSmsFailed = 3,
  kSmsRefused = 4,
  kSmsNotLoggedIn = 5,
};

// RegStateEx parts: transport plus outcome.
enum RegStateExCode : int32_t {
  kRegExNone = 0,
  kRegExHttps = 1,
  kRegExHttp = 2,
  kRegExLoggedIn = 4,
  kRegExRefused = 8,
};

constexpr int kDeviceTableSize = 100;
// Whatever the reply buffers receive is cut to this many bytes.
constexpr size_t kReplyLimit = 999;
constexpr const char* kNoBalance = "-1";
constexpr const char* kNoCaller = "0";

struct DeviceEntry {
  std::string name;
  int dev_id = 0;
};

using Settings = services::ProviderSettings;

struct ControlState {
  // ---- Account and call texts, written by workers and methods ----
  mutable std::mutex account_lock;
  std::string login_name;
  std::string login_password;  // used inside requests only; never written anywhere
  std::string voice_user;
  std::string voice_secret;
  std::string credit_text = kNoBalance;
  // The voice client's registrations made for the current login; replaced
  // by the next login, removed by Unregister.
  std::vector<int> registration_ids;
  // Moved on by every RegProf and Unregister; a login worker whose number
  // is no longer current changes nothing.
  std::atomic<uint64_t> login_generation{0};

  std::atomic<bool> registered{false};
  std::atomic<bool> on_hold{false};
  std::atomic<bool> devices_changed{false};
  std::atomic<int32_t> held_appearance{-1};
  std::atomic<int32_t> registration_in_progress{0};
  std::atomic<bool> use_https{false};
  std::atomic<int32_t> reg_state_ex{kRegExNone};
  std::atomic<int32_t> preferred_formats{0};
  std::atomic<int32_t> allowed_formats{0};
  std::atomic<int32_t> sms_state{kSmsNone};

  // ---- Sound devices ----
  std::mutex device_lock;  // the tables, and listing or reopening the driver
  std::array<DeviceEntry, kDeviceTableSize> input_table;
  std::array<DeviceEntry, kDeviceTableSize> output_table;
  std::atomic<int32_t> selected_input{0};
  std::atomic<int32_t> selected_output{0};
  std::atomic<int32_t> selected_ring{0};

  // ---- Balance worker ----
  std::mutex credit_lock;
  std::string credit_reply;
  // Only the newest credit worker may store its reply and end the run.
  std::atomic<uint64_t> credit_generation{0};

  // ---- Life cycle ----
  Settings settings;
  int audio_type = 1;
  std::atomic<bool> voice_running{false};
  std::atomic<bool> stopping{false};  // destruction has begun: long waits give up
  bool voice_finished = false;    // finished by Deactivate or destruction: once only
  bool handsets_released = false;
  std::shared_ptr<handsets::HandsetManager> own_handsets;
  std::unique_ptr<EventPump> pump;
  std::unique_ptr<Ticker> ticker;
  WorkerSet workers;
};

// The values that exist once per process.
struct EngineShared {
  // The newest control; the tick and the handset callback act on it only.
  // The handset callback holds the lock shared while it uses the control,
  // so destruction can wait for it.
  std::shared_mutex control_lock;
  ControlState* control = nullptr;

  std::atomic<int32_t> engine_state{kIdle};
  std::mutex caller_id_lock;
  std::string caller_id = kNoCaller;
  std::atomic<bool> listening{false};
  std::atomic<int32_t> incoming_appearance{-1};
  std::atomic<bool> dial_tone_on{false};
  std::mutex handsets_lock;
  std::shared_ptr<handsets::HandsetManager> handsets;
  // Set while the manager is being destroyed: its callback stops waiting.
  std::atomic<bool> handsets_closing{false};
  std::atomic<int32_t> handset_count{0};
  std::atomic<bool> credit_thread_running{false};
  std::atomic<bool> dialled_since_refresh{false};
  // Wall time of the previous tick; 0 before the first.
  std::atomic<int64_t> previous_tick{0};
  // What the voice-client event callback needs of the settings (the
  // caller-name request), kept apart from any one control.
  std::mutex settings_lock;
  std::shared_ptr<const Settings> settings;
  // Where the voice-client callback hands call-state events over; owned by
  // the newest control.
  std::mutex pump_lock;
  EventPump* pump = nullptr;
};

EngineShared& shared();
// Back to the values of a fresh process (tests; no control may exist).
void reset_shared();

// ---- Helpers shared by the method files ----

void set_caller_id(std::string text);
std::string caller_id();
std::shared_ptr<handsets::HandsetManager> handset_manager();
std::shared_ptr<const Settings> shared_settings();

// Runs `body` and answers `failure` if it throws: the host never sees one.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

inline BOOL to_bool(bool value) { return value ? kTrue : kFalse; }

// Runs `body` on the handset manager; FALSE when there is none or it throws.
template <typename Body>
BOOL with_handsets(Body&& body) {
  return guarded<BOOL>(kFalse, [&] {
    const std::shared_ptr<handsets::HandsetManager> handsets = handset_manager();
    return handsets ? BOOL{body(*handsets)} : kFalse;
  });
}

// The voice-client event callback and the handset callback.
int on_client_event(voice::ClientEvent event);
// What one call-state event does to EngineState and the caller-ID text.
void handle_call_state(const voice::CallStateEvent& event, const EventPump::Pause& pause);
int on_handset_event(int32_t event_word);

// The tick's work at wall time `now` (seconds since the epoch).
void tick(ControlState& state, std::time_t now);
// True when the gap since the previous tick calls for registering again.
bool long_gap_since(std::time_t previous, std::time_t now);

// Registers the stored voice account, replacing the registrations made for
// the login before; false when there is no account or the voice client
// refused. Used by the login, the tick and Activate.
bool register_voice_account(ControlState& state, bool take_lock = true);

// Lists the devices with `capability`, refilling `table`; names joined by
// "\n". Holds the device lock.
std::string list_devices(ControlState& state, int capability);
// Reopens the audio driver until the output devices agree with the handset
// count (a handset's sound device appears a while after the handset).
void wait_for_handset_sound_device(ControlState& state);
// The dial-tone rule for one handset key; `handsets` is the manager whose
// thread reports the key.
void apply_dial_tone_rule(handsets::HandsetManager& handsets, int key);
// Stops the handsets' dial tone if the handset callback started it.
void dial_tone_off();

// Overwrites a secret's bytes before the text is released.
void wipe(std::string& secret);

}  // namespace halvox::control
