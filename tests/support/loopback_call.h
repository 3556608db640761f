// What the loopback tests of the IAX2 layer share: the pump loop, voice
// pacing, a tally of what an end saw, and the answering child's script.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/base/net_env.h"
#include "engine/iax2/iax2.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_iax_peer.h"

namespace halvox::test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr int kCallFormat = iax2::kFormatGsm;
constexpr size_t kVoiceBytes = 33;  // one 20 ms GSM frame
constexpr int kVoiceSamples = 160;
constexpr milliseconds kVoiceInterval = 20ms;

// The first byte tells who put the frame on the wire: 'A' the caller, 'B' the
// answering child, 'S' a scripted server relaying either of them.
std::vector<uint8_t> voice_payload(char marker);
int send_voice_frame(iax2::iax_session* call, char marker);

std::string host_port(const sockaddr_in& to);  // "127.0.0.1:port"
std::string dial_string(const sockaddr_in& to, const char* number);

// What one end of a call saw, in a form a child can send up its pipe.
struct Seen {
  std::map<int, int> kinds;
  std::string tones;
  std::vector<std::string> texts;
  std::map<char, int> voice;  // voice events with a payload, by its first byte
  int concealed = 0;          // voice events without one (the jitter buffer's guesses)
  int peer_port = 0;          // of the call's peer at its last voice event

  int count(int kind) const;
  int voice_from(char marker) const;
  void note(const iax2::SessionEvent& event);
  std::vector<std::string> report() const;
  void take_report_line(const std::string& line);
};

// Runs the layer's event pump, then `step`, until `step` says it is done or
// `limit` has passed; waits on the layer's socket and `fds` in between.
bool pump_until(milliseconds limit, const std::function<void(iax2::EventPtr)>& on_event,
                const std::function<bool()>& step, const std::vector<int>& fds = {});

// Says when the next voice frame is due; after a stall it catches up.
class Pacer {
 public:
  explicit Pacer(milliseconds interval = kVoiceInterval) : interval_(interval) {}
  void start() { next_ = SteadyClock::now(); }
  bool due();

 private:
  milliseconds interval_;
  SteadyClock::time_point next_ = SteadyClock::time_point::max();
};

void set_network_environment(const std::vector<const char*>& local_addresses, const char* fixed_server);

// The script of the answering child: answers one incoming call, talks until
// the caller hangs up, and reports what it saw.
struct AnswerPlan {
  // Between two copies of the layer; see accept_as_a_server() in the source.
  bool accept_as_a_server = false;
  std::string tones;  // sent one by one after answering, then the texts,
  std::vector<std::string> texts;
  milliseconds spacing = 200ms;  // this far apart
  // "got-all" goes up the pipe once these have arrived.
  std::string expect_tones;
  std::vector<std::string> expect_texts;
  std::vector<const char*> local_addresses;
  const char* fixed_server_address = netenv::kDefaultFixedServerAddress;
  milliseconds limit = 20s;
};

// Runs in the child: a layer of its own on a fresh socket, whose port is the
// first line up the pipe; the tally follows the call, then "end".
int answer_one_call(LinePipe& pipe, const AnswerPlan& plan);

struct ChildReport {
  Seen seen;
  int sessions = -1;  // left in the child's layer at the end
  int exit_code = -1;
};

int read_port(ChildProcess& child);
ChildReport finish(ChildProcess& child, milliseconds limit);

// The layer afresh for each test: a real socket, the system clock, the
// default network environment; `seen_` tallies the events of this end.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::function<void(iax2::EventPtr)> noting() {
    return [this](iax2::EventPtr event) { seen_.note(*event); };
  }

  int port_ = 0;
  Seen seen_;
};

}  // namespace halvox::test
