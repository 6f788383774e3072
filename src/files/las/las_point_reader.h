#pragma once
// Reading side of the LAS files the viewer writes: LAS 1.x, point data format 2, uncompressed.

#include <QString>
#include <cstdint>

#include "compute/pcl_point_detail.h"

namespace las_points {

struct LasInfo {
  uint32_t point_count = 0;
  uint32_t point_offset = 0;
  uint16_t record_length = 0;
  double scale[3] = {1, 1, 1};
  double offset[3] = {0, 0, 0};
};

constexpr int kMinHeaderSize = 227;
constexpr int kMinRecordLength = 26;

// Checks the header (`size` bytes at `data`, at least 227) against a file of `file_size` bytes. Returns an
// empty string when the points can be read, else why not.
QString ParseHeader(const uint8_t* data, int64_t size, int64_t file_size, LasInfo* info);

// One point record (at least 26 bytes) into a point record: coordinates in metres, intensity as
// reflectivity (255 and above give 255), point source ID as device index.
void ParseRecord(const uint8_t* record, const LasInfo& info, PclPointDetail* out);

}  // namespace las_points
