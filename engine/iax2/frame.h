// IAX2 frame headers, frame and subclass numbering, and the frame record.
//
// Full frames carry a 12-byte header, mini frames (voice only) a 4-byte one;
// every multi-byte integer is big-endian on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace halvox::iax2 {

struct iax_session;  // owned by the session layer

constexpr size_t kFullHeaderSize = 12;
constexpr size_t kMiniHeaderSize = 4;
constexpr uint16_t kFullFrameFlag = 0x8000;
constexpr uint16_t kRetransmittedFlag = 0x8000;
constexpr uint16_t kCallNumberMask = 0x7FFF;

enum FrameType : int {
  kFrameDtmf = 1,
  kFrameVoice = 2,
  kFrameControl = 4,
  kFrameIax = 6,
  kFrameText = 7,
  kFrameImage = 8,
  kFrameHtml = 9,
  kFrameComfortNoise = 10,
};

enum ControlSubclass : int {
  kControlRinging = 3,
  kControlAnswer = 4,
  kControlBusy = 5,
  kControlCongestion = 8,
};

// HTML subclasses are taken from the raw subclass byte.
enum HtmlSubclass : int {
  kHtmlUrl = 1,
  kHtmlLoadComplete = 16,
  kHtmlLinkUrl = 18,
  kHtmlUnlink = 19,
  kHtmlLinkReject = 20,
};

enum IaxCommand : int {
  kIaxNew = 1,
  kIaxPing = 2,
  kIaxPong = 3,
  kIaxAck = 4,
  kIaxHangup = 5,
  kIaxReject = 6,
  kIaxAccept = 7,
  kIaxAuthReq = 8,
  kIaxAuthRep = 9,
  kIaxInval = 10,
  kIaxLagRq = 11,
  kIaxLagRp = 12,
  kIaxRegReq = 13,
  kIaxRegAuth = 14,
  kIaxRegAck = 15,
  kIaxRegRej = 16,
  kIaxRegRel = 17,
  kIaxVnak = 18,
  kIaxDpReq = 19,
  kIaxDpRep = 20,
  kIaxDial = 21,
  kIaxTxReq = 22,
  kIaxTxCnt = 23,
  kIaxTxAcc = 24,
  kIaxTxReady = 25,
  kIaxTxRel = 26,
  kIaxTxRej = 27,
  kIaxQuelch = 28,
  kIaxUnquelch = 29,
  kIaxPoke = 30,
};

// One bit per codec: a voice subclass, and the masks of FORMAT and CAPABILITY.
enum VoiceFormat : int {
  kFormatG723_1 = 1,
  kFormatGsm = 2,
  kFormatUlaw = 4,
  kFormatAlaw = 8,
  kFormatG726 = 16,
  kFormatAdpcm = 32,
  kFormatSlinear = 64,
  kFormatLpc10 = 128,
  kFormatG729a = 256,
  kFormatSpeex = 512,
  kFormatIlbc = 1024,
};

struct FullHeader {
  uint16_t source_call = 0;  // 15 bits
  uint16_t dest_call = 0;    // 15 bits
  bool retransmitted = false;
  uint32_t timestamp = 0;
  uint8_t oseqno = 0;
  uint8_t iseqno = 0;
  uint8_t type = 0;
  uint8_t subclass = 0;  // the compressed byte as it travels
};

struct MiniHeader {
  uint16_t source_call = 0;  // 15 bits
  uint16_t timestamp = 0;    // low 16 bits of the full timestamp
};

// A datagram whose first word has bit 15 set is a full frame.
bool is_full_frame(const uint8_t* datagram, size_t length);

void encode_full_header(const FullHeader& header, uint8_t* out);
void encode_mini_header(const MiniHeader& header, uint8_t* out);
// False when the datagram is too short for the header.
bool decode_full_header(const uint8_t* datagram, size_t length, FullHeader& out);
bool decode_mini_header(const uint8_t* datagram, size_t length, MiniHeader& out);

// Below 128 a subclass travels as is; a single power of two 2^n travels as
// 0x80 | n; anything else of 128 or more cannot be expressed and travels as 0.
uint8_t compress_subclass(int subclass);
int decompress_subclass(uint8_t byte);

// 8 kHz samples held by a voice payload of the given format.
int sample_count(int format, const uint8_t* payload, size_t length);
// Speex payloads are counted by walking the bit-stream frame by frame.
int speex_sample_count(const uint8_t* payload, size_t length);

enum class FrameDirection : int { none = 0, received = 1, sent = 2 };

// What a frame is before it is encoded: the caller's view of a frame to send.
struct UnencodedFrame {
  int frametype = 0;
  int subclass = 0;
  uint32_t ts = 0;
  const uint8_t* data = nullptr;
  size_t datalen = 0;
  int samples = 0;  // voice only
};

// A frame as the transmit path keeps it for (re)transmission. The payload is
// stored with room for a full header in front of it, so the datagram is
// encoded in place without copying the payload again.
struct ProtocolFrame {
  ProtocolFrame(FrameDirection direction, size_t payload_capacity);
  ~ProtocolFrame();
  ProtocolFrame(const ProtocolFrame&) = delete;
  ProtocolFrame& operator=(const ProtocolFrame&) = delete;

  uint8_t* payload() { return storage.get() + kFullHeaderSize; }
  const uint8_t* payload() const { return storage.get() + kFullHeaderSize; }
  // Header and payload as built by encode_full() or encode_mini().
  const uint8_t* datagram() const { return storage.get() + datagram_offset; }
  uint8_t* datagram() { return storage.get() + datagram_offset; }

  // Write the header in front of the payload and make that the datagram.
  void encode_full(const FullHeader& header);
  void encode_mini(const MiniHeader& header);

  iax_session* session = nullptr;
  uint16_t callno = 0;
  uint16_t dcallno = 0;
  size_t datagram_offset = 0;
  size_t datagram_length = 0;
  int retries = 0;  // -1: acknowledged, never to be sent again
  uint32_t ts = 0;
  int retry_interval_ms = 0;
  int oseqno = -1;  // -1 for mini frames
  int iseqno = -1;
  bool transfer = false;  // goes to the session's transfer address
  bool final = false;     // the session ends once this frame is done
  FrameDirection direction = FrameDirection::none;

  int frametype = 0;
  int subclass = 0;
  size_t datalen = 0;
  size_t capacity = 0;
  int samples = 0;

 private:
  std::unique_ptr<uint8_t[]> storage;
};

using FramePtr = std::unique_ptr<ProtocolFrame>;

// A record with room for `payload_capacity` bytes, counted for `direction`.
FramePtr frame_new(FrameDirection direction, size_t payload_capacity);
// Copies the unencoded frame, payload included, into a new record.
FramePtr frame_wrap(const UnencodedFrame& frame, FrameDirection direction);
// Releases the record. One that is already gone, or whose direction is
// neither received nor sent, is reported as a double free and left alone.
void frame_free(FramePtr& frame);

struct FrameCounts {
  long total = 0;
  long received = 0;
  long sent = 0;
};
// Frame records in existence right now.
FrameCounts frame_counts();

}  // namespace halvox::iax2
