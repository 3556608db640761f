// The engine control as a dispatch object: the 51 DISPIDs of _DHalvoxLite
// bound to the methods of CHalvoxLiteCtrl.
#pragma once

#include "engine/control/com_base.h"
#include "engine/control/dispatch.h"
#include "engine/control/halvox_lite_ctrl.h"

namespace halvox::control {

// The table for one control: argument kinds and failure values from the
// type library, bodies calling `ctrl`, which must outlive the table.
com::DispatchTable halvox_lite_dispatch_table(CHalvoxLiteCtrl& ctrl);

// A new control (constructed now) behind IDispatch and _DHalvoxLite, holding
// one reference; the control is destroyed with the last Release().
com::IUnknown* create_halvox_lite_object();

}  // namespace halvox::control
