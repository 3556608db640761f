// The provider's account web service over HTTP and HTTPS, and the control
// interface that tests use to inject faults. Everything listens on loopback.
#pragma once

#include <memory>
#include <string>

#include "tools/provider/provider_state.h"
#include "tools/provider/tls_ca.h"

namespace halvox::provider {

struct WebPorts {
  int http = 0;
  int https = 0;
  int control = 0;
};

class WebFront {
 public:
  WebFront(ProviderState& state, TlsFiles tls);
  ~WebFront();
  WebFront(const WebFront&) = delete;
  WebFront& operator=(const WebFront&) = delete;

  // Binds the configured ports (0: any free one) and starts serving.
  bool start(std::string& error);
  WebPorts ports() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvox::provider
