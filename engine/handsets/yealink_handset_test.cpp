// A `YealinkHandset` of each sub-type against the device emulator: creation,
// the three key loops, hook, hands-free and line mode, display and ringer.
#include "engine/handsets/yealink_handset.h"

#include <gtest/gtest.h>

#include "engine/handsets/handset_test_support.h"
#include "engine/handsets/sim/sim_environment.h"

namespace halvox::handsets {
namespace {

using namespace yealink;

// Each test plugs one emulated device into env, and a YealinkHandset built afterwards opens the
// device plugged at that moment.
class YealinkTest : public ::testing::Test {
 protected:
  sim::SimEnvironment env;

  // Drives the clock until `count` keys arrived; the keys then.
  std::vector<int32_t> keys_after(KeyCollector& keys, size_t count) {
    // advance_until drives env's simulated clock until the predicate holds or its limit runs out;
    // the keys are returned either way, so callers check the size.
    sim::advance_until(env.clock(), [&] { return keys.size() >= count; }, 20000, 2);
    return keys.keys();
  }
};

TEST_F(YealinkTest, CreationIdentifiesAndSetsUpEachSubtype) {
  sim::Ticker ticker(env.clock(), 5);  // a gateway's release pauses
  // One device at a time: each is unplugged at the end of its turn so the next handset finds only
  // the new one.
  for (int subtype : {kNoname, kIbox, kUsbPhone, kBramka, kUsbDesktop, kNoLcd}) {
    auto device = env.plug_yealink(subtype);
    {
      YealinkHandset handset;
      EXPECT_EQ(handset.subtype(), subtype);
      EXPECT_EQ(device->packets(kCmdInit).size(), 1u);
      // 0x11 is tone setup packet 0 and 0x02 the tone data command sent eight times; a gateway
      // gets neither and instead the 0x18 start packet.
      EXPECT_EQ(device->packets(0x11).size(), subtype == kBramka ? 0u : 1u) << subtype;
      EXPECT_EQ(device->packets(0x02).size(), subtype == kBramka ? 0u : 8u) << subtype;
      EXPECT_EQ(device->line_mode(), subtype == kBramka) << "a gateway starts in line mode";
      EXPECT_EQ(device->packets(0x18).size(), subtype == kBramka ? 1u : 0u);
      // Release here runs a gateway's line-off exchange; the destructor at the end of the block
      // then finds released_ set.
      handset.Release();
    }
    // Checked once the handset is gone, when line mode must be off for every sub-type.
    EXPECT_FALSE(device->line_mode()) << "released in line mode off";
    EXPECT_EQ(device->bad_checksums(), 0);
    env.bus().unplug(device);
  }
}

TEST_F(YealinkTest, UnknownDeviceGetsNoKeyLoop) {
  // Sub-type -1 answers identification with a reply identify_subtype does not know, so poll_loop
  // returns at once.
  auto device = env.plug_yealink(-1);
  YealinkHandset handset;
  EXPECT_EQ(handset.subtype(), kUnrecognised);
  // Real time, because the poll thread runs on its own; had a key loop started, it would have sent
  // scans within these 30 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(device->packets(kCmdKeyScan).empty());
}

TEST_F(YealinkTest, StandardLoopRepeatsAHeldKeyOnlyAfterForty) {
  auto device = env.plug_yealink(kNoname);
  YealinkHandset handset;
  KeyCollector keys(handset);
  // Scancode 49 maps to key code 0 in the standard map, and 32 maps to 7.
  device->press(49);  // a tap of the 0 key
  EXPECT_EQ(keys_after(keys, 1), std::vector<int32_t>{0});

  device->press(32, /*hold=*/true);  // 7, held down
  const auto got = keys_after(keys, 4);
  device->release();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[1], 7);
  EXPECT_EQ(got[2], 7);

  // Key scans between the scancode requests for that key: 40 to the first
  // repeat, then one each.
  std::vector<int> gaps;
  int scans = 0;
  // key_index turns key number 2 into index 1, the offset byte of that key's scancode requests.
  const int slot_index = 1;  // the second press holds key number 2
  // Scans are counted between successive scancode requests for index 1; gaps[0] covers the time
  // before the key was first taken.
  for (const sim::Report& p : device->outputs()) {
    if (p[kCommandByte] == kCmdKeyScan) ++scans;
    if (p[kCommandByte] == kCmdScancode && p[kOffsetLow] == slot_index) {
      gaps.push_back(scans);
      scans = 0;
    }
  }
  ASSERT_GE(gaps.size(), 3u);
  // Forty is kRepeatAfter: the held key number is requested again only when its repeat counter
  // reaches it, and then on every pass, since the counter is not reset.
  EXPECT_EQ(gaps[1], 40);
  EXPECT_EQ(gaps[2], 1);
}

TEST_F(YealinkTest, HookGatedLoopScansOnlyWhileLifted) {
  auto device = env.plug_yealink(kUsbPhone);
  YealinkHandset handset;
  KeyCollector keys(handset);
  // The hook-gated loop sends no key scan while on hook, so the press waits in the device until
  // lifting.
  device->press(33);  // ignored: on hook
  device->set_off_hook(true);
  // 25 is the off-hook code queued by follow_hook, whose first hook query comes on the 15th pass.
  EXPECT_EQ(keys_after(keys, 1), std::vector<int32_t>{25});
  EXPECT_EQ(keys_after(keys, 2).back(), 1) << "the key pressed before lifting, now scanned";
  // Scancode 32 switches hands-free instead of going through the map, and queues 25 when switching
  // on.
  device->press(32);  // hands-free
  EXPECT_EQ(keys_after(keys, 3).back(), 25);
  EXPECT_TRUE(device->hands_free());
  device->press(68);
  // 68 maps to 22 in the hook-gated map.
  EXPECT_EQ(keys_after(keys, 4).back(), 22);
  device->set_off_hook(false);
  EXPECT_EQ(keys_after(keys, 5).back(), 21);
  // Further passes with no change of hook: the hang-up code 21 must not be queued again.
  sim::advance_until(env.clock(), [] { return false; }, 100, 5);
  EXPECT_EQ(keys.size(), 5u) << "put down once, reported once";
}

TEST_F(YealinkTest, GatewayLineKeyTogglesLineModeThenDialsStar) {
  auto device = env.plug_yealink(kBramka);
  YealinkHandset handset;
  KeyCollector keys(handset);
  device->set_off_hook(true);
  EXPECT_EQ(keys_after(keys, 1), std::vector<int32_t>{25});
  // Lifting brings the loop's key number up to date first; a key pressed
  // meanwhile would be taken as already seen.
  sim::advance_until(env.clock(), [] { return false; }, 50, 5);
  // Scancode 11 is the gateway's line key: it switches line mode, queues hang-up or off-hook, then
  // its own code 10.
  device->press(11);  // line mode is on since creation: off
  EXPECT_EQ(keys_after(keys, 3), (std::vector<int32_t>{25, 21, 10}));
  EXPECT_FALSE(device->line_mode());
  // Records are cleared so outputs() holds only the line-on exchange and the scans around it.
  device->clear_records();
  device->press(11);  // and on again
  EXPECT_EQ(keys_after(keys, 5), (std::vector<int32_t>{25, 21, 10, 25, 10}));
  EXPECT_TRUE(device->line_mode());
  std::vector<uint8_t> steps;
  for (const sim::Report& p : device->outputs()) {
    // p[1] is the command byte; key scans, scancode requests and hook queries are dropped to leave
    // the switch steps.
    if (p[1] != kCmdKeyScan && p[1] != kCmdScancode && p[1] != kCmdHookGateway) steps.push_back(p[1]);
  }
  EXPECT_EQ(steps, (std::vector<uint8_t>{0x09, 0x07, 0x0E, 0x05})) << "the four line-on packets";
  // Scancode 12 maps to gateway code 20.
  device->press(12);
  EXPECT_EQ(keys_after(keys, 6).back(), 20);

  sim::Ticker ticker(env.clock(), 5);  // releasing a gateway pauses
  handset.Release();
  EXPECT_FALSE(device->line_mode());
}

TEST_F(YealinkTest, UnpluggedDeviceReportsFailure) {
  auto device = env.plug_yealink(kNoname);
  YealinkHandset handset;
  KeyCollector keys(handset);
  // After unplugging, the key-scan write fails, so the pass queues 0xFF, which PollKey returns as
  // -1.
  env.bus().unplug(device);
  EXPECT_EQ(keys_after(keys, 1).at(0), -1);
}

TEST_F(YealinkTest, LampDialToneRingerAndDisplaylessSubtypes) {
  sim::Ticker ticker(env.clock(), 5);
  auto device = env.plug_yealink(kIbox);
  {
    YealinkHandset handset;
    handset.LampOn();
    EXPECT_TRUE(device->lamp_on());
    handset.LampOff();
    EXPECT_FALSE(device->lamp_on());
    handset.DialToneOn();
    EXPECT_TRUE(device->dial_tone());
    handset.DialToneOff();
    EXPECT_FALSE(device->dial_tone());
    handset.StartRinging();
    EXPECT_TRUE(device->ringer_on());
    handset.StopRinging();
    EXPECT_FALSE(device->ringer_on());
  }
  env.bus().unplug(device);

  for (int subtype : {kNoLcd, kBramka}) {
    auto quiet = env.plug_yealink(subtype);
    YealinkHandset handset;
    // Creation sends its own packets; clearing them leaves only what the display calls send.
    quiet->clear_records();
    handset.ShowText("HALLO");
    handset.SetClock(1, 2, 3, 4, 5);
    handset.ClearDisplay();
    // has_display is false for both sub-types, so no display command reaches the device.
    EXPECT_TRUE(quiet->packets(kCmdDisplay).empty()) << subtype;
    if (subtype == kBramka) {
      handset.StartRinging();
      // A gateway switches its own ringer packets, not the phone ringer.
      EXPECT_TRUE(quiet->gateway_ringer_on());
      EXPECT_FALSE(quiet->ringer_on());
      handset.StopRinging();
      EXPECT_FALSE(quiet->gateway_ringer_on());
    }
    handset.Release();
    env.bus().unplug(quiet);
  }
}

TEST_F(YealinkTest, ClockWithoutDayLightsOnlyTheColon) {
  auto device = env.plug_yealink(kNoname);
  YealinkHandset handset;
  // Cleared first so the image is all zero and the expected bytes reduce to the colon.
  handset.ClearDisplay();
  device->clear_records();
  // Day 0 takes SetClock's colon branch, which returns before the other arguments are used.
  handset.SetClock(0, 0, 0, 0, 1);
  const auto sent = device->packets(kCmdDisplay);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][kSizeByte], 1);
  EXPECT_EQ(sent[0][kOffsetLow], 11);
  std::array<uint8_t, 24> expected{};
  expected[11] = 0x08;
  EXPECT_EQ(device->image(), expected);
}

}  // namespace
}  // namespace halvox::handsets
