// A raw IAX2 end on a loopback socket, built from our frame and IE code, that
// answers what a registrar or a server would.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/iax2/frame.h"
#include "engine/iax2/ie.h"
#include "engine/iax2/md5.h"
#include "tests/support/loopback_udp.h"

namespace halvox::test {

using SteadyClock = std::chrono::steady_clock;

// A datagram that arrived, decoded. Move-only: `ies` points into `ie_storage`.
struct WireFrame {
  WireFrame() = default;
  WireFrame(WireFrame&&) = default;
  WireFrame& operator=(WireFrame&&) = default;
  WireFrame(const WireFrame&) = delete;
  WireFrame& operator=(const WireFrame&) = delete;

  std::vector<uint8_t> bytes;
  sockaddr_in from{};
  SteadyClock::time_point at;
  bool full = false;
  iax2::FullHeader header;  // full frames
  iax2::MiniHeader mini;    // mini frames
  int subclass = 0;         // decompressed
  std::vector<uint8_t> payload;
  iax2::IeSet ies;  // IAX frames
  std::vector<uint8_t> ie_storage;

  bool is_iax(int command) const { return full && header.type == iax2::kFrameIax && subclass == command; }
  bool is_voice() const { return !full || header.type == iax2::kFrameVoice; }
  bool is_text() const { return full && header.type == iax2::kFrameText; }
  // Text frames: the text up to its terminating NUL.
  std::string text() const;
};

WireFrame decode_datagram(Datagram datagram);

// One call leg as the scripted end numbers and times it.
struct Leg {
  sockaddr_in peer{};
  uint16_t callno = 0;       // ours
  uint16_t peer_callno = 0;  // learned from the first frame the peer sends
  uint8_t oseqno = 0;        // our next outbound number
  uint8_t iseqno = 0;        // the next inbound number we expect
  SteadyClock::time_point start = SteadyClock::now();
  uint32_t last_ts = 0;
  int voice_format = 0;  // the format of our last full voice frame; minis follow it

  // A full frame of this leg (destination is our call number), or a mini
  // frame from its peer.
  bool owns(const WireFrame& frame) const;
};

class ScriptedIaxPeer {
 public:
  int fd() const { return socket_.fd(); }
  uint16_t port() const { return socket_.port(); }
  sockaddr_in address() const { return socket_.address(); }

  std::optional<WireFrame> receive(int timeout_ms = 0);

  // Takes a full frame into the leg's inbound numbering; false for an old
  // duplicate. A frame ahead of the expected number is taken too: a client
  // spends numbers of this leg on the transfer frames it sends to the far
  // end, and those never come here.
  static bool take(Leg& leg, const WireFrame& frame);
  // Acknowledges a full frame with the leg's inbound number; frames that take
  // no ACK (mini frames, ACK, INVAL, VNAK, TXCNT, TXACC) get none.
  void ack(Leg& leg, const WireFrame& frame);
  // A full frame with the leg's next number; returns the datagram.
  std::vector<uint8_t> send(Leg& leg, int type, int subclass, const std::vector<uint8_t>& payload = {});
  std::vector<uint8_t> send_iax(Leg& leg, int command, const iax2::IeBuffer& ies);
  std::vector<uint8_t> send_iax(Leg& leg, int command);
  // A full voice frame for a new format, mini frames after it.
  void send_voice(Leg& leg, int format, const std::vector<uint8_t>& payload);
  void send_raw(const std::vector<uint8_t>& datagram, const sockaddr_in& to) { socket_.send_to(datagram, to); }

 private:
  static uint32_t next_timestamp(Leg& leg);

  LoopbackSocket socket_;
};

// Hex MD5 (lower case) of `text`, as a challenge answer is written.
using iax2::md5_hex;

// A registrar with one account: REGREQ without an answer gets an MD5
// challenge (REGAUTH), the right answer REGACK, anything else REGREJ. A
// repeated REGREQ gets the reply it had before, as a retransmission.
class ScriptedRegistrar {
 public:
  ScriptedRegistrar(std::string user, std::string secret, uint32_t seed);

  int fd() const { return peer_.fd(); }
  sockaddr_in address() const { return peer_.address(); }
  // Answers everything that has arrived.
  void serve();

  const std::vector<WireFrame>& received() const { return received_; }
  int accepted() const { return accepted_; }
  int rejected() const { return rejected_; }

 private:
  struct Registration {
    Leg leg;
    std::string challenge;
    std::vector<uint8_t> last_reply;
  };
  void answer(Registration& registration, const WireFrame& request);

  ScriptedIaxPeer peer_;
  const std::string user_;
  const std::string secret_;
  uint32_t seed_;
  uint16_t next_callno_ = 2001;
  std::map<std::pair<uint64_t, uint16_t>, Registration> registrations_;  // by sender and its call number
  std::vector<WireFrame> received_;
  int accepted_ = 0;
  int rejected_ = 0;
};

}  // namespace halvox::test
