// The type library HalvoxLiteLib 1.0: the identity of the engine library's
// classes and the description of its dispatch interface, readable by any
// host without loading the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control/com_base.h"

namespace halvox::com {

// The types the type library declares, which hosts are built against.
enum class TypeLibType { Void, Bool, Int, I2, I4, UI4, Bstr };

const char* type_name(TypeLibType type);  // "BOOL", "INT", "BSTR" …
// The kind of value that carries it across Invoke (INT travels as I4, VOID as
// nothing).
VarType value_type(TypeLibType type);

struct ParamInfo {
  std::string_view name;
  TypeLibType type;
  // The width the control's own entry takes; the host's value is converted
  // to it before the method runs.
  VarType entry;
};

struct MethodInfo {
  DISPID dispid;
  std::string_view name;
  std::vector<ParamInfo> params;
  TypeLibType result;
  // What the control's entry returns (VT_BOOL for a -1/0 BOOL); the dispatch
  // layer turns it into `result` for the host.
  VarType entry_result;
};

struct InterfaceInfo {
  std::string_view name;
  std::string_view help;
  IID iid;
  std::vector<MethodInfo> methods;
};

struct CoclassInfo {
  std::string_view name;
  std::string_view help;
  CLSID clsid;
};

struct TypeLibraryInfo {
  std::string_view name;
  std::string_view help;
  GUID libid;
  uint16_t major;
  uint16_t minor;
  InterfaceInfo dispatch;  // the coclass's default interface
  InterfaceInfo events;    // its default source interface
  CoclassInfo coclass;
};

const TypeLibraryInfo& halvox_lite_type_library();

// The method with that DISPID, or null.
const MethodInfo* find_method(const InterfaceInfo& iface, DISPID dispid);

// A readable listing of the library, one method a line, written beside the
// component registry when the library is registered.
std::string type_library_text(const TypeLibraryInfo& library);

// The engine library's classes.
inline constexpr GUID LIBID_HalvoxLiteLib =
    make_guid(0xF3AE9B6E, 0x4CF4, 0x4B50, {0xB1, 0xCC, 0x64, 0x04, 0xC5, 0xD4, 0xA7, 0xAD});
inline constexpr IID DIID__DHalvoxLite =
    make_guid(0xD479B221, 0x1C30, 0x4173, {0x98, 0x45, 0xEB, 0x61, 0xF7, 0xEC, 0xFF, 0x34});
inline constexpr IID DIID__DHalvoxLiteEvents =
    make_guid(0x2CF74981, 0x8BBB, 0x4C5A, {0xBC, 0x7E, 0x20, 0x9A, 0xBB, 0x5E, 0xFA, 0xB5});
inline constexpr CLSID CLSID_HalvoxLite =
    make_guid(0x47B5BD54, 0xC36C, 0x4C17, {0x9A, 0x0E, 0xAA, 0xA0, 0x12, 0x30, 0x5D, 0x67});
inline constexpr CLSID CLSID_HalvoxLitePropPage =
    make_guid(0x7B07603C, 0x821C, 0x4D36, {0x9D, 0x2D, 0xCB, 0xB7, 0x49, 0xAE, 0xAC, 0x66});

inline constexpr std::string_view kControlProgId = "HALVOXLITE.HalvoxLiteCtrl.1";
inline constexpr std::string_view kControlTypeName = "HalvoxLite Control";
inline constexpr std::string_view kPropPageProgId = "HALVOXLITE.HalvoxLitePropPage.1";
inline constexpr std::string_view kPropPageTypeName = "HalvoxLite Property Page";
// Recompose on resize, cannot link inside, inside-out, activate when
// visible, set client site first.
inline constexpr uint32_t kControlMiscStatus = 0x20191;

}  // namespace halvox::com
