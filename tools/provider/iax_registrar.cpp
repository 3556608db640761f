// The registrar: REGREQ, an MD5 challenge in REGAUTH, then REGACK with the
// client's apparent address, or REGREJ.
#include <algorithm>
#include <cctype>
#include <ctime>

#include "tools/provider/iax_core.h"

namespace halvox::provider::iax {
namespace {

using namespace iax2;

// Registers voice users over one dialog in two rounds. A REGREQ naming a known user gets a REGAUTH
// with a fresh MD5 challenge, and the dialog keeps that challenge and the username. A later REGREQ
// whose MD5 result equals the MD5 of that challenge followed by the account's secret is stored in
// the provider state and answered with REGACK, which closes the dialog. Every other outcome,
// including the reject_registrations fault switch, sends REGREJ and ends the dialog.
constexpr uint32_t kMaxRefreshS = 3600;

// DATE TIME: seconds/2, minutes, hours, day, month, years since 2000, packed
// from the low bits up.
uint32_t packed_date_time(std::time_t when) {
  std::tm local{};
  // The fields come from local time, not UTC.
  localtime_r(&when, &local);
  // Seconds are halved, so 45 s is stored as 22 in the lowest five bits.
  return static_cast<uint32_t>(local.tm_sec / 2) | static_cast<uint32_t>(local.tm_min) << 5 |
         static_cast<uint32_t>(local.tm_hour) << 11 | static_cast<uint32_t>(local.tm_mday) << 16 |
         static_cast<uint32_t>(local.tm_mon + 1) << 21 | static_cast<uint32_t>(local.tm_year - 100) << 25;
}

std::string lower(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

void Core::on_regreq(Dialog& d, const Received& r) {
  const IeSet& ies = r.ies;
  const auto refuse = [&] {
    IeBuffer reply;
    ie_append_str(reply, kIeCause, "Registration Refused");
    send_iax(d, kIaxRegRej, reply);
    end_dialog(d);
  };
  const std::optional<Account> account = ies.username ? state_.find_voice_user(ies.username) : std::nullopt;
  if (!account || state_.faults().reject_registrations) return refuse();
  // Once a challenge has gone out for one user, a REGREQ on the same dialog that names another
  // user is refused.
  if (!d.username.empty() && d.username != account->voice_user) return refuse();

  // A response that arrives before any challenge also gets a challenge rather than a refusal.
  if (!ies.md5_result || d.challenge.empty()) {
    d.username = account->voice_user;
    d.challenge = new_challenge();
    IeBuffer reply;
    ie_append_short(reply, kIeAuthMethods, kAuthMd5);
    ie_append_str(reply, kIeChallenge, d.challenge.c_str());
    ie_append_str(reply, kIeUsername, d.username.c_str());
    send_iax(d, kIaxRegAuth, reply);
    return;
  }
  if (lower(ies.md5_result) != md5_hex(d.challenge + account->voice_secret)) return refuse();

  // The client asks for its refresh period; none means the account's own.
  const uint32_t refresh = ies.refresh ? std::min(ies.refresh, kMaxRefreshS) : static_cast<uint32_t>(account->refresh_s);
  // A requested refresh is capped at kMaxRefreshS, so 7200 becomes 3600; the account's own value
  // is used uncapped.
  const std::time_t wall = std::time(nullptr);
  state_.set_registration({account->voice_user, r.from, wall + static_cast<std::time_t>(refresh)});
  uint8_t address[kApparentAddressSize];
  apparent_address(r.from, address);
  IeBuffer reply;
  ie_append_str(reply, kIeUsername, account->voice_user.c_str());
  ie_append_int(reply, kIeDateTime, packed_date_time(wall));
  ie_append_short(reply, kIeRefresh, static_cast<uint16_t>(refresh));
  ie_append_raw(reply, kIeApparentAddress, address, sizeof address);
  send_iax(d, kIaxRegAck, reply);
  end_dialog(d);
}

}  // namespace halvox::provider::iax
