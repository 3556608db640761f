// The property page object: IUnknown only.
#include "engine/control/prop_page.h"

#include "engine/control/com_object.h"

namespace halvox::com {

namespace {

class CHalvoxLitePropPage : public ComObject<IUnknown> {
 protected:
  bool answers(const IID&) const override { return false; }
};

}  // namespace

IUnknown* create_prop_page_object() { return new CHalvoxLitePropPage(); }

}  // namespace halvox::com
