// Fuzz target: the packet walk and every decoder over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "compute/lidar_color_coding.h"
#include "compute/point_packet_decoder.h"
#include "compute/ray_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const uint8_t* body = data + 1;
  const int64_t length = int64_t(size - 1);

  static RayConverter converter;
  static LidarColorCoding coder;
  static bool init = false;
  if (!init) {
    ExternalDeviation d;
    d.roll = 10, d.pitch = -20, d.yaw = 30, d.x = 1, d.y = 2, d.z = 3;
    converter.set_external_deviations(d);
    init = true;
  }
  coder.set_color_coding_mode(LidarColorCoding::COLOR_CODING_MODE(control % 8));

  QVector<PclPointDetail> details;
  DisplayCloud cloud;
  QVector<int> indices;
  PointBatch batch(&details, &cloud, &indices);
  PointPacketDecoder decoder(&converter, &coder);
  decoder.settings.tag_filter = TagDetail(uint8_t(control >> 4));
  decoder.settings.highlight = (control & 8) != 0;

  // the walk, live (no prefix) and recording (one-byte prefix) forms
  const int prefix = (control >> 3) & 1;
  const int64_t walked = decoder.DecodeBuffer(body, length, prefix, batch);
  if (walked < 0 || walked > length) __builtin_trap();
  if (int(cloud.size()) != indices.size() || indices.size() > details.size()) __builtin_trap();
  for (int i : indices)
    if (i < 0 || i >= details.size()) __builtin_trap();

  // each decoder straight on the bytes, whatever their data type byte says
  batch.Clear();
  const int len = length > (1 << 20) ? (1 << 20) : int(length);
  decoder.ComputeSingleEchoCatesianDotOld(body, len, batch);
  decoder.ComputeSingleEchoSphericalDotOld(body, len, batch);
  decoder.ComputeSingleEchoCatesianDot(body, len, batch);
  decoder.ComputeSingleEchoSphericalDot(body, len, batch);
  decoder.ComputeDoubleEchoCatesianDot(body, len, batch);
  decoder.ComputeDoubleEchoSphericalDot(body, len, batch);
  decoder.ComputeImuData(body, len, batch);
  decoder.ComputeTripleEchoCatesianDot(body, len, batch);
  decoder.ComputeTripleEchoSphericalDot(body, len, batch);
  decoder.DecodePacket(body, len, batch, control);
  QVector<PclPointDetail> again;
  DisplayCloud again_cloud;
  QVector<int> again_indices;
  PointBatch again_batch(&again, &again_cloud, &again_indices);
  for (const PclPointDetail& r : details) decoder.RecomputeRecord(r, again_batch);
  return 0;
}
