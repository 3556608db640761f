// The handset families besides Yealink: doro, planet, beyond, castel,
// webtalker, quillet and trust read their key reports in the background;
// linksys talks in feature reports and dialled-number messages.
#pragma once

#include <memory>

#include "engine/handsets/handset.h"

namespace halvox::handsets {

std::unique_ptr<Handset> create_doro();
std::unique_ptr<Handset> create_planet();
std::unique_ptr<Handset> create_beyond();
std::unique_ptr<Handset> create_castel();
std::unique_ptr<Handset> create_webtalker();
std::unique_ptr<Handset> create_quillet();
std::unique_ptr<Handset> create_trust();
std::unique_ptr<Handset> create_linksys();

// Report lengths each family's protocol implies, for devices whose report
// descriptor cannot be read.
ReportLengths fallback_lengths(int vendor_id, int product_id);

}  // namespace halvox::handsets
