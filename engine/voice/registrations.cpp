// Registrations of voice accounts: the first request, renewal every period
// from the processing pass, and the server's replies.
#include <cstdio>

#include "engine/base/diag.h"
#include "engine/voice/voice_state.h"

namespace halvox::voice {
namespace {

template <size_t N>
void copy(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text ? text : "");
}

void drop_session(VoiceRegistration& registration) {
  // A session is destroyed only if the library still counts it as valid; the pointer is cleared
  // either way.
  if (iax2::iax_session_valid(registration.session)) iax2::iax_destroy(registration.session);
  registration.session = nullptr;
}

// Unlinks and frees a registration; 1 when it was found.
int remove_registration(int id) {
  VoiceLayer& l = layer();
  // Walking the addresses of the links lets the head and inner nodes be unlinked the same way.
  for (VoiceRegistration** link = &l.registrations; *link; link = &(*link)->next) {
    if ((*link)->id == id) {
      VoiceRegistration* found = *link;
      *link = found->next;
      drop_session(*found);
      delete found;
      return 1;
    }
  }
  return 0;
}

}  // namespace

int vc_register(const char* user, const char* password, const char* host) {
  diag::trace("EXPORT int vc_register(char *user, char *pass, char *host)");
  // A failed allocation is reported as error text rather than thrown.
  auto* registration = new (std::nothrow) VoiceRegistration;
  if (!registration) {
    post_text(kTextError, 0, "Can't make new registration");
    return -1;
  }
  LayerLock guard;
  VoiceLayer& l = layer();
  registration->session = iax2::iax_session_new();
  if (!registration->session) {
    post_text(kTextError, 0, "Can't make new registration session");
    delete registration;
    return -1;
  }
  // Stamped now, so the first renewal comes only after a full period has passed.
  registration->last_registration = now();
  registration->period_us = kRegistrationPeriodUs;
  copy(registration->host, host);
  copy(registration->user, user);
  copy(registration->password, password);
  iax2::iax_set_first_registration(true);
  // With no positive refresh interval the registration is kept but nothing is sent; renewals are
  // skipped the same way.
  if (l.refresh_s > 0) {
    iax2::iax_register(registration->session, registration->host, registration->user, registration->password,
                       l.refresh_s);
  }
  // Ids grow by one per registration, and the newest registration goes at the head of the list.
  registration->id = l.next_registration_id++;
  registration->next = l.registrations;
  l.registrations = registration;
  return registration->id;
}

int vc_unregister(int id) {
  LayerLock guard;
  return remove_registration(id) ? 0 : -1;
}

void vc_set_refresh_interval(int seconds) {
  LayerLock guard;
  layer().refresh_s = seconds;
}

// Takes no lock of its own. A registration is due only when strictly more than its period has
// passed since it was last sent.
void refresh_registrations() {
  VoiceLayer& l = layer();
  const Micros current = now();
  for (VoiceRegistration* r = l.registrations; r; r = r->next) {
    if (current - r->last_registration <= r->period_us) continue;
    diag::trace("rejestracja w petli");
    r->last_registration = current;
    drop_session(*r);
    r->session = iax2::iax_session_new();
    // On failure the registration keeps a null session and a fresh timestamp, so it is tried again
    // one period later.
    if (!r->session) {
      post_text(kTextError, 0, "Can't make new registration session");
      return;
    }
    iax2::iax_set_first_registration(false);
    if (l.refresh_s > 0) iax2::iax_register(r->session, r->host, r->user, r->password, l.refresh_s);
    // Any other registration that is also due waits for a later pass.
    return;  // one renewal per pass
  }
}

bool handle_registration_event(const iax2::SessionEvent& event) {
  VoiceLayer& l = layer();
  for (VoiceRegistration* r = l.registrations; r; r = r->next) {
    // Sessions are dropped once a reply arrives, so each request reports at most one reply.
    if (!r->session || r->session != event.session) continue;
    ClientEvent reply;
    reply.type = kEventRegistration;
    reply.reg.id = r->id;
    reply.reg.reply = event.etype;
    reply.reg.msgcount = event.ies.msgcount;
    post_event(reply);
    drop_session(*r);
    // A rejection removes the whole registration, so r is freed here and the loop must not
    // continue with it.
    if (event.etype == iax2::kEventRegRejected) remove_registration(r->id);
    return true;
  }
  return false;
}

void free_registrations() {
  VoiceLayer& l = layer();
  while (l.registrations) remove_registration(l.registrations->id);
}

}  // namespace halvox::voice
