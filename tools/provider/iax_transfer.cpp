// Media transfer: once a call between two clients is answered and talking,
// both are asked to send their media to each other directly (TXREQ); they
// try the path between them (TXCNT, TXACC), each reports success (TXREADY),
// and when both have the server lets go of the call (TXREL). Any failure
// leaves the call bridged through us (TXREJ).
#include "tools/provider/iax_core.h"

namespace halvox::provider::iax {
namespace {

using namespace iax2;

// Voice frames each way before the path is moved: the call is really up.
constexpr int kVoiceBeforeTransfer = 10;
// A client gives up on an unanswered TXCNT after about two seconds; this
// covers both of them and some slack.
constexpr int kTransferTimeoutMs = 5000;
// The client switches at once and never acknowledges the TXREL on the old
// path, so a couple of repeats cover a lost one and no more are sent.
constexpr int kReleaseRetries = 2;

// Tells `to` where the other client is and which call number it knows the
// call by there; the TRANSFER ID is the same for both, so each client can
// recognise the other's TXCNT.
void request_transfer(Core& core, Dialog& to, const Dialog& other, uint32_t transfer_id) {
  uint8_t address[kApparentAddressSize];
  apparent_address(other.peer, address);
  IeBuffer ies;
  ie_append_raw(ies, kIeApparentAddress, address, sizeof address);
  ie_append_short(ies, kIeCallNumber, other.peer_callno);
  ie_append_int(ies, kIeTransferId, transfer_id);
  core.send_iax(to, kIaxTxReq, ies);
  // The client now spends sequence numbers on frames that go to the other
  // client instead of us.
  to.gap_tolerant = true;
}

// The call number the client will talk to on its new leg: the other
// client's own.
void release(Core& core, Dialog& to, const Dialog& other) {
  IeBuffer ies;
  ie_append_short(ies, kIeCallNumber, other.peer_callno);
  core.send_iax(to, kIaxTxRel, ies, kReleaseRetries);
  core.end_dialog(to);
}

}  // namespace

void Core::consider_transfer(Call& c) {
  if (!state_.config().transfer_enabled || c.transfer != TransferPhase::none) return;
  if (c.destination != Destination::account || c.phase != CallPhase::answered) return;
  if (c.voice_from_caller < kVoiceBeforeTransfer || c.voice_from_callee < kVoiceBeforeTransfer) return;
  if (now() - c.answered_at < Micros{options_.transfer_after_ms} * 1000) return;
  Dialog* caller = dialog(c.caller);
  Dialog* callee = dialog(c.callee);
  if (!caller || !callee || caller->ended || callee->ended || callee->peer_callno == 0) return;
  c.transfer = TransferPhase::requested;
  c.transfer_id = random32() | 1;  // 0 reads as "no transfer id" at the client
  request_transfer(*this, *caller, *callee, c.transfer_id);
  request_transfer(*this, *callee, *caller, c.transfer_id);
  const int id = c.id;
  schedule(kTransferTimeoutMs, [this, id] {
    Call* later = call(id);
    if (later && later->phase != CallPhase::ended && later->transfer == TransferPhase::requested) {
      abandon_transfer(*later);
    }
  });
}

void Core::on_transfer_frame(Dialog& d, const Received& r) {
  Call* c = call_of(d);
  if (!c || c->phase == CallPhase::ended || c->transfer != TransferPhase::requested) return;
  const bool from_caller = d.callno == c->caller;
  if (r.subclass == kIaxTxRej) {
    // This client refuses; the other one is told the same and both stay with us.
    c->transfer = TransferPhase::abandoned;
    Dialog* other = dialog(from_caller ? c->callee : c->caller);
    if (other && !other->ended) send_iax(*other, kIaxTxRej);
    return;
  }
  (from_caller ? c->caller_ready : c->callee_ready) = true;
  if (!c->caller_ready || !c->callee_ready) return;
  Dialog* caller = dialog(c->caller);
  Dialog* callee = dialog(c->callee);
  if (!caller || !callee) return;
  c->transfer = TransferPhase::released;
  release(*this, *caller, *callee);
  release(*this, *callee, *caller);
  // From here on the clients talk to each other and end the call between
  // themselves; the bill covers the time the call spent with us.
  end_call(*c, "answered");
}

void Core::on_unquelch(Dialog& d) {
  // A client resumes its media through us when it gave up reaching the
  // other one: the transfer is over for both.
  Call* c = call_of(d);
  if (c && c->phase != CallPhase::ended && c->transfer == TransferPhase::requested) abandon_transfer(*c);
}

void Core::abandon_transfer(Call& c) {
  c.transfer = TransferPhase::abandoned;
  for (uint16_t callno : {c.caller, c.callee}) {
    if (Dialog* leg = dialog(callno); leg && !leg->ended) send_iax(*leg, kIaxTxRej);
  }
}

}  // namespace halvox::provider::iax
