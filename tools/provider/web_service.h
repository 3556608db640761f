// The account web service's replies: login and balance, text messages, number
// and caller-name lookup, the call-history page. Pure functions of the request
// and the provider's state, so they are testable without a socket.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/provider/provider_state.h"

namespace halvox::provider {

// Query pairs in the order they came, percent-decoded but still in the
// client's character set (CP1250).
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// '+' is a space; a '%' without two hex digits after it is kept as it is.
std::string percent_decode(std::string_view text);
QueryParams parse_query(std::string_view query);

struct WebReply {
  int status = 200;
  std::string content_type;
  std::string body;  // already in CP1250
};

// One GET of the service: `path` without the query, `query` the raw text
// after '?'. Unknown paths get 404. May record a text message in `state`.
WebReply answer_service_request(ProviderState& state, std::string_view path, std::string_view query);

// The call-history page of an account (the window of the desktop program shows it).
WebReply billing_page(const ProviderState& state, const Account& account);
// A wrong login or password: 403 with a page that says so.
WebReply billing_refused_page();

// Escapes the five characters HTML gives a meaning to.
std::string html_escape(std::string_view text);

}  // namespace halvox::provider
