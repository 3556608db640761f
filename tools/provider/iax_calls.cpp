// Calls: authentication of the caller, the choice of format, routing by the
// called number, the leg placed to a registered client, and the end of a
// call with its record for the billing page.
#include <algorithm>
#include <cctype>

#include "tools/provider/iax_announcement.h"
#include "tools/provider/iax_core.h"

namespace halvox::provider::iax {
namespace {

using namespace iax2;

constexpr uint16_t kProtocolVersion = 2;
constexpr uint32_t kAnyFormat = 0xFFFFFFFFu;
constexpr uint32_t kSpokenFormats = kFormatUlaw | kFormatAlaw | kFormatGsm | kFormatSpeex;
// When the caller names no single format: the order our own softphone
// prefers, so both ends of a bridged call settle on the same codec.
constexpr int kPreference[] = {kFormatSpeex, kFormatGsm, kFormatIlbc,   kFormatUlaw,   kFormatAlaw, kFormatSlinear,
                               kFormatG726,  kFormatAdpcm, kFormatLpc10, kFormatG729a, kFormatG723_1};

bool single_format(uint32_t mask) { return mask != 0 && (mask & (mask - 1)) == 0; }

// The caller's FORMAT when we can use it and it offered it, else the first
// usable format by preference: among FORMAT's bits, then CAPABILITY's.
int choose_format(uint32_t format, uint32_t capability, uint32_t usable) {
  const uint32_t offered = (capability ? capability : format) & usable;
  if (offered == 0) return 0;
  if (single_format(format) && (format & offered)) return static_cast<int>(format);
  for (int bit : kPreference) {
    if (format & offered & static_cast<uint32_t>(bit)) return bit;
  }
  for (int bit : kPreference) {
    if (offered & static_cast<uint32_t>(bit)) return bit;
  }
  return static_cast<int>(offered & (~offered + 1));
}

bool is_info_line(const std::string& number) {
  return number.size() == 8 && number[0] == '*' &&
         std::all_of(number.begin() + 1, number.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

Call* Core::call(int id) {
  const auto found = calls_.find(id);
  return found == calls_.end() ? nullptr : found->second.get();
}

Call* Core::call_of(const Dialog& d) { return d.call_id ? call(d.call_id) : nullptr; }

void Core::on_new(Dialog& d, const Received& r) {
  const IeSet& ies = r.ies;
  const std::string called = ies.called_number ? ies.called_number : "";
  // The echo test and the information line answer anybody, as a provider's
  // public lines do: a client dials them without naming an account. Nothing
  // else is open to strangers.
  const bool public_line = !ies.username && (called == state_.config().echo_number || is_info_line(called));
  const std::optional<Account> account = ies.username ? state_.find_voice_user(ies.username) : std::nullopt;
  if (!account && !public_line) {
    send_final(d, kIaxReject, "No authority found");
    return;
  }
  auto c = std::make_unique<Call>();
  c->id = next_call_id_++;
  c->caller = d.callno;
  if (account) {
    c->caller_user = account->voice_user;
    c->caller_number = account->number;
  }
  c->called_number = called;
  c->format = ies.format;
  c->capability = ies.capability;
  c->start = std::time(nullptr);
  c->outcome = "cancelled";
  d.call_id = c->id;
  Call& added = *c;
  calls_.emplace(c->id, std::move(c));
  call_count = static_cast<int>(calls_.size());
  if (!account) {
    route_call(d, added, std::nullopt);
    return;
  }

  d.challenge = new_challenge();
  IeBuffer reply;
  ie_append_short(reply, kIeAuthMethods, kAuthMd5);
  ie_append_str(reply, kIeChallenge, d.challenge.c_str());
  // Our client answers a challenge by itself only when it names its user.
  ie_append_str(reply, kIeUsername, account->voice_user.c_str());
  send_iax(d, kIaxAuthReq, reply);
}

void Core::on_authrep(Dialog& d, const Received& r) {
  Call* c = call_of(d);
  if (!c || c->phase != CallPhase::authenticating) return;
  const std::optional<Account> account = state_.find_voice_user(c->caller_user);
  if (!account || !r.ies.md5_result || lower(r.ies.md5_result) != md5_hex(d.challenge + account->voice_secret)) {
    // Not a call of this account: nothing goes on its bill.
    c->caller_user.clear();
    send_final(d, kIaxReject, "Authentication failed");
    end_call(*c, "rejected");
    return;
  }
  route_call(d, *c, account);
}

// The test faults hold back or suppress the answer of the echo test and of
// calls to accounts.
void Core::answer_with_faults(Call& c) {
  const Faults faults = state_.faults();
  if (faults.withhold_answer) return;
  if (faults.answer_delay_ms <= 0) return answer_caller(c);
  const int id = c.id;
  schedule(faults.answer_delay_ms, [this, id] {
    if (Call* later = call(id); later && later->phase == CallPhase::ringing) answer_caller(*later);
  });
}

void Core::route_call(Dialog& d, Call& routed, const std::optional<Account>& account) {
  Call* c = &routed;
  const ProviderConfig& config = state_.config();
  const std::string& number = c->called_number;
  // An account is reached by its number or by its voice user.
  const auto account_called = [this](const std::string& called) {
    std::optional<Account> found = state_.find_number(called);
    return found ? found : state_.find_voice_user(called);
  };
  const auto accept = [&](uint32_t usable) {
    c->chosen_format = choose_format(c->format, c->capability, usable);
    if (c->chosen_format == 0) {
      send_final(d, kIaxReject, "Unable to negotiate codec");
      end_call(*c, "rejected");
      return false;
    }
    IeBuffer ies;
    ie_append_int(ies, kIeFormat, static_cast<uint32_t>(c->chosen_format));
    send_iax(d, kIaxAccept, ies);
    c->phase = CallPhase::ringing;
    return true;
  };
  const auto ring = [&] {
    send_control(d, kControlRinging);
    c->ringing_sent = true;
  };

  if (number == config.echo_number) {
    c->destination = Destination::echo;
    if (!accept(kAnyFormat)) return;
    ring();
    answer_with_faults(*c);
  } else if (is_info_line(number)) {
    c->destination = Destination::info_line;
    if (!accept(kSpokenFormats)) return;
    ring();
    answer_caller(*c);
  } else if (number == config.busy_number || number == config.congestion_number) {
    const bool busy = number == config.busy_number;
    c->destination = busy ? Destination::busy : Destination::congestion;
    if (!accept(kAnyFormat)) return;
    send_control(d, busy ? kControlBusy : kControlCongestion);
    c->outcome = busy ? "busy" : "congestion";
  } else if (number == config.reject_number) {
    c->destination = Destination::reject;
    send_final(d, kIaxReject, "Call rejected");
    end_call(*c, "rejected");
  } else if (number == config.no_answer_number) {
    c->destination = Destination::no_answer;
    if (!accept(kAnyFormat)) return;
    ring();
    c->outcome = "no answer";
  } else if (std::optional<Account> target = account ? account_called(number) : std::nullopt) {
    c->destination = Destination::account;
    if (target->voice_user == c->caller_user) {
      if (!accept(kAnyFormat)) return;
      send_control(d, kControlBusy);
      c->outcome = "busy";
      return;
    }
    const std::optional<Registration> registration = state_.registration(target->voice_user);
    if (!registration) {
      send_final(d, kIaxReject, "Subscriber absent");
      end_call(*c, "unavailable");
      return;
    }
    // No transcoding here: the called client is offered what the caller
    // offered, with the caller's format first.
    if (!accept(kAnyFormat)) return;
    Dialog* callee = create_dialog(DialogRole::callee, registration->address, 0, 0);
    if (!callee) {
      send_control(d, kControlCongestion);
      c->outcome = "congestion";
      return;
    }
    callee->call_id = c->id;
    c->callee = callee->callno;
    IeBuffer ies;
    ie_append_short(ies, kIeVersion, kProtocolVersion);
    ie_append_str(ies, kIeCalledNumber, target->number.c_str());
    ie_append_str(ies, kIeCallingNumber, account->number.c_str());
    ie_append_str(ies, kIeCallingName, account->display_name.c_str());
    ie_append_int(ies, kIeFormat, static_cast<uint32_t>(c->chosen_format));
    ie_append_int(ies, kIeCapability, c->capability ? c->capability : static_cast<uint32_t>(c->chosen_format));
    send_iax(*callee, kIaxNew, ies);
  } else {
    c->destination = Destination::unallocated;
    send_final(d, kIaxReject, "Unallocated number");
    end_call(*c, "unallocated");
  }
}

void Core::answer_caller(Call& c) {
  Dialog* caller = dialog(c.caller);
  if (!caller || caller->ended || c.phase == CallPhase::ended) return;
  send_control(*caller, kControlAnswer);
  c.phase = CallPhase::answered;
  c.answered_at = now();
  c.outcome = "answered";
  if (c.destination == Destination::info_line) start_announcement(c);
}

void Core::on_callee_frame(Dialog& d, const Received& r) {
  Call* c = call_of(d);
  if (!c || c->phase == CallPhase::ended) return;
  Dialog* caller = dialog(c->caller);
  if (!caller || caller->ended) return;
  if (r.header.type == kFrameIax) {
    if (r.subclass == kIaxAccept) c->callee_accepted = true;
    return;
  }
  switch (r.subclass) {
    case kControlRinging:
      if (!c->ringing_sent) send_control(*caller, kControlRinging);
      c->ringing_sent = true;
      return;
    case kControlAnswer: {
      if (c->callee_answered) return;
      c->callee_answered = true;
      c->callee_accepted = true;
      answer_with_faults(*c);
      return;
    }
    case kControlBusy:
    case kControlCongestion: {
      // The called client is done with the call; the caller hears the
      // signal and hangs up when it likes.
      const bool busy = r.subclass == kControlBusy;
      send_final(d, kIaxHangup, busy ? "User busy" : "Congestion");
      c->callee = 0;
      send_control(*caller, r.subclass);
      c->outcome = busy ? "busy" : "congestion";
      return;
    }
    default:
      return;
  }
}

void Core::on_leg_gone(Dialog& d, const char* cause) {
  Call* c = call_of(d);
  end_dialog(d);
  if (!c || c->phase == CallPhase::ended) return;
  if (d.callno == c->caller) {
    if (Dialog* callee = dialog(c->callee); callee && !callee->ended) {
      send_final(*callee, kIaxHangup, cause ? cause : "Normal clearing");
    }
    end_call(*c, c->outcome);
    return;
  }
  if (d.callno != c->callee) return;
  c->callee = 0;
  Dialog* caller = dialog(c->caller);
  if (c->callee_answered) {
    if (caller && !caller->ended) send_final(*caller, kIaxHangup, cause ? cause : "Normal clearing");
    end_call(*c, "answered");
    return;
  }
  // Never heard from: the registered client is not there any more.
  const bool reached = d.peer_callno != 0;
  if (caller && !caller->ended) {
    send_final(*caller, kIaxReject, reached ? (cause ? cause : "Call rejected") : "Subscriber absent");
  }
  end_call(*c, reached ? "rejected" : "unavailable");
}

void Core::end_call(Call& c, const std::string& outcome) {
  if (c.phase == CallPhase::ended) return;
  const bool answered = c.answered_at != 0;
  c.phase = CallPhase::ended;
  c.announcement.reset();
  if (c.caller_user.empty()) return;
  CallRecord record;
  record.caller_user = c.caller_user;
  record.caller_number = c.caller_number;
  record.called_number = c.called_number;
  record.start = c.start;
  // Started seconds count, as a provider bills them.
  record.duration_s = answered ? static_cast<int>((now() - c.answered_at + 999'999) / 1'000'000) : 0;
  record.outcome = outcome;
  state_.record_call(record);
}

}  // namespace halvox::provider::iax
