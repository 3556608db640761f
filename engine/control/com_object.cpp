// The library's live-object and lock counts.
#include "engine/control/com_object.h"

namespace halvox::com {

ModuleCounts& module_counts() {
  static ModuleCounts counts;
  return counts;
}

bool module_can_unload() { return module_counts().objects.load() == 0 && module_counts().locks.load() == 0; }

void reset_module_counts() {
  module_counts().objects = 0;
  module_counts().locks = 0;
}

}  // namespace halvox::com
