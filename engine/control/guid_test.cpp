#include "engine/control/guid.h"

#include <gtest/gtest.h>

#include "engine/control/type_library.h"

namespace halvox::com {
namespace {

TEST(Guid, TextRoundTripKeepsEveryByte) {
  // Every field of a different width and a byte pattern that shows swaps.
  const GUID guid = make_guid(0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE});
  const std::string text = to_string(guid);
  EXPECT_EQ(text, "{01234567-89AB-CDEF-1032-547698BADCFE}");
  EXPECT_EQ(parse_guid(text), guid);
  EXPECT_EQ(parse_guid("01234567-89ab-cdef-1032-547698badcfe"), guid);
}

TEST(Guid, RefusesMalformedText) {
  const char* bad[] = {
      "",
      "{01234567-89AB-CDEF-1032-547698BADCFE",    // no closing brace
      "{01234567-89AB-CDEF-1032-547698BADCF}",    // one digit short
      "{01234567-89AB-CDEF-1032-547698BADCFEE}",  // one digit long
      "{01234567+89AB-CDEF-1032-547698BADCFE}",   // wrong separator
      "{0123456G-89AB-CDEF-1032-547698BADCFE}",   // not hexadecimal
      "{01234567-89AB-CDEF-10325-47698BADCFE}",   // dash in the wrong place
      "(01234567-89AB-CDEF-1032-547698BADCFE)",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_guid(text).has_value()) << text;
}

TEST(Guid, LibraryIdentifiersAreDistinct) {
  const GUID ids[] = {LIBID_HalvoxLiteLib, DIID__DHalvoxLite, DIID__DHalvoxLiteEvents, CLSID_HalvoxLite,
                      CLSID_HalvoxLitePropPage, IID_IUnknown, IID_IDispatch, IID_IClassFactory};
  for (size_t i = 0; i < std::size(ids); ++i) {
    for (size_t j = i + 1; j < std::size(ids); ++j) EXPECT_FALSE(ids[i] == ids[j]) << i << " " << j;
  }
}

}  // namespace
}  // namespace halvox::com
