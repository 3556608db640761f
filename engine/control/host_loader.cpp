// Loading a component library and creating its object.
#include "engine/control/host_loader.h"

#include <dlfcn.h>

#include <cstdio>

#include "engine/control/component_registry.h"
#include "engine/control/registry_store.h"
#include "engine/control/utf16.h"

namespace halvox::host {

using namespace halvox::com;

// Known codes are named with their hex value appended; any other code is returned as its hex value
// alone, for example "0x00000002".
std::string hresult_text(HRESULT code) {
  static const struct {
    HRESULT code;
    const char* name;
  } kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND"},
      {CO_E_ERRORINDLL, "CO_E_ERRORINDLL"},
      {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
      {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
      {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
      {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB"},
      {SELFREG_E_CLASS, "SELFREG_E_CLASS"},
  };
  // "0x" plus 8 hex digits plus the terminator takes 11 bytes, which fits in 16.
  char number[16];
  // The cast prints a negative HRESULT as its 8 hex digits instead of a signed value.
  std::snprintf(number, sizeof number, "0x%08X", static_cast<uint32_t>(code));
  for (const auto& entry : kNames) {
    if (entry.code == code) return std::string(entry.name) + " (" + number + ")";
  }
  return number;
}

namespace {

// A registry that cannot be read is reported with the same code as an unregistered class.
ComponentRegistry read_registry(const std::string& dir) {
  ComponentRegistry registry;
  std::string error;
  if (!load_registry(dir, &registry, &error)) {
    throw HostError("cannot read the component registry: " + error, REGDB_E_CLASSNOTREG);
  }
  return registry;
}

// The message names the registry file and how to register, so a user can act on it.
std::string not_registered(const std::string& what, const std::string& dir) {
  return what + " is not registered in " + registry_file(dir) +
         "; register the engine library with halvox-regsvr first";
}

// The library registered as the server of `clsid` in the registry read from `dir`.
std::string class_library(const ComponentRegistry& registry, const CLSID& clsid, const std::string& dir) {
  // An unknown class id throws here, so load is only reached with a library path.
  const std::optional<RegisteredClass> found = find_class(registry, clsid);
  if (!found) throw HostError(not_registered("class " + to_string(clsid), dir), REGDB_E_CLASSNOTREG);
  return found->library_path;
}

}  // namespace

// An empty directory means the per-user default from default_registry_dir().
std::unique_ptr<HostedControl> HostedControl::create(const CLSID& clsid, const std::string& registry_dir) {
  const std::string dir = registry_dir.empty() ? default_registry_dir() : registry_dir;
  return load(clsid, class_library(read_registry(dir), clsid, dir));
}

std::unique_ptr<HostedControl> HostedControl::create(std::string_view progid, const std::string& registry_dir) {
  const std::string dir = registry_dir.empty() ? default_registry_dir() : registry_dir;
  // The registry is read once and used both to resolve the ProgID and to find the class's library.
  const ComponentRegistry registry = read_registry(dir);
  const std::optional<CLSID> clsid = find_progid(registry, progid);
  if (!clsid) throw HostError(not_registered("ProgID " + std::string(progid), dir), REGDB_E_CLASSNOTREG);
  return load(*clsid, class_library(registry, *clsid, dir));
}

// Each failure throws; on a throw, the partly built control is destroyed through its unique_ptr.
std::unique_ptr<HostedControl> HostedControl::load(const CLSID& clsid, const std::string& library_path) {
  std::unique_ptr<HostedControl> control(new HostedControl());
  control->library_path_ = library_path;
  // RTLD_LOCAL: the engine's own symbols stay out of the host's way.
  control->library_ = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror is read at once, since the next dl call may overwrite its message.
  if (control->library_ == nullptr) {
    const char* why = dlerror();
    throw HostError("cannot load the library of class " + to_string(clsid) + " (" + library_path +
                        "): " + (why ? why : "unknown error"),
                    CO_E_DLLNOTFOUND);
  }
  // The entry point is looked up by its plain name.
  auto get_class_object = reinterpret_cast<DllGetClassObjectFn>(dlsym(control->library_, "DllGetClassObject"));
  if (get_class_object == nullptr) {
    throw HostError(library_path + " is not a component library (no DllGetClassObject)", CO_E_ERRORINDLL);
  }
  ComPtr<IClassFactory> factory;
  HRESULT hr = get_class_object(&clsid, &IID_IClassFactory, factory.put());
  if (failed(hr)) {
    throw HostError(library_path + " offers no class " + to_string(clsid) + ": " + hresult_text(hr), hr);
  }
  // A null outer object asks for no aggregation, and IDispatch is the only interface requested.
  hr = factory->CreateInstance(nullptr, IID_IDispatch, control->dispatch_.put());
  if (failed(hr)) {
    throw HostError("creating " + to_string(clsid) + " from " + library_path + " failed: " + hresult_text(hr), hr);
  }
  return control;
}

// Only the object is released. library_ is never passed to dlclose, so the library stays loaded.
HostedControl::~HostedControl() { dispatch_.reset(); }

// RTLD_NOLOAD returns a handle only if the library is already loaded, so this never loads it; an
// unloaded library answers E_FAIL.
HRESULT can_unload_now(const std::string& library_path) {
  void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return E_FAIL;
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(library, "DllCanUnloadNow"));
  // A library without DllCanUnloadNow also answers E_FAIL.
  const HRESULT hr = can_unload != nullptr ? can_unload() : E_FAIL;
  dlclose(library);  // the reference NOLOAD added
  return hr;
}

// The object's HRESULT is returned unchanged; the argument checks are left to the dispatch object.
HRESULT HostedControl::try_invoke(DISPID dispid, const std::vector<Variant>& args, Variant* result,
                                  uint32_t* bad_arg) const {
  return dispatch_->Invoke(dispid, args, result, bad_arg);
}

// Failures become HostError. For a type mismatch or overflow, the zero-based bad_arg is reported
// one-based, so bad_arg 0 reads "argument 1".
Variant HostedControl::invoke(DISPID dispid, const std::vector<Variant>& args) const {
  Variant result;
  uint32_t bad_arg = 0;
  const HRESULT hr = try_invoke(dispid, args, &result, &bad_arg);
  if (failed(hr)) {
    std::string message = "call of DISPID " + std::to_string(dispid) + " refused: " + hresult_text(hr);
    if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) message += ", argument " + std::to_string(bad_arg + 1);
    throw HostError(message, hr);
  }
  return result;
}

// One name is resolved, and only the first id is used. An empty result counts as a failure even
// when hr succeeded.
DISPID HostedControl::dispid_of(std::string_view name) const {
  std::vector<DISPID> ids;
  const HRESULT hr = dispatch_->GetIDsOfNames({utf16(name)}, &ids);
  if (failed(hr) || ids.empty()) throw HostError("the control has no method " + std::string(name), hr);
  return ids[0];
}

// Each call looks the name up again; callers in a loop can resolve it once with dispid_of.
Variant HostedControl::invoke_by_name(std::string_view name, const std::vector<Variant>& args) const {
  return invoke(dispid_of(name), args);
}

}  // namespace halvox::host
