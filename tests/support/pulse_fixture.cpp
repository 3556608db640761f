// The private PulseAudio daemon of the sound-device tests.
#include "tests/support/pulse_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace halvox::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;
constexpr auto kStopTimeout = 3s;

// The test devices and nothing else: the system's configuration would have
// PortAudio probe every plugin, and one (a52) loads FFmpeg's libraries, whose
// allocations LeakSanitizer reports once the plugin is unloaded again.
constexpr const char* kAlsaConfig = R"(pcm.!default {
  type pulse
  hint { show on description "Halvox test default device" }
}
ctl.!default { type pulse }
pcm.halvox_mic {
  type pulse
  device "mic_src"
  hint { show on description "Halvox test microphone" }
}
ctl.halvox_mic { type pulse source "mic_src" sink "spk" }
pcm.halvox_speaker {
  type pulse
  device "spk"
  hint { show on description "Halvox test speaker" }
}
ctl.halvox_speaker { type pulse sink "spk" source "mic_src" }
pcm.halvox_playback_only {
  type asym
  playback.pcm "halvox_speaker"
  hint { show on description "Halvox test speaker without capture" }
}
)";

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// The child dies with the test: a test process that crashes must not leave
// a daemon or a recorder behind (they would also hold its output open).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& output) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char** child_env = env.empty() ? environ : envp.data();
  const std::string out = output.empty() ? "/dev/null" : output;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here on.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  const int in = ::open("/dev/null", O_RDONLY);
  const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || log < 0) ::_exit(127);
  ::dup2(in, STDIN_FILENO);
  ::dup2(log, STDOUT_FILENO);
  ::dup2(log, STDERR_FILENO);
  ::execvpe(args[0], args.data(), child_env);
  ::_exit(127);
}

// Waits for `pid` up to `timeout`; its exit code, or -1 if it is still there.
int reap(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 || std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

void end(pid_t pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  if (reap(pid, kStopTimeout) == -1) {
    ::kill(pid, SIGKILL);
    reap(pid, kStopTimeout);
  }
}

int percent_in(const std::string& text) {
  const size_t sign = text.find('%');
  if (sign == std::string::npos) return -1;
  size_t start = sign;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
  return start == sign ? -1 : std::atoi(text.c_str() + start);
}

}  // namespace

PulseClient::PulseClient(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : pid_(spawn(argv, env, "")) {}

PulseClient::~PulseClient() { stop(); }

int PulseClient::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const int code = reap(pid_, timeout);
  if (code != -1) pid_ = -1;
  return code;
}

void PulseClient::stop() {
  end(pid_, SIGINT);
  pid_ = -1;
}

PulseFixture::PulseFixture() {
  char pattern[] = "/tmp/halvox-pulse-XXXXXX";
  if (!::mkdtemp(pattern)) {
    error_ = "no temporary directory";
    return;
  }
  dir_ = pattern;
  for (const char* sub : {"/run", "/home", "/config", "/state"}) ::mkdir((dir_ + sub).c_str(), 0700);
  write_file(dir_ + "/asound.conf", kAlsaConfig);
  // Clients must never start a daemon of their own behind the test's back.
  write_file(dir_ + "/client.conf", "autospawn = no\n");

  const std::string socket = dir_ + "/run/native";
  const std::vector<std::string> env = {
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "HOME=" + dir_ + "/home",
      "XDG_RUNTIME_DIR=" + dir_ + "/run",
      "XDG_CONFIG_HOME=" + dir_ + "/config",
      "PULSE_RUNTIME_PATH=" + dir_ + "/run",
      "PULSE_STATE_PATH=" + dir_ + "/state",
  };
  // As root the daemon only warns that it is meant for --system; a per-user
  // daemon with its own runtime directory keeps the test private.
  const std::vector<std::string> argv = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
      "--load=module-null-sink sink_name=bus channels=2 rate=8000",
      "--load=module-remap-sink sink_name=mic master=bus channels=1 master_channel_map=front-left "
      "channel_map=mono remix=no",
      "--load=module-remap-sink sink_name=spk master=bus channels=1 master_channel_map=front-right "
      "channel_map=mono remix=no",
      "--load=module-remap-source source_name=mic_src master=bus.monitor channels=1 "
      "master_channel_map=front-left channel_map=mono remix=no",
      "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
  daemon_ = spawn(argv, env, dir_ + "/daemon.log");
  if (daemon_ <= 0) {
    error_ = "pulseaudio did not start";
    return;
  }

  for (const auto& [name, value] : std::map<std::string, std::string>{{"PULSE_SERVER", "unix:" + socket},
                                                                      {"ALSA_CONFIG_PATH", dir_ + "/asound.conf"},
                                                                      {"PULSE_CLIENTCONFIG", dir_ + "/client.conf"}}) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? old : "";
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  const auto until = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < until) {
    PulseClient info({"pactl", "info"}, {});
    if (info.wait(2s) == 0) {
      // What PortAudio reports as the default devices.
      PulseClient({"pactl", "set-default-sink", kSpeakerSink}, {}).wait(2s);
      PulseClient({"pactl", "set-default-source", kMicrophoneSource}, {}).wait(2s);
      // A null sink renders in blocks as long as its most patient client
      // allows, and ALSA's pulse plugin loses captured audio beyond its own
      // small buffer: one client asking for 10 ms keeps every block short.
      pacer_ = std::make_unique<PulseClient>(
          std::vector<std::string>{"parec", "--device", kBusMonitor, "--latency-msec=10", "--raw"},
          std::vector<std::string>{});
      ready_ = pacer_->started();
      return;
    }
    if (reap(daemon_, 0ms) != -1) {
      daemon_ = -1;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  error_ = "pulseaudio did not answer; see " + dir_ + "/daemon.log";
}

PulseFixture::~PulseFixture() {
  pacer_.reset();
  end(daemon_, SIGTERM);
  for (const auto& [name, value] : saved_env_) {
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string PulseFixture::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string output = dir_ + "/pactl.out";
  const pid_t pid = spawn(argv, {}, output);
  if (pid <= 0 || reap(pid, 5s) == -1) {
    if (pid > 0) end(pid, SIGKILL);
    return {};
  }
  std::ifstream in(output);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int PulseFixture::sink_volume(const std::string& sink) const { return percent_in(pactl({"get-sink-volume", sink})); }

int PulseFixture::source_volume(const std::string& source) const {
  return percent_in(pactl({"get-source-volume", source}));
}

std::unique_ptr<PulseClient> PulseFixture::play_into_microphone(const std::string& wav) const {
  return std::make_unique<PulseClient>(
      std::vector<std::string>{"paplay", "--device", kMicrophoneSink, "--latency-msec=20", wav},
      std::vector<std::string>{});
}

std::unique_ptr<PulseClient> PulseFixture::record_bus(const std::string& wav) const {
  return std::make_unique<PulseClient>(
      std::vector<std::string>{"parecord", "--device", kBusMonitor, "--channels=2", "--rate=8000",
                               "--format=s16le", "--file-format=wav", "--latency-msec=20", wav},
      std::vector<std::string>{});
}

}  // namespace halvox::test
