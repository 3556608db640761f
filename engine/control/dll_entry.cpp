// The four C entry points of libHalvoxLite.so; everything else in the
// library stays hidden.
#include <string>

#include "engine/control/class_factory.h"
#include "engine/control/com_object.h"
#include "engine/control/halvox_lite_dispatch.h"
#include "engine/control/prop_page.h"
#include "engine/control/registration.h"
#include "engine/control/registry_store.h"
#include "engine/control/type_library.h"

using namespace halvox::com;

namespace {

// A function-local static, built on first use and shared by every `DllGetClassObject` call. It
// maps each CLSID to the function that creates its object.
const std::vector<ClassEntry>& classes() {
  static const std::vector<ClassEntry> entries = {
      {CLSID_HalvoxLite, [] { return halvox::control::create_halvox_lite_object(); }},
      {CLSID_HalvoxLitePropPage, [] { return create_prop_page_object(); }},
  };
  return entries;
}

}  // namespace

// Gives a function C linkage and default visibility, so it is exported by its plain name.
#define HALVOX_EXPORT extern "C" __attribute__((visibility("default")))

HALVOX_EXPORT HRESULT DllRegisterServer() {
  const std::string path = own_library_path();
  // Without the library's own path, nothing is written to the registry.
  if (path.empty()) return SELFREG_E_CLASS;
  try {
    return register_halvox_lite(default_registry_dir(), path);
  } catch (...) {
    return SELFREG_E_TYPELIB;
  }
}

HALVOX_EXPORT HRESULT DllUnregisterServer() {
  try {
    return unregister_halvox_lite(default_registry_dir());
  } catch (...) {
    return SELFREG_E_TYPELIB;
  }
}

HALVOX_EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  return get_class_object(classes(), clsid, iid, out);
}

// `S_OK` only when no object, factory or server lock is still alive.
HALVOX_EXPORT HRESULT DllCanUnloadNow() { return module_can_unload() ? S_OK : S_FALSE; }
