// What registering and unregistering the engine library writes to and
// removes from the component registry.
#pragma once

#include <string>

#include "engine/control/com_base.h"

namespace halvox::com {

// The standard component categories of controls that scripts may drive and
// that may be initialised from stored data.
inline constexpr GUID CATID_SafeForScripting =
    make_guid(0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4});
inline constexpr GUID CATID_SafeForInitializing =
    make_guid(0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4});

// The readable form of the type library, beside the registry file.
std::string type_library_file(const std::string& registry_dir);

// DllRegisterServer: the type library (SELFREG_E_TYPELIB when that fails),
// the control and property page classes, then the two categories and the
// control's membership in them (SELFREG_E_CLASS when either fails); S_OK.
// `library_path` is the absolute path of the library serving the classes.
// Registering again rewrites the same keys.
HRESULT register_halvox_lite(const std::string& registry_dir, const std::string& library_path);

// DllUnregisterServer: removes the type library, then the two classes with
// their ProgIDs; the categories stay. Nothing registered is not a failure.
HRESULT unregister_halvox_lite(const std::string& registry_dir);

}  // namespace halvox::com
