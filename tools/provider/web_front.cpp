// Placeholder until the web front lands.
#include "tools/provider/web_front.h"

namespace halvox::provider {
struct WebFront::Impl {};
WebFront::WebFront(ProviderState&, TlsFiles) {}
WebFront::~WebFront() = default;
bool WebFront::start(std::string& error) {
  error = "web service not available yet";
  return false;
}
WebPorts WebFront::ports() const { return {}; }
void WebFront::stop() {}
}  // namespace halvox::provider
