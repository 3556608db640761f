// The voice client's life cycle, its lock with deferred events, and the
// processing thread that pumps protocol events.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/base/diag.h"
#include "engine/base/net_env.h"
#include "engine/voice/voice_state.h"

namespace halvox::voice {
namespace {

// Between passes the worker sleeps this long without the lock, so other threads can take it.
constexpr auto kPassInterval = std::chrono::milliseconds(3);
constexpr auto kStopWait = std::chrono::seconds(2);

// Each pass runs under the layer lock, so events posted during it reach the callback on this
// thread when the pass ends. The loop reports its end under worker_mutex, so the timed wait in
// vc_stop_worker sees worker_running turn false.
void worker_loop() {
  VoiceLayer& l = layer();
  while (!l.stop_worker.load()) {
    {
      LayerLock guard;
      process_pass();
    }
    std::this_thread::sleep_for(kPassInterval);
  }
  std::lock_guard guard(l.worker_mutex);
  l.worker_running = false;
  l.worker_ended.notify_all();
}

// A thread cannot join itself, so start, stop and finish check this before they join.
bool on_worker_thread() { return layer().worker.get_id() == std::this_thread::get_id(); }

}  // namespace

VoiceLayer& layer() {
  static VoiceLayer instance;
  return instance;
}

Micros now() {
  const Clock* clock = layer().clock;
  // A clock set by vc_set_clock takes precedence; with none set, the system clock is used.
  return clock ? clock->now() : system_clock().now();
}

LayerLock::LayerLock() {
  VoiceLayer& l = layer();
  l.lock.lock();
  ++l.lock_depth;
}

LayerLock::~LayerLock() {
  VoiceLayer& l = layer();
  // A nested holder only drops one level: a depth of 2 becomes 1 and the queue stays where it is.
  if (--l.lock_depth > 0) {
    l.lock.unlock();
    return;
  }
  std::vector<ClientEvent> queue;
  // The queue is taken while still locked, so events that callbacks post go into a fresh queue and
  // are delivered on a later release.
  queue.swap(l.deferred);
  l.lock.unlock();
  // Outside the lock, on the releasing thread, in posting order.
  for (const ClientEvent& event : queue) {
    if (EventCallback callback = l.callback) callback(event);
  }
}

void post_event(const ClientEvent& event) {
  // Type 0 is not queued; an error text event takes its place.
  if (event.type == 0) {
    post_text(kTextError, 0, "Error: something posted to us an invalid event");
    return;
  }
  // Posting from inside another holder's scope waits for the outermost release.
  LayerLock guard;
  layer().deferred.push_back(event);
}

void post_text(int kind, int callno, const char* format, ...) {
  ClientEvent event;
  event.type = kEventText;
  event.text.kind = kind;
  event.text.callno = callno;
  va_list args;
  va_start(args, format);
  // vsnprintf truncates to the message buffer and always terminates it.
  std::vsnprintf(event.text.message, sizeof event.text.message, format, args);
  va_end(args);
  post_event(event);
}

void process_pass() {
  handle_protocol_events();
  service_audio();
  refresh_registrations();
}

int vc_initialize(int audio_type, int call_appearances) {
  VoiceLayer& l = layer();
  diag::trace("os_init()");
  diag::trace("setup_jb_output();");
  LayerLock guard;
  diag::trace("iax_init");
  // On failure no calls are allocated and the layer stays uninitialized.
  if (iax2::iax_init(0) < 0) {
    post_text(kTextFatal, 0, "Fatal error: failed to initialize iax with port %d", 0);
    return -1;
  }
  // A count of 0 or less gives one call appearance.
  if (call_appearances < 1) call_appearances = 1;
  diag::trace("calloc(sizeof(struct vc_call), nCalls);");
  l.calls = std::vector<vc_call>(static_cast<size_t>(call_appearances));
  l.audio_type = audio_type;
  diag::trace("selected_call = 0;");
  l.selected_call = 0;
  for (vc_call& call : l.calls) {
    std::snprintf(call.callerid_name, sizeof call.callerid_name, "%s", "Not Available");
    std::snprintf(call.callerid_number, sizeof call.callerid_number, "%s", "7005551212");
  }
  diag::trace("gettimeofday(&lastouttm,NULL);");
  diag::trace("pa_initialize(&audio, 8000)");
  // Clears the measurements and the preprocessor but keeps the filter and silence settings.
  l.audio_state.restart();
  // A failure here returns -1 after the calls are allocated, and initialized stays false.
  if (audio_driver_initialize(audio_type, &l.audio, 8000) < 0) return -1;
  l.preferred_format = kDefaultPreferredFormat;
  l.allowed_formats = kDefaultAllowedFormats;
  netenv::NetEnvironment& env = netenv::environment();
  env.local_count = netenv::read_local_addresses(env.local_addresses, netenv::kMaxLocalAddresses);
  l.initialized = true;
  diag::trace("vc_initialize Koniec");
  return 0;
}

void vc_finish() {
  VoiceLayer& l = layer();
  // Whatever a pass still uses must outlive it: wait for the thread first.
  if (l.worker.joinable() && !on_worker_thread()) l.worker.join();
  LayerLock guard;
  for (size_t i = 0; i < l.calls.size(); ++i) dump_call(static_cast<int>(i));
  if (l.audio.destroy) l.audio.destroy(&l.audio);
  l.audio = AudioDriver{};
  free_registrations();
  l.calls.clear();
  l.initialized = false;
}

void vc_set_event_handler(EventCallback callback) {
  LayerLock guard;
  layer().callback = callback;
}

int vc_start_worker() {
  VoiceLayer& l = layer();
  // Starting a worker that is already running counts as success.
  if (l.worker_running.load()) return 0;
  // Assigning to a std::thread that is still joinable terminates the program, so a finished
  // earlier worker is joined first.
  if (l.worker.joinable() && !on_worker_thread()) l.worker.join();
  l.stop_worker = false;
  // The flag is set before the thread exists, so a stop issued right after this waits for the
  // worker.
  l.worker_running = true;
  try {
    l.worker = std::thread(worker_loop);
  } catch (...) {
    // Thread creation can throw; the flag is restored and -1 is returned.
    l.worker_running = false;
    return -1;
  }
  return 0;
}

void vc_stop_worker() {
  VoiceLayer& l = layer();
  l.stop_worker = true;
  // Called from the worker itself, this only sets the flag, and the loop ends after the current
  // pass.
  if (!l.worker.joinable() || on_worker_thread()) return;
  std::unique_lock wait(l.worker_mutex);
  const bool ended = l.worker_ended.wait_for(wait, kStopWait, [&] { return !l.worker_running.load(); });
  wait.unlock();
  // After a timeout the thread stays joinable; vc_finish joins it later.
  if (ended) l.worker.join();
}

void vc_set_format_masks(int preferred, int allowed) {
  LayerLock guard;
  layer().preferred_format = preferred;
  layer().allowed_formats = allowed;
}

void vc_set_caller_identity(const char* name, const char* number) {
  LayerLock guard;
  for (vc_call& call : layer().calls) {
    // A null name or number is stored as an empty string. Longer text is cut to fit the field.
    std::snprintf(call.callerid_name, sizeof call.callerid_name, "%s", name ? name : "");
    std::snprintf(call.callerid_number, sizeof call.callerid_number, "%s", number ? number : "");
  }
}

void vc_set_clock(const Clock* clock) {
  LayerLock guard;
  layer().clock = clock;
  // The protocol layer gets the same clock, so its timing agrees with now().
  iax2::iax_set_clock(clock);
}

}  // namespace halvox::voice
