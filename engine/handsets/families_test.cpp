// The eight simpler families against their emulators: keys with their
// pauses, ringer reports, the webtalker's command sequence and the
// linksys feature-report dialogue.
#include "engine/handsets/families.h"

#include <gtest/gtest.h>

#include "engine/handsets/handset_test_support.h"
#include "engine/handsets/sim/sim_environment.h"

namespace halvox::handsets {
namespace {

using sim::Family;
using sim::Report;

// Each test plugs an emulator into the simulated environment, then creates the handset that reads
// from it.
class FamiliesTest : public ::testing::Test {
 protected:
  sim::SimEnvironment env;

  // Sends one input report and drives the clock until a key result came.
  int32_t key_for(KeyCollector& keys, sim::Emulator& device, const Report& report) {
    // The size is taken before sending, so only a key that arrives after this report counts.
    const size_t before = keys.size();
    device.send_input(report);
    // kPollNoKey doubles as the failure value, so a test expecting a real key fails when none came
    // in time.
    if (!sim::advance_until(env.clock(), [&] { return keys.size() > before; }, 3000, 5)) return kPollNoKey;
    return keys.keys().back();
  }
  // Drives the clock a while and tells whether any key came.
  bool quiet(KeyCollector& keys, size_t expected_size) {
    // The predicate is never true, so the clock is driven for the whole span before the count is
    // checked.
    sim::advance_until(env.clock(), [] { return false; }, 400, 5);
    return keys.size() == expected_size;
  }
};

TEST_F(FamiliesTest, DoroKeysAndUnmappedBytes) {
  auto device = env.plug(Family::doro);
  auto handset = create_doro();
  KeyCollector keys(*handset);
  // 104 maps to 20 in the Doro table.
  EXPECT_EQ(key_for(keys, *device, {0, 104}), 20);
  device->send_input({0, 88});
  // 88 has no entry in the Doro table, so the collector stays at one key.
  EXPECT_TRUE(quiet(keys, 1)) << "88 is no key";
  // 56 maps to 0.
  EXPECT_EQ(key_for(keys, *device, {0, 56}), 0);
}

TEST_F(FamiliesTest, DoroKeyComesOnlyAfterItsPause) {
  auto device = env.plug(Family::doro);
  auto handset = create_doro();
  KeyCollector keys(*handset);
  device->send_input({0, 16});
  // Let the reader take the report in; the clock has not moved yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const halvox::Micros start = env.clock().now();
  ASSERT_TRUE(sim::advance_until(env.clock(), [&] { return keys.size() == 1; }, 1000, 5));
  // 100 ms poll wait plus 60 ms pause is 160 ms, 160000 in the clock's microseconds.
  EXPECT_GE(env.clock().now() - start, (100 + 60) * 1000) << "100 ms poll wait, then 60 ms before the key";
  EXPECT_EQ(keys.keys()[0], 1);
}

TEST_F(FamiliesTest, BeyondHookAndRinger) {
  auto device = env.plug(Family::beyond);
  auto handset = create_beyond();
  KeyCollector keys(*handset);
  // Byte 3 = 255 while on hook gives 25 and sets the hook state.
  EXPECT_EQ(key_for(keys, *device, {0, 0, 0, 255}), 25);
  device->send_input({0, 0, 0, 255});
  // Already off hook, and byte 2 is 0, which has no Beyond key, so nothing comes.
  EXPECT_TRUE(quiet(keys, 1));
  // Byte 2 = 7 maps to 20.
  EXPECT_EQ(key_for(keys, *device, {0, 0, 7, 255}), 20);
  // Byte 3 = 0 while off hook gives 21.
  EXPECT_EQ(key_for(keys, *device, {0, 0, 0, 0}), 21);

  handset->StartRinging();
  handset->StopRinging();
  const auto out = device->outputs();
  ASSERT_EQ(out.size(), 2u);
  // Both ringer reports carry the 34-byte length.
  EXPECT_EQ(out[0].size(), 34u);
  EXPECT_EQ(out[0][2], 0xFF);
  EXPECT_EQ(out[0][24], 0xBD);
  EXPECT_EQ(out[1][2], 0x00);
  EXPECT_EQ(out[1][33], 0x10);
}

TEST_F(FamiliesTest, CastelKeysAndRinger) {
  auto device = env.plug(Family::castel);
  auto handset = create_castel();
  KeyCollector keys(*handset);
  // 8 maps to 20 and 14 maps to 0 in the Castel table.
  EXPECT_EQ(key_for(keys, *device, {0, 0, 8}), 20);
  EXPECT_EQ(key_for(keys, *device, {0, 0, 14}), 0);
  handset->StartRinging();
  handset->StopRinging();
  const auto out = device->outputs();
  ASSERT_EQ(out.size(), 2u);
  for (const Report& r : out) {
    ASSERT_EQ(r.size(), 49u);
    EXPECT_EQ(r[1], 0x01);
    EXPECT_EQ(r[37], 0x0F);
  }
  // Start writes mode 0x07 first, stop writes 0x30 second.
  EXPECT_EQ(out[0][2], 0x07);
  EXPECT_EQ(out[1][2], 0x30);
}

TEST_F(FamiliesTest, TrustHasTwoKeys) {
  auto device = env.plug(Family::trust);
  auto handset = create_trust();
  KeyCollector keys(*handset);
  // 32 gives 19 and 16 gives 18; 48 is neither, so nothing is collected for it.
  EXPECT_EQ(key_for(keys, *device, {0, 32}), 19);
  device->send_input({0, 48});
  EXPECT_TRUE(quiet(keys, 1));
  EXPECT_EQ(key_for(keys, *device, {0, 16}), 18);
}

TEST_F(FamiliesTest, WebtalkerCreationAndRingerCommands) {
  auto device = env.plug(Family::webtalker);
  auto handset = create_webtalker();
  std::vector<std::vector<uint8_t>> sent;  // bytes 3 to 7 of each command
  // Only bytes 3 to 7 are compared: the command code and the four bytes the constructor sets.
  for (const Report& r : device->outputs()) sent.push_back({r[3], r[4], r[5], r[6], r[7]});
  const std::vector<std::vector<uint8_t>> creation = {
      {0x73, 0, 0, 0, 0}, {0x06, 0, 0, 0, 0}, {0x00, 0x60, 0x0E, 0x80, 0x08}, {0x76, 0, 0, 0, 0}, {0x73, 0, 0, 0, 0}};
  // Only the 0x00 command carries 0x60, 0x0E, 0x80, 0x08; the constructor clears those bytes right
  // after it.
  EXPECT_EQ(sent, creation);
  EXPECT_EQ(device->outputs()[0].size(), 16u);

  KeyCollector keys(*handset);
  // 185 lies in 176..189, giving 185 - 176 = 9; 49 maps to 20 through the table.
  EXPECT_EQ(key_for(keys, *device, {0, 0, 185}), 9);
  EXPECT_EQ(key_for(keys, *device, {0, 0, 49}), 20);
}

TEST_F(FamiliesTest, PlanetRowScanFindsHeldKeys) {
  // The planet emulator is made directly so the test can call hold() on it.
  auto device = std::make_shared<sim::PlanetEmulator>();
  env.bus().plug(device);
  auto handset = create_planet();
  KeyCollector keys(*handset);
  device->hold(0x14);
  ASSERT_TRUE(sim::advance_until(env.clock(), [&] { return keys.size() >= 1; }, 2000, 2));
  device->hold(0);
  // Code 0x14 (20) maps to key 3 in the planet table.
  EXPECT_EQ(keys.keys()[0], 3);
  // Waits for at least one full cycle of four row reports.
  sim::advance_until(env.clock(), [&] { return device->outputs().size() >= 4; }, 2000, 2);
  // Rows 1, 2, 4, 8 in turn.
  std::vector<uint8_t> rows;
  for (const Report& r : device->outputs()) rows.push_back(r[2]);
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + 4), (std::vector<uint8_t>{1, 2, 4, 8}));
  EXPECT_EQ(device->outputs()[0], (Report{0, 0, 1, 1, 0}));
}

TEST_F(FamiliesTest, QuilletMakesNoKeysAndGoneDevicesAreReported) {
  for (Family family : {Family::quillet, Family::doro, Family::castel}) {
    auto device = env.plug(family);
    std::unique_ptr<Handset> handset = family == Family::quillet ? create_quillet()
                                       : family == Family::doro  ? create_doro()
                                                                 : create_castel();
    KeyCollector keys(*handset);
    // One report serves all three: byte 1 = 104 is a Doro key, byte 2 = 8 a Castel key; Quillet
    // ignores reports.
    device->send_input({0, 104, 8});
    if (family == Family::quillet) EXPECT_TRUE(quiet(keys, 0));
    else EXPECT_TRUE(sim::advance_until(env.clock(), [&] { return keys.size() >= 1; }, 2000, 5));
    const size_t before = keys.size();
    // After unplugging, the reading families must report kPollNotAvailable; Quillet only reads and
    // reports nothing.
    env.bus().unplug(device);
    if (family != Family::quillet) {
      ASSERT_TRUE(sim::advance_until(env.clock(), [&] { return keys.size() > before; }, 2000, 5));
      EXPECT_EQ(keys.keys().back(), kPollNotAvailable);
    }
  }
}

class LinksysTest : public FamiliesTest {
 protected:
  std::vector<int> features_sent(const sim::Emulator& device) {
    std::vector<int> numbers;
    for (const Report& r : device.features()) numbers.push_back(number_of(r));
    return numbers;
  }
  static int number_of(const Report& r);
};

// L1..L18 by their distinguishing bytes, 19..21 for the texts.
int LinksysTest::number_of(const Report& r) {
  static const std::vector<Report> kAll = {
      {0x04, 0xC1, 0x33, 0x00, 0x43, 0x07, 0x9A, 0x4F, 0x68}, {0x04, 0x05, 0x0B, 0x2C, 0x00, 0x01, 0x00, 0x00, 0x68},
      {0x04, 0x05, 0x0B, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x68}, {0x04, 0x83, 0x32, 0xFF, 0x43, 0x00, 0x00, 0x00, 0x68},
      {0x04, 0xC1, 0x33, 0xFF, 0x43, 0x04, 0x9A, 0x50, 0x68}, {0x04, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68},
      {0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68}, {0x04, 0x82, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00, 0x68},
      {0x04, 0x85, 0x33, 0x11, 0x68, 0x01, 0x01, 0x00, 0x68}, {0x04, 0x83, 0x33, 0x11, 0x67, 0x00, 0x00, 0x00, 0x68},
      {0x04, 0x82, 0x43, 0x11, 0x00, 0x00, 0x00, 0x00, 0x68}, {0x04, 0xC1, 0x33, 0xFF, 0x43, 0x04, 0x9A, 0x51, 0x68},
      {0x04, 0x83, 0x32, 0x11, 0x35, 0x00, 0x00, 0x00, 0x68}, {0x04, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x68},
      {0x04, 0x82, 0x52, 0x11, 0x00, 0x00, 0x00, 0x00, 0x68}, {0x04, 0x82, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68},
      {0x04, 0xC3, 0x33, 0xFF, 0x43, 0x12, 0x9A, 0x00, 0x68}, {0x04, 0x84, 0x23, 0x00, 0x01, 0x80, 0x00, 0x00, 0x68},
  };
  for (size_t i = 0; i < kAll.size(); ++i) {
    // Table index 0 is report 1, so numbers start at 1.
    if (kAll[i] == r) return static_cast<int>(i) + 1;
  }
  // Text reports keep the same frame (9 bytes, 4 first, 0x68 last) but have varying bytes in
  // between.
  if (r.size() == 9 && r[0] == 4 && r[8] == 0x68) {
    if (r[1] == 0x42) return 19;
    if (r[1] == 0x41) return 20;
    if (r[1] == 0x04) return 21;
  }
  return 0;
}

TEST_F(LinksysTest, CreationAndRingerFeatures) {
  auto device = env.plug(Family::linksys);
  auto handset = create_linksys();
  // Creation sends report 1 twice, around report 2, then report 3.
  EXPECT_EQ(features_sent(*device), (std::vector<int>{1, 2, 1, 3}));
  device->clear_records();
  handset->StartRinging();
  handset->StopRinging();
  // Ringing start and stop together send 18, 9, 11, 13.
  EXPECT_EQ(features_sent(*device), (std::vector<int>{18, 9, 11, 13}));
}

TEST_F(LinksysTest, DialledNumbersBecomeDigitsAndCall) {
  sim::Ticker ticker(env.clock(), 1);
  auto device = env.plug(Family::linksys);
  auto handset = create_linksys();
  KeyCollector keys(*handset);
  device->clear_records();
  // 0xC3 % 15 is 0, so there are no continuations; the length byte 5 is 2 and both digits '4', '2'
  // are in this report, followed by the call key 20.
  device->send_input({3, 0xC3, 0x31, 0x11, 0, 2, 0x34, 0x32});
  ASSERT_TRUE(sim::eventually([&] { return keys.size() >= 3; }));
  EXPECT_EQ(keys.keys(), (std::vector<int32_t>{4, 2, 20}));
  EXPECT_TRUE(sim::eventually([&] { return features_sent(*device).size() >= 3; }));
  // After the number the handset answers with features 13, 12, 14.
  EXPECT_EQ(features_sent(*device), (std::vector<int>{13, 12, 14}));

  // Five digits: two in the first report, three in the one continuation.
  device->send_input({3, 0xC4, 0x31, 0x11, 0, 5, '1', '2'});
  // The port keeps only the newest report: the rest follows once the first is taken.
  ASSERT_TRUE(sim::eventually([&] { return keys.size() >= 5; }));
  // 0xC4 % 15 is 1, so one continuation follows; 5 - 2 - 6 * 0 leaves 3 digits from it, and the
  // trailing '9's are not used.
  device->send_input({3, 0, '3', '4', '5', '9', '9', '9'});
  ASSERT_TRUE(sim::eventually([&] { return keys.size() >= 9; }));
  // Digits 1 to 5, then 20 for the call.
  EXPECT_EQ(keys.keys(), (std::vector<int32_t>{4, 2, 20, 1, 2, 3, 4, 5, 20}));
}

TEST_F(LinksysTest, CallAndHangUpMessages) {
  sim::Ticker ticker(env.clock(), 1);
  auto device = env.plug(Family::linksys);
  auto handset = create_linksys();
  KeyCollector keys(*handset);
  device->clear_records();
  // This report matches the 0x84, 0x51, 0x11, 1 case of linksys_other_steps: key 21 and features
  // 15, 18.
  device->send_input({3, 0x84, 0x51, 0x11, 1, 0, 0, 0});
  ASSERT_TRUE(sim::eventually([&] { return keys.size() >= 1; }));
  EXPECT_EQ(keys.keys(), std::vector<int32_t>{21});
  EXPECT_TRUE(sim::eventually([&] { return features_sent(*device).size() >= 2; }));
  EXPECT_EQ(features_sent(*device), (std::vector<int>{15, 18}));

  env.bus().unplug(device);
  ASSERT_TRUE(sim::eventually([&] { return keys.size() >= 2; }));
  // The last report is not decoded again after the device is gone.
  EXPECT_EQ(keys.keys().back(), kPollNotAvailable) << "no phantom keys from the last report";
}

}  // namespace
}  // namespace halvox::handsets
