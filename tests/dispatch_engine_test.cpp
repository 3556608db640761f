// The engine library as a host meets it: libHalvoxLite.so registered into a
// temporary component registry with halvox-regsvr, created by class id
// through the loader, and every DISPID called with good and with bad
// arguments against the local provider.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "engine/control/host_loader.h"
#include "engine/control/type_library.h"
#include "tests/dispatch_engine_settings.h"
#include "tests/support/provider_process.h"
#include "tests/support/text_tools.h"

namespace halvox::host {
namespace {

using namespace halvox::com;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class EngineLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(provider_.ready()) << provider_.output();
    ASSERT_TRUE(test::register_engine(registry_));
    control_ = HostedControl::create(CLSID_HalvoxLite, registry_);
  }
  void TearDown() override { control_.reset(); }

  // Polls like the desktop program does, but every 10 ms.
  bool wait_for(DISPID dispid, int32_t value, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (control_->invoke(dispid) == Variant(value)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  test::ProviderProcess provider_;
  test::EngineSettings settings_{provider_};
  const std::string registry_ = settings_.dir() + "/registry";
  std::unique_ptr<HostedControl> control_;
};

constexpr DISPID kMakeCall = 1, kRegProf = 2, kGetRegState = 16, kGetState = 20, kTerminateCall = 7, kDeactivate = 44;

TEST_F(EngineLibrary, EveryDispidAnswersWithItsDeclaredKind) {
  const Variant yes = Variant::boolean(true);
  struct Call {
    DISPID dispid;
    std::vector<Variant> args;
    std::optional<Variant> expected;  // when the value is fixed whatever the machine
  };
  // In an order that keeps each call meaningful: the fixed answers first,
  // then a login, a test call and the rest; Deactivate last (below).
  const Call calls[] = {
      {27, {}, Variant(1)},                     // Ping
      {36, {}, Variant(0)},                     // GetCodec, INT
      {10, {Variant(u"48221000200")}, yes},     // Forward
      {13, {}, yes},                            // Transfer
      {24, {}, yes},                            // AudioTuningWizard
      {29, {}, yes},                            // GetCreditsThread
      {20, {}, Variant(0)},                     // GetState
      {16, {}, Variant(0)},                     // GetRegState
      {26, {}, Variant(0)},                     // GetRegStateEx
      {38, {}, Variant(0)},                     // GetSMSState
      {23, {}, Variant(u"0")},                  // GetCallerID
      {14, {}, Variant(u"")},                   // GetAudioIn: no sound device
      {15, {}, Variant(u"")},                   // GetAudioOut
      {17, {Variant(u"Nothing")}, Variant::boolean(false)},  // SetAudioIn
      {18, {Variant(u"Nothing")}, Variant::boolean(false)},  // SetAudioOut
      {21, {Variant(3)}, yes},                  // SetFilters
      {22, {}, std::nullopt},                   // GetFilters
      {28, {Variant(1024), Variant(1538)}, yes},  // SetCodec: I4 values narrowed to I2
      {32, {Variant(50)}, std::nullopt},        // SetAudioLevelIn
      {33, {Variant(50)}, std::nullopt},        // SetAudioLevelOut
      {34, {}, std::nullopt},                   // GetAudioLevelIn
      {35, {}, std::nullopt},                   // GetAudioLevelOut
      {11, {}, yes},                            // Listen
      {12, {}, yes},                            // TerminateListening
      {45, {}, Variant::boolean(false)},        // UsbPhone: no handset
      {49, {}, std::nullopt},                   // DeviceChanged
      {47, {}, Variant(u"")},                   // UsbAudioDeviceIn
      {48, {}, Variant(u"")},                   // UsbAudioDeviceOut
      {40, {Variant(u"Halvox")}, std::nullopt}, // UsbPhoneLCDprint
      {41, {Variant(uint32_t{1})}, yes},        // UsbPhoneLed, UI4
      {42, {Variant(uint32_t{0})}, yes},        // UsbPhoneWorkMethod
      {43, {Variant(uint32_t{0})}, yes},        // UsbPhoneRing
      {46, {Variant(u"/nonexistent/ring.wav")}, yes},  // UsbPhoneSetRing
      {50, {Variant(u"No such device")}, std::nullopt},  // RingOn
      {51, {}, std::nullopt},                   // RingOff
      {2, {Variant(u"demo"), Variant(u"demo")}, yes},  // RegProf
      {3, {}, std::nullopt},                    // GetCredits (waits for the reply)
      {30, {}, std::nullopt},                   // AsyncGetCredits
      {1, {Variant(u"904")}, yes},              // MakeCall: the echo extension
      {4, {Variant(u"5")}, yes},                // SendTone: numeric text for INT
      {6, {}, std::nullopt},                    // Hold_Unhold
      {6, {}, std::nullopt},                    // Hold_Unhold back
      {7, {}, yes},                             // TerminateCall
      {31, {}, yes},                            // Testcall
      {5, {}, yes},                             // Infoline
      {7, {}, yes},                             // TerminateCall
      {8, {}, yes},                             // Accept, nothing offered
      {9, {}, yes},                             // Reject
      {37, {Variant(u"48221000200"), Variant(u"Test")}, yes},  // SendSMS
      {19, {}, yes},                            // Unregister
      {25, {Variant::boolean(false)}, yes},     // Activate(FALSE)
      {25, {Variant(-1)}, yes},                 // Activate(TRUE), given as a number
  };
  const InterfaceInfo& iface = halvox_lite_type_library().dispatch;
  std::set<DISPID> called;
  for (const Call& call : calls) {
    const MethodInfo* method = find_method(iface, call.dispid);
    ASSERT_NE(method, nullptr);
    SCOPED_TRACE(std::string(method->name));  // never the arguments: one is a password
    Variant result;
    ASSERT_EQ(control_->try_invoke(call.dispid, call.args, &result), S_OK);
    EXPECT_EQ(result.type(), value_type(method->result));
    if (call.expected) {
      EXPECT_EQ(result, *call.expected);
    }
    called.insert(call.dispid);
    // Waits that keep the sequence meaningful.
    if (call.dispid == kRegProf) {
      ASSERT_TRUE(wait_for(kGetRegState, 2)) << "no login";
    } else if (call.dispid == kMakeCall) {
      ASSERT_TRUE(wait_for(kGetState, 4)) << "the echo extension did not answer";
    } else if (call.dispid == kTerminateCall) {
      ASSERT_TRUE(wait_for(kGetState, 5)) << "the call did not end";
    }
  }

  // UsbPhoneGetKey waits for a key; Deactivate ends the wait, as when the
  // desktop program closes.
  auto key = std::async(std::launch::async, [&] { return control_->invoke(39); });
  EXPECT_EQ(key.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(control_->invoke(kDeactivate), Variant());  // VOID
  ASSERT_EQ(key.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(key.get().type(), VT_I4);
  called.insert({39, kDeactivate});

  EXPECT_EQ(called.size(), iface.methods.size()) << "every DISPID is called";
}

TEST_F(EngineLibrary, RefusedCallsNeverReachTheControl) {
  const InterfaceInfo& iface = halvox_lite_type_library().dispatch;
  for (const MethodInfo& method : iface.methods) {
    SCOPED_TRACE(std::string(method.name));
    std::vector<Variant> args(method.params.size(), Variant(u"1"));
    std::vector<Variant> one_more = args;
    one_more.emplace_back(u"1");
    EXPECT_EQ(control_->try_invoke(method.dispid, one_more, nullptr), DISP_E_BADPARAMCOUNT);
    if (!args.empty()) {
      args.pop_back();
      EXPECT_EQ(control_->try_invoke(method.dispid, args, nullptr), DISP_E_BADPARAMCOUNT);
      args.emplace_back();  // a missing value converts to nothing
      uint32_t bad_arg = 99;
      EXPECT_EQ(control_->try_invoke(method.dispid, args, nullptr, &bad_arg), DISP_E_TYPEMISMATCH);
      EXPECT_EQ(bad_arg, method.params.size() - 1);
    }
    // Names in any case lead to the same DISPID.
    std::string upper(method.name);
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(control_->dispid_of(upper), method.dispid);
  }
  uint32_t bad_arg = 99;
  EXPECT_EQ(control_->try_invoke(4, {Variant(u"star")}, nullptr, &bad_arg), DISP_E_TYPEMISMATCH);  // SendTone
  EXPECT_EQ(control_->try_invoke(28, {Variant(1024), Variant(70000)}, nullptr, &bad_arg), DISP_E_OVERFLOW);
  EXPECT_EQ(bad_arg, 1u);
  EXPECT_EQ(control_->try_invoke(41, {Variant(uint32_t{0x80000000})}, nullptr), DISP_E_OVERFLOW);  // UsbPhoneLed
  EXPECT_EQ(control_->try_invoke(25, {Variant(u"maybe")}, nullptr), DISP_E_TYPEMISMATCH);  // Activate
  for (DISPID outside : {0, 52, -1}) EXPECT_EQ(control_->try_invoke(outside, {}, nullptr), DISP_E_MEMBERNOTFOUND);

  // A refused login never started: nothing is in progress.
  EXPECT_EQ(control_->try_invoke(kRegProf, {Variant(u"demo")}, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(control_->invoke(kGetRegState), Variant(0));
  EXPECT_EQ(control_->invoke(26), Variant(0));  // GetRegStateEx
}

TEST_F(EngineLibrary, CreatedByProgIdAndIdleAfterTheLastRelease) {
  control_.reset();
  std::unique_ptr<HostedControl> by_name = HostedControl::create("HALVOXLITE.HalvoxLiteCtrl.1", registry_);
  EXPECT_EQ(by_name->invoke_by_name("ping"), Variant(1));
  const std::string library = by_name->library_path();
  EXPECT_EQ(can_unload_now(library), S_FALSE);
  // The control's threads are gone when its last reference is.
  by_name.reset();
  EXPECT_EQ(can_unload_now(library), S_OK);
}

}  // namespace
}  // namespace halvox::host
