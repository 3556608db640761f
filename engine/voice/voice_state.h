// State of the voice client layer, shared by its source files.
#pragma once

#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/clock.h"
#include "engine/iax2/iax2.h"
#include "engine/voice/audio_driver.h"
#include "engine/voice/codec.h"
#include "engine/voice/voice_client.h"

// libspeexdsp's speech preprocessor.
struct SpeexPreprocessState_;

namespace halvox::voice {

constexpr int kDefaultPreferredFormat = 512;  // Speex
constexpr int kDefaultAllowedFormats = 526;   // Speex, A-law, µ-law, GSM
constexpr int kRegistrationPeriodUs = 60'000'000;
constexpr int kDefaultRefreshS = 60;

// One call appearance.
struct vc_call {
  int state = 0;
  char remote[kTextSize] = {};
  char remote_name[kTextSize] = {};
  char local[kTextSize] = {};
  char local_context[kTextSize] = {};
  char callerid_name[kTextSize] = {};
  char callerid_number[kTextSize] = {};
  Micros last_activity = 0;
  Micros last_ping = 0;
  int format = 0;
  int tx_silent = 0;
  iax2::iax_session* session = nullptr;

  // ---- Audio: the call's codecs, made on first use for its format ----
  CodecPtr encoder;
  CodecPtr decoder;
};

struct VoiceRegistration {
  iax2::iax_session* session = nullptr;
  Micros last_registration = 0;
  char host[kTextSize] = {};
  char user[kTextSize] = {};
  char password[kTextSize] = {};  // kept in memory only, for the server's challenge
  int64_t period_us = kRegistrationPeriodUs;
  int id = 0;
  VoiceRegistration* next = nullptr;
};

// ---- Audio: settings and state of the audio pipeline ----

constexpr int kFilterNoiseSuppression = 1;
constexpr int kFilterAutoGain = 2;
constexpr int kFilterEchoCancel = 4;  // kept, not acted upon
constexpr int kFilterAnalogGain = 8;  // moves the input mixer level
constexpr int kFilterComfortNoise = 16;
constexpr int kDefaultFilterFlags = 27;
constexpr double kNeverSilent = -9e99;

struct PreprocessorDeleter {
  void operator()(::SpeexPreprocessState_* state) const;
};

struct AudioState {
  int filter_flags = kDefaultFilterFlags;
  double silence_threshold = kNeverSilent;  // dB; above 0 the preprocessor decides
  SpeexSettings speex;

  // The speech preprocessor lives while the frame size and rate stay.
  std::unique_ptr<::SpeexPreprocessState_, PreprocessorDeleter> preprocessor;
  int preprocessor_frame = 0;
  int preprocessor_rate = 0;
  int analog_gain_frames = 0;

  double input_level = 0;  // 0..1, smoothed peaks
  double output_level = 0;
  Micros last_input = 0;
  Micros last_output = 0;
  Micros last_levels = 0;
  int idle_passes = 0;

  // A layer that starts again keeps the settings, not the measurements.
  void restart() {
    preprocessor.reset();
    preprocessor_frame = preprocessor_rate = analog_gain_frames = idle_passes = 0;
    input_level = output_level = 0;
    last_input = last_output = last_levels = 0;
  }
};

// Process-wide state of the voice layer.
struct VoiceLayer {
  bool initialized = false;
  std::vector<vc_call> calls;
  int selected_call = 0;
  AudioDriver audio;
  int audio_type = kAudioSilent;
  int preferred_format = kDefaultPreferredFormat;
  int allowed_formats = kDefaultAllowedFormats;
  int accepted_format = 0;
  EventCallback callback = nullptr;
  const Clock* clock = nullptr;

  // One lock, taken re-entrantly; events posted while it is held wait in
  // `deferred` and reach the callback after the outermost release.
  std::recursive_mutex lock;
  int lock_depth = 0;
  std::vector<ClientEvent> deferred;

  std::thread worker;
  std::atomic<bool> stop_worker{false};
  std::atomic<bool> worker_running{false};
  std::mutex worker_mutex;
  std::condition_variable worker_ended;

  VoiceRegistration* registrations = nullptr;
  int next_registration_id = 1;
  int refresh_s = kDefaultRefreshS;

  // ---- Audio ----
  AudioState audio_state;
};

VoiceLayer& layer();
Micros now();

// Takes the layer's lock for a scope; releasing the outermost one delivers
// the events deferred meanwhile, outside the lock.
class LayerLock {
 public:
  LayerLock();
  ~LayerLock();
  LayerLock(const LayerLock&) = delete;
  LayerLock& operator=(const LayerLock&) = delete;
};

void post_event(const ClientEvent& event);
void post_text(int kind, int callno, const char* format, ...) __attribute__((format(printf, 3, 4)));
void post_call_state(int callno);
void clear_call(int callno);
void dump_call(int callno);

// One processing pass (under the lock).
void process_pass();
void handle_protocol_events();
void handle_call_event(int callno, iax2::EventPtr event);
void handle_incoming_call(iax2::EventPtr event);
bool handle_registration_event(const iax2::SessionEvent& event);
void refresh_registrations();
void free_registrations();
// Voice events go to the audio pipeline; the driver is serviced once a pass.
void handle_voice_event(int callno, const iax2::SessionEvent& event);
void service_audio();
// Applies the filter and silence settings to the preprocessor, if one exists.
void apply_preprocessor_settings();
// A new call starts with no codecs.
void destroy_codecs(vc_call& call);
// The input mixer level after one step of the analog gain, given the
// preprocessor's loudness estimate: unchanged when no step is due.
double analog_gain_step(int loudness, double level);

int choose_codec(int mask);

}  // namespace halvox::voice
