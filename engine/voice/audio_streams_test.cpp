// The rings between stream callbacks and the processing thread: wrap-around,
// exact-or-nothing input, the playback drop rule and the DC filter.
#include "engine/voice/audio_streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

namespace halvox::voice {
namespace {

// Five-byte steps through an 8-byte ring move 200 bytes in total, so both indices pass the end
// many times.
TEST(RingBuffer, KeepsOrderAcrossTheWrapAndTellsFullFromEmpty) {
  RingBuffer ring(8);
  uint8_t next_in = 0, next_out = 0;
  // Odd-sized steps walk the indices through every wrap of both masks.
  for (int round = 0; round < 40; ++round) {
    uint8_t in[5];
    for (uint8_t& b : in) b = next_in++;
    ASSERT_EQ(ring.write(in, 5), 5u);
    ASSERT_EQ(ring.available(), 5u);
    uint8_t out[5] = {};
    ASSERT_EQ(ring.read(out, 5), 5u);
    for (uint8_t b : out) ASSERT_EQ(b, next_out++);
    ASSERT_EQ(ring.available(), 0u);
  }
  uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // An 8-byte ring holds 8 bytes, so a full ring must be told apart from an empty one.
  EXPECT_EQ(ring.write(bytes, 10), 8u) << "only what fits";
  EXPECT_EQ(ring.available(), 8u);
  EXPECT_EQ(ring.free_space(), 0u);
  EXPECT_EQ(ring.write(bytes, 1), 0u);
  uint8_t out[10] = {};
  EXPECT_EQ(ring.read(out, 10), 8u);
  // The eighth byte accepted, the last one that fit.
  EXPECT_EQ(out[7], 8);
}

// A 64-byte ring between one writer thread and one reader thread. Each byte is sent·7 truncated to
// 8 bits, so a lost or repeated byte breaks the order check.
TEST(RingBuffer, OneWriterOneReaderThreadsLoseNothing) {
  RingBuffer ring(64);
  constexpr int kBytes = 200'000;
  std::thread writer([&] {
    int sent = 0;
    while (sent < kBytes) {
      const auto b = static_cast<uint8_t>(sent * 7);
      if (ring.write(&b, 1) == 1) ++sent;
    }
  });
  int received = 0;
  bool in_order = true;
  while (received < kBytes) {
    uint8_t b;
    // received advances only on a successful read, so the expected value stays in step with the
    // writer.
    if (ring.read(&b, 1) == 1) in_order = in_order && b == static_cast<uint8_t>(received++ * 7);
  }
  writer.join();
  EXPECT_TRUE(in_order);
}

TEST(StreamBuffers, InputDeliversTheWholeCountOrNothing) {
  StreamBuffers buffers;
  std::vector<int16_t> captured(150, 0);
  buffers.capture_from(captured.data(), 150, false);  // 300 bytes
  int16_t out[160];
  // Asks for 160 samples with only 150 queued.
  int count = 160;
  EXPECT_EQ(buffers.input(out, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(buffers.capture_fill(), 300u) << "a short read must leave the samples for later";
  count = 150;
  buffers.input(out, &count);
  EXPECT_EQ(count, 150);
  EXPECT_EQ(buffers.capture_fill(), 0u);
}

TEST(StreamBuffers, CaptureBeyondTheRingIsLost) {
  StreamBuffers buffers;
  // 1500 samples are 3000 bytes against a 2048-byte ring; the fill stops at exactly the capacity.
  std::vector<int16_t> captured(1500, 0);
  buffers.capture_from(captured.data(), 1500, false);
  EXPECT_EQ(buffers.capture_fill(), kCaptureRingBytes);
}

// Voice arrives at the rate the card plays it, so without the drop rule a
// backlog of 2000 bytes (125 ms) would stay for the rest of the call.
TEST(StreamBuffers, DropRuleWorksOffABacklogAndThenHoldsTheLatency) {
  StreamBuffers buffers;
  std::vector<int16_t> backlog(1000, 1);
  buffers.output(backlog.data(), 1000);
  ASSERT_EQ(buffers.playback_fill(), 2000u);

  const std::vector<int16_t> frame(160, 1);
  std::vector<int16_t> played(kFramesPerBuffer);
  int dropped_frames = 0;
  int last_drop = -1;
  uint32_t fill_after_settling = 0;
  for (int tick = 0; tick < 250; ++tick) {  // 20 ms each: 5 s
    const uint32_t before = buffers.playback_fill();
    const int returned = buffers.output(frame.data(), 160);
    // A drop shows as an unchanged fill, since nothing was written.
    const bool dropped = buffers.playback_fill() == before;
    // average_fill() already includes this tick's fill. It starts at zero and lags: ticks 0–7
    // write, and tick 8 first drops, with an average of 1309 and a fill of 2000.
    const bool over = before > static_cast<uint32_t>(kPlaybackDropBytes) && buffers.average_fill() > kPlaybackDropBytes;
    EXPECT_EQ(dropped, over) << "tick " << tick;
    if (dropped) {
      ++dropped_frames;
      last_drop = tick;
      // A dropped frame reports the current fill in samples, e.g. 2000 bytes gives 1000.
      EXPECT_EQ(returned, static_cast<int>(before / 2));
    } else {
      // Otherwise it reports the fill including the 320 bytes just written.
      EXPECT_EQ(returned, static_cast<int>((before + 320) / 2));
    }
    // 320 samples every other tick consume 640 bytes per 40 ms, matching the two 320-byte frames
    // written, so only the drop rule reduces the backlog.
    if (tick % 2 == 1) buffers.play_into(played.data(), kFramesPerBuffer, false);
    if (tick >= 100) fill_after_settling = std::max(fill_after_settling, buffers.playback_fill());
  }
  // The 720 bytes above the limit take at least three frames to work off;
  // once they are gone nothing more is lost.
  EXPECT_GE(dropped_frames, 3);
  EXPECT_LT(last_drop, 50);
  // Once settled, the fill never exceeds the limit by more than one frame.
  EXPECT_LE(fill_after_settling, static_cast<uint32_t>(kPlaybackDropBytes + 2 * 160));
}

TEST(StreamBuffers, PlaybackPadsWithSilenceAndDuplicatesForStereo) {
  StreamBuffers buffers;
  const int16_t queued[3] = {100, -200, 300};
  buffers.output(queued, 3);
  int16_t stereo[10];
  // Prefilling with 7 shows that every slot is written, the padding included.
  std::fill(std::begin(stereo), std::end(stereo), 7);
  buffers.play_into(stereo, 5, true);
  EXPECT_EQ(std::vector<int16_t>(stereo, stereo + 10), (std::vector<int16_t>{100, 100, -200, -200, 300, 300, 0, 0, 0, 0}));
}

TEST(StreamBuffers, StereoCaptureKeepsTheLeftChannel) {
  StreamBuffers buffers;
  std::vector<int16_t> stereo;
  for (int i = 0; i < 160; ++i) {
    stereo.push_back(static_cast<int16_t>(1000 * std::sin(i * 0.3)));  // left
    stereo.push_back(12345);                                           // right
  }
  buffers.capture_from(stereo.data(), 160, true);
  std::vector<int16_t> out(160);
  int count = 160;
  buffers.input(out.data(), &count);
  ASSERT_EQ(count, 160);
  // The tolerance of 2 covers the DC estimate, which starts at zero and barely moves over 160
  // samples. The constant right channel must not leak into the result.
  for (int i = 0; i < 160; ++i) EXPECT_NEAR(out[static_cast<size_t>(i)], stereo[static_cast<size_t>(2 * i)], 2) << i;
}

TEST(StreamBuffers, DcFilterRemovesAnOffsetAndKeepsTheVoiceBand) {
  StreamBuffers buffers;
  // The estimate closes 1/16384 of the gap per sample, about 2 s at 8 kHz. After 11 s about
  // 3000·e^-5.4 ≈ 14 remains, under the 60 allowed.
  constexpr int kOffset = 3000;
  constexpr double kAmplitude = 8000;
  std::vector<int16_t> in(160), out(160);
  double sum = 0, energy = 0;
  int measured = 0;
  for (int block = 0; block < 8000 * 12 / 160; ++block) {  // 12 s
    for (int i = 0; i < 160; ++i) {
      const int n = block * 160 + i;
      in[static_cast<size_t>(i)] = static_cast<int16_t>(kOffset + kAmplitude * std::sin(2 * M_PI * 400 * n / 8000.0));
    }
    buffers.capture_from(in.data(), 160, false);
    int count = 160;
    buffers.input(out.data(), &count);
    ASSERT_EQ(count, 160);
    // From block 550 of 600, the last second.
    if (block >= 8000 * 11 / 160) {  // the last second
      for (int16_t x : out) {
        sum += x;
        energy += static_cast<double>(x) * x;
        ++measured;
      }
    }
  }
  const double mean = sum / measured;
  // Taken around the mean so any leftover offset does not inflate it. A sine's RMS is amplitude/√2
  // ≈ 5657.
  const double rms = std::sqrt(energy / measured - mean * mean);
  EXPECT_LT(std::abs(mean), kOffset * 0.02);
  EXPECT_NEAR(rms, kAmplitude / std::sqrt(2.0), kAmplitude * 0.02);
}

TEST(StreamBuffers, DcFilterSaturatesInsteadOfWrapping) {
  StreamBuffers buffers;
  // A long negative stretch, then a full-scale positive step: without
  // saturation the output would wrap to a large negative value.
  std::vector<int16_t> low(1024, -32768), high(1, 32767);
  // 40·1024 samples, about 5 s, drive the estimate close to -32768. Each round drains the ring,
  // which holds exactly 1024 samples.
  for (int i = 0; i < 40; ++i) {
    buffers.capture_from(low.data(), 1024, false);
    std::vector<int16_t> sink(1024);
    int count = 1024;
    buffers.input(sink.data(), &count);
  }
  buffers.capture_from(high.data(), 1, false);
  int16_t out = 0;
  int count = 1;
  buffers.input(&out, &count);
  // 32767 minus an estimate near -32768 is about 65535, which the filter clamps to 32767.
  EXPECT_EQ(out, 32767);
}

}  // namespace
}  // namespace halvox::voice
