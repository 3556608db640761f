// The two ways the tests reach the engine control.
#include "tests/control_engine.h"

#include "engine/control/halvox_lite_ctrl.h"
#include "engine/control/host_loader.h"
#include "engine/control/registration.h"
#include "engine/control/variant.h"

namespace halvox::test {
namespace {

using com::Variant;

// Runs the control in this process: each method passes its arguments straight to an owned
// CHalvoxLiteCtrl and returns its answer, so tests see the control's own return codes without the
// dispatch layer in between.
class DirectEngine final : public Engine {
 public:
  int32_t MakeCall(const std::u16string& sPhone) override { return c_->MakeCall(sPhone); }
  int32_t RegProf(const std::u16string& sLogin, const std::u16string& sPasswd) override {
    return c_->RegProf(sLogin, sPasswd);
  }
  std::u16string GetCredits() override { return c_->GetCredits(); }
  int32_t SendTone(int32_t lTone) override { return c_->SendTone(lTone); }
  int32_t Infoline() override { return c_->Infoline(); }
  int32_t Hold_Unhold() override { return c_->Hold_Unhold(); }
  int32_t TerminateCall() override { return c_->TerminateCall(); }
  int32_t Accept() override { return c_->Accept(); }
  int32_t Reject() override { return c_->Reject(); }
  int32_t Forward(const std::u16string& sPhone) override { return c_->Forward(sPhone); }
  int32_t Listen() override { return c_->Listen(); }
  int32_t TerminateListening() override { return c_->TerminateListening(); }
  int32_t Transfer() override { return c_->Transfer(); }
  std::u16string GetAudioIn() override { return c_->GetAudioIn(); }
  std::u16string GetAudioOut() override { return c_->GetAudioOut(); }
  int32_t GetRegState() override { return c_->GetRegState(); }
  int32_t SetAudioIn(const std::u16string& sAudio) override { return c_->SetAudioIn(sAudio); }
  int32_t SetAudioOut(const std::u16string& sAudio) override { return c_->SetAudioOut(sAudio); }
  int32_t Unregister() override { return c_->Unregister(); }
  int32_t GetState() override { return c_->GetState(); }
  int32_t SetFilters(int32_t lFilter) override { return c_->SetFilters(lFilter); }
  int32_t GetFilters() override { return c_->GetFilters(); }
  std::u16string GetCallerID() override { return c_->GetCallerID(); }
  int32_t AudioTuningWizard() override { return c_->AudioTuningWizard(); }
  // The control's Activate takes the kTrue/kFalse convention, not a C++ bool, so the flag is
  // mapped first; the hosted engine sends the same flag as a boolean Variant instead.
  int32_t Activate(bool fActivate) override { return c_->Activate(fActivate ? control::kTrue : control::kFalse); }
  int32_t GetRegStateEx() override { return c_->GetRegStateEx(); }
  int32_t Ping() override { return c_->Ping(); }
  int32_t SetCodec(int16_t lPreferred, int16_t lCapability) override { return c_->SetCodec(lPreferred, lCapability); }
  int32_t GetCreditsThread() override { return c_->GetCreditsThread(); }
  std::u16string AsyncGetCredits() override { return c_->AsyncGetCredits(); }
  int32_t Testcall() override { return c_->Testcall(); }
  int32_t SetAudioLevelIn(int32_t level) override { return c_->SetAudioLevelIn(level); }
  int32_t SetAudioLevelOut(int32_t level) override { return c_->SetAudioLevelOut(level); }
  int32_t GetAudioLevelIn() override { return c_->GetAudioLevelIn(); }
  int32_t GetAudioLevelOut() override { return c_->GetAudioLevelOut(); }
  int32_t GetCodec() override { return c_->GetCodec(); }
  int32_t SendSMS(const std::u16string& number, const std::u16string& message) override {
    return c_->SendSMS(number, message);
  }
  int32_t GetSMSState() override { return c_->GetSMSState(); }
  int32_t UsbPhoneGetKey() override { return c_->UsbPhoneGetKey(); }
  int32_t UsbPhoneLCDprint(const std::u16string& napis) override { return c_->UsbPhoneLCDprint(napis); }
  // The interface takes these handset parameters unsigned while the control takes int32_t, so they
  // are cast on the way in; the hosted path wraps the unsigned value in a Variant as it is.
  int32_t UsbPhoneLed(uint32_t par) override { return c_->UsbPhoneLed(static_cast<int32_t>(par)); }
  int32_t UsbPhoneWorkMethod(uint32_t audiopar) override {
    return c_->UsbPhoneWorkMethod(static_cast<int32_t>(audiopar));
  }
  int32_t UsbPhoneRing(uint32_t par) override { return c_->UsbPhoneRing(static_cast<int32_t>(par)); }
  int32_t Deactivate() override { return c_->Deactivate(); }
  // UsbPhone, DeviceChanged and RingOn give a C++ bool in the control; mapping it to kTrue/kFalse
  // keeps both engines answering these methods in the same int32_t form.
  int32_t UsbPhone() override { return c_->UsbPhone() ? control::kTrue : control::kFalse; }
  int32_t UsbPhoneSetRing(const std::u16string& napis) override { return c_->UsbPhoneSetRing(napis); }
  std::u16string UsbAudioDeviceIn() override { return c_->UsbAudioDeviceIn(); }
  std::u16string UsbAudioDeviceOut() override { return c_->UsbAudioDeviceOut(); }
  int32_t DeviceChanged() override { return c_->DeviceChanged() ? control::kTrue : control::kFalse; }
  int32_t RingOn(const std::u16string& urzadzenie) override {
    return c_->RingOn(urzadzenie) ? control::kTrue : control::kFalse;
  }
  int32_t RingOff() override { return c_->RingOff(); }

 private:
  // Created with the engine and destroyed with it, so each DirectEngine owns exactly one control
  // for its whole lifetime.
  std::unique_ptr<control::CHalvoxLiteCtrl> c_ = std::make_unique<control::CHalvoxLiteCtrl>();
};

// Converts any returned Variant to a 32-bit integer through com::change_type; a failed conversion
// (non-zero result) throws, so a test fails loudly instead of reading whatever number was left in
// the output.
int32_t as_int(const Variant& value) {
  Variant number;
  if (com::change_type(value, com::VT_I4, &number) != 0) throw std::runtime_error("not a number");
  return number.i4();
}
// Goes through as_int, so any non-zero value, for example -1 or 1, becomes kTrue and only zero
// becomes kFalse; a result that is not a number throws like in as_int.
int32_t as_bool(const Variant& value) { return as_int(value) ? control::kTrue : control::kFalse; }
// Text results are taken from the Variant's string as they are, with no conversion or check of the
// type.
std::u16string as_text(const Variant& value) { return value.bstr(); }
// For dispatch methods declared without a result: an empty Variant is the only accepted answer and
// is reported as kTrue, while anything that came back throws because it means the ID reached a
// method with a result.
int32_t as_void(const Variant& value) {
  if (!value.empty()) throw std::runtime_error("a VOID method returned a value");
  return control::kTrue;
}

// Runs the control through the host loader, the way a host application would: each method calls
// invoke with a fixed dispatch ID and its arguments as Variants in declaration order, and the
// returned Variant is turned back into int32_t or text by as_int, as_bool, as_text or as_void.
class HostedEngine final : public Engine {
 public:
  // The control is created by its ProgID from the registrations in registry_dir, so the library
  // must already be registered there; make_hosted_engine does that before constructing.
  explicit HostedEngine(const std::string& registry_dir)
      : host_(host::HostedControl::create("HALVOXLITE.HalvoxLiteCtrl.1", registry_dir)) {}

  // The number passed to invoke picks the method on the hosted side, so each ID must stay with its
  // method; swapping two numbers would call the wrong method with these arguments.
  int32_t MakeCall(const std::u16string& sPhone) override { return as_bool(invoke(1, {Variant(sPhone)})); }
  int32_t RegProf(const std::u16string& sLogin, const std::u16string& sPasswd) override {
    return as_bool(invoke(2, {Variant(sLogin), Variant(sPasswd)}));
  }
  std::u16string GetCredits() override { return as_text(invoke(3, {})); }
  int32_t SendTone(int32_t lTone) override { return as_bool(invoke(4, {Variant(lTone)})); }
  int32_t Infoline() override { return as_bool(invoke(5, {})); }
  int32_t Hold_Unhold() override { return as_bool(invoke(6, {})); }
  int32_t TerminateCall() override { return as_bool(invoke(7, {})); }
  int32_t Accept() override { return as_bool(invoke(8, {})); }
  int32_t Reject() override { return as_bool(invoke(9, {})); }
  int32_t Forward(const std::u16string& sPhone) override { return as_bool(invoke(10, {Variant(sPhone)})); }
  int32_t Listen() override { return as_bool(invoke(11, {})); }
  int32_t TerminateListening() override { return as_bool(invoke(12, {})); }
  int32_t Transfer() override { return as_bool(invoke(13, {})); }
  std::u16string GetAudioIn() override { return as_text(invoke(14, {})); }
  std::u16string GetAudioOut() override { return as_text(invoke(15, {})); }
  // Integer getters use as_int and pass the value through, e.g. a state of 4 stays 4;
  // success-style methods use as_bool, which folds it to kTrue/kFalse.
  int32_t GetRegState() override { return as_int(invoke(16, {})); }
  int32_t SetAudioIn(const std::u16string& sAudio) override { return as_bool(invoke(17, {Variant(sAudio)})); }
  int32_t SetAudioOut(const std::u16string& sAudio) override { return as_bool(invoke(18, {Variant(sAudio)})); }
  int32_t Unregister() override { return as_bool(invoke(19, {})); }
  int32_t GetState() override { return as_int(invoke(20, {})); }
  int32_t SetFilters(int32_t lFilter) override { return as_bool(invoke(21, {Variant(lFilter)})); }
  int32_t GetFilters() override { return as_int(invoke(22, {})); }
  std::u16string GetCallerID() override { return as_text(invoke(23, {})); }
  int32_t AudioTuningWizard() override { return as_bool(invoke(24, {})); }
  // Sent as a boolean Variant rather than an integer, so the hosted control receives the flag in
  // boolean form.
  int32_t Activate(bool fActivate) override { return as_bool(invoke(25, {Variant::boolean(fActivate)})); }
  int32_t GetRegStateEx() override { return as_int(invoke(26, {})); }
  int32_t Ping() override { return as_int(invoke(27, {})); }
  int32_t SetCodec(int16_t lPreferred, int16_t lCapability) override {
    return as_bool(invoke(28, {Variant(lPreferred), Variant(lCapability)}));
  }
  int32_t GetCreditsThread() override { return as_bool(invoke(29, {})); }
  std::u16string AsyncGetCredits() override { return as_text(invoke(30, {})); }
  int32_t Testcall() override { return as_bool(invoke(31, {})); }
  int32_t SetAudioLevelIn(int32_t level) override { return as_bool(invoke(32, {Variant(level)})); }
  int32_t SetAudioLevelOut(int32_t level) override { return as_bool(invoke(33, {Variant(level)})); }
  int32_t GetAudioLevelIn() override { return as_int(invoke(34, {})); }
  int32_t GetAudioLevelOut() override { return as_int(invoke(35, {})); }
  int32_t GetCodec() override { return as_int(invoke(36, {})); }
  int32_t SendSMS(const std::u16string& number, const std::u16string& message) override {
    return as_bool(invoke(37, {Variant(number), Variant(message)}));
  }
  int32_t GetSMSState() override { return as_int(invoke(38, {})); }
  int32_t UsbPhoneGetKey() override { return as_int(invoke(39, {})); }
  int32_t UsbPhoneLCDprint(const std::u16string& napis) override { return as_bool(invoke(40, {Variant(napis)})); }
  // The unsigned handset parameters are sent as unsigned Variants; the direct engine casts the
  // same values to int32_t instead.
  int32_t UsbPhoneLed(uint32_t par) override { return as_bool(invoke(41, {Variant(par)})); }
  int32_t UsbPhoneWorkMethod(uint32_t audiopar) override { return as_bool(invoke(42, {Variant(audiopar)})); }
  int32_t UsbPhoneRing(uint32_t par) override { return as_bool(invoke(43, {Variant(par)})); }
  // Deactivate is checked as a method without a result; it reports kTrue whenever nothing came
  // back.
  int32_t Deactivate() override { return as_void(invoke(44, {})); }
  int32_t UsbPhone() override { return as_bool(invoke(45, {})); }
  int32_t UsbPhoneSetRing(const std::u16string& napis) override { return as_bool(invoke(46, {Variant(napis)})); }
  std::u16string UsbAudioDeviceIn() override { return as_text(invoke(47, {})); }
  std::u16string UsbAudioDeviceOut() override { return as_text(invoke(48, {})); }
  int32_t DeviceChanged() override { return as_bool(invoke(49, {})); }
  int32_t RingOn(const std::u16string& urzadzenie) override { return as_bool(invoke(50, {Variant(urzadzenie)})); }
  int32_t RingOff() override { return as_bool(invoke(51, {})); }

 private:
  // All dispatch goes through host_, with arguments in the order given; the Variant it returns is
  // handed unchanged to the caller's conversion.
  Variant invoke(com::DISPID dispid, const std::vector<Variant>& args) { return host_->invoke(dispid, args); }

  // Owns the hosted control; destroying the engine destroys it.
  std::unique_ptr<host::HostedControl> host_;
};

}  // namespace

// The in-process engine needs no setup: a fresh control is built on construction.
std::unique_ptr<Engine> make_direct_engine() { return std::make_unique<DirectEngine>(); }

// Registers the library into registry_dir first, because HostedEngine's constructor looks the
// control up there; a non-zero HRESULT throws a HostError carrying that code, and no engine is
// built.
std::unique_ptr<Engine> make_hosted_engine(const std::string& registry_dir) {
  const com::HRESULT registered = com::register_halvox_lite(registry_dir, HALVOX_LITE_LIBRARY);
  if (registered != 0) throw host::HostError("libHalvoxLite could not be registered", registered);
  return std::make_unique<HostedEngine>(registry_dir);
}

}  // namespace halvox::test
