// The IAX2 server's state and the operations its parts share; one thread owns all of it.
//
// A dialog is one IAX2 conversation with a client, keyed by our call number:
// a registration attempt, the leg of a caller, or the leg the server placed
// to a registered client. A call ties one or two legs to a destination.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/clock.h"
#include "engine/iax2/frame.h"
#include "engine/iax2/ie.h"
#include "engine/iax2/md5.h"
#include "tools/provider/provider_state.h"

namespace halvox::provider::iax {

class Announcement;

using SendFunction = std::function<void(const uint8_t* datagram, size_t length, const sockaddr_in& to)>;

// Bounds that keep a flood of NEWs or a peer that never acknowledges from
// growing the server without limit.
constexpr size_t kMaxDialogs = 1024;
constexpr size_t kMaxUnacked = 128;

constexpr int kFrameMs = 20;
constexpr int kSamplesPerFrame = 160;

enum class DialogRole : uint8_t { registration, caller, callee, poke };

// One of our reliable frames that the peer has not acknowledged yet.
struct PendingFrame {
  uint64_t id = 0;
  std::vector<uint8_t> datagram;
  uint8_t oseqno = 0;
  uint32_t ts = 0;
  int retries_left = 0;
  int interval_ms = 0;
  Micros sent_at = 0;
  bool retransmitted = false;
};

struct Dialog {
  uint16_t callno = 0;
  uint16_t peer_callno = 0;  // 0 until a server-placed leg hears from its client
  sockaddr_in peer{};
  DialogRole role = DialogRole::caller;
  uint64_t serial = 0;

  uint8_t oseqno = 0;  // next outbound number
  uint8_t rseqno = 0;  // oldest outbound number not yet acknowledged
  uint8_t iseqno = 0;  // next inbound number expected
  uint8_t aseqno = 0;  // the iseqno our last sent frame carried

  Micros tx_base = 0;        // our timestamps count from here
  uint32_t last_ts = 0;      // last timestamp of a non-voice full frame we sent
  uint32_t voice_next = 0;   // where the next voice frame sits on its grid
  uint32_t voice_last = 0;   // timestamp of our last voice frame, 0: none yet
  int voice_format_out = 0;  // format of our last full voice frame
  int voice_format_in = 0;   // format of the peer's last full voice frame
  uint32_t first_ts = 0;     // timestamp of the frame that opened the dialog
  int rtt_ms = 100;          // smoothed round trip, from first transmissions only

  std::deque<PendingFrame> unacked;
  Micros last_heard = 0;
  Micros ended_at = 0;
  bool ended = false;         // takes no further part; kept while frames are unacked
  bool quelched = false;      // the client asked us to stop sending it media
  bool gap_tolerant = false;  // after a TXREQ: see accept_sequence()

  int call_id = 0;
  std::string username;   // registration
  std::string challenge;  // registration, or the caller of a call
};

enum class Destination { echo, info_line, account, busy, reject, congestion, no_answer, unallocated };
enum class CallPhase { authenticating, ringing, answered, ended };
enum class TransferPhase { none, requested, released, abandoned };

struct Call {
  int id = 0;
  uint16_t caller = 0;  // our call number of the caller's leg
  uint16_t callee = 0;  // of the leg we placed, 0 for none
  Destination destination = Destination::unallocated;
  CallPhase phase = CallPhase::authenticating;
  std::string caller_user;
  std::string caller_number;
  std::string called_number;
  uint32_t format = 0;      // the caller's FORMAT
  uint32_t capability = 0;  // the caller's CAPABILITY
  int chosen_format = 0;    // in our ACCEPT
  std::time_t start = 0;
  Micros answered_at = 0;
  bool callee_accepted = false;
  bool callee_answered = false;
  bool ringing_sent = false;
  std::string outcome;  // recorded when the call ends

  // The information line.
  std::unique_ptr<Announcement> announcement;
  Micros next_frame_at = 0;

  // Media transfer of a bridged call.
  TransferPhase transfer = TransferPhase::none;
  uint32_t transfer_id = 0;
  bool caller_ready = false;
  bool callee_ready = false;
  int voice_from_caller = 0;
  int voice_from_callee = 0;

  ~Call();
};

// A full frame as it arrived, with its IEs parsed when it is an IAX frame.
struct Received {
  iax2::FullHeader header;
  int subclass = 0;
  const uint8_t* payload = nullptr;
  size_t length = 0;
  iax2::IeSet ies;
  bool ies_ok = true;
  sockaddr_in from{};
};

struct CoreOptions {
  uint32_t seed = 0;  // 0: from the system's random source
  int transfer_after_ms = 1000;
};

class Core {
 public:
  Core(ProviderState& state, const Clock& clock, CoreOptions options);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  void set_sender(SendFunction send) { send_ = std::move(send); }
  void handle_datagram(const uint8_t* data, size_t length, const sockaddr_in& from);
  void run_timers();
  // Milliseconds until the next timer is due (0 if one is), -1 when none.
  int next_timer_ms() const;

  std::atomic<uint64_t> datagrams_received{0};
  std::atomic<uint64_t> datagrams_sent{0};
  std::atomic<int> dialog_count{0};
  std::atomic<int> call_count{0};

  // ---- Everything below is for the server's own parts.

  Micros now() const { return clock_.now(); }
  uint32_t random32() { return static_cast<uint32_t>(rng_()); }
  std::string new_challenge();

  // Timers: `fn` runs on the server thread once `delay_ms` has passed.
  void schedule(int delay_ms, std::function<void()> fn);

  // Dialogs (iax_dialog.cpp).
  Dialog* dialog(uint16_t callno);
  Dialog* create_dialog(DialogRole role, const sockaddr_in& peer, uint16_t peer_callno, uint32_t first_ts);
  void learn_peer_callno(Dialog& d, uint16_t peer_callno);
  // The dialog takes no further part; it goes once its frames are acknowledged.
  void end_dialog(Dialog& d);

  // Sending (iax_dialog.cpp). `retries` < 0: the default.
  void send_full(Dialog& d, int type, int subclass, const uint8_t* payload, size_t length, bool reliable,
                 uint32_t ts = 0, int retries = -1);
  void send_iax(Dialog& d, int command, const iax2::IeBuffer& ies, int retries = -1);
  void send_iax(Dialog& d, int command);
  void send_control(Dialog& d, int control) { send_full(d, iax2::kFrameControl, control, nullptr, 0, true); }
  // HANGUP or REJECT with a CAUSE; the dialog ends with it.
  void send_final(Dialog& d, int command, const char* cause);
  void send_ack(Dialog& d, uint32_t ts);
  void send_voice(Dialog& d, int format, const uint8_t* payload, size_t length, int samples);

  // Registrar (iax_registrar.cpp).
  void on_regreq(Dialog& d, const Received& r);

  // Calls (iax_calls.cpp).
  Call* call(int id);
  Call* call_of(const Dialog& d);
  void on_new(Dialog& d, const Received& r);
  void on_authrep(Dialog& d, const Received& r);
  // Answers the caller unless the test faults hold the answer back or delay it.
  void answer_with_faults(Call& c);
  // Where an accepted caller's call goes; `account` is empty for a caller of a public line.
  void route_call(Dialog& d, Call& routed, const std::optional<Account>& account);
  void on_callee_frame(Dialog& d, const Received& r);
  void on_leg_gone(Dialog& d, const char* cause);
  void end_call(Call& c, const std::string& outcome);
  void answer_caller(Call& c);

  // Media (iax_media.cpp).
  void on_media(Dialog& d, int type, int subclass, const uint8_t* payload, size_t length);
  void on_voice(Dialog& d, int format, const uint8_t* payload, size_t length);
  void start_announcement(Call& c);
  void play_announcement(int call_id);

  // Transfer (iax_transfer.cpp).
  void consider_transfer(Call& c);
  void on_transfer_frame(Dialog& d, const Received& r);
  void on_unquelch(Dialog& d);
  void abandon_transfer(Call& c);

 private:
  struct Timer {
    std::function<void()> fn;
  };

  // iax_core.cpp
  void handle_full(const uint8_t* data, size_t length, const sockaddr_in& from);
  void handle_mini(const uint8_t* data, size_t length, const sockaddr_in& from);
  void dispatch(Dialog& d, const Received& r);
  void dispatch_iax(Dialog& d, const Received& r);
  void housekeeping();
  void reap();

  // iax_dialog.cpp
  void implicit_ack(Dialog& d, uint8_t iseqno);
  void acknowledged(Dialog& d, const PendingFrame& frame);
  // Whether a frame is taken in sequence; answers duplicates and gaps itself.
  bool accept_sequence(Dialog& d, const Received& r);
  void resend_from(Dialog& d, uint8_t seqno);
  void retransmit(uint16_t callno, uint64_t serial, uint64_t frame_id);
  void transmit(const uint8_t* datagram, size_t length, const sockaddr_in& to);
  uint32_t timestamp(Dialog& d, int type, int samples);
  uint16_t allocate_callno();
  uint64_t peer_key(const sockaddr_in& peer, uint16_t peer_callno) const;

  ProviderState& state_;
  const Clock& clock_;
  CoreOptions options_;
  SendFunction send_;
  std::mt19937 rng_;

  std::unordered_map<uint16_t, std::unique_ptr<Dialog>> dialogs_;
  // (address, port, the client's call number) to our call number: finds the
  // dialog of a mini frame, and of a NEW or REGREQ sent again.
  std::unordered_map<uint64_t, uint16_t> by_peer_;
  std::map<int, std::unique_ptr<Call>> calls_;
  std::multimap<Micros, Timer> timers_;
  uint16_t next_callno_ = 1;
  uint64_t next_serial_ = 1;
  uint64_t next_frame_id_ = 1;
  int next_call_id_ = 1;
  std::vector<uint8_t> ie_scratch_;
};

// The 16-byte IPv4 socket address image of an APPARENT ADDRESS element.
void apparent_address(const sockaddr_in& address, uint8_t (&out)[iax2::kApparentAddressSize]);
using iax2::md5_hex;

}  // namespace halvox::provider::iax
