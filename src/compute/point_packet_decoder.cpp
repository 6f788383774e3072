#include "point_packet_decoder.h"

#include "angle_math.h"
#include "lidar_color_coding.h"
#include "ray_converter.h"

namespace {

// Bytes needed for `points` points of the data type behind the header.
inline bool DecoderPacketFits(int length, int data_type) {
  return length >= raw_packet::kHeaderSize + raw_packet::kPointsPerPacket[data_type] * raw_packet::kPointSize[data_type];
}

}  // namespace

PointPacketDecoder::PointPacketDecoder(const RayConverter* converter, LidarColorCoding* coder)
    : converter_(converter), coder_(coder) {}

void PointPacketDecoder::BeginPacket(const uint8_t* packet) {
  base_ = PclPointDetail();
  base_.device_index = settings.device_index;
  base_.SetHeader(packet);
  base_.extrinsic_enable = settings.extrinsic_flag;
}

inline void PointPacketDecoder::AppendRecord(PclPointDetail& rec, PointBatch& out) {
  float x = rec.ori_x, y = rec.ori_y, z = rec.ori_z;
  if (settings.apply_transform && converter_) converter_->external_transform(rec.ori_x, rec.ori_y, rec.ori_z, x, y, z);
  rec.x = x;
  rec.y = y;
  rec.z = z;
  const int position = out.details ? out.details->size() : out.record_count;
  // Every return is coloured (the coder's "none" mode repeats the last colour, filtered returns included).
  uint32_t color = DisplayPoint::Pack(255, 255, 255, settings.highlight ? 255 : 30);
  if (out.cloud && coder_) {
    coder_->compute_color(settings.highlight, x, y, z, rec.reflectivity, 0);
    color = coder_->color_word();
  }
  if (FilterPointsByTag(settings.tag_filter, rec.tag) > 0) {
    if (out.cloud) {
      DisplayPoint p;
      p.x = x;
      p.y = y;
      p.z = z;
      p.rgba = color;
      out.cloud->push_back(p);
    }
    if (out.indices) out.indices->append(position);
  }
  if (out.details) out.details->append(rec);
  ++out.record_count;
}

inline void PointPacketDecoder::EmitReturn(PclPointDetail& rec, PointBatch& out) {
  rec.index = (out.details ? out.details->size() : out.record_count) - out.index_base;
  AppendRecord(rec, out);
}

// Cartesian returns: x, y, z (i32 mm), reflectivity, [tag]; kReturns returns of 14 bytes (or one of 13 without tag).
template <int kReturns>
int PointPacketDecoder::DecodeCartesian(const uint8_t* packet, int length, int data_type, PointBatch& out) {
  if (!packet || !DecoderPacketFits(length, data_type)) return -1;
  BeginPacket(packet);
  const int points = raw_packet::kPointsPerPacket[data_type];
  const int stride = raw_packet::kPointSize[data_type];
  const bool with_tag = data_type != 0;
  const uint8_t* p = packet + raw_packet::kHeaderSize;
  for (int i = 0; i < points; ++i, p += stride) {
    for (int k = 0; k < kReturns; ++k) {
      const uint8_t* q = p + 14 * k;
      PclPointDetail rec = base_;
      rec.raw_x = raw_packet::ReadI32(q);
      rec.raw_y = raw_packet::ReadI32(q + 4);
      rec.raw_z = raw_packet::ReadI32(q + 8);
      rec.reflectivity = q[12];
      rec.tag = with_tag ? q[13] : 0;
      rec.ori_x = float(rec.raw_x) / 1000.0f;
      rec.ori_y = float(rec.raw_y) / 1000.0f;
      rec.ori_z = float(rec.raw_z) / 1000.0f;
      EmitReturn(rec, out);
    }
  }
  return points * kReturns;
}

// Spherical, one return: depth (u32 mm), theta, phi (u16, 0.01 degree), reflectivity, [tag].
int PointPacketDecoder::DecodeSphericalSingle(const uint8_t* packet, int length, int data_type, bool with_tag,
                                              PointBatch& out) {
  if (!packet || !DecoderPacketFits(length, data_type)) return -1;
  BeginPacket(packet);
  const int points = raw_packet::kPointsPerPacket[data_type];
  const int stride = raw_packet::kPointSize[data_type];
  const uint8_t* p = packet + raw_packet::kHeaderSize;
  for (int i = 0; i < points; ++i, p += stride) {
    PclPointDetail rec = base_;
    rec.depth = raw_packet::ReadU32(p);
    rec.theta = raw_packet::ReadU16(p + 4);
    rec.phi = raw_packet::ReadU16(p + 6);
    rec.reflectivity = p[8];
    rec.tag = with_tag ? p[9] : 0;
    const float r = float(rec.depth) / 1000.0f;
    float st, ct, sp, cp;
    tvk_math::SinCos(tvk_math::CentidegreesToRadians(float(rec.theta)), st, ct);
    tvk_math::SinCos(tvk_math::CentidegreesToRadians(float(rec.phi)), sp, cp);
    rec.ori_x = r * st * cp;
    rec.ori_y = r * st * sp;
    rec.ori_z = r * ct;
    EmitReturn(rec, out);
  }
  return points;
}

// Spherical, several returns in one direction: theta, phi, then per return depth (u32 mm), reflectivity, tag.
template <int kReturns>
int PointPacketDecoder::DecodeSphericalMulti(const uint8_t* packet, int length, int data_type, PointBatch& out) {
  if (!packet || !DecoderPacketFits(length, data_type)) return -1;
  BeginPacket(packet);
  const int points = raw_packet::kPointsPerPacket[data_type];
  const int stride = raw_packet::kPointSize[data_type];
  const uint8_t* p = packet + raw_packet::kHeaderSize;
  for (int i = 0; i < points; ++i, p += stride) {
    const uint16_t theta = raw_packet::ReadU16(p);
    const uint16_t phi = raw_packet::ReadU16(p + 2);
    float st, ct, sp, cp;
    tvk_math::SinCos(tvk_math::CentidegreesToRadians(float(theta)), st, ct);
    tvk_math::SinCos(tvk_math::CentidegreesToRadians(float(phi)), sp, cp);
    const float ux = st * cp;
    const float uy = st * sp;
    const float uz = ct;
    for (int k = 0; k < kReturns; ++k) {
      const uint8_t* q = p + 4 + 6 * k;
      PclPointDetail rec = base_;
      rec.depth = raw_packet::ReadU32(q);
      rec.theta = theta;
      rec.phi = phi;
      rec.reflectivity = q[4];
      rec.tag = q[5];
      const float r = float(rec.depth) / 1000.0f;
      rec.ori_x = r * ux;
      rec.ori_y = r * uy;
      rec.ori_z = r * uz;
      EmitReturn(rec, out);
    }
  }
  return points * kReturns;
}

int PointPacketDecoder::ComputeSingleEchoCatesianDotOld(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeCartesian<1>(packet, length, 0, out);
}
int PointPacketDecoder::ComputeSingleEchoSphericalDotOld(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeSphericalSingle(packet, length, 1, false, out);
}
int PointPacketDecoder::ComputeSingleEchoCatesianDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeCartesian<1>(packet, length, 2, out);
}
int PointPacketDecoder::ComputeSingleEchoSphericalDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeSphericalSingle(packet, length, 3, true, out);
}
int PointPacketDecoder::ComputeDoubleEchoCatesianDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeCartesian<2>(packet, length, 4, out);
}
int PointPacketDecoder::ComputeDoubleEchoSphericalDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeSphericalMulti<2>(packet, length, 5, out);
}
int PointPacketDecoder::ComputeImuData(const uint8_t* packet, int length, PointBatch&) {
  return (packet && length >= raw_packet::kPacketLength[raw_packet::kImuDataType]) ? 0 : -1;
}
int PointPacketDecoder::ComputeTripleEchoCatesianDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeCartesian<3>(packet, length, 7, out);
}
int PointPacketDecoder::ComputeTripleEchoSphericalDot(const uint8_t* packet, int length, PointBatch& out) {
  return DecodeSphericalMulti<3>(packet, length, 8, out);
}

int PointPacketDecoder::DecodePacket(const uint8_t* packet, int length, PointBatch& out, int lidar_id) {
  if (!packet || length < raw_packet::kHeaderSize) return -1;
  if (lidar_id >= 0 && coder_) coder_->set_lidar_id(lidar_id);
  switch (packet[9]) {
    case 0:
      return ComputeSingleEchoCatesianDotOld(packet, length, out);
    case 1:
      return ComputeSingleEchoSphericalDotOld(packet, length, out);
    case 2:
      return ComputeSingleEchoCatesianDot(packet, length, out);
    case 3:
      return ComputeSingleEchoSphericalDot(packet, length, out);
    case 4:
      return ComputeDoubleEchoCatesianDot(packet, length, out);
    case 5:
      return ComputeDoubleEchoSphericalDot(packet, length, out);
    case 6:
      return ComputeImuData(packet, length, out);
    case 7:
      return ComputeTripleEchoCatesianDot(packet, length, out);
    case 8:
      return ComputeTripleEchoSphericalDot(packet, length, out);
    default:
      return -1;
  }
}

int64_t PointPacketDecoder::DecodeBuffer(const uint8_t* data, int64_t length, int prefix, PointBatch& out) {
  return raw_packet::WalkPackets(data, length, prefix, [&](const uint8_t* entry, int entry_length, int) {
    DecodePacket(entry + prefix, entry_length - prefix, out, prefix > 0 ? int(entry[0]) : -1);
  });
}

void PointPacketDecoder::RecomputeRecord(const PclPointDetail& record, PointBatch& out) {
  PclPointDetail rec = record;
  AppendRecord(rec, out);
}
