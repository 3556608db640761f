// The desktop's calls into the engine control (see engine_link.h).
#include "desktop/engine_link.h"

namespace halvox::desktop {

// Takes ownership of the target; every method below calls through it.
EngineLink::EngineLink(std::unique_ptr<DispatchTarget> target) : target_(std::move(target)) {}

EngineLink::~EngineLink() = default;

// Any non-zero result counts as success, so both -1 from a VT_BOOL and 1 from an integer give
// true, while a DispatchFailed gives false. The outcome is stored in lastResult_, which Log reads
// to append "ok" or "FAILED".
bool EngineLink::callBool(int dispid, const QVariantList& args) {
  bool ok = false;
  try {
    ok = target_->invoke(dispid, args).toInt() != 0;
  } catch (const DispatchFailed&) {
    ok = false;
  }
  lastResult_ = ok;
  return ok;
}

// A failed read returns an empty string, the same as an empty answer from the control.
QString EngineLink::callText(int dispid) {
  try {
    return target_->invoke(dispid, {}).toString();
  } catch (const DispatchFailed&) {
    return QString();
  }
}

// A failed read returns 0, which cannot be told apart from a real 0 answer.
int EngineLink::callInt(int dispid) {
  try {
    return target_->invoke(dispid, {}).toInt();
  } catch (const DispatchFailed&) {
    return 0;
  }
}

// Each BOOL wrapper sends its arguments in the order declared; QString arguments go out as BSTR
// and int arguments as VT_I4.
bool EngineLink::MakeCall(const QString& number) { return callBool(dispid::MakeCall, {number}); }
bool EngineLink::RegProf(const QString& login, const QString& password) {
  return callBool(dispid::RegProf, {login, password});
}
bool EngineLink::SendTone(int tone) { return callBool(dispid::SendTone, {tone}); }
bool EngineLink::TerminateCall() { return callBool(dispid::TerminateCall); }
bool EngineLink::Accept() { return callBool(dispid::Accept); }
bool EngineLink::Reject() { return callBool(dispid::Reject); }
bool EngineLink::Listen() { return callBool(dispid::Listen); }
bool EngineLink::TerminateListening() { return callBool(dispid::TerminateListening); }
bool EngineLink::SetAudioIn(const QString& device) { return callBool(dispid::SetAudioIn, {device}); }
bool EngineLink::SetAudioOut(const QString& device) { return callBool(dispid::SetAudioOut, {device}); }
bool EngineLink::Unregister() { return callBool(dispid::Unregister); }
bool EngineLink::SetFilters(int mask) { return callBool(dispid::SetFilters, {mask}); }
bool EngineLink::SetCodec(int preferred, int capability) {
  return callBool(dispid::SetCodec, {preferred, capability});
}
bool EngineLink::GetCreditsThread() { return callBool(dispid::GetCreditsThread); }
bool EngineLink::Testcall() { return callBool(dispid::Testcall); }
bool EngineLink::SetAudioLevelIn(int level) { return callBool(dispid::SetAudioLevelIn, {level}); }
bool EngineLink::SetAudioLevelOut(int level) { return callBool(dispid::SetAudioLevelOut, {level}); }
bool EngineLink::UsbPhoneLCDprint(const QString& text) { return callBool(dispid::UsbPhoneLCDprint, {text}); }
bool EngineLink::UsbPhoneRing(int on) { return callBool(dispid::UsbPhoneRing, {on}); }
bool EngineLink::UsbPhone() { return callBool(dispid::UsbPhone); }
bool EngineLink::DeviceChanged() { return callBool(dispid::DeviceChanged); }

// Only DispatchFailed is swallowed here, and the result is discarded without touching the last
// result that Log reports.
void EngineLink::Deactivate() {
  try {
    target_->invoke(dispid::Deactivate, {});
  } catch (const DispatchFailed&) {
  }
}

// Text reads go through callText, so they never change the stored last result.
QString EngineLink::GetCredits() { return callText(dispid::GetCredits); }
QString EngineLink::GetAudioIn() { return callText(dispid::GetAudioIn); }
QString EngineLink::GetAudioOut() { return callText(dispid::GetAudioOut); }
QString EngineLink::AsyncGetCredits() { return callText(dispid::AsyncGetCredits); }
QString EngineLink::UsbAudioDeviceIn() { return callText(dispid::UsbAudioDeviceIn); }
QString EngineLink::UsbAudioDeviceOut() { return callText(dispid::UsbAudioDeviceOut); }

// Unlike callText, a failed read gives nullopt, so callers can tell a failure from an empty caller
// ID.
std::optional<QString> EngineLink::GetCallerID() {
  try {
    return target_->invoke(dispid::GetCallerID, {}).toString();
  } catch (const DispatchFailed&) {
    return std::nullopt;
  }
}

// State reads return 0 on failure and leave the last result unchanged.
int EngineLink::GetRegState() { return callInt(dispid::GetRegState); }
int EngineLink::GetState() { return callInt(dispid::GetState); }
int EngineLink::GetRegStateEx() { return callInt(dispid::GetRegStateEx); }
int EngineLink::UsbPhoneGetKey() { return callInt(dispid::UsbPhoneGetKey); }

}  // namespace halvox::desktop
