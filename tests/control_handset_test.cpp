// The engine control with USB handsets on the simulated HID bus: the dial
// tone in a lifted handset, keys through UsbPhoneGetKey with the single
// hook key rule, lamp and ringers.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "engine/control/control_state.h"
#include "engine/handsets/handset_manager.h"
#include "engine/handsets/sim/sim_environment.h"
#include "tests/control_fixture.h"

namespace halvox::test {
namespace {

using control::kTrue;
using handsets::sim::advance_until;

// Yealink sub-types: one with a hook switch, one without; a scancode.
constexpr int kYealinkNoname = 0;
constexpr int kYealinkUsbPhone = 2;
constexpr int kScancodeDigit1 = 33;

class HandsetTest : public ControlTest {
 protected:
  // Handsets are plugged before the control creates its manager.
  void start_with_handsets() {
    start({}, Reach::direct);
    ASSERT_TRUE(advance_until(sim_.clock(), [] {
      auto manager = control::handset_manager();
      return manager && manager->handset_count() > 0;
    }, 20000));
  }
  void TearDown() override {
    // Destroying the control wakes a reader still waiting for a key.
    ControlTest::TearDown();
    waiting_.clear();
  }
  // Calls `method` while moving the handsets' clock (their waits run on it)
  // until it returns; -1 when it did not.
  int on_handset_time(const std::function<int()>& method) {
    auto result = std::async(std::launch::async, method);
    advance_until(sim_.clock(), [&] { return result.wait_for(0s) == std::future_status::ready; }, 20000, 2);
    if (result.wait_for(1s) == std::future_status::ready) return result.get();
    waiting_.push_back(std::move(result));
    return -1;
  }
  // The next key UsbPhoneGetKey gives.
  int next_key() {
    return on_handset_time([&] { return ctl().UsbPhoneGetKey(); });
  }

  handsets::sim::SimEnvironment sim_;
  std::vector<std::future<int>> waiting_;
};

TEST_F(HandsetTest, LiftedHandsetPlaysTheDialToneOnlyBetweenCalls) {
  auto phone = sim_.plug_yealink(kYealinkUsbPhone);
  start_with_handsets();
  phone->set_off_hook(true);
  EXPECT_EQ(next_key(), handsets::kKeyOffHook);
  EXPECT_TRUE(advance_until(sim_.clock(), [&] { return phone->dial_tone(); }, 5000));
  // The first key pressed afterwards stops it.
  phone->press(kScancodeDigit1);
  EXPECT_EQ(next_key(), 1);
  EXPECT_TRUE(advance_until(sim_.clock(), [&] { return !phone->dial_tone(); }, 5000));

  phone->set_off_hook(false);
  EXPECT_EQ(next_key(), handsets::kKeyHangUp);
  control::shared().engine_state = control::kConnected;
  phone->set_off_hook(true);
  EXPECT_EQ(next_key(), handsets::kKeyOffHook);
  advance_until(sim_.clock(), [] { return false; }, 200);
  EXPECT_FALSE(phone->dial_tone()) << "no dial tone during a call";
}

TEST_F(HandsetTest, LampAndRingersFollowTheHost) {
  // A sub-type that rings with its own ringer only, not on a sound device.
  auto phone = sim_.plug_yealink(kYealinkNoname);
  start_with_handsets();
  struct Step {
    int (Engine::*method)(uint32_t);
    uint32_t value;
    bool lamp;
    bool ringer;
  };
  const Step steps[] = {
      {&Engine::UsbPhoneLed, 1, true, false},
      {&Engine::UsbPhoneRing, 1, true, true},
      {&Engine::UsbPhoneRing, 7, true, true},  // other values do nothing
      {&Engine::UsbPhoneRing, 0, true, false},
      {&Engine::UsbPhoneLed, 0, false, false},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(on_handset_time([&] { return (ctl().*step.method)(step.value); }), kTrue);
    EXPECT_TRUE(advance_until(sim_.clock(), [&] {
      return phone->lamp_on() == step.lamp && phone->ringer_on() == step.ringer;
    }, 5000)) << "value " << step.value;
  }
  EXPECT_EQ(on_handset_time([&] { return ctl().UsbPhoneLCDprint(u"a text longer than twelve"); }), kTrue);
  EXPECT_EQ(ctl().UsbPhone(), 0) << "no presence event has come yet";
}

TEST_F(HandsetTest, SingleHookKeyHangsUpDuringACall) {
  auto phone = sim_.plug(handsets::sim::Family::castel);
  start_with_handsets();
  // The key is held until it has been read, then let go.
  const auto call_key_gives = [&] {
    phone->send_input({0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0});
    const int key = next_key();
    phone->send_input({0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0});
    advance_until(sim_.clock(), [] { return false; }, 200);
    return key;
  };
  EXPECT_EQ(call_key_gives(), handsets::kKeyCall);
  control::shared().engine_state = control::kConnected;
  EXPECT_EQ(call_key_gives(), handsets::kKeyHangUp);
}

}  // namespace
}  // namespace halvox::test
