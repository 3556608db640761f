// Media: the echo test sends back what it hears, a bridged call relays each
// leg to the other, and the information line plays its announcement on a
// 20 ms real-time clock.
#include "tools/provider/iax_announcement.h"
#include "tools/provider/iax_core.h"

namespace halvox::provider::iax {
namespace {

using namespace iax2;

constexpr int kAnnouncementPasses = 2;
// After a stall the line catches up this many frames at once and skips the
// rest, rather than flooding the client with a burst.
constexpr int kMaxCatchUpFrames = 5;

bool echoed(int type) { return type == kFrameDtmf || type == kFrameText || type == kFrameComfortNoise; }

}  // namespace

void Core::on_voice(Dialog& d, int format, const uint8_t* payload, size_t length) {
  Call* c = call_of(d);
  if (!c || c->phase == CallPhase::ended) return;
  int samples = sample_count(format, payload, length);
  if (samples <= 0) samples = kSamplesPerFrame;
  if (d.callno == c->caller) {
    ++c->voice_from_caller;
    if (c->destination == Destination::echo) {
      if (c->phase == CallPhase::answered) send_voice(d, format, payload, length, samples);
      return;
    }
    if (c->destination != Destination::account) return;
    if (Dialog* callee = dialog(c->callee); callee && c->callee_accepted) {
      send_voice(*callee, format, payload, length, samples);
    }
  } else if (d.callno == c->callee) {
    ++c->voice_from_callee;
    if (Dialog* caller = dialog(c->caller)) send_voice(*caller, format, payload, length, samples);
  }
  consider_transfer(*c);
}

void Core::on_media(Dialog& d, int type, int subclass, const uint8_t* payload, size_t length) {
  Call* c = call_of(d);
  if (!c || c->phase == CallPhase::ended) return;
  Dialog* to = nullptr;
  if (d.callno == c->caller) {
    if (c->destination == Destination::echo && c->phase == CallPhase::answered && echoed(type)) to = &d;
    if (c->destination == Destination::account && c->callee_accepted) to = dialog(c->callee);
  } else if (d.callno == c->callee) {
    to = dialog(c->caller);
  }
  if (to && !to->ended) send_full(*to, type, subclass, payload, length, true);
}

void Core::start_announcement(Call& c) {
  c.announcement = std::make_unique<Announcement>(c.called_number.substr(1), c.chosen_format, kAnnouncementPasses);
  c.next_frame_at = now();
  play_announcement(c.id);
}

void Core::play_announcement(int call_id) {
  Call* c = call(call_id);
  if (!c || c->phase != CallPhase::answered || !c->announcement) return;
  Dialog* d = dialog(c->caller);
  if (!d || d->ended) return;
  const Micros current = now();
  std::vector<uint8_t> payload;
  for (int sent = 0; c->next_frame_at <= current; ++sent) {
    if (sent == kMaxCatchUpFrames) {
      c->next_frame_at = current + kFrameMs * 1000;
      break;
    }
    if (!c->announcement->next_frame(payload)) {
      send_final(*d, kIaxHangup, "Normal clearing");
      end_call(*c, "answered");
      return;
    }
    send_voice(*d, c->chosen_format, payload.data(), payload.size(), kSamplesPerFrame);
    c->next_frame_at += kFrameMs * 1000;
  }
  // Booked against the absolute frame time, so rounding never accumulates.
  const int delay_ms = static_cast<int>((c->next_frame_at - current + 999) / 1000);
  schedule(delay_ms, [this, call_id] { play_announcement(call_id); });
}

}  // namespace halvox::provider::iax
