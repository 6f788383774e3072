#include "point_packet_decoder.h"

#include <algorithm>

#include "packet_returns.h"
#include "ray_converter.h"

namespace {

static_assert(raw_packet::kPointsPerPacket[0] * raw_packet::kReturnsPerPoint[0] == 100 &&
                  raw_packet::kPointsPerPacket[1] * raw_packet::kReturnsPerPoint[1] == 100,
              "no packet holds more than 100 returns");

// Room for `more` elements without reallocating once per packet (QVector::reserve takes the exact size).
template <typename Vector>
inline void Grow(Vector& v, int more) {
  const int need = v.size() + more;
  if (v.capacity() < need) v.reserve(std::max(need, 2 * v.capacity()));
}

}  // namespace

PointPacketDecoder::PointPacketDecoder(const RayConverter* converter, LidarColorCoding* coder)
    : converter_(converter), coder_(coder) {}

uint32_t PointPacketDecoder::KeepMask() {
  if (settings.tag_filter != keep_mask_setting_) {
    keep_mask_setting_ = settings.tag_filter;
    keep_mask_ = 0;
    for (int tag = 0; tag < 16; ++tag)
      if (FilterPointsByTag(settings.tag_filter, uint8_t(tag)) > 0) keep_mask_ |= 1u << tag;
  }
  return keep_mask_;
}

void PointPacketDecoder::KeepLastColor(float x, float y, float z, uint8_t reflectivity) {
  coder_->compute_color(settings.highlight, x, y, z, reflectivity, 0);
}

template <int kType>
void PointPacketDecoder::DecodeShown(const uint8_t* packet, PointBatch& out) {
  // Everything the loop reads lives in locals, so the stores of display points cannot make it reload them.
  const bool transform = settings.apply_transform && converter_;
  const RayConverter::Affine affine = transform ? converter_->affine() : RayConverter::Affine();
  const ColorRun colors = coder_ ? coder_->Run(settings.highlight) : ColorRun::White(settings.highlight);
  const uint32_t keep = KeepMask();
  DisplayPoint* w = shown_;
  float x = 0, y = 0, z = 0;
  uint8_t reflectivity = 0;
  raw_packet::ForEachReturnOf<kType>(packet, [&](const raw_packet::PacketReturn& r) {
    if (transform) {
      affine.Apply(r.x, r.y, r.z, x, y, z);
    } else {
      x = r.x, y = r.y, z = r.z;
    }
    reflectivity = r.reflectivity;
    // Written every time, kept (the pointer advanced) only when the filter passes: no branch on the tag.
    w->x = x;
    w->y = y;
    w->z = z;
    w->rgba = colors.Color(x, y, z, reflectivity);
    w += (keep >> (r.tag & 15)) & 1;
  });
  out.cloud->insert(out.cloud->end(), shown_, w);
  out.record_count += raw_packet::kPointsPerPacket[kType] * raw_packet::kReturnsPerPoint[kType];
  if (coder_) KeepLastColor(x, y, z, reflectivity);
}

inline void PointPacketDecoder::AppendRecord(PclPointDetail& rec, PointBatch& out, const ColorRun& colors) {
  float x = rec.ori_x, y = rec.ori_y, z = rec.ori_z;
  if (settings.apply_transform && converter_) converter_->external_transform(rec.ori_x, rec.ori_y, rec.ori_z, x, y, z);
  rec.x = x;
  rec.y = y;
  rec.z = z;
  const int position = out.details ? out.details->size() : out.record_count;
  if (FilterPointsByTag(settings.tag_filter, rec.tag) > 0) {
    if (out.cloud) {
      DisplayPoint p;
      p.x = x;
      p.y = y;
      p.z = z;
      p.rgba = colors.Color(x, y, z, rec.reflectivity);
      out.cloud->push_back(p);
    }
    if (out.indices) out.indices->append(position);
  }
  if (out.details) out.details->append(rec);
  ++out.record_count;
}

template <int kType>
void PointPacketDecoder::DecodeRecords(const uint8_t* packet, PointBatch& out) {
  constexpr int kReturns = raw_packet::kPointsPerPacket[kType] * raw_packet::kReturnsPerPoint[kType];
  PclPointDetail base;
  base.device_index = settings.device_index;
  base.SetHeader(packet);
  base.extrinsic_enable = settings.extrinsic_flag;
  if (out.details) Grow(*out.details, kReturns);
  if (out.indices) Grow(*out.indices, kReturns);
  const ColorRun colors = coder_ ? coder_->Run(settings.highlight) : ColorRun::White(settings.highlight);
  PclPointDetail rec;
  raw_packet::ForEachReturnOf<kType>(packet, [&](const raw_packet::PacketReturn& r) {
    rec = base;
    rec.raw_x = r.raw_x;
    rec.raw_y = r.raw_y;
    rec.raw_z = r.raw_z;
    rec.depth = r.depth;
    rec.theta = r.theta;
    rec.phi = r.phi;
    rec.reflectivity = r.reflectivity;
    rec.tag = r.tag;
    rec.ori_x = r.x;
    rec.ori_y = r.y;
    rec.ori_z = r.z;
    rec.index = (out.details ? out.details->size() : out.record_count) - out.index_base;
    AppendRecord(rec, out, colors);
  });
  if (out.cloud && coder_) KeepLastColor(rec.x, rec.y, rec.z, rec.reflectivity);
}

template <int kType>
int PointPacketDecoder::DecodeChecked(const uint8_t* packet, int length, PointBatch& out) {
  if (!packet || length < raw_packet::kPacketLength[kType]) return -1;
  if constexpr (kType == raw_packet::kImuDataType) {
    return 0;
  } else {
    if (out.details || out.indices)
      DecodeRecords<kType>(packet, out);
    else if (out.cloud)
      DecodeShown<kType>(packet, out);
    else
      out.record_count += raw_packet::kPointsPerPacket[kType] * raw_packet::kReturnsPerPoint[kType];
    return raw_packet::kPointsPerPacket[kType] * raw_packet::kReturnsPerPoint[kType];
  }
}

int PointPacketDecoder::ComputeSingleEchoCatesianDotOld(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeChecked<0>(packet, length, out);
}
int PointPacketDecoder::ComputeSingleEchoSphericalDotOld(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeChecked<1>(packet, length, out);
}
int PointPacketDecoder::ComputeSingleEchoCatesianDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeChecked<2>(packet, length, out);
}
int PointPacketDecoder::ComputeSingleEchoSphericalDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeChecked<3>(packet, length, out);
}
int PointPacketDecoder::ComputeDoubleEchoCatesianDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeChecked<4>(packet, length, out);
}
int PointPacketDecoder::ComputeDoubleEchoSphericalDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeChecked<5>(packet, length, out);
}
int PointPacketDecoder::ComputeImuData(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeChecked<6>(packet, length, out);
}
int PointPacketDecoder::ComputeTripleEchoCatesianDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeChecked<7>(packet, length, out);
}
int PointPacketDecoder::ComputeTripleEchoSphericalDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeChecked<8>(packet, length, out);
}

int PointPacketDecoder::DecodePacket(const uint8_t* packet, int length, PointBatch& out, int lidar_id) {
  if (!packet || length < raw_packet::kHeaderSize) return -1;
  if (lidar_id >= 0 && coder_) coder_->set_lidar_id(lidar_id);
  int records = -1;
  raw_packet::WithDataType(packet[9], [&](auto type) { records = DecodeChecked<decltype(type)::value>(packet, length, out); });
  return records;
}

int64_t PointPacketDecoder::DecodeBuffer(const uint8_t* data, int64_t length, int prefix, PointBatch& out) {
  return raw_packet::WalkPackets(data, length, prefix, [&](const uint8_t* entry, int entry_length, int) {
    DecodePacket(entry + prefix, entry_length - prefix, out, prefix > 0 ? int(entry[0]) : -1);
  });
}

void PointPacketDecoder::RecomputeRecord(const PclPointDetail& record, PointBatch& out) {
  PclPointDetail rec = record;
  const ColorRun colors = coder_ ? coder_->Run(settings.highlight) : ColorRun::White(settings.highlight);
  AppendRecord(rec, out, colors);
  if (out.cloud && coder_) KeepLastColor(rec.x, rec.y, rec.z, rec.reflectivity);
}
