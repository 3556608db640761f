// Helpers for the IAX2 server's tests: a server driven by hand on a manual
// clock with raw client frames, and our own client stack pumped on loopback.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/iax2/frame.h"
#include "engine/iax2/iax2.h"
#include "engine/iax2/ie.h"
#include "tests/support/scripted_iax_peer.h"
#include "tools/provider/iax_server.h"
#include "tools/provider/provider_state.h"

namespace halvox::provider::iaxtest {

using test::WireFrame;

// Accounts of the tests' provider. The secrets are made up for the tests and
// never printed.
struct TestAccount {
  const char* user;
  const char* secret;
  const char* number;
  const char* name;
};
inline constexpr TestAccount kAlice{"u201", "fake-secret-a", "48220000201", "Alicja Testowa"};
inline constexpr TestAccount kBob{"u202", "fake-secret-b", "48220000202", "Bob Testowy"};
inline constexpr TestAccount kCarol{"u203", "fake-secret-c", "48220000203", "Carol Nieobecna"};

ProviderConfig test_config(bool transfer_enabled = false);

// ---------------------------------------------------------------------------
// A server that is never started: datagrams go in by hand, what it sends is
// collected, and time moves only when the test says so.

class HandServer {
 public:
  explicit HandServer(ProviderConfig config = test_config(), int transfer_after_ms = 1000);

  void deliver(const std::vector<uint8_t>& datagram, const sockaddr_in& from);
  // Moves the clock in steps of `step_ms`, running the timers after each.
  void advance(int ms, int step_ms = 5);
  // What the server sent since the last take, in order.
  std::vector<WireFrame> take();

  ProviderState state;
  ManualClock clock;
  IaxServer server;

 private:
  std::vector<WireFrame> sent_;  // `from` holds where each one went
};

sockaddr_in client_address(uint16_t port);

// A client's end of one dialog with a hand-driven server.
class RawLeg {
 public:
  RawLeg(HandServer& server, uint16_t port, uint16_t callno) : server_(&server), from_(client_address(port)), callno_(callno) {}

  // A full frame with the leg's numbering, without sending it.
  std::vector<uint8_t> build(int type, int subclass, const std::vector<uint8_t>& payload = {});
  std::vector<uint8_t> send(int type, int subclass, const std::vector<uint8_t>& payload = {});
  std::vector<uint8_t> send_iax(int command, const iax2::IeBuffer& ies);
  void send_raw(const std::vector<uint8_t>& datagram) { server_->deliver(datagram, from_); }
  std::vector<uint8_t> mini(const std::vector<uint8_t>& payload);

  // Frames the server sent this leg since the last call, taken into the
  // leg's numbering (old duplicates are left out of it, not out of the list).
  std::vector<WireFrame> receive();
  void ack(const WireFrame& frame);

  const sockaddr_in& address() const { return from_; }
  uint16_t callno() const { return callno_; }
  uint16_t server_callno() const { return server_callno_; }
  uint8_t& oseqno() { return oseqno_; }
  uint8_t& iseqno() { return iseqno_; }

 private:
  HandServer* server_;
  sockaddr_in from_;
  uint16_t callno_;
  uint16_t server_callno_ = 0;
  uint8_t oseqno_ = 0;
  uint8_t iseqno_ = 0;
  uint32_t ts_ = 0;
  std::vector<WireFrame> backlog_;
};

std::vector<uint8_t> ie_bytes(const iax2::IeBuffer& ies);

// NEW with USERNAME, CALLED NUMBER, FORMAT and CAPABILITY; answers the
// challenge with `secret`. Returns everything the server sent the leg.
std::vector<WireFrame> dial_by_hand(RawLeg& leg, const TestAccount& who, const char* secret, const char* number,
                                    uint32_t format, uint32_t capability);

// ---------------------------------------------------------------------------
// Our own client stack (a process-wide singleton) against a live server.

// Runs the stack's event pump, then `step`, until `step` says it is done or
// `limit` has passed; waits on the stack's socket in between.
bool pump_until(std::chrono::milliseconds limit, const std::function<void(iax2::EventPtr)>& on_event,
                const std::function<bool()>& step);

// What one end of a call saw, in a form a forked child can send up a pipe.
struct Seen {
  std::map<int, int> kinds;
  std::string tones;
  std::vector<std::string> texts;
  std::map<char, int> voice;  // voice events with a payload, by its first byte
  std::vector<int> voice_formats;
  int accepted_format = 0;
  int busy_subclass = 0;
  std::string cause;
  std::string calling_number;
  std::string calling_name;

  int count(int kind) const;
  int voice_of(char marker) const;
  void note(const iax2::SessionEvent& event);
  std::vector<std::string> report() const;
  void take_report_line(const std::string& line);
};

std::string dial_string(const TestAccount& who, const char* secret, int port, const std::string& number);

// The first byte of a test voice payload says who sent it.
std::vector<uint8_t> voice_payload(char marker);
int send_voice_frame(iax2::iax_session* call, char marker);

// Says when the next 20 ms voice frame is due; after a stall it catches up.
class Pacer {
 public:
  void start() { next_ = std::chrono::steady_clock::now(); }
  bool due();

 private:
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace halvox::provider::iaxtest
