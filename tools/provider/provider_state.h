// What the provider's web and IAX2 sides share: accounts, registrations,
// the call history, recorded text messages and the injected faults.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/provider/provider_config.h"

namespace halvox::provider {

// Faults a test can switch on at start or at run time.
struct Faults {
  bool https_off = false;
  bool http_off = false;
  int slow_reply_ms = 0;        // the web service waits this long before replying
  bool garbage_replies = false;  // the web service answers with noise
  int drop_regreq = 0;          // the next N REGREQs go unanswered
  bool reject_registrations = false;
  int answer_delay_ms = 0;      // calls to accounts and the echo test answer late
  bool withhold_answer = false;  // calls ring but are never answered
};

struct CallRecord {
  std::string caller_user;  // voice user of the calling account, or empty
  std::string caller_number;
  std::string called_number;
  std::time_t start = 0;
  int duration_s = 0;
  std::string outcome;  // "answered", "busy", "rejected", "no answer", ...
};

struct SmsRecord {
  std::string login;
  std::string number;
  std::string text;  // UTF-8
};

struct Registration {
  std::string voice_user;
  sockaddr_in address{};
  std::time_t expires = 0;
};

class ProviderState {
 public:
  explicit ProviderState(ProviderConfig config);

  const ProviderConfig& config() const { return config_; }

  std::optional<Account> find_login(const std::string& login) const;
  std::optional<Account> find_voice_user(const std::string& voice_user) const;
  std::optional<Account> find_number(const std::string& number) const;

  Faults faults() const;
  // Sets one fault by its name (the field names above); false for an
  // unknown name or a value that does not fit.
  bool set_fault(const std::string& name, const std::string& value);
  // True when this REGREQ is to be dropped (counts the drop down).
  bool take_regreq_drop();

  void set_registration(const Registration& registration);
  void remove_registration(const std::string& voice_user);
  // The live registration of a voice user, if it has not expired.
  std::optional<Registration> registration(const std::string& voice_user) const;

  void record_call(const CallRecord& record);
  std::vector<CallRecord> calls_of(const std::string& voice_user) const;

  void record_sms(const SmsRecord& record);
  std::vector<SmsRecord> sms() const;

 private:
  const ProviderConfig config_;
  mutable std::mutex lock_;
  Faults faults_;
  std::vector<Registration> registrations_;
  std::vector<CallRecord> calls_;
  std::vector<SmsRecord> sms_;
};

}  // namespace halvox::provider
