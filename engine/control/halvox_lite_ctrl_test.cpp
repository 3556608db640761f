// The control on its own: no provider, the silent audio driver and an empty
// simulated HID bus.
#include "engine/control/halvox_lite_ctrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/control/control_state.h"
#include "engine/handsets/handset_manager.h"
#include "engine/handsets/sim/sim_backend.h"
#include "engine/iax2/iax2.h"
#include "engine/voice/voice_state.h"

namespace halvox::control {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh control whose account service points at port 1 with a 200 ms connect
// timeout, whose audio driver is "silent", and whose handset backends come from an empty simulated
// bus. TearDown undoes this so that the process-wide state does not leak into the next test.
class ControlAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time from sharing one
    // configuration file.
    conf_ = std::filesystem::temp_directory_path() / ("halvox-control-unit-" + std::to_string(::getpid()) + ".conf");
    // The account service is somewhere nothing answers.
    std::ofstream(conf_) << "HttpsPort = 1\nHttpPort = 1\nConnectTimeoutMs = 200\n";
    ::setenv("HALVOX_PROVIDER_CONF", conf_.c_str(), 1);
    ::setenv("HALVOX_AUDIO_DRIVER", "silent", 1);
    // The factory is installed before the control is constructed, so any handset backend created
    // during construction comes from the simulated bus.
    handsets::set_backend_factory(bus_->factory());
    control_ = std::make_unique<CHalvoxLiteCtrl>();
  }
  void TearDown() override {
    // The control goes first, while the factory and the voice layer it may still use are in place;
    // the shared state is reset only after that.
    control_.reset();
    handsets::set_backend_factory(nullptr);
    iax2::iax_shutdown();
    reset_shared();
    std::filesystem::remove(conf_);
    ::unsetenv("HALVOX_PROVIDER_CONF");
    ::unsetenv("HALVOX_AUDIO_DRIVER");
  }
  CHalvoxLiteCtrl& ctl() { return *control_; }
  // This reads the process-wide pointer, which the newest constructed control sets to its own
  // state (see SecondControlTakesOverTheProcessWideInstance).
  ControlState& state() { return *shared().control; }
  // Returns the preferred and allowed format masks, read together under the voice layer lock.
  static std::pair<int, int> voice_masks() {
    voice::LayerLock guard;
    return {voice::layer().preferred_format, voice::layer().allowed_formats};
  }
  static int voice_registrations() {
    voice::LayerLock guard;
    int count = 0;
    // Walks the linked list of registrations in the voice layer;
    // ActivateRegistersALoggedInAccountAgain expects 0 after Activate(kFalse) and 1 after
    // Activate(kTrue).
    for (const voice::VoiceRegistration* r = voice::layer().registrations; r; r = r->next) ++count;
    return count;
  }

  std::filesystem::path conf_;
  // Created with the fixture object, so it already exists when SetUp takes its factory.
  std::shared_ptr<handsets::sim::SimBackend> bus_ = std::make_shared<handsets::sim::SimBackend>();
  std::unique_ptr<CHalvoxLiteCtrl> control_;
};

// None of these methods depends on an account, a sound device or a handset; each answers the same
// constant.
TEST_F(ControlAlone, MethodsWithoutActionAnswerTheirFixedValues) {
  EXPECT_EQ(ctl().Forward(u"123"), kTrue);
  EXPECT_EQ(ctl().Transfer(), kTrue);
  EXPECT_EQ(ctl().AudioTuningWizard(), kTrue);
  EXPECT_EQ(ctl().GetCreditsThread(), kTrue);
  EXPECT_EQ(ctl().Ping(), 1);
  EXPECT_EQ(ctl().GetCodec(), 0);
  EXPECT_EQ(ctl().GetState(), 0);
  EXPECT_EQ(ctl().GetCallerID(), u"0");
}

TEST_F(ControlAlone, FiltersOutsideTheHostsTwoBitsSwitchEverythingOff) {
  struct Case {
    int32_t requested;
    int32_t applied;
  };
  for (const Case& c : {Case{3, 3}, Case{1, 1}, Case{0, 0}, Case{4, 0}, Case{7, 0}, Case{-1, 0}}) {
    EXPECT_EQ(ctl().SetFilters(c.requested), kTrue);
    EXPECT_EQ(ctl().GetFilters(), c.applied) << "requested " << c.requested;
  }
}

// With the silent driver there is no device, so the device lists are empty, the setters answer
// kFalse, and the output level reads -100.
TEST_F(ControlAlone, WithoutASoundDeviceListsAreEmptyAndLevelsRefused) {
  EXPECT_EQ(ctl().GetAudioIn(), u"");
  EXPECT_EQ(ctl().GetAudioOut(), u"");
  EXPECT_EQ(ctl().SetAudioIn(u""), kFalse);
  EXPECT_EQ(ctl().SetAudioOut(u"anything"), kFalse);
  EXPECT_EQ(ctl().UsbAudioDeviceIn(), u"");
  EXPECT_EQ(ctl().SetAudioLevelIn(50), kFalse);
  EXPECT_EQ(ctl().GetAudioLevelOut(), -100);
}

// Without a login the balance is "-1", the SMS is accepted, and GetSMSState answers 5, all without
// contacting the unreachable service.
TEST_F(ControlAlone, LoggedOutAccountMethodsAnswerAtOnce) {
  EXPECT_EQ(ctl().GetCredits(), u"-1");
  EXPECT_EQ(ctl().SendSMS(u"600100200", u"hello"), kTrue);
  EXPECT_EQ(ctl().GetSMSState(), 5);
  EXPECT_EQ(ctl().AsyncGetCredits(), u"-1");
  EXPECT_EQ(ctl().GetRegState(), 0);
}

// SetCodec(2, 514) shows up in the voice layer at once. A later MakeCall leaves it unchanged
// instead of restoring 1024/1538.
TEST_F(ControlAlone, CodecMasksReachTheVoiceClientWithTheNextCall) {
  // Incoming calls meet 512/514 until the first call applies 1024/1538.
  EXPECT_EQ(voice_masks(), std::make_pair(512, 514));
  ctl().MakeCall(u"904");
  EXPECT_EQ(voice_masks(), std::make_pair(1024, 1538));
  EXPECT_EQ(ctl().SetCodec(2, 2 | 512), kTrue);
  EXPECT_EQ(voice_masks(), std::make_pair(2, 514));
  ctl().MakeCall(u"904");
  EXPECT_EQ(voice_masks(), std::make_pair(2, 514));
}

// The account is set and marked registered so that MakeCall goes as far as dialling.
TEST_F(ControlAlone, DialStringTooLongForTheVoiceClientIsNotDialled) {
  {
    std::lock_guard guard(state().account_lock);
    state().voice_user = "100100";
    state().voice_secret = "not-used";
  }
  state().registered = true;
  // Cut to the voice client's buffer it would dial another number.
  ctl().MakeCall(std::u16string(300, u'5'));
  while (state().workers.running() > 0) std::this_thread::sleep_for(5ms);
  // The call is polled only after every worker has finished, so the state checked is final.
  EXPECT_EQ(ctl().GetState(), kIdle);
  voice::LayerLock guard;
  // The first call slot was never used, so nothing was dialled.
  EXPECT_EQ(voice::layer().calls[0].state, 0);
}

// A second Activate(kFalse) while stopped still answers kTrue. Restarting sets the format masks
// back to 512/514 but keeps the selected input of 7.
TEST_F(ControlAlone, ActivateStopsAndRestartsTheVoiceEngine) {
  state().selected_input = 7;
  EXPECT_EQ(ctl().Activate(kFalse), kTrue);
  EXPECT_FALSE(voice::layer().initialized);
  EXPECT_EQ(ctl().Activate(kFalse), kTrue);
  EXPECT_EQ(ctl().Activate(kTrue), kTrue);
  EXPECT_TRUE(voice::layer().initialized);
  EXPECT_EQ(state().preferred_formats, 512);
  EXPECT_EQ(state().allowed_formats, 514);
  EXPECT_EQ(state().selected_input, 7);
  // Again while running: nothing is pulled from under the voice thread.
  EXPECT_EQ(ctl().Activate(kTrue), kTrue);
  EXPECT_TRUE(voice::layer().initialized);
}

// The account is registered once by hand; Activate(kFalse) drops that registration and
// Activate(kTrue) makes it again, after which GetRegState reports 2.
TEST_F(ControlAlone, ActivateRegistersALoggedInAccountAgain) {
  {
    std::lock_guard guard(state().account_lock);
    state().voice_user = "100100";
    state().voice_secret = "not-used";
  }
  ASSERT_TRUE(register_voice_account(state()));
  state().registered = true;
  ctl().Activate(kFalse);
  EXPECT_EQ(voice_registrations(), 0);
  ctl().Activate(kTrue);
  EXPECT_EQ(voice_registrations(), 1);
  EXPECT_EQ(ctl().GetRegState(), 2);
}

// The ticks come 60 s after the first and then every 16 minutes. The one at +60 s does not
// register even though the account is stored and the engine is idle; the one at +16 min 60 s is
// held off by dialling; the ones at +32 min 60 s and +48 min 60 s register while connected and
// after the call ended.
TEST_F(ControlAlone, TickRegistersTheStoredAccountAgainAfterALongGapOnly) {
  const std::time_t t = 1'700'000'000;
  tick(state(), t);  // the first tick: no account stored, nothing to register
  EXPECT_EQ(voice_registrations(), 0);
  {
    std::lock_guard guard(state().account_lock);
    state().voice_user = "100100";
    state().voice_secret = "not-used";
  }
  struct Case {
    std::time_t at;
    int32_t engine_state;
    bool registers;
  };
  const Case cases[] = {
      {t + 60, kIdle, false},
      {t + 60 + 16 * 60, kDialling, false},  // a call is being set up
      {t + 60 + 32 * 60, kConnected, true},
      {t + 60 + 48 * 60, kEnded, true},
  };
  for (const Case& c : cases) {
    std::vector<int> before;
    {
      std::lock_guard guard(state().account_lock);
      before = state().registration_ids;
    }
    // Set before each tick because tick reads the engine state to decide.
    shared().engine_state = c.engine_state;
    tick(state(), c.at);
    std::lock_guard guard(state().account_lock);
    // A new registration changes the stored ids, so any difference from the ids held before means
    // tick registered.
    EXPECT_EQ(state().registration_ids != before, c.registers) << "tick at +" << c.at - t;
  }
  // Registering again replaces: one registration however often it happens.
  EXPECT_EQ(voice_registrations(), 1);
}

// With no key pressed, the poller stays blocked in UsbPhoneGetKey until Deactivate makes it return
// kNoKey. Afterwards the handset methods answer 0 or kFalse.
TEST_F(ControlAlone, DeactivateReleasesTheHandsetsAndWakesAKeyWaiter) {
  std::atomic<int> key{-1};
  std::thread poller([&] { key = ctl().UsbPhoneGetKey(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(key, -1) << "no key was pressed";
  EXPECT_EQ(ctl().Deactivate(), kTrue);
  poller.join();
  EXPECT_EQ(key, int{handsets::kNoKey});
  EXPECT_EQ(ctl().UsbPhoneGetKey(), 0);
  EXPECT_EQ(ctl().UsbPhoneLed(1), kFalse);
  EXPECT_EQ(ctl().RingOff(), kFalse);
  EXPECT_EQ(ctl().UsbPhoneLCDprint(u"x"), kFalse);
  // The voice engine comes back without the handsets; destruction after
  // Deactivate releases nothing twice.
  EXPECT_EQ(ctl().Activate(kTrue), kTrue);
  EXPECT_EQ(ctl().Deactivate(), kTrue);
}

// The all-gone event sets the handset count to 0 and marks the devices changed. DeviceChanged
// reports this as -1 once, then goes back to 0.
TEST_F(ControlAlone, HandsetsGoneIsReportedOnceTheSoundDevicesAgree) {
  EXPECT_EQ(ctl().DeviceChanged(), 0);
  shared().handset_count = 1;
  on_handset_event(handsets::MakeEventWord(handsets::kEventAllGone, 0));
  EXPECT_EQ(ctl().UsbPhone(), 0);
  EXPECT_EQ(ctl().DeviceChanged(), -1);
  EXPECT_EQ(ctl().DeviceChanged(), 0);
}

// Destroying the second control leaves the process-wide pointer null rather than restoring the
// first control's state.
TEST_F(ControlAlone, SecondControlTakesOverTheProcessWideInstance) {
  ControlState* first = shared().control;
  {
    CHalvoxLiteCtrl second;
    EXPECT_NE(shared().control, first);
  }
  EXPECT_EQ(shared().control, nullptr);
  // The first keeps working for its own host.
  EXPECT_EQ(ctl().Ping(), 1);
}

}  // namespace
}  // namespace halvox::control
