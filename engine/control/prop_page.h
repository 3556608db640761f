// The control's property page class. It exists so that hosts which ask for
// it can create it; it has no user interface on this platform (the control
// has no properties to show), only its identity.
#pragma once

#include "engine/control/com_base.h"

namespace halvox::com {

// A new property page object holding one reference.
IUnknown* create_prop_page_object();

}  // namespace halvox::com
