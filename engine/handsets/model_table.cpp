// The model table.
#include "engine/handsets/model_table.h"

#include "engine/handsets/families.h"
#include "engine/handsets/yealink_handset.h"

namespace halvox::handsets {
namespace {

// The only factory defined in this file; it builds a YealinkHandset.
std::unique_ptr<Handset> create_yealink() { return std::make_unique<YealinkHandset>(); }

}  // namespace

// Each row gives a name, vendor ID, product ID and factory; planet and quillet share vendor 0x0D8C
// and differ only in product ID.
const std::array<ModelRow, 9> kModelTable = {{
    {"yealink", 0x6993, 0xB001, create_yealink},
    {"doro", 0x0451, 0x1020, create_doro},
    {"planet", 0x0D8C, 0x000E, create_planet},
    {"beyond", 0x04B4, 0x0302, create_beyond},
    {"castel", kCastelVendor, kCastelProduct, create_castel},
    {"webtalker", 0x0C45, 0x184C, create_webtalker},
    {"quillet", 0x0D8C, 0x000C, create_quillet},
    {"trust", 0x05A4, 0x9870, create_trust},
    {"linksys", 0x13B1, 0x001D, create_linksys},
}};

}  // namespace halvox::handsets
