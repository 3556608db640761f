// The component registry file and the text conversions of the dispatch
// layer: any input reads or is refused without harm, and whatever reads
// writes back to the same registry.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/control/component_registry.h"
#include "engine/control/utf16.h"
#include "engine/control/variant.h"

using namespace halvox::com;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<ComponentRegistry> registry = ComponentRegistry::parse(text, &error);
  if (registry) {
    const std::optional<ComponentRegistry> again = ComponentRegistry::parse(registry->serialize(), &error);
    if (!again || !(*again == *registry)) std::abort();
  }
  // The same bytes as a host's text argument, converted to every kind.
  const Variant value(utf16(text));
  for (VarType kind : {VT_I2, VT_I4, VT_UI4, VT_BOOL, VT_BSTR}) {
    Variant out;
    change_type(value, kind, &out);
  }
  if (utf16(utf8(value.bstr())) != value.bstr()) std::abort();
  return 0;
}
