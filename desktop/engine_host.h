// The engine control as the program hosts it: created by class id through
// the component registry and called by DISPID.
#pragma once

#include <memory>

#include "desktop/engine_link.h"

namespace halvox::desktop {

// Throws DispatchFailed with a readable reason when the control cannot be
// created (not registered, library missing).
std::unique_ptr<DispatchTarget> createHostedEngine();

}  // namespace halvox::desktop
