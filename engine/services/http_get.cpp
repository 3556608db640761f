// The HTTP GET client of the account web service, on libcurl.
#include "engine/services/http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/diag.h"

namespace halvox::services {
namespace {

enum class Scheme { https, http };

enum class Outcome {
  received,       // the service answered; its body (maybe partial) counts
  send_failed,    // nothing came back
  verify_failed,  // the server's certificate did not pass the check
  not_opened,     // the request could not be set up at all
};

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Collects the body as the read mode keeps it.
struct BodySink {
  HttpReadMode mode;
  std::string body;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  BodySink& sink = *static_cast<BodySink*>(user);
  const size_t length = size * count;
  if (length == 0) return 0;
  switch (sink.mode) {
    case HttpReadMode::available_once:
      // libcurl passes the body on in the pieces it took off the connection;
      // the first piece is what one read right after the send would find.
      // Returning short ends the transfer: nothing more is read.
      sink.body.append(data, std::min(length, kMaxBodyBytes));
      return 0;
    case HttpReadMode::available_all: {
      const size_t room = kMaxBodyBytes - sink.body.size();
      sink.body.append(data, std::min(length, room));
      return length <= room ? length : 0;
    }
    case HttpReadMode::byte_by_byte:
      // The rest is read and dropped, so the connection ends normally.
      if (sink.body.size() < kByteByByteLimit) {
        sink.body.append(data, std::min(length, kByteByByteLimit - sink.body.size()));
      }
      return length;
  }
  return 0;
}

bool is_verification_failure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

const char* scheme_name(Scheme scheme) { return scheme == Scheme::https ? "HTTPS" : "HTTP"; }

std::string base_url(const ProviderSettings& settings, Scheme scheme) {
  const int port = scheme == Scheme::https ? settings.HttpsPort : settings.HttpPort;
  return std::string(scheme == Scheme::https ? "https://" : "http://") + url_host(settings.ServiceHost) + ":" +
         std::to_string(port);
}

// The request is set up first, so a path or host that cannot make a URL
// counts as a request that could not be opened, before any progress report.
EasyHandle open_request(const ProviderSettings& settings, const HttpRequest& request, Scheme scheme,
                        BodySink& sink, UrlHandle& url) {
  url.reset(curl_url());
  EasyHandle handle(curl_easy_init());
  if (!url || !handle) return nullptr;
  const std::string address = base_url(settings, scheme) + request.path;
  if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return nullptr;
  CURL* h = handle.get();
  bool ok = curl_easy_setopt(h, CURLOPT_CURLU, url.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme == Scheme::https ? "https" : "http") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, "HTTPGET") == CURLE_OK;
  // A direct connection, whatever the environment's proxy variables say.
  ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, settings.ConnectTimeoutMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, settings.RequestTimeoutMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // The CA file joins the system's certificate directory (CURLOPT_CAPATH,
  // left at its default), so both the system store and the file are trusted.
  if (!settings.CaFile.empty()) ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, settings.CaFile.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (!ok) return nullptr;
  return handle;
}

Outcome attempt(const ProviderSettings& settings, const HttpRequest& request, Scheme scheme, BodySink& sink,
                const HttpProgressFn& progress) {
  UrlHandle url;
  EasyHandle handle = open_request(settings, request, scheme, sink, url);
  if (!handle) return Outcome::not_opened;
  if (progress) progress(scheme == Scheme::https ? HttpProgress::https_open : HttpProgress::http_open);
  const CURLcode code = curl_easy_perform(handle.get());
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // Once a status line came back the request was sent; a body cut short
  // (by the read mode or a failing connection) is still the reply.
  if (status != 0) return Outcome::received;
  // Never the path: it may carry the password.
  diag::warning("account service request over %s not sent: %s\n", scheme_name(scheme), curl_easy_strerror(code));
  return is_verification_failure(code) ? Outcome::verify_failed : Outcome::send_failed;
}

// The attempts a request may make, in order.
std::vector<Scheme> plan_attempts(const ProviderSettings& settings, const HttpRequest& request) {
  // The password goes out over HTTPS only, whatever the flag and transport
  // say, unless the deployment allows plain HTTP.
  if (request.carries_secret && !settings.AllowPlainHttp) return {Scheme::https};
  if (request.transport == HttpTransport::http_only) return {Scheme::http};
  if (request.use_https) return {Scheme::https, Scheme::http};
  return {Scheme::http, Scheme::http};
}

HttpReply get(const ProviderSettings& settings, const HttpRequest& request, const HttpProgressFn& progress) {
  if (!curl_ready()) return {};
  const std::vector<Scheme> plan = plan_attempts(settings, request);
  for (size_t i = 0; i < plan.size(); ++i) {
    BodySink sink{request.read_mode, {}};
    const Outcome outcome = attempt(settings, request, plan[i], sink, progress);
    if (outcome == Outcome::not_opened) return {};
    if (outcome == Outcome::received) {
      HttpReply reply{std::move(sink.body), plan[i] == Scheme::https ? HttpCarrier::https : HttpCarrier::http};
      if (request.mark_end && !reply.body.empty()) reply.body.back() = '\n';
      return reply;
    }
    // A failed certificate check may be someone in the middle: the password
    // must not follow in plain.
    const bool stop = outcome == Outcome::verify_failed && request.carries_secret;
    if (stop || i + 1 == plan.size()) break;
  }
  if (progress) progress(HttpProgress::send_failed);
  return {};
}

}  // namespace

HttpReply HttpGet(const ProviderSettings& settings, const HttpRequest& request, const HttpProgressFn& progress) {
  try {
    return get(settings, request, progress);
  } catch (...) {
    // A throwing progress callback or an allocation failure ends the request.
    return {};
  }
}

}  // namespace halvox::services
