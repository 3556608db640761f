// The voice client as the engine control sees it: call appearances, events
// delivered to one callback, registrations, audio devices and levels.
#pragma once

#include <cstdint>

namespace halvox {
class Clock;
}

namespace halvox::voice {

// Call-state flags of a call appearance.
enum CallStateFlags : int {
  kCallActive = 2,
  kCallOutgoing = 4,
  kCallRinging = 8,
  kCallComplete = 16,
  kCallSelected = 32,
  kCallBusy = 64,
  kCallTransfer = 128,
  kCallRejected = 256,
};

enum ClientEventType : int {
  kEventText = 1,
  kEventLevels = 2,
  kEventState = 3,
  kEventNetStats = 4,
  kEventUrl = 5,
  kEventRegistration = 7,
};

enum TextKind : int {
  kTextStatus = 1,
  kTextNotice = 2,
  kTextError = 3,
  kTextFatal = 4,
  kTextCall = 5,  // text received in a call
};

constexpr int kTextSize = 256;

struct TextEvent {
  int kind;
  int callno;
  char message[kTextSize];
};

struct LevelsEvent {
  float input;   // dB
  float output;  // dB
};

struct CallStateEvent {
  int callno;
  int state;
  int format;
  char remote[kTextSize];
  char remote_name[kTextSize];
  char local[kTextSize];
  char local_context[kTextSize];
};

struct NetStat {
  int jitter;
  int losspct;
  int losscnt;
  int packets;
  int delay;
  int dropped;
  int ooo;
};

struct NetStatsEvent {
  int callno;
  int rtt;
  NetStat local;
  NetStat remote;
};

enum UrlKind : int { kUrl = 1, kUrlLoadComplete = 2, kUrlLink = 3, kUrlLinkReject = 4, kUrlUnlink = 5 };

struct UrlEvent {
  int callno;
  int kind;
  char url[kTextSize];
};

struct RegistrationEvent {
  int id;
  int reply;  // 18 accepted, 30 rejected
  int msgcount;  // -1 when the server sent none
};

// Passed to the callback by value.
struct ClientEvent {
  int type = 0;
  union {
    TextEvent text;
    LevelsEvent levels;
    CallStateEvent call;
    NetStatsEvent netstats;
    UrlEvent url;
    RegistrationEvent reg;
  };
  ClientEvent() : text{} {}
};

// Above 0: handled.
using EventCallback = int (*)(ClientEvent event);

// Sound-device entry flags.
enum DeviceFlags : int {
  kDeviceInput = 1,
  kDeviceOutput = 2,
  kDeviceRing = 4,
  kDeviceDefaultInput = 8,
  kDeviceDefaultOutput = 16,
  kDeviceDefaultRing = 32,
};

struct SoundDevice {
  const char* name;
  int capabilities;
  int dev_id;
};

enum AudioType : int { kAudioSoundCard = 1, kAudioSilent = 2 };

int vc_initialize(int audio_type, int call_appearances);
void vc_finish();
void vc_set_event_handler(EventCallback callback);
int vc_start_worker();
// Asks the processing thread to stop and waits, within a bound, for it.
void vc_stop_worker();
void vc_set_format_masks(int preferred, int allowed);
void vc_set_caller_identity(const char* name, const char* number);
void vc_dial(const char* dial_string);
int vc_select_appearance(int index);
int vc_selected_appearance();
void vc_hangup_selected();
void vc_hangup_all();
void vc_reject_selected();
// Refuses the call on an appearance without selecting it: selecting a call
// that rings answers it.
void vc_reject_appearance(int index);
void vc_send_digit(char digit);
int vc_hold_appearance(int index, int music);
void vc_resume_appearance(int index);
int vc_register(const char* user, const char* password, const char* host);
// Drops a registration made by vc_register, so it is renewed no more; 0, or
// -1 when there is no registration with that id.
int vc_unregister(int id);
void vc_set_refresh_interval(int seconds);

void vc_set_filter_flags(int flags);
int vc_get_filter_flags();
void vc_set_silence_level(double db);
void vc_set_speex_options(int decode_enhance, float quality, int bitrate, int vbr, int abr, int complexity);
void vc_list_audio_devices(SoundDevice** devices, int* count, int* input, int* output, int* ring);
void vc_choose_audio_devices(int input, int output, int ring);
double vc_get_input_level();
double vc_get_output_level();
int vc_set_input_level(double level);
int vc_set_output_level(double level);
void vc_reopen_audio(int audio_type);

// The clock of the layer's timers (and the protocol layer's); null restores
// the system clock. For tests.
void vc_set_clock(const Clock* clock);

}  // namespace halvox::voice
