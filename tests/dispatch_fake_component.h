// The identity of the host loader tests' component library.
#pragma once

#include <string_view>

#include "engine/control/guid.h"

namespace halvox::com {

inline constexpr CLSID CLSID_FakeComponent =
    make_guid(0x5C0FFEE0, 0x1234, 0x4321, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
inline constexpr IID IID_FakeComponent =
    make_guid(0x5C0FFEE0, 0x1234, 0x4321, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02});
inline constexpr std::string_view kFakeProgId = "Halvox.FakeComponent.1";

}  // namespace halvox::com
