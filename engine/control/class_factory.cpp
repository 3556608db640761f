// Object creation on behalf of a host.
#include "engine/control/class_factory.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <new>

namespace halvox::com {

// *out is cleared first, so every failure leaves null. Example: the new object starts with 1
// reference, a successful QueryInterface makes 2, and Release leaves the caller's 1. A failed
// query drops it to 0 and the object is destroyed.
HRESULT ClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  IUnknown* object = nullptr;
  try {
    object = creator_();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  if (object == nullptr) return E_FAIL;
  const HRESULT hr = object->QueryInterface(iid, out);
  // The caller now holds the only reference, or none and the object is gone.
  object->Release();
  return hr;
}

// fetch_sub returns the prior value. Example: at 0, an unlock makes it -1, then the fetch_add
// restores 0 and E_UNEXPECTED is returned.
HRESULT ClassFactory::LockServer(bool lock) {
  if (lock) {
    module_counts().locks.fetch_add(1);
  } else if (module_counts().locks.fetch_sub(1) <= 0) {
    // More unlocks than locks: the count stays at zero.
    module_counts().locks.fetch_add(1);
    return E_UNEXPECTED;
  }
  return S_OK;
}

// The first entry with a matching class wins. Each call makes a new factory, and its own reference
// is released after the query.
HRESULT get_class_object(const std::vector<ClassEntry>& classes, const CLSID* clsid, const IID* iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid == nullptr || iid == nullptr) return E_INVALIDARG;
  for (const ClassEntry& entry : classes) {
    if (!(entry.clsid == *clsid)) continue;
    ClassFactory* factory = nullptr;
    try {
      factory = new ClassFactory(entry.creator);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = factory->QueryInterface(*iid, out);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The address of this function tells dladdr which loaded library holds it. If realpath fails, the
// name as loaded is returned.
std::string own_library_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_library_path), &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) != nullptr ? std::string(resolved) : std::string(info.dli_fname);
}

}  // namespace halvox::com
