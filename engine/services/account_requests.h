// The account web service's requests and the reading of its replies.
//
// The service speaks CP1250: values are converted from UTF-8 and
// percent-encoded on the way out, reply texts converted to UTF-8 on the way
// in. Characters CP1250 cannot hold, and bytes that are not valid UTF-8 or
// CP1250, become '?'. Replies are read as C texts: they end at a NUL byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/services/cp1250_text.h"
#include "engine/services/http_get.h"

namespace halvox::services {

// The name this client gives the service for itself, and the service a
// dialled user name is looked up with unless it names another.
inline constexpr std::string_view kServiceName = "halvox";

// Paths of the service's requests; arguments in UTF-8.
std::string login_request_path(std::string_view login, std::string_view password);
std::string balance_request_path(std::string_view login, std::string_view password);
std::string sms_request_path(std::string_view login, std::string_view password, std::string_view number,
                             std::string_view text);
std::string caller_name_request_path(std::string_view remote_number);
std::string number_lookup_request_path(std::string_view user, std::string_view service);

// Who reads a balance reply: `GetCredits` reads it bare, the credit worker
// with the end mark.
enum class BalanceReader { get_credits, credit_worker };

// Requests with their transport, read mode, end mark and secret flag.
HttpRequest login_request(std::string_view login, std::string_view password, bool use_https);
HttpRequest balance_request(std::string_view login, std::string_view password, bool use_https,
                            BalanceReader reader);
HttpRequest sms_request(std::string_view login, std::string_view password, std::string_view number,
                        std::string_view text, bool use_https);
HttpRequest caller_name_request(std::string_view remote_number);
HttpRequest number_lookup_request(std::string_view user, std::string_view service, bool use_https);

// The fields of a login reply, in UTF-8.
struct LoginReply {
  // False when the text had no usable line: the control keeps its previous
  // voice user, secret, credit and refresh texts, and the fields below are empty.
  bool lines_taken = false;
  std::string voice_user;    // line 1, empty when missing
  std::string voice_secret;  // line 2, empty when missing
  std::string credit_text;   // line 3, "-1" when missing
  std::string refresh_text;  // line 5, else line 4, else "60"
};

// Reads a login reply (as received, end mark applied, cut to the buffer).
LoginReply parse_login_reply(std::string_view reply);

// The refresh period to give the voice client, or none when the text is "60"
// (any case) or does not start with a number.
std::optional<int> refresh_seconds(std::string_view refresh_text);

// RegStateEx transport part for a progress report of the login request.
int login_transport_code(HttpProgress progress);
// RegStateEx after the login decided: +4 logged in, +8 refused (0 stays 0).
int login_outcome_code(int transport_code, bool logged_in);

// The balance in a balance or login reply (UTF-8), or none to keep the credit text.
std::optional<std::string> balance_from_reply(std::string_view reply);

// A text message counts as accepted when the reply contains "OK".
bool sms_accepted(std::string_view reply);

// Whether an incoming caller's remote text is a number worth naming: it
// starts with a digit, blank, tab, line break, or is empty.
bool caller_name_wanted(std::string_view remote_number);
// The caller's name in a caller-name reply (UTF-8), or none to show the number.
std::optional<std::string> caller_name_from_reply(std::string_view reply);

// A dialled text that names a user: the user and the service to ask.
struct NumberLookup {
  std::string user;
  std::string service;
};
// The user and service behind a dialled text, or none when it is dialled as it is.
std::optional<NumberLookup> number_lookup_target(std::string_view dialled);
// The leading digits of a number-lookup reply, or none to dial the text as typed.
std::optional<std::string> number_from_lookup_reply(std::string_view reply);

}  // namespace halvox::services
