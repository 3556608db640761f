// IAX2 frame headers, subclass compression, sample counts and frame records.
#include "engine/iax2/frame.h"

#include <atomic>
#include <cstring>

#include "engine/base/diag.h"

namespace halvox::iax2 {
namespace {

// Writes the value big-endian, high byte first: 0x1234 becomes 0x12, 0x34. The caller must supply
// two writable bytes.
void put16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

// Writes the upper half first, so 0x01020304 lands as 01 02 03 04.
void put32(uint8_t* out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value >> 16));
  put16(out + 2, static_cast<uint16_t>(value));
}

// Reads the two bytes back in the order put16 writes them.
uint16_t get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] << 8 | in[1]); }

uint32_t get32(const uint8_t* in) { return uint32_t{get16(in)} << 16 | get16(in + 2); }

// Frame records in existence, in total and per direction.
struct FrameCounters {
  std::atomic<long> received{0};
  std::atomic<long> sent{0};
};

// A function-local static is built once, on first use. The constructor, destructor and
// frame_counts all share this one instance.
FrameCounters& counters() {
  static FrameCounters instance;
  return instance;
}

// Only received and sent records have a counter. The null result for none makes the constructor
// and destructor skip counting, and makes frame_free refuse the record.
std::atomic<long>* counter_for(FrameDirection direction) {
  switch (direction) {
    case FrameDirection::received: return &counters().received;
    case FrameDirection::sent: return &counters().sent;
    case FrameDirection::none: break;
  }
  return nullptr;
}

}  // namespace

// Tests bit 7 of the first byte, which is bit 15 of the big-endian first word. A datagram shorter
// than 2 bytes is never a full frame.
bool is_full_frame(const uint8_t* datagram, size_t length) {
  return length >= 2 && (datagram[0] & 0x80) != 0;
}

// Writes exactly kFullHeaderSize bytes. Masking each call number to 15 bits keeps it from setting
// a flag bit: source 0x1234 goes out as 0x9234. The subclass byte is written as given, so the
// caller compresses it first.
void encode_full_header(const FullHeader& header, uint8_t* out) {
  put16(out, kFullFrameFlag | (header.source_call & kCallNumberMask));
  put16(out + 2, (header.retransmitted ? kRetransmittedFlag : 0) |
                     (header.dest_call & kCallNumberMask));
  put32(out + 4, header.timestamp);
  out[8] = header.oseqno;
  out[9] = header.iseqno;
  out[10] = header.type;
  out[11] = header.subclass;
}

// The mask keeps bit 15 clear, which is what makes is_full_frame report false for this header.
void encode_mini_header(const MiniHeader& header, uint8_t* out) {
  put16(out, header.source_call & kCallNumberMask);
  put16(out + 2, header.timestamp);
}

// A short datagram returns false without touching `out`. The flag bits are stripped, so both call
// numbers come back within 0..0x7FFF.
bool decode_full_header(const uint8_t* datagram, size_t length, FullHeader& out) {
  if (length < kFullHeaderSize) return false;
  out.source_call = get16(datagram) & kCallNumberMask;
  uint16_t dest = get16(datagram + 2);
  out.retransmitted = (dest & kRetransmittedFlag) != 0;
  out.dest_call = dest & kCallNumberMask;
  out.timestamp = get32(datagram + 4);
  out.oseqno = datagram[8];
  out.iseqno = datagram[9];
  out.type = datagram[10];
  out.subclass = datagram[11];
  return true;
}

// Reads only the first 4 bytes; the caller decides from is_full_frame that this is a mini frame.
bool decode_mini_header(const uint8_t* datagram, size_t length, MiniHeader& out) {
  if (length < kMiniHeaderSize) return false;
  out.source_call = get16(datagram) & kCallNumberMask;
  out.timestamp = get16(datagram + 2);
  return true;
}

// A negative subclass becomes a value of 2^31 or more here. For example, -1 is 0xFFFFFFFF, which
// has many bits set, so it yields 0.
uint8_t compress_subclass(int subclass) {
  uint32_t value = static_cast<uint32_t>(subclass);
  if (value < 0x80) return static_cast<uint8_t>(value);
  // value & (value - 1) clears the lowest set bit, so any remainder means a second bit. Zero never
  // reaches this test because it was returned above.
  if ((value & (value - 1)) != 0) return 0;  // more than one bit set
  for (uint8_t n = 0; n <= 30; ++n) {
    // For example, 512 is 2^9 and yields 0x89.
    if (value == 1u << n) return 0x80 | n;
  }
  return 0;  // 2^31 has no compressed form
}

int decompress_subclass(uint8_t byte) {
  // Only the low 5 bits give the exponent, so 0x89 gives 1 << 9 = 512. Bits 5 and 6 are ignored.
  if (byte & 0x80) return static_cast<int>(1u << (byte & 0x1F));
  return byte;
}

// Formats with fixed-size frames count only whole frames, and trailing bytes add nothing: 65 GSM
// bytes hold one 33-byte frame, so 160. A mask with more than one bit set, or an unknown bit,
// yields 0. Only LPC-10 and Speex read the payload bytes.
int sample_count(int format, const uint8_t* payload, size_t length) {
  const int n = static_cast<int>(length);
  switch (format) {
    // G.723.1 counts 240 however long the payload is.
    case kFormatG723_1: return 240;
    case kFormatGsm: return (n / 33) * 160;
    case kFormatUlaw:
    case kFormatAlaw: return n;
    case kFormatG726:
    case kFormatAdpcm: return 2 * n;
    case kFormatSlinear: return n / 2;
    case kFormatLpc10:
      // The flag sits in byte 7; a shorter payload cannot carry it.
      return length > 7 && (payload[7] & 1) ? 184 : 176;
    case kFormatG729a: return (n / 20) * 160;
    case kFormatSpeex: return speex_sample_count(payload, length);
    case kFormatIlbc: return (n / 50) * 240;
    default: return 0;
  }
}

// The trailing () zero-fills the storage. The payload starts kFullHeaderSize bytes in, leaving
// room for either header in front of it.
ProtocolFrame::ProtocolFrame(FrameDirection dir, size_t payload_capacity)
    : direction(dir),
      capacity(payload_capacity),
      // One spare byte lets a parse of the payload terminate its last string.
      storage(new uint8_t[kFullHeaderSize + payload_capacity + 1]()) {
  if (std::atomic<long>* counter = counter_for(direction)) ++*counter;
}

// Clearing the direction after decrementing leaves the record uncounted for any code that inspects
// it during destruction.
ProtocolFrame::~ProtocolFrame() {
  if (std::atomic<long>* counter = counter_for(direction)) --*counter;
  direction = FrameDirection::none;
}

// The header fills bytes 0..11, directly before the payload. datalen must already be set: with 5
// payload bytes the datagram is 17 bytes.
void ProtocolFrame::encode_full(const FullHeader& header) {
  encode_full_header(header, storage.get());
  datagram_offset = 0;
  datagram_length = kFullHeaderSize + datalen;
}

void ProtocolFrame::encode_mini(const MiniHeader& header) {
  // An offset of 12 - 4 = 8 makes the 4-byte header end exactly where the payload begins. Bytes
  // 0..7 are left as they were.
  datagram_offset = kFullHeaderSize - kMiniHeaderSize;
  encode_mini_header(header, storage.get() + datagram_offset);
  datagram_length = kMiniHeaderSize + datalen;
}

FramePtr frame_new(FrameDirection direction, size_t payload_capacity) {
  return std::make_unique<ProtocolFrame>(direction, payload_capacity);
}

FramePtr frame_wrap(const UnencodedFrame& frame, FrameDirection direction) {
  // The capacity equals datalen, so the record has no spare payload room beyond the copy.
  FramePtr record = frame_new(direction, frame.datalen);
  record->frametype = frame.frametype;
  record->subclass = frame.subclass;
  record->ts = frame.ts;
  record->datalen = frame.datalen;
  record->samples = frame.samples;
  // With no data, the zero-filled payload stays as it is, but datalen is still taken from the
  // frame.
  if (frame.datalen > 0 && frame.data) std::memcpy(record->payload(), frame.data, frame.datalen);
  return record;
}

void frame_free(FramePtr& frame) {
  // A null pointer is a record already freed. A record made with direction none is also refused,
  // and the caller keeps ownership of it.
  if (!frame || !counter_for(frame->direction)) {
    diag::warning("Attempt to double free frame detected\n");
    return;
  }
  // reset runs the destructor, which decrements the counter, and leaves `frame` null.
  frame.reset();
}

// The two loads happen separately, so the counts are not one atomic snapshot; total is derived
// from the two loads.
FrameCounts frame_counts() {
  FrameCounts counts;
  counts.received = counters().received.load();
  counts.sent = counters().sent.load();
  counts.total = counts.received + counts.sent;
  return counts;
}

}  // namespace halvox::iax2
