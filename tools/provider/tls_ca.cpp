// Placeholder until the certificate authority lands.
#include "tools/provider/tls_ca.h"

namespace halvox::provider {
bool ensure_tls_files(const std::string&, TlsFiles&, std::string& error) {
  error = "certificates not available yet";
  return false;
}
}  // namespace halvox::provider
