// Fuzzes the point-file readers: CSV lines as the loader splits them, and the LAS header and records.
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/csv/csv_point_parser.h"
#include "files/las/las_point_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  size_t begin = 0;
  while (begin < size) {
    const void* nl = std::memchr(text + begin, '\n', size - begin);
    const size_t end = nl ? size_t(static_cast<const char*>(nl) - text) + 1 : size;
    // A copy of exactly the line, so reads past it are caught.
    std::vector<char> line(text + begin, text + end);
    PclPointDetail rec;
    csv_points::IsBlank(line.data(), int(line.size()));
    csv_points::ParseLine(line.data(), int(line.size()), &rec);
    begin = end;
  }
  if (size >= las_points::kMinHeaderSize) {
    las_points::LasInfo info;
    if (las_points::ParseHeader(data, int64_t(size), int64_t(size), &info).isEmpty()) {
      for (uint32_t i = 0; i < info.point_count && i < 1000; ++i) {
        PclPointDetail rec;
        las_points::ParseRecord(data + info.point_offset + uint64_t(i) * info.record_length, info, &rec);
      }
    }
  }
  return 0;
}
