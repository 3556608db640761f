// An in-memory datagram network for the IAX2 layer, driven by a manual clock.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/iax2/frame.h"
#include "engine/iax2/iax2.h"
#include "engine/iax2/ie.h"

namespace halvox::test {

sockaddr_in ipv4(const char* dotted, int port);

// A datagram the layer sent, decoded for assertions.
struct SentFrame {
  std::vector<uint8_t> bytes;
  sockaddr_in to{};
  Micros at = 0;
  bool full = false;
  iax2::FullHeader header;    // full frames
  iax2::MiniHeader mini;      // mini frames
  int subclass = 0;           // decompressed
  std::vector<uint8_t> payload;
  // Parsed IEs of IAX frames (points into `ie_storage`).
  iax2::IeSet ies;
  std::vector<uint8_t> ie_storage;

  bool is_iax(int command) const { return full && header.type == iax2::kFrameIax && subclass == command; }
  std::string text() const { return std::string(payload.begin(), payload.end()); }
};

// Installs itself as the layer's network and clock for its lifetime.
class FakeNetwork {
 public:
  FakeNetwork();
  ~FakeNetwork();
  FakeNetwork(const FakeNetwork&) = delete;
  FakeNetwork& operator=(const FakeNetwork&) = delete;

  ManualClock& clock() { return clock_; }
  std::vector<SentFrame>& sent() { return sent_; }
  std::vector<SentFrame> take_sent();
  void deliver(const std::vector<uint8_t>& datagram, const sockaddr_in& from);

  // Drains the layer's events at the current time.
  std::vector<iax2::EventPtr> pump();
  // Advances the clock in steps to each due entry until `ms` have passed,
  // pumping at every step; returns every event seen.
  std::vector<iax2::EventPtr> run_for(int64_t ms);

 private:
  static int send_hook(const void* datagram, size_t length, const sockaddr_in& to);
  static int receive_hook(void* buffer, size_t capacity, sockaddr_in& from);

  ManualClock clock_;
  std::vector<SentFrame> sent_;
  std::deque<std::pair<std::vector<uint8_t>, sockaddr_in>> inbox_;
  static FakeNetwork* current_;
};

// The far end of a session: builds the frames a peer would send us.
class ScriptedPeer {
 public:
  ScriptedPeer(FakeNetwork& net, sockaddr_in address, uint16_t callno)
      : net_(&net), address_(address), callno_(callno) {}

  const sockaddr_in& address() const { return address_; }
  uint16_t callno() const { return callno_; }
  void set_our_callno(uint16_t callno) { our_callno_ = callno; }
  uint8_t oseqno() const { return oseqno_; }
  void set_oseqno(uint8_t seqno) { oseqno_ = seqno; }
  void set_iseqno(uint8_t seqno) { iseqno_ = seqno; }

  // Sends a full frame with the next sequence number; returns its bytes.
  std::vector<uint8_t> send(int type, int subclass, uint32_t ts, const std::vector<uint8_t>& payload = {});
  std::vector<uint8_t> send_iax(int command, uint32_t ts, const iax2::IeBuffer& ies);
  std::vector<uint8_t> send_iax(int command, uint32_t ts);
  void send_mini(uint32_t ts, const std::vector<uint8_t>& payload);
  // Sends bytes exactly as given.
  void resend(const std::vector<uint8_t>& datagram) { net_->deliver(datagram, address_); }

 private:
  FakeNetwork* net_;
  sockaddr_in address_;
  uint16_t callno_;
  uint16_t our_callno_ = 0;
  uint8_t oseqno_ = 0;
  uint8_t iseqno_ = 0;
};

}  // namespace halvox::test
