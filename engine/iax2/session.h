// Sessions of the IAX2 layer and the state the layer keeps for all of them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/base/clock.h"
#include "engine/iax2/frame.h"
#include "engine/iax2/iax2.h"
#include "engine/iax2/jitter_buffer.h"

namespace halvox::iax2 {

constexpr int kDefaultPort = 4569;
constexpr int kDefaultRetries = 10;
constexpr int kCredentialSize = 80;
constexpr int kInitialPingTimeMs = 10;
constexpr int kFirstPingMs = 2000;
constexpr int kMaxPendingAnnouncements = 24;

enum TransferState : int { kTransferNone = 0, kTransferBegun = 1, kTransferReady = 2, kTransferReleased = 3 };

struct iax_session {
  int held = 0;
  int voiceformat_in = -1;
  int voiceformat_out = -1;
  int capability = 0;
  uint32_t last_ts = 0;    // highest timestamp received
  uint32_t lastsent = 0;   // last timestamp placed in a non-IAX frame
  uint32_t nextpred = 0;   // keeps voice timestamps on the frame grid
  int voice_active = 0;
  int pingtime = kInitialPingTimeMs;
  sockaddr_in peer_addr{};
  uint16_t callno = 0;
  uint16_t peercallno = 0;
  uint8_t oseqno = 0;
  uint8_t rseqno = 0;
  uint8_t iseqno = 0;
  uint8_t aseqno = 0;
  Micros tx_base = 0;
  bool tx_base_set = false;
  Micros rx_base = 0;
  bool rx_base_set = false;
  char username[kCredentialSize] = {};
  char secret[kCredentialSize] = {};
  int refresh = 0;
  sockaddr_in transfer_addr{};
  int transferring = kTransferNone;
  int transfer_callno = 0;
  uint32_t transferid = 0;
  int transfer_peer = 0;
  int musiconhold = 0;
  JitterBuffer jb;
  NetStats remote;
  iax_session* next = nullptr;
  uint64_t serial = 0;  // tells a live session from a later one at the same address
};

// An entry of the scheduler: an event to hand out, a frame to (re)transmit or
// a callback, due at `when`.
struct ScheduledEntry {
  EventPtr event;
  FramePtr frame;
  void (*callback)(iax_session*, uint64_t serial) = nullptr;
  iax_session* callback_session = nullptr;
  uint64_t callback_serial = 0;
};

// Per-call state: one set for the whole engine, reset when a call starts.
struct CallState {
  bool voice_received = false;
  bool media_path_changed = false;
  bool addresses_announced = false;
  struct Announced {
    uint32_t address;  // network order
    int port;
  };
  Announced pending[kMaxPendingAnnouncements] = {};
  int pending_count = 0;
  sockaddr_in last_transfer_target{};
};

// Process-wide state of the IAX2 layer.
struct IaxLayer {
  int socket = -1;
  int port = 0;
  SendFunction send = nullptr;  // null: the socket
  ReceiveFunction receive = nullptr;
  const Clock* clock = nullptr;
  int next_callno = 1;
  iax_session* sessions = nullptr;
  uint64_t next_serial = 1;
  // Sorted by due time; entries due at the same time keep their order.
  std::multimap<Micros, ScheduledEntry> schedule;
  int default_retries = kDefaultRetries;
  int ping_interval_s = 5;
  bool voice_ack_pending = false;
  bool first_registration = false;
  std::string last_error;
  CallState call;
};

IaxLayer& layer();
Micros now();
void set_error(std::string text);

// Scheduler.
void schedule_event(int ms, EventPtr event);
void schedule_frame(int ms, FramePtr frame);
void schedule_callback(int ms, void (*callback)(iax_session*, uint64_t), iax_session* session);
void unschedule_callbacks(iax_session* session, void (*callback)(iax_session*, uint64_t));

// Transmission (transmit.cpp). `ts` 0 computes the timestamp, `seqno` -1
// takes the session's next outbound number.
int send_plain(iax_session* session, int type, int subclass, uint32_t ts, const uint8_t* data, size_t length,
               int seqno);
int send_immediate(iax_session* session, int type, int subclass, uint32_t ts, const uint8_t* data, size_t length,
                   int seqno);
int send_final(iax_session* session, int type, int subclass, uint32_t ts, const uint8_t* data, size_t length,
               int seqno);
int send_transfer(iax_session* session, int type, int subclass, uint32_t ts, const uint8_t* data, size_t length,
                  int seqno);
int send_voice(iax_session* session, int format, const uint8_t* data, size_t length, int samples);
// A scheduled frame came due. Returns a timeout event when its retries ran
// out; sets `stop_pass` when an abandoned transfer ends this scheduler pass.
EventPtr retransmit(FramePtr frame, bool& stop_pass);
void stop_retransmissions(iax_session* session);
int transmit_datagram(iax_session* session, const uint8_t* datagram, size_t length, const sockaddr_in& to);
uint32_t elapsed_tx_ms(iax_session* session);

// Receive path (receive.cpp).
uint32_t elapsed_rx_ms(iax_session* session);
void schedule_ping(iax_session* session);
void unschedule_ping(iax_session* session);
void reset_call_state();

// Signalling (signalling.cpp): what a received full frame means. Returns the
// event to deliver, if any.
EventPtr handle_full_frame(iax_session* session, const FullHeader& header, int subclass, uint8_t* payload,
                           size_t length, const sockaddr_in& from);
void append_auth(IeBuffer& ies, uint32_t methods, const char* challenge, const char* secret);

// Transfer (transfer.cpp).
EventPtr handle_transfer_command(iax_session* session, EventPtr event, const FullHeader& header,
                                 const sockaddr_in& from);
void handle_announcement(iax_session* session, const char* text);
void abandon_transfer(iax_session* session);
void reset_media_timing(iax_session* session);

bool same_address(const sockaddr_in& a, const sockaddr_in& b);

}  // namespace halvox::iax2
