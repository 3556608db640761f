// Report lengths from a HID report descriptor, counted as the handset
// drivers count them: the report ID byte first, also for unnumbered reports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvox::handsets {

struct ReportLengths {
  int input = 0;    // bytes, including the report ID byte; 0 = no such report
  int output = 0;
  int feature = 0;
  bool numbered = false;  // the device puts a report ID in front of its reports
};

// The longest report of each kind. False when the descriptor is malformed
// (a truncated item, a report of more than 4096 bytes); `lengths` is then unchanged.
bool parse_report_lengths(const uint8_t* descriptor, size_t size, ReportLengths& lengths);

}  // namespace halvox::handsets
