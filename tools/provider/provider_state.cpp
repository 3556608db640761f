// What the provider's web and IAX2 sides share.
#include "tools/provider/provider_state.h"

#include <cstdlib>

namespace halvox::provider {
namespace {

// Returns a copy of the first matching account. With duplicate logins, voice users or numbers, the
// account listed first wins.
template <typename Pred>
std::optional<Account> find_account(const std::vector<Account>& accounts, Pred pred) {
  for (const Account& account : accounts) {
    if (pred(account)) return account;
  }
  return std::nullopt;
}

// Four spellings each way are accepted. Anything else fails and leaves `out` unchanged.
bool parse_bool(const std::string& value, bool& out) {
  if (value == "1" || value == "on" || value == "true" || value == "yes") return out = true, true;
  if (value == "0" || value == "off" || value == "false" || value == "no") return out = false, true;
  return false;
}

// Accepts 0 to 3600 * 1000 (3600000), and the same bound applies to the delays and to the
// drop_regreq count. Empty text or trailing characters fail.
bool parse_count(const std::string& value, int& out) {
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || number < 0 || number > 3600 * 1000) return false;
  out = static_cast<int>(number);
  return true;
}

}  // namespace

ProviderState::ProviderState(ProviderConfig config) : config_(std::move(config)) {}

// The lookups read only the const configuration and take no lock. Everything that changes at run
// time is guarded by lock_.
std::optional<Account> ProviderState::find_login(const std::string& login) const {
  return find_account(config_.accounts, [&](const Account& a) { return a.login == login; });
}

std::optional<Account> ProviderState::find_voice_user(const std::string& voice_user) const {
  return find_account(config_.accounts, [&](const Account& a) { return a.voice_user == voice_user; });
}

std::optional<Account> ProviderState::find_number(const std::string& number) const {
  return find_account(config_.accounts, [&](const Account& a) { return a.number == number; });
}

// Returns a copy taken under the lock, so a caller sees all the faults from one moment even while
// another thread sets one.
Faults ProviderState::faults() const {
  std::lock_guard guard(lock_);
  return faults_;
}

bool ProviderState::set_fault(const std::string& name, const std::string& value) {
  std::lock_guard guard(lock_);
  if (name == "https_off") return parse_bool(value, faults_.https_off);
  if (name == "http_off") return parse_bool(value, faults_.http_off);
  if (name == "slow_reply_ms") return parse_count(value, faults_.slow_reply_ms);
  if (name == "garbage_replies") return parse_bool(value, faults_.garbage_replies);
  if (name == "drop_regreq") return parse_count(value, faults_.drop_regreq);
  if (name == "reject_registrations") return parse_bool(value, faults_.reject_registrations);
  if (name == "answer_delay_ms") return parse_count(value, faults_.answer_delay_ms);
  if (name == "withhold_answer") return parse_bool(value, faults_.withhold_answer);
  return false;
}

// With drop_regreq at 2, the next three calls return true, true, false. The count never goes below
// zero.
bool ProviderState::take_regreq_drop() {
  std::lock_guard guard(lock_);
  if (faults_.drop_regreq <= 0) return false;
  --faults_.drop_regreq;
  return true;
}

// Replaces the entry with the same voice user or appends a new one, so this keeps at most one
// entry per voice user.
void ProviderState::set_registration(const Registration& registration) {
  std::lock_guard guard(lock_);
  for (Registration& existing : registrations_) {
    if (existing.voice_user == registration.voice_user) {
      existing = registration;
      return;
    }
  }
  registrations_.push_back(registration);
}

void ProviderState::remove_registration(const std::string& voice_user) {
  std::lock_guard guard(lock_);
  std::erase_if(registrations_, [&](const Registration& r) { return r.voice_user == voice_user; });
}

std::optional<Registration> ProviderState::registration(const std::string& voice_user) const {
  std::lock_guard guard(lock_);
  // Expired entries stay in the list but are never returned. An entry whose expiry equals the
  // current second already counts as expired.
  const std::time_t now = std::time(nullptr);
  for (const Registration& r : registrations_) {
    if (r.voice_user == voice_user && r.expires > now) return r;
  }
  return std::nullopt;
}

void ProviderState::record_call(const CallRecord& record) {
  std::lock_guard guard(lock_);
  calls_.push_back(record);
}

// A plain match on caller_user: records with an empty caller_user are returned only for an empty
// voice_user.
std::vector<CallRecord> ProviderState::calls_of(const std::string& voice_user) const {
  std::lock_guard guard(lock_);
  std::vector<CallRecord> out;
  for (const CallRecord& call : calls_) {
    if (call.caller_user == voice_user) out.push_back(call);
  }
  return out;
}

void ProviderState::record_sms(const SmsRecord& record) {
  std::lock_guard guard(lock_);
  sms_.push_back(record);
}

std::vector<SmsRecord> ProviderState::sms() const {
  std::lock_guard guard(lock_);
  return sms_;
}

}  // namespace halvox::provider
