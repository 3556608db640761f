// CPU and wake-ups of an idle voice client: one registration, no call.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/iax2/iax2.h"
#include "engine/voice/voice_client.h"
#include "tests/support/provider_process.h"

using namespace halvox;

namespace {

// Counts the registration events that reach count_replies; main polls it to end the wait for
// registration early and later prints whether any reply came.
int g_replies = 0;

// Returns 1 for every event it is given; only events of type kEventRegistration change the count.
int count_replies(voice::ClientEvent event) {
  if (event.type == voice::kEventRegistration) ++g_replies;
  return 1;
}

// Joins the two fields into seconds as a double, e.g. 2 s and 500000 µs give 2.5.
double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  // The measurement length in seconds comes from the first argument, 10 when there is none;
  // std::stoi throws on text that does not start with a number.
  const int measure_s = argc > 1 ? std::stoi(argv[1]) : 10;
  test::ProviderProcess provider;
  if (!provider.ready()) {
    std::fprintf(stderr, "the local provider did not start\n%s", provider.output().c_str());
    return 1;
  }
  if (voice::vc_initialize(voice::kAudioSilent, 1) != 0) return 1;
  voice::vc_set_event_handler(count_replies);
  voice::vc_start_worker();
  // Demo account of the local provider.
  const std::string host = "127.0.0.1:" + std::to_string(provider.ports().iax);
  voice::vc_register("100100", "demo-voice-1", host.c_str());
  // Waits at most 200 × 10 ms = 2 s for the first registration reply so the registration exchange
  // falls before the measured window; without a reply the measurement still runs and reports "no
  // reply".
  for (int i = 0; i < 200 && g_replies == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(measure_s));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);

  // CPU time is user plus system time over the window, e.g. 0.05 s over 10 s of wall time prints
  // 0.50 % of one core.
  const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                     seconds(before.ru_stime);
  // Voluntary plus involuntary context switches, reported as the process's wake-ups.
  const long switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
  std::printf("idle voice client, one registration (%s), %.1f s\n", g_replies ? "accepted" : "no reply", wall);
  std::printf("cpu: %.3f s = %.2f %% of one core\n", cpu, 100.0 * cpu / wall);
  std::printf("wake-ups: %ld context switches = %.0f per second\n", switches, switches / wall);

  // The worker is stopped before the voice layer is finished and the IAX2 layer shut down.
  voice::vc_stop_worker();
  voice::vc_finish();
  iax2::iax_shutdown();
  return 0;
}
