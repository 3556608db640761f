// Class factories and the lookup behind DllGetClassObject.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/control/com_base.h"
#include "engine/control/com_object.h"

namespace halvox::com {

class ClassFactory : public ComObject<IClassFactory> {
 public:
  // Makes a new object holding one reference (the factory's), or throws.
  using Creator = std::function<IUnknown*()>;

  explicit ClassFactory(Creator creator) : creator_(std::move(creator)) {}

  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override;
  HRESULT LockServer(bool lock) override;

 protected:
  bool answers(const IID& iid) const override { return iid == IID_IClassFactory; }

 private:
  Creator creator_;
};

struct ClassEntry {
  CLSID clsid;
  ClassFactory::Creator creator;
};

// DllGetClassObject over a list of classes: a new factory for `clsid`,
// offered as `iid`. CLASS_E_CLASSNOTAVAILABLE for a class not in the list.
HRESULT get_class_object(const std::vector<ClassEntry>& classes, const CLSID* clsid, const IID* iid, void** out);

// The absolute path, as loaded, of the shared library this code is linked
// into: what DllRegisterServer records as the classes' server. Empty when
// unknown.
std::string own_library_path();

}  // namespace halvox::com
