// The account web service's request paths, and how each request is sent.
#include "engine/services/account_requests.h"

namespace halvox::services {
namespace {

// Keys follow in the fixed order user, pass, service; login and password pass through
// encode_query_value, but kServiceName goes in unencoded. Example: login "jan kowal" becomes
// "user=jan%20kowal".
std::string with_credentials(std::string_view script, std::string_view login, std::string_view password) {
  std::string path(script);
  path += "?user=" + encode_query_value(login);
  path += "&pass=" + encode_query_value(password);
  path += "&service=";
  path += kServiceName;
  return path;
}

// Used by the login, balance and SMS requests, which all carry credentials: each is flagged secret
// and tries HTTPS then HTTP, and callers set only the read mode, the end mark and use_https.
HttpRequest secret_request(std::string path, HttpReadMode read_mode, bool mark_end, bool use_https) {
  HttpRequest request;
  request.path = std::move(path);
  request.transport = HttpTransport::https_then_http;
  request.read_mode = read_mode;
  request.mark_end = mark_end;
  request.use_https = use_https;
  request.carries_secret = true;
  return request;
}

}  // namespace

std::string login_request_path(std::string_view login, std::string_view password) {
  return with_credentials("/user.ipl", login, password);
}

// The service answers the balance with the login reply itself.
std::string balance_request_path(std::string_view login, std::string_view password) {
  // Same path as login, so the reply has the login layout and balance_from_reply takes its third
  // line.
  return login_request_path(login, password);
}

std::string sms_request_path(std::string_view login, std::string_view password, std::string_view number,
                             std::string_view text) {
  std::string path = with_credentials("/sms.ipl", login, password);
  // Number and text are encoded like the credentials, so an '&' in the message becomes %26 and
  // cannot start a new key.
  path += "&numer=" + encode_query_value(number);
  path += "&tresc=" + encode_query_value(text);
  return path;
}

std::string caller_name_request_path(std::string_view remote_number) {
  std::string path = "/getuser.ipl?user=" + encode_query_value(remote_number);
  path += "&cid=1&service=";
  path += kServiceName;
  return path;
}

std::string number_lookup_request_path(std::string_view user, std::string_view service) {
  // Unlike the caller-name path, the service value is encoded, as it may come from the dialled
  // text after '@'.
  return "/getuser.ipl?user=" + encode_query_value(user) + "&service=" + encode_query_value(service);
}

HttpRequest login_request(std::string_view login, std::string_view password, bool use_https) {
  return secret_request(login_request_path(login, password), HttpReadMode::available_all, true, use_https);
}

HttpRequest balance_request(std::string_view login, std::string_view password, bool use_https,
                            BalanceReader reader) {
  // Only the credit worker asks for the end mark; GetCredits reads the reply bare, so an
  // unterminated third line yields no balance.
  return secret_request(balance_request_path(login, password), HttpReadMode::available_once,
                        reader == BalanceReader::credit_worker, use_https);
}

HttpRequest sms_request(std::string_view login, std::string_view password, std::string_view number,
                        std::string_view text, bool use_https) {
  return secret_request(sms_request_path(login, password, number, text), HttpReadMode::available_once, false,
                        use_https);
}

HttpRequest caller_name_request(std::string_view remote_number) {
  HttpRequest request;
  request.path = caller_name_request_path(remote_number);
  // HTTP only, read byte by byte; use_https, mark_end and carries_secret are not set here.
  request.transport = HttpTransport::http_only;
  request.read_mode = HttpReadMode::byte_by_byte;
  return request;
}

HttpRequest number_lookup_request(std::string_view user, std::string_view service, bool use_https) {
  HttpRequest request;
  request.path = number_lookup_request_path(user, service);
  request.transport = HttpTransport::https_then_http;
  request.read_mode = HttpReadMode::available_once;
  request.use_https = use_https;
  return request;
}

}  // namespace halvox::services
