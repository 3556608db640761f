// The dispatch table of the engine control. Kinds and failure values come
// from the type library; each body converts between the dispatch values and
// the control's C++ types.
#include "engine/control/halvox_lite_dispatch.h"

#include <functional>
#include <memory>
#include <stdexcept>

#include "engine/base/diag.h"
#include "engine/control/type_library.h"

namespace halvox::control {

namespace {

using com::Variant;
using Args = std::vector<Variant>;
using Body = std::function<Variant(CHalvoxLiteCtrl&, const Args&)>;

// Any BOOL other than kFalse becomes true, so a host-side VT_BOOL never carries a value other than
// true or false.
Variant flag(BOOL value) { return Variant::boolean(value != kFalse); }
// The reverse of flag, for the one BOOL argument (Activate).
BOOL as_bool(const Variant& value) { return value.boolean() ? kTrue : kFalse; }

// One entry of the table. Each body reads its arguments by position, in the order of the type
// library's parameters, and wraps the control's result in a Variant.
struct Binding {
  com::DISPID dispid;
  Body body;
};

// In DISPID order; the type library gives each its name and kinds.
const Binding kBindings[] = {
    {1, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.MakeCall(a[0].bstr())); }},
    {2, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.RegProf(a[0].bstr(), a[1].bstr())); }},
    {3, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetCredits()); }},
    {4, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.SendTone(a[0].i4())); }},
    {5, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.Infoline()); }},
    {6, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.Hold_Unhold()); }},
    {7, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.TerminateCall()); }},
    {8, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.Accept()); }},
    {9, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.Reject()); }},
    {10, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.Forward(a[0].bstr())); }},
    {11, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.Listen()); }},
    {12, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.TerminateListening()); }},
    {13, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.Transfer()); }},
    {14, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetAudioIn()); }},
    {15, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetAudioOut()); }},
    {16, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetRegState()); }},
    {17, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.SetAudioIn(a[0].bstr())); }},
    {18, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.SetAudioOut(a[0].bstr())); }},
    {19, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.Unregister()); }},
    {20, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetState()); }},
    {21, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.SetFilters(a[0].i4())); }},
    {22, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetFilters()); }},
    {23, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetCallerID()); }},
    {24, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.AudioTuningWizard()); }},
    {25, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.Activate(as_bool(a[0]))); }},
    {26, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetRegStateEx()); }},
    {27, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.Ping()); }},
    {28, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.SetCodec(a[0].i2(), a[1].i2())); }},
    {29, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.GetCreditsThread()); }},
    {30, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.AsyncGetCredits()); }},
    {31, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.Testcall()); }},
    {32, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.SetAudioLevelIn(a[0].i4())); }},
    {33, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.SetAudioLevelOut(a[0].i4())); }},
    {34, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetAudioLevelIn()); }},
    {35, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetAudioLevelOut()); }},
    {36, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetCodec()); }},
    {37, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.SendSMS(a[0].bstr(), a[1].bstr())); }},
    {38, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.GetSMSState()); }},
    {39, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.UsbPhoneGetKey()); }},
    {40, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.UsbPhoneLCDprint(a[0].bstr())); }},
    {41, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.UsbPhoneLed(a[0].i4())); }},
    {42, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.UsbPhoneWorkMethod(a[0].i4())); }},
    {43, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.UsbPhoneRing(a[0].i4())); }},
    {44, [](CHalvoxLiteCtrl& c, const Args&) { return flag(c.Deactivate()); }},
    {45, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.UsbPhone()); }},
    {46, [](CHalvoxLiteCtrl& c, const Args& a) { return flag(c.UsbPhoneSetRing(a[0].bstr())); }},
    {47, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.UsbAudioDeviceIn()); }},
    {48, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.UsbAudioDeviceOut()); }},
    {49, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.DeviceChanged()); }},
    {50, [](CHalvoxLiteCtrl& c, const Args& a) { return Variant(c.RingOn(a[0].bstr())); }},
    {51, [](CHalvoxLiteCtrl& c, const Args&) { return Variant(c.RingOff()); }},
};

// FALSE, 0 or the empty text; the two balance readers say "-1", their text
// for "no balance".
Variant failure_value(const com::MethodInfo& method) {
  // These two are matched by name before the switch because their failure text "-1" is not what
  // their Bstr kind would give, which is an empty string.
  if (method.name == "GetCredits" || method.name == "AsyncGetCredits") return Variant(u"-1");
  // Each failure value has the kind the method declares, so a failed call still returns a value of
  // the declared type, for example Variant(int16_t{0}) for an I2 result.
  switch (method.result) {
    case com::TypeLibType::Bool: return Variant::boolean(false);
    case com::TypeLibType::Bstr: return Variant(u"");
    case com::TypeLibType::I2: return Variant(int16_t{0});
    case com::TypeLibType::Int:
    case com::TypeLibType::I4: return Variant(int32_t{0});
    case com::TypeLibType::UI4: return Variant(uint32_t{0});
    // A void method has no failure value, so it falls through to the empty Variant.
    case com::TypeLibType::Void: break;
  }
  return Variant();
}

// Owns the control for as long as the dispatch object lives. The base class builds its table from
// *ctrl before ctrl_ takes the pointer. Moving the unique_ptr does not move the control, so the
// references the bodies capture stay valid.
class HalvoxLiteObject : public com::DispatchObject {
 public:
  explicit HalvoxLiteObject(std::unique_ptr<CHalvoxLiteCtrl> ctrl)
      : DispatchObject(com::DIID__DHalvoxLite, halvox_lite_dispatch_table(*ctrl)), ctrl_(std::move(ctrl)) {}

 private:
  // Declared here, so it is destroyed in the derived destructor, before the base class's table.
  std::unique_ptr<CHalvoxLiteCtrl> ctrl_;
};

}  // namespace

// Builds one entry per binding, in kBindings order. The name, parameter names and kinds, result
// kind and failure value come from the type library; only the body comes from the binding.
com::DispatchTable halvox_lite_dispatch_table(CHalvoxLiteCtrl& ctrl) {
  const com::InterfaceInfo& iface = com::halvox_lite_type_library().dispatch;
  com::DispatchTable table;
  for (const Binding& binding : kBindings) {
    const com::MethodInfo* method = com::find_method(iface, binding.dispid);
    // Each DISPID in kBindings must exist in the type library. A missing one makes building the
    // table throw rather than leaving a body without kinds.
    if (method == nullptr) throw std::logic_error("binding without a method in the type library");
    com::DispatchMethod entry;
    entry.dispid = method->dispid;
    entry.name = method->name;
    for (const com::ParamInfo& param : method->params) {
      entry.param_names.emplace_back(param.name);
      entry.params.push_back(param.entry);
    }
    // The declared result type is converted to the Variant kind the caller receives.
    entry.result = com::value_type(method->result);
    entry.failure = failure_value(*method);
    // The trace hook sees "CHalvoxLiteCtrl::" and the name, and keeps nothing.
    entry.body = [&ctrl, body = binding.body, label = "CHalvoxLiteCtrl::" + std::string(method->name)](
                     const Args& args) {
      // Each call is traced with its qualified name, for example "CHalvoxLiteCtrl::MakeCall" for
      // DISPID 1, before the body runs.
      diag::trace(label.c_str());
      // The control is captured by reference, so it must outlive the table (see HalvoxLiteObject).
      return body(ctrl, args);
    };
    // The table takes the entry by move.
    table.add(std::move(entry));
  }
  return table;
}

// The control is constructed before the dispatch object; a throwing constructor means no object is
// created.
com::IUnknown* create_halvox_lite_object() {
  auto ctrl = std::make_unique<CHalvoxLiteCtrl>();
  // A raw pointer is returned; its lifetime follows the object's reference count, as the header
  // states.
  return new HalvoxLiteObject(std::move(ctrl));
}

}  // namespace halvox::control
