// Placeholder until the IAX2 server lands.
#include "tools/provider/iax_server.h"

namespace halvox::provider {
struct IaxServer::Impl {};
IaxServer::IaxServer(ProviderState&) {}
IaxServer::~IaxServer() = default;
bool IaxServer::start(int, std::string& error) {
  error = "IAX2 server not available yet";
  return false;
}
int IaxServer::port() const { return 0; }
void IaxServer::stop() {}
void IaxServer::handle_datagram(const uint8_t*, size_t, const sockaddr_in&) {}
}  // namespace halvox::provider
