// A private PulseAudio daemon whose null sink stands in for a sound card:
// ALSA's pulse plugin gives PortAudio a microphone and a speaker device and
// ALSA's mixer their volumes. Started and stopped by the fixture.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvox::test {

// A helper program (paplay, parecord, pactl ...) on the fixture's daemon;
// stopped with SIGINT and reaped when it goes.
class PulseClient {
 public:
  PulseClient(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  bool started() const { return pid_ > 0; }
  // Exit code once it ends by itself within `timeout`; -1 otherwise.
  int wait(std::chrono::milliseconds timeout);
  // Asks it to finish (recorders close their files) and reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
};

class PulseFixture {
 public:
  // The ALSA devices as PortAudio lists them.
  static constexpr const char* kMicrophone = "halvox_mic";
  static constexpr const char* kSpeaker = "halvox_speaker";
  // A device that can only play (its capture side does not open).
  static constexpr const char* kPlaybackOnly = "halvox_playback_only";
  // The daemon's names behind them.
  static constexpr const char* kMicrophoneSink = "mic";  // what is played here is captured
  static constexpr const char* kMicrophoneSource = "mic_src";
  static constexpr const char* kSpeakerSink = "spk";
  // One stereo bus carries both: left what the microphone hears, right what
  // the speaker plays, on one clock, so a recording of it times a round trip.
  static constexpr const char* kBusMonitor = "bus.monitor";

  // Starts the daemon and points this process's ALSA and PulseAudio clients
  // at it; ready() tells whether that worked.
  PulseFixture();
  ~PulseFixture();
  PulseFixture(const PulseFixture&) = delete;
  PulseFixture& operator=(const PulseFixture&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }

  // Runs pactl with `args` and returns what it printed.
  std::string pactl(const std::vector<std::string>& args) const;
  // Volume of a sink or source in percent (the first channel); -1 if unknown.
  int sink_volume(const std::string& sink) const;
  int source_volume(const std::string& source) const;

  // Plays a WAV file into the microphone at real pace.
  std::unique_ptr<PulseClient> play_into_microphone(const std::string& wav) const;
  // Records the bus (stereo, 8000 samples per second) into a WAV file.
  std::unique_ptr<PulseClient> record_bus(const std::string& wav) const;

 private:
  bool ready_ = false;
  std::string error_;
  std::string dir_;
  pid_t daemon_ = -1;
  std::unique_ptr<PulseClient> pacer_;
  std::map<std::string, std::string> saved_env_;
};

}  // namespace halvox::test
