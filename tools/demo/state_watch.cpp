// The polled codes and their meanings.
#include "tools/demo/state_watch.h"

#include <cstdarg>
#include <ctime>
#include <thread>

namespace halvox::demo {

namespace {

// Also the sleep between polls in poll_until.
constexpr auto kPollPeriod = std::chrono::milliseconds(250);
// DISPIDs of the three getters read on each poll.
constexpr com::DISPID kGetRegState = 16, kGetState = 20, kGetRegStateEx = 26;

}  // namespace

const char* reg_state_meaning(int code) {
  switch (code) {
    case 0: return "not logged in";
    case 1: return "login in progress";
    case 2: return "logged in";
  }
  return "unknown registration state";
}

const char* reg_state_ex_meaning(int code) {
  switch (code) {
    case 0: return "no login (or the login request could not be sent)";
    case 1: return "login started, HTTPS request open";
    case 2: return "login request sent over plain HTTP";
    case 5: return "logged in, reply received over HTTPS";
    case 6: return "logged in, reply received over plain HTTP";
    case 9: return "login refused over HTTPS: the service named no voice account";
    case 10: return "login refused over plain HTTP: the service named no voice account";
  }
  return "unknown login progress";
}

// Codes not listed, such as 2 and 7, print as unknown.
const char* engine_state_meaning(int code) {
  switch (code) {
    case 0: return "idle, no call";
    case 1: return "incoming call offered";
    case 3: return "far end ringing";
    case 4: return "call in progress (connected)";
    case 5: return "call ended";
    case 6: return "call parked on hold";
    case 8: return "dialling";
  }
  return "unknown call state";
}

StateWatch::StateWatch(const host::HostedControl& control, std::FILE* out)
    : control_(control), out_(out), start_(std::chrono::steady_clock::now()) {}

// Each line starts with the wall-clock time to the millisecond and the seconds since the watch was
// made. The stream is flushed so lines show at once even when stdout is a pipe.
void StateWatch::say(const char* format, ...) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same `now` as the seconds, so the two parts of the stamp agree.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::fprintf(out_, "[%s.%03d +%6.2fs] ", stamp, static_cast<int>(millis), elapsed);
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
  std::fputc('\n', out_);
  std::fflush(out_);
}

// Only changes are printed. Because Codes starts at −1, the first poll prints every code it reads.
void StateWatch::poll_once() {
  const int reg = control_.invoke(kGetRegState).i4();
  const int reg_ex = control_.invoke(kGetRegStateEx).i4();
  if (reg != codes_.reg_state) say("GetRegState   %2d  %s", reg, reg_state_meaning(reg));
  if (reg_ex != codes_.reg_state_ex) say("GetRegStateEx %2d  %s", reg_ex, reg_state_ex_meaning(reg_ex));
  codes_.reg_state = reg;
  codes_.reg_state_ex = reg_ex;
  // While not logged in, GetState is not read and engine_state keeps its last value.
  if (reg != 2) return;
  const int engine = control_.invoke(kGetState).i4();
  if (engine != codes_.engine_state) say("GetState      %2d  %s", engine, engine_state_meaning(engine));
  codes_.engine_state = engine;
}

// Always polls at least once, even with a zero limit. `done` is tried before the deadline, so a
// condition met on the last poll still counts. The wait can run past the limit by up to one poll
// period.
bool StateWatch::poll_until(const std::function<bool(const Codes&)>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    poll_once();
    if (done(codes_)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kPollPeriod);
  }
}

void StateWatch::poll_for(std::chrono::milliseconds span) {
  // A condition that never holds makes the watch poll, and print changes, for the whole span.
  poll_until([](const Codes&) { return false; }, span);
}

}  // namespace halvox::demo
