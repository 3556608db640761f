// Local IPv4 addresses from the interface list; the fixed server address.
#include "engine/base/net_env.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace halvox::netenv {

// The lambda runs only on the first call, filling in the default fixed server address.
NetEnvironment& environment() {
  static NetEnvironment instance = [] {
    NetEnvironment env;
    env.fixed_server_address = parse_dotted(kDefaultFixedServerAddress);
    return env;
  }();
  return instance;
}

// The walk stops at the end of the list or after max entries. It skips entries with no address,
// non-IPv4 families and loopback, and stores s_addr in network byte order.
int collect_local_addresses(const ifaddrs* interfaces, uint32_t* list, int max) {
  int count = 0;
  for (const ifaddrs* entry = interfaces; entry && count < max; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    // Loopback is never an address the far end could reach us on.
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    list[count++] = in->sin_addr.s_addr;
  }
  return count;
}

// If getifaddrs fails, the count is zero. The list is freed after its addresses are copied out.
int read_local_addresses(uint32_t* list, int max) {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return 0;
  int count = collect_local_addresses(interfaces, list, max);
  freeifaddrs(interfaces);
  return count;
}

// inet_pton returns 1 only for valid dotted IPv4 text. Null or any other text gives
// kInvalidAddress.
uint32_t parse_dotted(const char* text) {
  in_addr address{};
  if (!text || inet_pton(AF_INET, text, &address) != 1) return kInvalidAddress;
  return address.s_addr;
}

// Invalid text stores kInvalidAddress rather than keeping the previous address.
void set_fixed_server_address(const char* dotted) {
  environment().fixed_server_address = parse_dotted(dotted);
}

uint32_t fixed_server_address() { return environment().fixed_server_address; }

// Assigning a fresh struct zeroes the local list and count. The default server address is then
// applied again, as on the first call.
void reset() {
  NetEnvironment& env = environment();
  env = NetEnvironment{};
  env.fixed_server_address = parse_dotted(kDefaultFixedServerAddress);
}

}  // namespace halvox::netenv
