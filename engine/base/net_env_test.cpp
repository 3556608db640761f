// Local address list from an interface list; the fixed server address.
#include "engine/base/net_env.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>
#include <string>
#include <vector>

namespace halvox::netenv {
namespace {

// Builds a linked interface list as the system hands it out.
class InterfaceList {
 public:
  // Each sockaddr_in lives in a deque, and deque emplace_back keeps earlier elements in place, so
  // the pointer stored in ifa_addr stays valid as more entries are added.
  InterfaceList& inet(const char* name, const char* address, unsigned flags = IFF_UP) {
    sockaddr_in& in = inet_.emplace_back();
    in.sin_family = AF_INET;
    inet_pton(AF_INET, address, &in.sin_addr);
    return add(name, reinterpret_cast<sockaddr*>(&in), flags);
  }
  // Only sa_family is set; the rest of the emplaced sockaddr is value-initialized to zero.
  InterfaceList& other(const char* name, sa_family_t family) {
    sockaddr& sa = other_.emplace_back();
    sa.sa_family = family;
    return add(name, &sa, IFF_UP);
  }
  // An entry with a null ifa_addr, which a collector has to step over without reading it.
  InterfaceList& no_address(const char* name) { return add(name, nullptr, IFF_UP); }
  // The entries are linked only here, so head() has to be called after the last entry is added.
  // The last entry's ifa_next is still null from value-initialization, which ends the list.
  const ifaddrs* head() {
    for (size_t i = 0; i + 1 < entries_.size(); ++i) entries_[i].ifa_next = &entries_[i + 1];
    return entries_.empty() ? nullptr : &entries_.front();
  }

 private:
  // The name pointer is borrowed, so the caller's string has to outlive the list. The const_cast
  // only fits the char* type of ifa_name.
  InterfaceList& add(const char* name, sockaddr* address, unsigned flags) {
    ifaddrs& entry = entries_.emplace_back();
    entry.ifa_name = const_cast<char*>(name);
    entry.ifa_addr = address;
    entry.ifa_flags = flags;
    return *this;
  }
  // Deques rather than vectors, so the ifa_next and ifa_addr pointers into them are never moved by
  // growth.
  std::deque<ifaddrs> entries_;
  std::deque<sockaddr_in> inet_;
  std::deque<sockaddr> other_;
};

// The list holds addresses as raw sin_addr values in network order. They go into in_addr unchanged
// and come out as dotted text, so expectations read as addresses.
std::vector<std::string> dotted(const uint32_t* list, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    char text[INET_ADDRSTRLEN];
    in_addr address{list[i]};
    out.emplace_back(inet_ntop(AF_INET, &address, text, sizeof text));
  }
  return out;
}

TEST(LocalAddresses, KeepsInterfaceOrderZerosAndSkipsTheRest) {
  InterfaceList interfaces;
  interfaces.inet("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK)
      .other("eth0", AF_PACKET)
      .inet("eth0", "192.168.1.20")
      .other("eth0", AF_INET6)
      .no_address("tun0")
      .inet("wlan0", "0.0.0.0")
      .inet("wlan0", "10.0.0.5", 0);  // down, but still configured
  uint32_t list[kMaxLocalAddresses] = {};
  const int count = collect_local_addresses(interfaces.head(), list, kMaxLocalAddresses);
  EXPECT_EQ(dotted(list, count), (std::vector<std::string>{"192.168.1.20", "0.0.0.0", "10.0.0.5"}));
}

TEST(LocalAddresses, StopsAtTheMaximum) {
  InterfaceList interfaces;
  // All names are built before any c_str() is taken, because growing the vector could move the
  // strings the interface entries point at.
  std::vector<std::string> names;
  for (int i = 1; i <= 15; ++i) names.push_back("10.1.0." + std::to_string(i));
  for (const std::string& name : names) interfaces.inet("eth", name.c_str());
  uint32_t list[kMaxLocalAddresses + 1] = {};
  // A sentinel one slot past the limit shows whether the collector writes beyond the count it was
  // given.
  list[kMaxLocalAddresses] = 0xDEADBEEF;
  const int count = collect_local_addresses(interfaces.head(), list, kMaxLocalAddresses);
  ASSERT_EQ(count, kMaxLocalAddresses);
  EXPECT_EQ(dotted(list, count).back(), "10.1.0.12");
  EXPECT_EQ(list[kMaxLocalAddresses], 0xDEADBEEFu);
}

// Real interfaces vary from machine to machine, so only the count range and the absence of the
// loopback address are checked.
TEST(LocalAddresses, ReadsThisMachine) {
  uint32_t list[kMaxLocalAddresses] = {};
  const int count = read_local_addresses(list, kMaxLocalAddresses);
  EXPECT_GE(count, 0);
  EXPECT_LE(count, kMaxLocalAddresses);
  for (int i = 0; i < count; ++i) EXPECT_NE(list[i], htonl(INADDR_LOOPBACK));
}

// reset() restores the loopback default. A host name is not resolved and gives kInvalidAddress.
// The same value shows through environment().
TEST(FixedServerAddress, IsASettingWithALoopbackDefault) {
  reset();
  EXPECT_EQ(fixed_server_address(), htonl(INADDR_LOOPBACK));
  set_fixed_server_address("192.0.2.10");
  EXPECT_EQ(fixed_server_address(), parse_dotted("192.0.2.10"));
  EXPECT_EQ(environment().fixed_server_address, parse_dotted("192.0.2.10"));
  set_fixed_server_address("media.example");
  EXPECT_EQ(fixed_server_address(), kInvalidAddress);
  reset();
  EXPECT_EQ(fixed_server_address(), htonl(INADDR_LOOPBACK));
}

TEST(FixedServerAddress, ParsesOnlyDottedAddresses) {
  struct Case {
    const char* text;
    uint32_t address;
  };
  const Case cases[] = {
      {"1.2.3.4", htonl(0x01020304)},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"0.0.0.0", 0},
      {"1.2.3", kInvalidAddress},
      {"1.2.3.256", kInvalidAddress},
      {"", kInvalidAddress},
      {nullptr, kInvalidAddress},
  };
  // A null text cannot be streamed, so the failure message prints "null" in its place.
  for (const Case& c : cases) EXPECT_EQ(parse_dotted(c.text), c.address) << (c.text ? c.text : "null");
}

}  // namespace
}  // namespace halvox::netenv
