// Frame headers, subclass compression, sample counts and frame records.
#include "engine/iax2/frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/diag_capture.h"

namespace halvox::iax2 {
namespace {

// The expected bytes follow from the flags: 0x1234 | 0x8000 is 0x9234, 0x0ABC with the
// retransmission flag is 0x8ABC, type 6 is kFrameIax, and kIaxNew (1) compresses to 1.
TEST(FrameHeader, FullHeaderIsByteExact) {
  FullHeader header;
  header.source_call = 0x1234;
  header.dest_call = 0x0ABC;
  header.retransmitted = true;
  header.timestamp = 0x01020304;
  header.oseqno = 7;
  header.iseqno = 9;
  header.type = kFrameIax;
  header.subclass = compress_subclass(kIaxNew);
  uint8_t bytes[kFullHeaderSize];
  encode_full_header(header, bytes);
  const uint8_t expected[] = {0x92, 0x34, 0x8A, 0xBC, 1, 2, 3, 4, 7, 9, 6, 1};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12), std::vector<uint8_t>(expected, expected + 12));

  FullHeader decoded;
  ASSERT_TRUE(decode_full_header(bytes, sizeof bytes, decoded));
  EXPECT_EQ(decoded.source_call, 0x1234);
  EXPECT_EQ(decoded.dest_call, 0x0ABC);
  EXPECT_TRUE(decoded.retransmitted);
  EXPECT_EQ(decoded.timestamp, 0x01020304u);
  EXPECT_EQ(decoded.oseqno, 7);
  EXPECT_EQ(decoded.iseqno, 9);
  EXPECT_EQ(decoded.type, kFrameIax);
  EXPECT_TRUE(is_full_frame(bytes, sizeof bytes));
  // One byte short of the header must be refused.
  EXPECT_FALSE(decode_full_header(bytes, kFullHeaderSize - 1, decoded));
}

// 0xFFFF is masked to 0x7FFF on encode. So the retransmission flag stays clear even though bit 15
// of dest_call was set in the input.
TEST(FrameHeader, CallNumbersAreFifteenBits) {
  FullHeader header;
  header.source_call = 0xFFFF;  // bit 15 must stay the full-frame flag
  header.dest_call = 0xFFFF;    // and the retransmission flag its own
  uint8_t bytes[kFullHeaderSize];
  encode_full_header(header, bytes);
  FullHeader decoded;
  ASSERT_TRUE(decode_full_header(bytes, sizeof bytes, decoded));
  EXPECT_EQ(decoded.source_call, 0x7FFF);
  EXPECT_EQ(decoded.dest_call, 0x7FFF);
  EXPECT_FALSE(decoded.retransmitted);
}

// The first byte 0x01 has bit 7 clear, so the header cannot be mistaken for a full frame.
TEST(FrameHeader, MiniHeaderCarriesLowTimestamp) {
  MiniHeader header{0x0102, 0xBEEF};
  uint8_t bytes[kMiniHeaderSize];
  encode_mini_header(header, bytes);
  const uint8_t expected[] = {0x01, 0x02, 0xBE, 0xEF};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(expected, expected + 4));
  EXPECT_FALSE(is_full_frame(bytes, sizeof bytes));
  MiniHeader decoded;
  ASSERT_TRUE(decode_mini_header(bytes, sizeof bytes, decoded));
  EXPECT_EQ(decoded.source_call, 0x0102);
  EXPECT_EQ(decoded.timestamp, 0xBEEF);
  // Three bytes cannot hold the 4-byte mini header.
  EXPECT_FALSE(decode_mini_header(bytes, 3, decoded));
}

TEST(FrameSubclass, CompressesAndDecompresses) {
  struct Case {
    int subclass;
    uint8_t byte;
    int decoded;
  };
  // 128 is 2^7, giving 0x87. Speex 512 is 2^9, giving 0x89. iLBC 1024 is 2^10, giving 0x8A. 2^30
  // gives 0x9E. Each of these decompresses back to its input.
  const Case cases[] = {
      {0, 0x00, 0},
      {'5', '5', '5'},
      {127, 0x7F, 127},
      {128, 0x87, 128},
      {kFormatSpeex, 0x89, kFormatSpeex},
      {kFormatIlbc, 0x8A, kFormatIlbc},
      {1 << 30, 0x9E, 1 << 30},
      {0x300, 0x00, 0},  // two bits set: not expressible
      {-1, 0x00, 0},     // 2^31 and beyond: not expressible
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subclass);
    EXPECT_EQ(compress_subclass(c.subclass), c.byte);
    EXPECT_EQ(decompress_subclass(c.byte), c.decoded);
  }
}

TEST(FrameSamples, CountsPerFormat) {
  // Eight zero bytes, and the same with byte 7 odd, set the LPC-10 flag off and on.
  std::vector<uint8_t> lpc_plain(8, 0), lpc_flag(8, 0);
  lpc_flag[7] = 1;
  // The content of `any` does not matter for the formats that only count bytes.
  std::vector<uint8_t> any(200, 0);
  struct Case {
    int format;
    const uint8_t* payload;
    size_t length;
    int samples;
  };
  // GSM 66 = 2×33 gives 320. G.726 counts 2 per byte. 161/2 truncates to 80. G.729A 40/20×160
  // gives 320. iLBC 99/50 = 1 frame gives 240. Two bits together, or the unknown 4096, give 0.
  const Case cases[] = {
      {kFormatG723_1, any.data(), 24, 240},
      {kFormatGsm, any.data(), 66, 320},
      {kFormatGsm, any.data(), 65, 160},
      {kFormatUlaw, any.data(), 160, 160},
      {kFormatAlaw, any.data(), 80, 80},
      {kFormatG726, any.data(), 40, 80},
      {kFormatAdpcm, any.data(), 81, 162},
      {kFormatSlinear, any.data(), 161, 80},
      {kFormatLpc10, lpc_plain.data(), 8, 176},
      {kFormatLpc10, lpc_flag.data(), 8, 184},
      {kFormatLpc10, lpc_flag.data(), 7, 176},  // too short to carry the flag
      {kFormatG729a, any.data(), 40, 320},
      {kFormatIlbc, any.data(), 50, 240},
      {kFormatIlbc, any.data(), 99, 240},
      {kFormatSpeex | kFormatGsm, any.data(), 66, 0},
      {4096, any.data(), 66, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " length " << c.length);
    EXPECT_EQ(sample_count(c.format, c.payload, c.length), c.samples);
  }
}

// The counters are global, so the test compares differences from `before` rather than absolute
// values. A record with capacity 0 still counts.
TEST(ProtocolFrameRecord, CountsLiveRecordsPerDirection) {
  const FrameCounts before = frame_counts();
  FramePtr sent = frame_new(FrameDirection::sent, 10);
  FramePtr received = frame_new(FrameDirection::received, 0);
  FramePtr another = frame_new(FrameDirection::sent, 5);
  FrameCounts now = frame_counts();
  EXPECT_EQ(now.sent - before.sent, 2);
  EXPECT_EQ(now.received - before.received, 1);
  EXPECT_EQ(now.total - before.total, 3);

  frame_free(sent);
  frame_free(received);
  // frame_free leaves the pointer null.
  EXPECT_EQ(sent, nullptr);
  now = frame_counts();
  EXPECT_EQ(now.sent - before.sent, 1);
  EXPECT_EQ(now.received - before.received, 0);
  EXPECT_EQ(now.total - before.total, 1);
  // Destroying through the unique_ptr runs the same destructor and decrement.
  another.reset();  // ownership alone releases a record too
  EXPECT_EQ(frame_counts().total, before.total);
}

TEST(ProtocolFrameRecord, SecondFreeIsReportedAndHarmless) {
  test::DiagCapture capture;
  const FrameCounts before = frame_counts();
  FramePtr frame = frame_new(FrameDirection::received, 4);
  frame_free(frame);
  EXPECT_EQ(capture.err(), "");
  // The pointer is already null, so this call only warns and changes no counter.
  frame_free(frame);
  EXPECT_EQ(capture.err(), "WARNING: Attempt to double free frame detected\n");
  EXPECT_EQ(frame_counts().total, before.total);

  capture.clear();
  // A none record was never counted, so frame_free refuses it and it stays owned. It is released
  // at scope end without touching a counter.
  FramePtr stray = frame_new(FrameDirection::none, 4);  // never a live direction
  frame_free(stray);
  EXPECT_EQ(capture.err(), "WARNING: Attempt to double free frame detected\n");
  EXPECT_NE(stray, nullptr);
}

TEST(ProtocolFrameRecord, WrapCopiesAndEncodesInPlace) {
  std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
  UnencodedFrame unencoded;
  unencoded.frametype = kFrameVoice;
  unencoded.subclass = kFormatUlaw;
  unencoded.ts = 0x00012345;
  unencoded.data = payload.data();
  unencoded.datalen = payload.size();
  unencoded.samples = 5;
  FramePtr frame = frame_wrap(unencoded, FrameDirection::sent);
  payload[0] = 99;  // the record holds its own copy
  EXPECT_EQ(frame->payload()[0], 1);
  EXPECT_EQ(frame->frametype, kFrameVoice);
  EXPECT_EQ(frame->samples, 5);
  EXPECT_EQ(frame->datalen, 5u);

  // 0x22 goes out as 00 22 and 0x2345 as 23 45, followed by the five payload bytes. The datagram
  // starts 8 bytes into the storage.
  frame->encode_mini(MiniHeader{0x22, 0x2345});
  const std::vector<uint8_t> mini(frame->datagram(), frame->datagram() + frame->datagram_length);
  EXPECT_EQ(mini, (std::vector<uint8_t>{0x00, 0x22, 0x23, 0x45, 1, 2, 3, 4, 5}));

  FullHeader header;
  header.source_call = 0x22;
  header.dest_call = 0x33;
  header.timestamp = unencoded.ts;
  header.type = kFrameVoice;
  header.subclass = compress_subclass(kFormatUlaw);
  // The full header overwrites the storage in front of the same payload. Source 0x22 with the flag
  // gives 0x8022, so byte 0 is 0x80; bytes 12 and 16 are the first and last payload bytes.
  frame->encode_full(header);
  ASSERT_EQ(frame->datagram_length, kFullHeaderSize + 5);
  EXPECT_EQ(frame->datagram()[0], 0x80);
  EXPECT_EQ(frame->datagram()[12], 1);
  EXPECT_EQ(frame->datagram()[16], 5);
}

}  // namespace
}  // namespace halvox::iax2
