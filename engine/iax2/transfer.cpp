// The server-driven media transfer: both ends of a call are asked to send
// their voice to each other directly instead of through the server.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "engine/base/net_env.h"
#include "engine/iax2/session.h"

namespace halvox::iax2 {
namespace {

// Transfer mode sends the TXCNT or TXACC to transfer_addr, addressed to transfer_callno, with an
// inbound sequence number of 0.
int send_transfer_id(iax_session* s, int command) {
  IeBuffer ies;
  ies.pos = 0;
  ie_append_int(ies, kIeTransferId, s->transferid);
  return send_transfer(s, kFrameIax, command, 0, ies.buf, static_cast<size_t>(ies.pos), -1);
}

// Points TXCNT at an address the far end announced. The first transmission
// goes there; retransmissions follow the restored transfer address.
void send_txcnt_to(iax_session* s, uint32_t address, int port) {
  // Nothing is sent to an address that is already the current peer. send_frame reads transfer_addr
  // for transfer frames, so both addresses are swapped only for this one call.
  if (address == s->peer_addr.sin_addr.s_addr) return;
  const sockaddr_in saved_transfer = s->transfer_addr;
  const sockaddr_in saved_peer = s->peer_addr;
  s->transfer_addr.sin_family = AF_INET;
  s->transfer_addr.sin_addr.s_addr = address;
  s->transfer_addr.sin_port = htons(static_cast<uint16_t>(port));
  s->peer_addr.sin_family = AF_INET;
  s->peer_addr.sin_addr.s_addr = address;
  s->peer_addr.sin_port = layer().call.last_transfer_target.sin_port;
  send_transfer_id(s, kIaxTxCnt);
  s->transfer_addr = saved_transfer;
  s->peer_addr = saved_peer;
}

void announce_local_addresses(iax_session* s) {
  CallState& call = layer().call;
  // Announces at most once per call, even if several transfer requests arrive.
  if (call.addresses_announced) return;
  call.addresses_announced = true;
  const netenv::NetEnvironment& env = netenv::environment();
  for (int i = 0; i < env.local_count; ++i) {
    if (env.local_addresses[i] == 0) continue;
    in_addr address{env.local_addresses[i]};
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    char text[64];
    // Sends one reliable text frame of the form "IP <dotted> <port>" on the current path for each
    // non-zero local address.
    std::snprintf(text, sizeof text, "IP %s %d", dotted, iax_bound_port());
    iax_send_text_frame(s, text);
  }
}

void on_transfer_request(iax_session* s, const IeSet& ies) {
  // The apparent address must be exactly kApparentAddressSize bytes; port bytes 2–3 and address
  // bytes 4–7 are copied in network order as they stand.
  if (!ies.apparent_address || ies.apparent_address_length != static_cast<int>(kApparentAddressSize)) return;
  s->voiceformat_out = -1;  // the next voice frame goes out full
  sockaddr_in target{};
  target.sin_family = AF_INET;
  std::memcpy(&target.sin_port, ies.apparent_address + 2, 2);
  std::memcpy(&target.sin_addr.s_addr, ies.apparent_address + 4, 4);
  s->transfer_addr = target;
  layer().call.last_transfer_target = target;
  s->transfer_callno = static_cast<int>(ies.callno);
  s->transferring = kTransferBegun;
  s->transferid = ies.transferid;
  // QUELCH goes to the current peer first, then TXCNT probes the new target.
  send_plain(s, kFrameIax, kIaxQuelch, 0, nullptr, 0, -1);
  s->held = 1;  // our own voice stops until the new path is up
  send_transfer_id(s, kIaxTxCnt);
  // Local addresses are announced only when the target is not the fixed server address.
  if (target.sin_addr.s_addr != netenv::fixed_server_address()) announce_local_addresses(s);
}

void switch_to_transfer_address(iax_session* s, const IeSet& ies) {
  s->peer_addr = s->transfer_addr;
  s->peercallno = static_cast<uint16_t>(ies.callno);
  s->transferring = kTransferNone;
  s->musiconhold = 0;
  s->voiceformat_out = -1;
  s->voiceformat_in = 0;  // mini frames wait for a full voice frame
  s->held = 0;
  // rseqno restarts with the others, or the new leg's ACKs would fall
  // outside the acknowledgement window and nothing would ever be acked.
  s->oseqno = s->iseqno = s->aseqno = s->rseqno = 0;
}

}  // namespace

// Drains the jitter buffer, whose stored frames each own a SessionEvent. It clears both time bases
// so the next timestamp restarts from zero, restores the initial ping time and stops every pending
// retransmission for the session.
void reset_media_timing(iax_session* s) {
  s->tx_base_set = false;
  s->rx_base_set = false;
  JitterFrame frame;
  while (s->jb.take_any(frame) == kJbOk) delete static_cast<SessionEvent*>(frame.data);
  s->jb.reset();
  s->lastsent = 0;
  s->last_ts = 0;
  s->pingtime = kInitialPingTimeMs;
  stop_retransmissions(s);
  layer().call.media_path_changed = true;
}

void abandon_transfer(iax_session* s) {
  s->held = 0;
  // Sent immediately, without waiting for retransmission.
  send_immediate(s, kFrameIax, kIaxUnquelch, 0, nullptr, 0, -1);
}

void handle_announcement(iax_session* s, const char* text) {
  if (text[0] != 'I' || text[1] != 'P' || text[2] == '\0') return;
  char dotted[64];
  int port = 0;
  if (std::sscanf(text + 3, "%63s %d", dotted, &port) != 2) return;
  const uint32_t address = netenv::parse_dotted(dotted);
  if (s->transferring) {
    send_txcnt_to(s, address, port);
    return;
  }
  CallState& call = layer().call;
  // Outside a transfer, announcements are queued until a TXCNT arrives; those beyond
  // kMaxPendingAnnouncements are dropped.
  if (call.pending_count < kMaxPendingAnnouncements) call.pending[call.pending_count++] = {address, port};
}

EventPtr handle_transfer_command(iax_session* s, EventPtr event, const FullHeader& h, const sockaddr_in& from) {
  const IeSet& ies = event->ies;
  switch (event->subclass) {
    case kIaxTxReq:
      on_transfer_request(s, ies);
      return nullptr;
    case kIaxTxCnt:
      if (s->transferring) {
        // The sender of the TXCNT becomes the transfer address. After the TXACC, each queued
        // announcement is probed and the queue is emptied.
        s->transfer_addr = from;
        send_transfer_id(s, kIaxTxAcc);
        CallState& call = layer().call;
        for (int i = 0; i < call.pending_count; ++i) send_txcnt_to(s, call.pending[i].address, call.pending[i].port);
        call.pending_count = 0;
      }
      return nullptr;
    case kIaxTxAcc:
      if (s->transferring) {
        // Stops retransmitting our TXCNT, then reports readiness with our call number.
        stop_retransmissions(s);
        s->transferring = kTransferReady;
        IeBuffer reply;
        reply.pos = 0;
        ie_append_short(reply, kIeCallNumber, s->callno);
        send_plain(s, kFrameIax, kIaxTxReady, 0, reply.buf, static_cast<size_t>(reply.pos), -1);
      }
      return nullptr;
    case kIaxTxRel:
      if (s->transferring) switch_to_transfer_address(s, ies);
      // Media timing is reset even when no transfer was in progress.
      reset_media_timing(s);
      event->etype = kEventTransferCompleted;
      return event;
    case kIaxTxReady:
      // The ACK echoes the TXREADY's timestamp and its inbound sequence number.
      send_immediate(s, kFrameIax, kIaxAck, h.timestamp, nullptr, 0, h.iseqno);
      s->musiconhold = 0;
      reset_media_timing(s);
      s->transferring = kTransferReleased;
      return nullptr;
    case kIaxTxRej:
      // The reliable UNQUELCH is sent in every case; if music on hold was in use, a second
      // UNQUELCH goes out immediately.
      iax_resume_media(s);
      s->held = 0;
      if (s->musiconhold) {
        s->musiconhold = 0;
        send_immediate(s, kFrameIax, kIaxUnquelch, 0, nullptr, 0, -1);
      }
      event->etype = kEventTransferRejected;
      return event;
    default:
      return nullptr;
  }
}

}  // namespace halvox::iax2
