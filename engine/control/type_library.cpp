// HalvoxLiteLib 1.0: the 51 methods of _DHalvoxLite with their DISPIDs, the
// types hosts are built against and the widths of the control's own entries.
#include "engine/control/type_library.h"

#include <cstdio>

namespace halvox::com {

// These are the names the listing prints. "?" is returned for a value outside the enumerators.
const char* type_name(TypeLibType type) {
  switch (type) {
    case TypeLibType::Void: return "VOID";
    case TypeLibType::Bool: return "BOOL";
    case TypeLibType::Int: return "INT";
    case TypeLibType::I2: return "I2";
    case TypeLibType::I4: return "I4";
    case TypeLibType::UI4: return "UI4";
    case TypeLibType::Bstr: return "BSTR";
  }
  return "?";
}

// INT and I4 both travel as VT_I4. VOID travels as VT_EMPTY because no value crosses Invoke.
VarType value_type(TypeLibType type) {
  switch (type) {
    case TypeLibType::Void: return VT_EMPTY;
    case TypeLibType::Bool: return VT_BOOL;
    case TypeLibType::Int: return VT_I4;
    case TypeLibType::I2: return VT_I2;
    case TypeLibType::I4: return VT_I4;
    case TypeLibType::UI4: return VT_UI4;
    case TypeLibType::Bstr: return VT_BSTR;
  }
  return VT_EMPTY;
}

namespace {

using T = TypeLibType;

// A text parameter is BSTR both in the library and in the control's entry, so it needs no
// conversion before the method runs.
ParamInfo text(std::string_view name) { return {name, T::Bstr, VT_BSTR}; }

std::vector<MethodInfo> dispatch_methods() {
  // A BOOL result with no width of its own is the control's -1/0 BOOL.
  auto boolean = [](DISPID id, std::string_view name, std::vector<ParamInfo> params = {}) {
    // Methods built with this helper declare BOOL and get VT_BOOL back from the entry, so the
    // listing shows plain "BOOL" with no width after a slash.
    return MethodInfo{id, name, std::move(params), T::Bool, VT_BOOL};
  };
  auto returns = [](DISPID id, std::string_view name, T result, VarType entry) {
    // Used where the declared result and the entry's width are given separately. For example,
    // GetCodec declares INT while its entry returns VT_I2, and Deactivate declares VOID while its
    // entry returns VT_BOOL.
    return MethodInfo{id, name, {}, result, entry};
  };
  // The DISPIDs run from 1 to 51 in this order. find_method matches by value, but the listing
  // prints the methods in the order they appear here.
  return {
      boolean(1, "MakeCall", {text("sPhone")}),
      boolean(2, "RegProf", {text("sLogin"), text("sPasswd")}),
      returns(3, "GetCredits", T::Bstr, VT_BSTR),
      boolean(4, "SendTone", {{"lTone", T::Int, VT_I4}}),
      boolean(5, "Infoline"),
      boolean(6, "Hold_Unhold"),
      boolean(7, "TerminateCall"),
      boolean(8, "Accept"),
      boolean(9, "Reject"),
      boolean(10, "Forward", {text("sPhone")}),
      boolean(11, "Listen"),
      boolean(12, "TerminateListening"),
      boolean(13, "Transfer"),
      returns(14, "GetAudioIn", T::Bstr, VT_BSTR),
      returns(15, "GetAudioOut", T::Bstr, VT_BSTR),
      returns(16, "GetRegState", T::I4, VT_I4),
      boolean(17, "SetAudioIn", {text("sAudio")}),
      boolean(18, "SetAudioOut", {text("sAudio")}),
      boolean(19, "Unregister"),
      returns(20, "GetState", T::I4, VT_I4),
      boolean(21, "SetFilters", {{"lFilter", T::I4, VT_I4}}),
      returns(22, "GetFilters", T::I4, VT_I4),
      returns(23, "GetCallerID", T::Bstr, VT_BSTR),
      boolean(24, "AudioTuningWizard"),
      boolean(25, "Activate", {{"fActivate", T::Bool, VT_BOOL}}),
      returns(26, "GetRegStateEx", T::I4, VT_I4),
      returns(27, "Ping", T::I4, VT_I4),
      boolean(28, "SetCodec", {{"lPreferred", T::Int, VT_I2}, {"lCapability", T::Int, VT_I2}}),
      boolean(29, "GetCreditsThread"),
      returns(30, "AsyncGetCredits", T::Bstr, VT_BSTR),
      boolean(31, "Testcall"),
      boolean(32, "SetAudioLevelIn", {{"level", T::Int, VT_I4}}),
      boolean(33, "SetAudioLevelOut", {{"level", T::Int, VT_I4}}),
      returns(34, "GetAudioLevelIn", T::Int, VT_I4),
      returns(35, "GetAudioLevelOut", T::Int, VT_I4),
      returns(36, "GetCodec", T::Int, VT_I2),
      boolean(37, "SendSMS", {text("number"), text("message")}),
      returns(38, "GetSMSState", T::Int, VT_I2),
      returns(39, "UsbPhoneGetKey", T::Int, VT_I4),
      boolean(40, "UsbPhoneLCDprint", {text("napis")}),
      boolean(41, "UsbPhoneLed", {{"par", T::UI4, VT_I4}}),
      boolean(42, "UsbPhoneWorkMethod", {{"audiopar", T::UI4, VT_I4}}),
      boolean(43, "UsbPhoneRing", {{"par", T::UI4, VT_I4}}),
      returns(44, "Deactivate", T::Void, VT_BOOL),
      returns(45, "UsbPhone", T::Bool, VT_I2),
      boolean(46, "UsbPhoneSetRing", {text("napis")}),
      returns(47, "UsbAudioDeviceIn", T::Bstr, VT_BSTR),
      returns(48, "UsbAudioDeviceOut", T::Bstr, VT_BSTR),
      returns(49, "DeviceChanged", T::Bool, VT_I2),
      MethodInfo{50, "RingOn", {text("urzadzenie")}, T::Bool, VT_I4},
      returns(51, "RingOff", T::Bool, VT_I4),
  };
}

TypeLibraryInfo build_library() {
  // The event interface is given no methods, so its part of the listing is only its header line.
  // The two numbers after the LIBID are the major and minor version.
  return TypeLibraryInfo{
      "HalvoxLiteLib",
      "HalvoxLite ActiveX Control module",
      LIBID_HalvoxLiteLib,
      1,
      0,
      {"_DHalvoxLite", "Dispatch interface for HalvoxLite Control", DIID__DHalvoxLite, dispatch_methods()},
      {"_DHalvoxLiteEvents", "Event interface for HalvoxLite Control", DIID__DHalvoxLiteEvents, {}},
      {"HalvoxLite", "HalvoxLite Control", CLSID_HalvoxLite},
  };
}

// Example: INT with entry VT_I2 gives "INT" and "I2", so the result is "INT / I2". BOOL with
// VT_BOOL gives "BOOL" twice, so the result is just "BOOL". UI4 with VT_I4 gives "UI4 / I4".
std::string type_with_entry(TypeLibType type, VarType entry) {
  std::string text = type_name(type);
  const std::string width = type_name(entry);
  if (width != text) text += " / " + width;
  return text;
}

}  // namespace

const TypeLibraryInfo& halvox_lite_type_library() {
  // A function-local static is built on the first call, and C++ initialises it once even when
  // first calls run at the same time. The string_views inside point at string literals, so they
  // stay valid for as long as the returned reference does.
  static const TypeLibraryInfo library = build_library();
  return library;
}

const MethodInfo* find_method(const InterfaceInfo& iface, DISPID dispid) {
  // A linear scan. If a DISPID appears twice, the first entry wins; null is returned when none
  // matches.
  for (const MethodInfo& method : iface.methods) {
    if (method.dispid == dispid) return &method;
  }
  return nullptr;
}

std::string type_library_text(const TypeLibraryInfo& library) {
  std::string out;
  // The header line is formatted into 160 bytes, and snprintf cuts a longer line rather than
  // writing past the buffer. The name and help are string_views, so %.*s prints them by length and
  // needs no terminator.
  char line[160];
  std::snprintf(line, sizeof line, "library %.*s %u.%u %s \"%.*s\"\n", static_cast<int>(library.name.size()),
                library.name.data(), library.major, library.minor, to_string(library.libid).c_str(),
                static_cast<int>(library.help.size()), library.help.data());
  out += line;
  // The dispatch interface is listed first, then the event interface.
  for (const InterfaceInfo* iface : {&library.dispatch, &library.events}) {
    out += "dispinterface " + std::string(iface->name) + " " + to_string(iface->iid) + " \"" +
           std::string(iface->help) + "\"\n";
    // "[dispid] RESULT Name(TYPE name, …)"; after a slash, the width of the
    // control's own entry where it differs.
    for (const MethodInfo& method : iface->methods) {
      // Example: "  [28] BOOL SetCodec(INT / I2 lPreferred, INT / I2 lCapability)".
      out += "  [" + std::to_string(method.dispid) + "] " + type_with_entry(method.result, method.entry_result) +
             " " + std::string(method.name) + "(";
      for (size_t i = 0; i < method.params.size(); ++i) {
        const ParamInfo& param = method.params[i];
        if (i > 0) out += ", ";
        out += type_with_entry(param.type, param.entry) + " " + std::string(param.name);
      }
      out += ")\n";
    }
  }
  // The coclass line names the dispatch interface as its default and the event interface as its
  // source.
  out += "coclass " + std::string(library.coclass.name) + " " + to_string(library.coclass.clsid) + " \"" +
         std::string(library.coclass.help) + "\" default " + std::string(library.dispatch.name) + " source " +
         std::string(library.events.name) + "\n";
  return out;
}

}  // namespace halvox::com
