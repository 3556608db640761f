// A small component library for the host loader's tests: one class with a
// few methods, registered and served exactly as libHalvoxLite.so is, but
// without the engine behind it.
#include <stdexcept>
#include <string>

#include "engine/control/class_factory.h"
#include "engine/control/com_object.h"
#include "engine/control/component_registry.h"
#include "engine/control/dispatch.h"
#include "engine/control/registry_store.h"
#include "tests/dispatch_fake_component.h"

using namespace halvox::com;

namespace {

// Builds one table entry: one generated parameter name per parameter type, plus the value the host
// receives when the body throws, which the host test checks through Explode.
DispatchMethod method(DISPID id, const char* name, std::vector<VarType> params, VarType result, Variant failure,
                      DispatchMethod::Body body) {
  DispatchMethod m;
  m.dispid = id;
  m.name = name;
  m.params = std::move(params);
  // The names come out as "p0", "p1" and so on, so `param_names` always has as many entries as
  // `params`.
  for (size_t i = 0; i < m.params.size(); ++i) m.param_names.push_back("p" + std::to_string(i));
  m.result = result;
  m.failure = std::move(failure);
  m.body = std::move(body);
  return m;
}

// Three methods cover the host test's paths: Echo returns its BSTR argument unchanged, Twice
// doubles an I2 into an I4, and Explode always throws inside the library.
IUnknown* create_fake() {
  DispatchTable table;
  table.add(method(1, "Echo", {VT_BSTR}, VT_BSTR, Variant(u""), [](const auto& a) { return a[0]; }));
  // Because the parameter is declared VT_I2, the host test's text "21" arrives here as 21 and
  // comes back as Variant(42).
  table.add(method(2, "Twice", {VT_I2}, VT_I4, Variant(0), [](const auto& a) { return Variant(a[0].i2() * 2); }));
  table.add(method(3, "Explode", {}, VT_BOOL, Variant::boolean(false),
                   [](const auto&) -> Variant { throw std::runtime_error("inside the library"); }));
  return new DispatchObject(IID_FakeComponent, std::move(table));
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// Only CLSID_FakeComponent is in the table; the host test registers a different class id against
// this library to reach the not-served case.
EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  static const std::vector<ClassEntry> classes = {{CLSID_FakeComponent, create_fake}};
  return get_class_object(classes, clsid, iid, out);
}

EXPORT HRESULT DllCanUnloadNow() { return module_can_unload() ? S_OK : S_FALSE; }

// Writes the library's own path as the class's InprocServer32 default value, and the class id text
// under the ProgID, so a host can go from ProgID to class id to library; any failure is reported
// as SELFREG_E_CLASS.
EXPORT HRESULT DllRegisterServer() {
  const std::string path = own_library_path();
  std::string error;
  const bool ok = update_registry(default_registry_dir(), [&](ComponentRegistry& registry) {
    registry.set_text(clsid_key(CLSID_FakeComponent) + "\\InprocServer32", "", path);
    registry.set_text(std::string(kFakeProgId) + "\\CLSID", "", to_string(CLSID_FakeComponent));
    return true;
  }, &error);
  return ok ? S_OK : SELFREG_E_CLASS;
}

// Deletes both trees; afterwards the host test expects creation by class id to fail with
// REGDB_E_CLASSNOTREG.
EXPORT HRESULT DllUnregisterServer() {
  std::string error;
  const bool ok = update_registry(default_registry_dir(), [](ComponentRegistry& registry) {
    registry.delete_tree(clsid_key(CLSID_FakeComponent));
    registry.delete_tree(kFakeProgId);
    return true;
  }, &error);
  return ok ? S_OK : SELFREG_E_CLASS;
}
