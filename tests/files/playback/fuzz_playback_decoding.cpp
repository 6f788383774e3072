// Fuzz target: a playback computer's drain of arbitrary bytes (version 1.1 or 1.0 by the first byte), then a
// frame close and every getter over the window.
#include <cstddef>
#include <cstdint>

#include "files/playback/file_lidar_computer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  static TvkVer11LidarComputer ver11("FUZZ", 0, 1);
  static TvkVer10LidarComputer ver10("FUZZ", 1);
  static bool init = false;
  if (!init) {
    ExternalDeviation d;
    d.roll = 10, d.pitch = -20, d.yaw = 30, d.x = 1, d.y = 2, d.z = 3;
    ver11.SetExtrinsicParam(d);
    init = true;
  }
  FileLidarComputer& c = (control & 1) ? static_cast<FileLidarComputer&>(ver10) : ver11;
  c.DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::COLOR_CODING_MODE((control >> 1) % 7));
  c.DisplaySettingsSource()->SetFilterTag(TagDetail(uint8_t(control >> 4)));
  c.SetFrameWindowSize(1 + (control >> 6));
  c.ComputeRawData(data + 1, int(size - 1));
  c.UpdateFramePoints(nullptr);
  QVector<PclPointDetail> details;
  DisplayCloud cloud;
  for (int k = -1; k <= c.FrameWindowSize(); ++k) {
    c.GetWindowFrameData(k, details);
    c.GetWindowFramePoint(k, cloud);
    c.GetUnfilteredFrameData(k, details);
  }
  c.GetLastFramePcl(cloud);
  return 0;
}
