// The engine's one HTTP GET towards the provider's account web service.
//
// Each request gets its own libcurl handle, so requests from several threads
// run at once; it keeps no cookies, so no browsing state outlives a request.
// Nothing here is ever logged with its path: the login, balance and
// text-message paths carry the account password.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "engine/services/provider_settings.h"

namespace halvox::services {

enum class HttpTransport {
  https_then_http,  // HTTPS first, one plain attempt when sending fails
  http_only,        // one plain attempt
};

enum class HttpReadMode {
  available_once,  // what had arrived when the send returned (one read)
  available_all,   // the whole body
  byte_by_byte,    // the whole body read, its first kByteByByteLimit bytes kept
};

// Which transport carried the body.
enum class HttpCarrier { none, https, http };

// How far a request got, reported while it runs.
enum class HttpProgress {
  https_open,     // the HTTPS request is open and about to be sent
  http_open,      // a plain HTTP request is open and about to be sent
  send_failed,    // the last attempt could not be sent; nothing was received
};

constexpr std::size_t kByteByByteLimit = 299;
// No reply of the service comes near this; a larger body is cut here.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

struct HttpRequest {
  // Path and query on ServiceHost; every query value already percent-encoded.
  std::string path;
  HttpTransport transport = HttpTransport::https_then_http;
  HttpReadMode read_mode = HttpReadMode::available_once;
  // Replace the last received byte by a line feed.
  bool mark_end = false;
  // The control's use-HTTPS flag: when clear, the first attempt is plain.
  bool use_https = true;
  // The path holds the password: it never goes out in plain unless
  // AllowPlainHttp, and never after a failed certificate check.
  bool carries_secret = false;
};

struct HttpReply {
  std::string body;  // the bytes as the service sent them (CP1250)
  HttpCarrier carrier = HttpCarrier::none;
};

using HttpProgressFn = std::function<void(HttpProgress)>;

// Sends `request` to settings.ServiceHost and reads its reply; never throws.
HttpReply HttpGet(const ProviderSettings& settings, const HttpRequest& request,
                  const HttpProgressFn& progress = {});

}  // namespace halvox::services
