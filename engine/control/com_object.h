// Reference counting for the objects a component library hands out, and the
// library's count of live objects and server locks that decides whether it
// may be unloaded.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/control/com_base.h"

namespace halvox::com {

// One per loaded library: each library links its own copy of this code.
struct ModuleCounts {
  std::atomic<int> objects{0};
  std::atomic<int> locks{0};
};
ModuleCounts& module_counts();
// True when nothing of the library is alive or locked (DllCanUnloadNow).
bool module_can_unload();
// Tests that leak on purpose start the next case from zero.
void reset_module_counts();

// Implements IUnknown for one interface. The creator holds the first
// reference; the last Release() destroys the object.
template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !answers(iid)) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  uint32_t Release() override {
    const uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() { module_counts().objects.fetch_add(1); }
  ~ComObject() override { module_counts().objects.fetch_sub(1); }
  // The interfaces besides IUnknown that this object offers.
  virtual bool answers(const IID& iid) const = 0;

 private:
  std::atomic<uint32_t> refs_{1};
};

}  // namespace halvox::com
