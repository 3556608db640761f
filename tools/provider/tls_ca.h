// The provider's private certificate authority and its localhost certificate.
#pragma once

#include <string>

namespace halvox::provider {

struct TlsFiles {
  std::string ca_cert;      // what clients trust (the provider configuration's CA setting)
  std::string server_cert;  // for localhost and 127.0.0.1, signed by the CA
  std::string server_key;
};

// Creates the CA and the server certificate in `state_dir` on first use and
// reuses them afterwards (renewing a server certificate close to expiry).
// Keys are written with mode 0600.
bool ensure_tls_files(const std::string& state_dir, TlsFiles& files, std::string& error);

}  // namespace halvox::provider
