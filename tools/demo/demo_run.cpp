// The steps of the demo, each with a plain-English report.
#include "tools/demo/demo_run.h"

#include <stdlib.h>

#include <cstdio>
#include <thread>

#include "engine/control/host_loader.h"
#include "engine/control/type_library.h"
#include "engine/control/utf16.h"
#include "tools/demo/demo_audio.h"
#include "tools/demo/state_watch.h"

namespace halvox::demo {

namespace {

using namespace std::chrono_literals;
using com::Variant;

// The microphone tone's level, printed again beside the echo's measured level for comparison.
constexpr double kToneLevelDbfs = -16;

// DISPIDs of _DHalvoxLite that the demo calls.
enum Dispid : com::DISPID {
  MakeCall = 1, RegProf = 2, GetCredits = 3, SendTone = 4, TerminateCall = 7, Listen = 11,
  Unregister = 19, AsyncGetCredits = 30, Testcall = 31, Deactivate = 44,
};

// Returns 1 so that callers can end run_demo with `return fail(...)`.
int fail(StateWatch& watch, const char* what) {
  watch.say("FAILED: %s", what);
  return 1;
}

// SendTone's codes: digits, 10 for "*", 11 for "#"; -1 for anything else.
int tone_code(char key) {
  if (key >= '0' && key <= '9') return key - '0';
  if (key == '*') return 10;
  if (key == '#') return 11;
  return -1;
}

// 4 is connected and 5 is ended. Waiting for either stops the wait early when the call ends
// instead of connecting.
bool connected_or_over(const Codes& codes) { return codes.engine_state == 4 || codes.engine_state == 5; }

// The audio driver of the engine: the file-backed one with our tone as the
// microphone, unless the caller chose a driver already.
struct AudioFiles {
  std::string microphone;
  std::string speaker;
  // True only when prepare_audio set the driver itself. Otherwise both paths are empty and the
  // echo is not measured.
  bool ours = false;
};

// Failures are reported only through *error, and run_demo checks that string, not `ours`. A
// non-empty HALVOX_AUDIO_DRIVER leaves everything to the caller's driver.
AudioFiles prepare_audio(const DemoOptions& options, std::string* error) {
  AudioFiles files;
  if (const char* chosen = getenv("HALVOX_AUDIO_DRIVER"); chosen != nullptr && *chosen != '\0') return files;
  std::string dir = options.work_dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/halvox-demo-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      *error = "cannot make a directory for the demo's audio files";
      return files;
    }
    dir = pattern;
  }
  files.microphone = dir + "/microphone.wav";
  files.speaker = dir + "/speaker.wav";
  // Long enough that the microphone never runs dry during the call.
  if (!write_wav(files.microphone, make_tone(options.tone_hz, kToneLevelDbfs, 60), error)) return files;
  // The driver setting reads "file:<microphone>:<speaker>". It is set, overwriting any empty
  // value, before run_demo creates the control.
  const std::string setting = "file:" + files.microphone + ":" + files.speaker;
  setenv("HALVOX_AUDIO_DRIVER", setting.c_str(), 1);
  files.ours = true;
  return files;
}

}  // namespace

int run_demo(const DemoOptions& options) {
  std::string error;
  const AudioFiles audio = prepare_audio(options, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "halvox-demo: %s\n", error.c_str());
    return 1;
  }

  std::unique_ptr<host::HostedControl> control;
  try {
    // The registry directory may be empty, which per DemoOptions means the per-user default.
    control = host::HostedControl::create(com::CLSID_HalvoxLite, options.registry_dir);
  } catch (const host::HostError& failure) {
    std::fprintf(stderr, "halvox-demo: cannot create the engine control: %s\n", failure.what());
    return 1;
  }
  StateWatch watch(*control, stdout);
  watch.say("Engine control %s created from %s", com::to_string(com::CLSID_HalvoxLite).c_str(),
            control->library_path().c_str());
  if (audio.ours) {
    watch.say("Microphone: a %.0f Hz tone at %.0f dBFS; what the engine plays is recorded", options.tone_hz,
              kToneLevelDbfs);
  }
  control->invoke(Listen);

  // Logging in: what the desktop does with stored credentials.
  control->invoke(Unregister);
  watch.say("Logging in as \"%s\" (RegProf)", options.login.c_str());
  // Login and password go in as UTF-16 strings. A false return ends the demo before any polling.
  const Variant started = control->invoke(RegProf, {Variant(com::utf16(options.login)), Variant(com::utf16(options.password))});
  if (!started.boolean()) return fail(watch, "RegProf refused to start a login (one is already running)");
  // 2 is logged in and 0 is not logged in; either one ends the wait, and the check below tells
  // them apart.
  const bool settled = watch.poll_until([](const Codes& c) { return c.reg_state == 2 || c.reg_state == 0; }, 20s);
  if (!settled) return fail(watch, "no answer to the login within 20 s: is the account service reachable?");
  if (watch.codes().reg_state != 2) {
    // GetRegStateEx gives the reason for a refused login.
    watch.say("The login ended with: %s", reg_state_ex_meaning(watch.codes().reg_state_ex));
    return fail(watch, "login refused: check the login and the password, and the provider settings");
  }

  // The echo test, as the test button places it.
  watch.say("Placing the echo test call (Testcall)");
  control->invoke(Testcall);
  // The result is ignored: the state check below catches both a timeout and a call that ended.
  watch.poll_until(connected_or_over, 15s);
  if (watch.codes().engine_state != 4) return fail(watch, "the echo test call was not connected");

  watch.poll_for(1000ms);
  // Keys without a code are skipped; "123#" sends 1, 2, 3 and 11, each followed by a 300 ms wait.
  for (char key : options.tones) {
    const int code = tone_code(key);
    if (code < 0) continue;
    watch.say("Touch tone %c (SendTone %d)", key, code);
    control->invoke(SendTone, {Variant(code)});
    watch.poll_for(300ms);
  }
  // call_seconds becomes milliseconds: 5 gives 5000.
  watch.poll_for(std::chrono::milliseconds(static_cast<int>(options.call_seconds * 1000)));
  // State 5 here means the call ended from the far side while the demo was still waiting.
  if (watch.codes().engine_state != 4) return fail(watch, "the echo test call ended before we hung up");

  watch.say("Hanging up (TerminateCall)");
  control->invoke(TerminateCall);
  if (!watch.poll_until([](const Codes& c) { return c.engine_state == 5; }, 5s)) {
    return fail(watch, "the call did not end after the hang-up");
  }

  // A call makes the balance stale; the engine fetches it anew in the
  // background and says "-1" until then.
  std::string balance = "-1";
  // Up to 40 tries 250 ms apart, about 10 s, before falling back to one GetCredits.
  for (int i = 0; i < 40 && balance == "-1"; ++i) {
    balance = com::utf8(control->invoke(AsyncGetCredits).bstr());
    if (balance == "-1") std::this_thread::sleep_for(250ms);
  }
  if (balance == "-1") balance = com::utf8(control->invoke(GetCredits).bstr());
  if (balance == "-1") return fail(watch, "the account service gave no balance");
  watch.say("Balance: %s PLN", balance.c_str());

  watch.say("Closing the engine (Deactivate)");
  control->invoke(Deactivate);
  // The control is released before the speaker recording is read.
  control.reset();

  if (!audio.ours) {
    watch.say("Demo finished; the echo was not measured (HALVOX_AUDIO_DRIVER chose the audio driver)");
    return 0;
  }
  const std::optional<std::vector<int16_t>> recording = read_wav(audio.speaker, &error);
  if (!recording) return fail(watch, ("no recording of the call: " + error).c_str());
  const EchoReport echo = measure_echo(*recording, options.tone_hz);
  watch.say("The echo returned %.1f s of sound at %.1f dBFS, %.0f%% of it at %.0f Hz (sent at %.0f dBFS)",
            echo.heard_seconds, echo.level_dbfs, echo.tone_share * 100, options.tone_hz, kToneLevelDbfs);
  // To pass, the echo needs at least 1 s of sound and at least half of its energy at the tone.
  if (echo.heard_seconds < 1.0 || echo.tone_share < 0.5) {
    return fail(watch, "the echo did not give our tone back");
  }
  watch.say("Demo finished: logged in, echo heard, balance read");
  return 0;
}

}  // namespace halvox::demo
