// An in-memory datagram network for the IAX2 layer, driven by a manual clock.
#include "tests/support/fake_network.h"

#include <arpa/inet.h>

#include <cstring>

namespace halvox::test {

// Static because the send and receive hooks are plain functions; they reach the network through
// it, so one FakeNetwork is active at a time.
FakeNetwork* FakeNetwork::current_ = nullptr;

sockaddr_in ipv4(const char* dotted, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &address.sin_addr);
  // Port is stored in network byte order, as sockaddr_in requires.
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

FakeNetwork::FakeNetwork() {
  // Shuts down any earlier IAX2 state, then sets current_ before the hooks that read it are
  // installed and iax_init(0) starts the layer.
  iax2::iax_shutdown();
  current_ = this;
  iax2::iax_set_clock(&clock_);
  iax2::iax_set_networking(send_hook, receive_hook);
  iax2::iax_init(0);
}

FakeNetwork::~FakeNetwork() {
  // Shut down while the clock is still set, then the clock and current_ are cleared.
  iax2::iax_shutdown();
  iax2::iax_set_clock(nullptr);
  current_ = nullptr;
}

// Records every outgoing datagram with the fake clock's time and its decoded header, subclass and
// payload.
int FakeNetwork::send_hook(const void* datagram, size_t length, const sockaddr_in& to) {
  FakeNetwork* net = current_;
  SentFrame frame;
  const auto* bytes = static_cast<const uint8_t*>(datagram);
  frame.bytes.assign(bytes, bytes + length);
  frame.to = to;
  frame.at = net->clock_.now();
  frame.full = iax2::is_full_frame(bytes, length);
  if (frame.full && iax2::decode_full_header(bytes, length, frame.header)) {
    frame.subclass = iax2::decompress_subclass(frame.header.subclass);
    frame.payload.assign(bytes + iax2::kFullHeaderSize, bytes + length);
  } else if (iax2::decode_mini_header(bytes, length, frame.mini)) {
    frame.payload.assign(bytes + iax2::kMiniHeaderSize, bytes + length);
  }
  net->sent_.push_back(std::move(frame));
  SentFrame& stored = net->sent_.back();
  // IAX control frames also get their IEs parsed into a copy with a terminating zero byte; the
  // parse reads the stored element, so its pointers refer to that element's own buffer.
  if (stored.full && stored.header.type == iax2::kFrameIax) {
    stored.ie_storage = stored.payload;
    stored.ie_storage.push_back(0);
    iax2::parse_ies(stored.ies, stored.ie_storage.data(), static_cast<int>(stored.payload.size()));
  }
  return static_cast<int>(length);
}

int FakeNetwork::receive_hook(void* buffer, size_t capacity, sockaddr_in& from) {
  FakeNetwork* net = current_;
  // Returning 0 with an empty inbox tells the layer nothing is waiting; a longer datagram is cut
  // to capacity.
  if (net->inbox_.empty()) return 0;
  auto [datagram, sender] = std::move(net->inbox_.front());
  net->inbox_.pop_front();
  const size_t length = datagram.size() < capacity ? datagram.size() : capacity;
  std::memcpy(buffer, datagram.data(), length);
  from = sender;
  return static_cast<int>(length);
}

std::vector<SentFrame> FakeNetwork::take_sent() {
  // Moving a vector keeps its buffer, so parsed IEs stay valid.
  std::vector<SentFrame> out;
  // Swapping leaves sent_ empty, so each call returns only frames sent since the previous one.
  out.swap(sent_);
  return out;
}

void FakeNetwork::deliver(const std::vector<uint8_t>& datagram, const sockaddr_in& from) {
  // Queued only; the layer reads it during the next pump.
  inbox_.emplace_back(datagram, from);
}

std::vector<iax2::EventPtr> FakeNetwork::pump() {
  std::vector<iax2::EventPtr> events;
  // Every queued datagram is read; the pump returns null once all is quiet.
  for (int guard = 0; guard < 100000; ++guard) {
    iax2::EventPtr event = iax2::iax_next_event(false);
    if (event) {
      events.push_back(std::move(event));
      continue;
    }
    if (inbox_.empty()) break;
  }
  return events;
}

std::vector<iax2::EventPtr> FakeNetwork::run_for(int64_t ms) {
  const Micros end = clock_.now() + ms * 1000;
  // Pumps once at the current time before any step, so deliveries made beforehand are handled at
  // once.
  std::vector<iax2::EventPtr> events = pump();
  while (clock_.now() < end) {
    int wait = iax2::iax_time_to_next_event();
    // Jitter buffers are polled too; never step more than 10 ms at a time.
    if (wait < 0 || wait > 10) wait = 10;
    // A zero wait still advances time by 1 ms, so the loop always moves toward `end`.
    if (wait == 0) wait = 1;
    const Micros step = std::min<Micros>(Micros{wait} * 1000, end - clock_.now());
    clock_.advance_us(step);
    for (auto& event : pump()) events.push_back(std::move(event));
  }
  return events;
}

std::vector<uint8_t> ScriptedPeer::send(int type, int subclass, uint32_t ts, const std::vector<uint8_t>& payload) {
  iax2::FullHeader header;
  // The peer's own call number is the source and ours the destination.
  header.source_call = callno_;
  header.dest_call = our_callno_;
  header.timestamp = ts;
  header.oseqno = oseqno_;
  header.iseqno = iseqno_;
  header.type = static_cast<uint8_t>(type);
  header.subclass = iax2::compress_subclass(subclass);
  // ACKs and the like do not advance the sender's numbering.
  const bool keeps = type == iax2::kFrameIax &&
                     (subclass == iax2::kIaxAck || subclass == iax2::kIaxVnak || subclass == iax2::kIaxInval ||
                      subclass == iax2::kIaxTxCnt || subclass == iax2::kIaxTxAcc);
  // Every other full frame increments the outgoing sequence number after its header takes the
  // current one.
  if (!keeps) ++oseqno_;
  std::vector<uint8_t> datagram(iax2::kFullHeaderSize);
  iax2::encode_full_header(header, datagram.data());
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  net_->deliver(datagram, address_);
  // Returns the exact bytes sent so tests can resend or inspect them.
  return datagram;
}

std::vector<uint8_t> ScriptedPeer::send_iax(int command, uint32_t ts, const iax2::IeBuffer& ies) {
  // Only the first `pos` bytes of the IE buffer are sent.
  return send(iax2::kFrameIax, command, ts, std::vector<uint8_t>(ies.buf, ies.buf + ies.pos));
}

std::vector<uint8_t> ScriptedPeer::send_iax(int command, uint32_t ts) {
  return send(iax2::kFrameIax, command, ts);
}

void ScriptedPeer::send_mini(uint32_t ts, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> datagram(iax2::kMiniHeaderSize);
  // Mini frames carry only the low 16 bits of the timestamp and leave the sequence numbers alone.
  iax2::encode_mini_header(iax2::MiniHeader{callno_, static_cast<uint16_t>(ts)}, datagram.data());
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  net_->deliver(datagram, address_);
}

}  // namespace halvox::test
