// The nine supported handset families in the order the scan probes them.
#pragma once

#include <array>
#include <memory>

#include "engine/handsets/handset.h"

namespace halvox::handsets {

struct ModelRow {
  const char* family;  // written to the trace when a handset of the family is added
  int vendor_id;
  int product_id;
  std::unique_ptr<Handset> (*create)();
};

extern const std::array<ModelRow, 9> kModelTable;

// The family whose single key both calls and hangs up.
constexpr int kCastelVendor = 0x04B4;
constexpr int kCastelProduct = 0x0304;

}  // namespace halvox::handsets
