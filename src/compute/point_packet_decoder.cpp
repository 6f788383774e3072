#include "point_packet_decoder.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "base/soft_check.h"
#include "compute_log.h"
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

void PointPacketDecoder::KeepLastColor(const ColorRun& colors, const PclPointDetail& last) {
  coder_->set_last_result(colors.Color(last.x, last.y, last.z, last.reflectivity));
}

template <int kType>
void PointPacketDecoder::DecodeShown(const uint8_t* packet, PointBatch& out) {
  constexpr int kCount = raw_packet::kPointsPerPacket[kType] * raw_packet::kReturnsPerPoint[kType];
  constexpr bool kCartesian = !raw_packet::IsSpherical(kType);
  static_assert(kCount <= kMaxReturns, "a packet's returns fit the columns");
  // Column passes over one packet, each a plain loop the compiler can vectorise: the walk fills the columns
  // (millimetres for the Cartesian types, metres for the spherical ones), then metres and the transform, then
  // the colours, then the display points of the returns the filter keeps.
  Columns& c = columns_;
  if constexpr (kCartesian) {
    raw_packet::CartesianColumnsOf<kType>(packet, c.mm[0], c.mm[1], c.mm[2], c.reflectivity, c.tag);
  } else {
    int n = 0;
    raw_packet::ForEachReturnOf<kType>(packet, [&](const raw_packet::PacketReturn& r) {
      c.m[0][n] = r.x;
      c.m[1][n] = r.y;
      c.m[2][n] = r.z;
      c.reflectivity[n] = r.reflectivity;
      c.tag[n] = r.tag;
      ++n;
    });
  }
  float* const x = c.m[0];
  float* const y = c.m[1];
  float* const z = c.m[2];
  const bool transform = settings.apply_transform && converter_;
  const RayConverter::Affine t = transform ? converter_->affine() : RayConverter::Affine();
  if constexpr (kCartesian) {
    const int32_t* const mx = c.mm[0];
    const int32_t* const my = c.mm[1];
    const int32_t* const mz = c.mm[2];
    // Metres as the single-precision quotient, four to a vector division: the very floats of
    // raw_packet::MillimetresToMetres, whose scalar double product is the cheaper form one value at a time.
    if (transform) {
      for (int i = 0; i < kCount; ++i)
        t.Apply(float(mx[i]) / 1000.0f, float(my[i]) / 1000.0f, float(mz[i]) / 1000.0f, x[i], y[i], z[i]);
    } else {
      for (int i = 0; i < kCount; ++i) {
        x[i] = float(mx[i]) / 1000.0f;
        y[i] = float(my[i]) / 1000.0f;
        z[i] = float(mz[i]) / 1000.0f;
      }
    }
  } else if (transform) {
    for (int i = 0; i < kCount; ++i) t.Apply(x[i], y[i], z[i], x[i], y[i], z[i]);
  }
  const ColorRun colors = coder_ ? coder_->Run(settings.highlight) : ColorRun::White(settings.highlight);
  colors.ColorsOf(kCount, x, y, z, c.reflectivity, c.rgba);
  const uint32_t keep = KeepMask();
  // Each display point is written every time and kept (the pointer advanced) only when the filter passes:
  // no branch on the tag.
  DisplayPoint* w = shown_;
#if defined(__SSE2__)
  constexpr int kTailStart = kCount - kCount % 4;  // the returns after the last group of four
  // Four returns at a time: the columns transposed into four display points.
  static_assert(sizeof(DisplayPoint) == 4 * sizeof(float), "a display point is four 32-bit words");
  for (int i = 0; i < kTailStart; i += 4) {
    __m128 p0 = _mm_load_ps(x + i), p1 = _mm_load_ps(y + i), p2 = _mm_load_ps(z + i);
    __m128 p3 = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(c.rgba + i)));
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _mm_storeu_ps(reinterpret_cast<float*>(w), p0);
    w += (keep >> (c.tag[i] & 15)) & 1;
    _mm_storeu_ps(reinterpret_cast<float*>(w), p1);
    w += (keep >> (c.tag[i + 1] & 15)) & 1;
    _mm_storeu_ps(reinterpret_cast<float*>(w), p2);
    w += (keep >> (c.tag[i + 2] & 15)) & 1;
    _mm_storeu_ps(reinterpret_cast<float*>(w), p3);
    w += (keep >> (c.tag[i + 3] & 15)) & 1;
  }
#else
  constexpr int kTailStart = 0;
#endif
  for (int i = kTailStart; i < kCount; ++i) {
    w->x = x[i];
    w->y = y[i];
    w->z = z[i];
    w->rgba = c.rgba[i];
    w += (keep >> (c.tag[i] & 15)) & 1;
  }
  out.cloud->insert(out.cloud->end(), shown_, w);
  out.record_count += kCount;
  if (coder_) coder_->set_last_result(c.rgba[kCount - 1]);  // the last return's colour (see KeepLastColor)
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
  if (out.cloud && coder_) KeepLastColor(colors, rec);
}

template <int kType>
int PointPacketDecoder::DecodeChecked(const uint8_t* packet, int length, PointBatch& out) {
  if (TVK_FAIL_IF(!packet || length < raw_packet::kPacketLength[kType], lcCompute, "no packet or packet too short"))
    return -1;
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
  if (TVK_FAIL_IF(!packet || length < raw_packet::kHeaderSize, lcCompute, "no packet or shorter than a header"))
    return -1;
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
  if (out.cloud && coder_) KeepLastColor(colors, rec);
}
