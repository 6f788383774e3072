// Fuzz target: the packet walk and every decoder over arbitrary bytes. The first byte sets the colour mode,
// highlight, tag filter and the walk's form; the second chooses the containers a pass fills (bit 0 records,
// bit 1 display points, bit 2 indices), so the display path (display points alone, as the live computers
// decode) is reached as well as the record path. Every pass is checked against a pass that keeps all three.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compute/lidar_color_coding.h"
#include "compute/point_packet_decoder.h"
#include "compute/ray_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const uint8_t containers = data[1];
  const uint8_t* body = data + 2;
  const int64_t length = int64_t(size - 2);

  static RayConverter converter;
  static bool init = false;
  if (!init) {
    ExternalDeviation d;
    d.roll = 10, d.pitch = -20, d.yaw = 30, d.x = 1, d.y = 2, d.z = 3;
    converter.set_external_deviations(d);
    init = true;
  }
  // One coder for the chosen containers and one for the reference pass, in the same state.
  LidarColorCoding coder, reference_coder;
  for (LidarColorCoding* c : {&coder, &reference_coder})
    c->set_color_coding_mode(LidarColorCoding::COLOR_CODING_MODE(control % 8));

  QVector<PclPointDetail> details;
  DisplayCloud cloud;
  QVector<int> indices;
  PointBatch batch((containers & 1) ? &details : nullptr, (containers & 2) ? &cloud : nullptr,
                   (containers & 4) ? &indices : nullptr);
  PointPacketDecoder decoder(&converter, &coder);
  decoder.settings.tag_filter = TagDetail(uint8_t(control >> 4));
  decoder.settings.highlight = (control & 8) != 0;

  // the walk, live (no prefix) and recording (one-byte prefix) forms
  const int prefix = (control >> 3) & 1;
  const int64_t walked = decoder.DecodeBuffer(body, length, prefix, batch);
  if (walked < 0 || walked > length) __builtin_trap();
  const int records = batch.record_count;
  if (batch.details && details.size() != records) __builtin_trap();
  if (batch.cloud && batch.indices && int(cloud.size()) != indices.size()) __builtin_trap();
  if (batch.cloud && int64_t(cloud.size()) > records) __builtin_trap();
  for (int i : indices)
    if (i < 0 || i >= records) __builtin_trap();

  // The same walk keeping records, display points and indices: the same returns, display points and indices.
  QVector<PclPointDetail> all_details;
  DisplayCloud all_cloud;
  QVector<int> all_indices;
  PointBatch all(&all_details, &all_cloud, &all_indices);
  PointPacketDecoder reference(&converter, &reference_coder);
  reference.settings = decoder.settings;
  if (reference.DecodeBuffer(body, length, prefix, all) != walked || all.record_count != records) __builtin_trap();
  if (batch.cloud) {
    if (cloud.size() != all_cloud.size()) __builtin_trap();
    if (!cloud.empty() && std::memcmp(cloud.data(), all_cloud.data(), cloud.size() * sizeof(DisplayPoint)) != 0)
      __builtin_trap();
    if (coder.color_word() != reference_coder.color_word()) __builtin_trap();
  }
  if (batch.indices && indices != all_indices) __builtin_trap();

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
  // the walk's records derived again into the chosen containers
  QVector<PclPointDetail> again;
  DisplayCloud again_cloud;
  QVector<int> again_indices;
  PointBatch again_batch((containers & 1) ? &again : nullptr, (containers & 2) ? &again_cloud : nullptr,
                         (containers & 4) ? &again_indices : nullptr);
  for (const PclPointDetail& r : all_details) decoder.RecomputeRecord(r, again_batch);
  if (again_batch.record_count != all_details.size()) __builtin_trap();
  return 0;
}
