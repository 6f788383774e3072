#pragma once
// One line of the viewer's CSV point file (19 comma-separated columns) into a point record.

#include <cstdint>

#include "compute/pcl_point_detail.h"

namespace csv_points {

constexpr int kFieldCount = 19;

// Parses `length` bytes of one line (its CR LF may be included; the text ends at the first zero byte).
// Returns the number of fields; `rec` is filled only when that is 19. A field that does not convert gives 0;
// numbers may carry surrounding white space; integers keep the low bits that fit their field.
int ParseLine(const char* data, int length, PclPointDetail* rec);

// True when the line holds nothing but white space.
bool IsBlank(const char* data, int length);

}  // namespace csv_points
