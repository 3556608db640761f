// The machine's own IPv4 addresses and the provider's fixed server address.
//
// The local addresses are read once when the voice layer starts and are
// announced to the far end during a media transfer. The fixed server address
// decides whether a transfer target is the provider's own media server.
#pragma once

#include <cstdint>

struct ifaddrs;

namespace halvox::netenv {

constexpr int kMaxLocalAddresses = 12;
// What a text that is not a dotted IPv4 address converts to.
constexpr uint32_t kInvalidAddress = 0xFFFFFFFFu;

// Process-wide network environment; addresses in network byte order.
// Zero entries stand for interfaces without an address and are kept;
// whoever uses the list skips them.
struct NetEnvironment {
  uint32_t local_addresses[kMaxLocalAddresses] = {};
  int local_count = 0;
  uint32_t fixed_server_address = 0;
};

NetEnvironment& environment();

// Fills `list` with up to `max` IPv4 addresses of the machine's interfaces in
// the order the system lists them, loopback excepted. Returns the count.
int read_local_addresses(uint32_t* list, int max);
// The same walk over an interface list the caller already has.
int collect_local_addresses(const ifaddrs* interfaces, uint32_t* list, int max);

// Dotted text to a network-order address; kInvalidAddress when it is not one.
uint32_t parse_dotted(const char* text);

// The provider's media server; the default is the local provider on loopback.
constexpr const char* kDefaultFixedServerAddress = "127.0.0.1";
void set_fixed_server_address(const char* dotted);
uint32_t fixed_server_address();

// Clears the local list and restores the default fixed server address.
void reset();

}  // namespace halvox::netenv
