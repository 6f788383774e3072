/*
 * Turns raw lidar packets into display points, detail records and index lists gathered in a
 * PointBatch. DecodePacket picks the packet type from the header, and DecodeChecked tests the
 * length and chooses a path by what the batch asks for. Details or indices send each return
 * through AppendRecord, while a cloud alone takes the column path in DecodeShown. Both paths read
 * the current settings, and the column path also reuses columns_ and kept_steps_ from packet to
 * packet. The colour of a packet's last return is handed back to the coder once the packet is
 * decoded.
 */
#include "point_packet_decoder.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "base/soft_check.h"
#include "compute_log.h"
#include "grow_capacity.h"
#include "packet_returns.h"
#include "ray_converter.h"

namespace {

static_assert(raw_packet::kPointsPerPacket[0] * raw_packet::kReturnsPerPoint[0] == 100 &&
                  raw_packet::kPointsPerPacket[1] * raw_packet::kReturnsPerPoint[1] == 100,
              "no packet holds more than 100 returns");

}  // namespace

// Either pointer may be null: without a converter points stay untransformed, and without a coder
// the white run colours them.
PointPacketDecoder::PointPacketDecoder(const RayConverter* converter, LidarColorCoding* coder)
    : converter_(converter), coder_(coder) {
  FillKeptSteps();
}

void PointPacketDecoder::FillKeptSteps() {
  // Remembers which filter the table was built for, so DecodeShown can tell by one comparison that
  // it is stale.
  kept_steps_setting_ = settings.tag_filter;
  // An entry is a distance in bytes: one whole DisplayPoint for a tag that passes, 0 for one that
  // does not, so the next point overwrites it.
  for (int tag = 0; tag < 256; ++tag)
    kept_steps_[tag] = FilterPointsByTag(settings.tag_filter, uint8_t(tag)) > 0 ? sizeof(DisplayPoint) : 0;
}

void PointPacketDecoder::KeepLastColor(const ColorRun& colors, const PclPointDetail& last) {
  coder_->set_last_result(colors.Color(last.x, last.y, last.z, last.reflectivity));
}

// Needs a non-null out.cloud and a packet whose length DecodeChecked has tested. Details and
// indices are not filled here.
template <int kType>
void PointPacketDecoder::DecodeShown(const uint8_t* packet, PointBatch& out) {
  constexpr int kCount = raw_packet::kPointsPerPacket[kType] * raw_packet::kReturnsPerPoint[kType];
  constexpr bool kCartesian = !raw_packet::IsSpherical(kType);
  static_assert(raw_packet::ColumnLanes(kType) <= kMaxReturns, "a packet's returns fit the columns");
  // Two passes over one packet: the walk fills the columns (millimetres for the Cartesian types, metres for the
  // spherical ones), four returns or points at a time; then four returns at a time are taken to metres,
  // transformed, coloured and transposed into display points, of which those the filter keeps stay.
  Columns& c = columns_;
  if constexpr (kCartesian) {
    raw_packet::CartesianColumnsOf<kType>(packet, c.mm[0], c.mm[1], c.mm[2], c.attributes);
  } else {
    raw_packet::SphericalColumnsOf<kType>(packet, c.m[0], c.m[1], c.m[2], c.attributes);
  }
  const bool transform = settings.apply_transform && converter_;
  // A copy taken once, so the whole packet goes through one transform.
  const RayConverter::Affine t = transform ? converter_->affine() : RayConverter::Affine();
  const ColorRun colors = coder_ ? coder_->Run(settings.highlight) : ColorRun::White(settings.highlight);
  // The filter setting may change between packets, so the table is brought up to date before
  // anything below reads it.
  if (settings.tag_filter != kept_steps_setting_) FillKeptSteps();
  // Each display point is written every time and kept (the pointer moved past it) only when the filter passes:
  // no branch on the tag.
  const auto next = [steps = kept_steps_](DisplayPoint* p, uint32_t attributes) {
    return reinterpret_cast<DisplayPoint*>(reinterpret_cast<char*>(p) + steps[raw_packet::TagOf(attributes)]);
  };
  // The display points are written in place after the cloud's points; the cloud is then cut to those kept.
  DisplayCloud& cloud = *out.cloud;
  const size_t before = cloud.size();
  GrowCapacity(cloud, kCount);
  // Room for every return, as if all were kept. With 1000 points before and 96 returns the cloud
  // grows to 1096, and if 90 pass it is later cut to 1090. The write pointer is taken after the
  // resize, which may move the storage.
  cloud.resize(before + kCount);
  DisplayPoint* w = cloud.data() + before;
  colors.Visit([&](const auto& colour) {
#if defined(__SSE2__)
    static_assert(sizeof(DisplayPoint) == 4 * sizeof(float), "a display point is four 32-bit words");
    const __m128 r00 = _mm_set1_ps(t.r00), r01 = _mm_set1_ps(t.r01), r02 = _mm_set1_ps(t.r02);
    const __m128 r10 = _mm_set1_ps(t.r10), r11 = _mm_set1_ps(t.r11), r12 = _mm_set1_ps(t.r12);
    const __m128 r20 = _mm_set1_ps(t.r20), r21 = _mm_set1_ps(t.r21), r22 = _mm_set1_ps(t.r22);
    const __m128 tx = _mm_set1_ps(t.tx), ty = _mm_set1_ps(t.ty), tz = _mm_set1_ps(t.tz);
    // Each row summed left to right, as Affine::Apply.
    const auto row = [](__m128 a, __m128 b, __m128 d, __m128 s, __m128 x, __m128 y, __m128 z) {
      // Floating-point addition is not associative, so another order could differ from the scalar
      // result in the last bits.
      return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, x), _mm_mul_ps(b, y)), _mm_mul_ps(d, z)), s);
    };
    // Returns i..i + 3; the last group of a packet whose returns are not a multiple of four holds two, and its
    // lanes past the last return are not written.
    static_assert(kCount % 4 == 0 || kCount % 4 == 2, "a last group of four or two returns");
    for (int i = 0; i < kCount; i += 4) {
      __m128 x, y, z;
      if constexpr (kCartesian) {
        // Metres as the single-precision quotient, which raw_packet::MillimetresToMetres equals.
        const __m128 thousand = _mm_set1_ps(1000.0f);
        const auto metres = [&](const int32_t* mm) {
          // The aligned load needs columns that start on a 16-byte boundary; steps of four 32-bit
          // values keep to it.
          return _mm_div_ps(_mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(mm + i))), thousand);
        };
        x = metres(c.mm[0]), y = metres(c.mm[1]), z = metres(c.mm[2]);
      } else {
        x = _mm_load_ps(c.m[0] + i), y = _mm_load_ps(c.m[1] + i), z = _mm_load_ps(c.m[2] + i);
      }
      if (transform) {
        // All three rows need the old x and y, so the new ones wait in nx and ny until z is done.
        const __m128 nx = row(r00, r01, r02, tx, x, y, z), ny = row(r10, r11, r12, ty, x, y, z);
        z = row(r20, r21, r22, tz, x, y, z);
        x = nx, y = ny;
      }
      // The colour function takes one return at a time, so the lanes are spilled to memory, after
      // the transform so that it sees the final coordinates.
      alignas(16) float lx[4], ly[4], lz[4];
      _mm_store_ps(lx, x);
      _mm_store_ps(ly, y);
      _mm_store_ps(lz, z);
      const uint32_t* a = c.attributes + i;
      const auto lane = [&](int k) { return int(colour(lx[k], ly[k], lz[k], raw_packet::ReflectivityOf(a[k]))); };
      // The cast keeps the colour's bits as they are; a numeric conversion to float would spoil
      // them.
      __m128 rgba = _mm_castsi128_ps(_mm_setr_epi32(lane(0), lane(1), lane(2), lane(3)));
      // From here the names no longer mean coordinates: x holds return 0 as x, y, z, rgba, y holds
      // return 1, z return 2 and rgba return 3.
      _MM_TRANSPOSE4_PS(x, y, z, rgba);
      _mm_storeu_ps(reinterpret_cast<float*>(w), x);
      // The stores must follow the order of the returns. If return 0 passes and return 1 does not,
      // return 2 lands on the slot of return 1.
      w = next(w, a[0]);
      _mm_storeu_ps(reinterpret_cast<float*>(w), y);
      w = next(w, a[1]);
      // With 90 returns the last group starts at 88 and 92 > 90, so lanes 2 and 3 are skipped. If
      // all returns were kept, w is already at the cloud's end and another store would run past
      // it.
      if (kCount % 4 != 0 && i + 4 > kCount) continue;
      _mm_storeu_ps(reinterpret_cast<float*>(w), z);
      w = next(w, a[2]);
      _mm_storeu_ps(reinterpret_cast<float*>(w), rgba);
      w = next(w, a[3]);
    }
#else
    for (int i = 0; i < kCount; ++i) {
      float x, y, z;
      if constexpr (kCartesian) {
        x = raw_packet::MillimetresToMetres(float(c.mm[0][i]));
        y = raw_packet::MillimetresToMetres(float(c.mm[1][i]));
        z = raw_packet::MillimetresToMetres(float(c.mm[2][i]));
      } else {
        x = c.m[0][i], y = c.m[1][i], z = c.m[2][i];
      }
      // The same variables are input and output, so Apply must have read all three before it
      // writes one.
      if (transform) t.Apply(x, y, z, x, y, z);
      *w = DisplayPoint{x, y, z, colour(x, y, z, raw_packet::ReflectivityOf(c.attributes[i]))};
      w = next(w, c.attributes[i]);
    }
#endif
  });
  if (coder_) {  // the last return's colour (see KeepLastColor), from its display point: the last one written
    // If the last return passed, w is one point beyond it and the step leads back; if not, the
    // step is 0 and the point still lies at w. This must be read before the cloud is cut.
    const uint8_t step = kept_steps_[raw_packet::TagOf(c.attributes[kCount - 1])];
    coder_->set_last_result(reinterpret_cast<const DisplayPoint*>(reinterpret_cast<const char*>(w) - step)->rgba);
  }
  cloud.resize(size_t(w - cloud.data()));
  // Counts the returns the filter dropped as well, as AppendRecord does.
  out.record_count += kCount;
}

// Finishes one record from its ori_ coordinates and adds it to whichever outputs are present. The
// final x, y and z are written back into rec, where the callers' KeepLastColor reads them.
inline void PointPacketDecoder::AppendRecord(PclPointDetail& rec, PointBatch& out, const ColorRun& colors) {
  float x = rec.ori_x, y = rec.ori_y, z = rec.ori_z;
  if (settings.apply_transform && converter_) converter_->external_transform(rec.ori_x, rec.ori_y, rec.ori_z, x, y, z);
  rec.x = x;
  rec.y = y;
  rec.z = z;
  // Taken before the append, so it is the row this record is about to get: with 200 details
  // present, position 200.
  const int position = out.details ? out.details->size() : out.record_count;
  // The filter governs the cloud and the indices only. Details receive every record, so the
  // indices may skip rows.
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
  // Header fields are shared by the whole packet, so they are set once in base and copied into
  // each return.
  base.SetHeader(packet);
  base.extrinsic_enable = settings.extrinsic_flag;
  if (out.details) GrowCapacity(*out.details, kReturns);
  if (out.indices) GrowCapacity(*out.indices, kReturns);
  const ColorRun colors = coder_ ? coder_->Run(settings.highlight) : ColorRun::White(settings.highlight);
  // Declared outside the callback so that the last return is still at hand after the walk.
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
    // Counted from index_base: with 350 details and a base of 300 the index is 50. It must be set
    // before AppendRecord, which moves both counters on.
    rec.index = (out.details ? out.details->size() : out.record_count) - out.index_base;
    AppendRecord(rec, out, colors);
  });
  if (out.cloud && coder_) KeepLastColor(colors, rec);
}

// Returns -1 for a null or short packet, leaving the batch untouched, 0 for IMU data, and
// otherwise the number of returns, whether or not the filter kept them.
template <int kType>
int PointPacketDecoder::DecodeChecked(const uint8_t* packet, int length, PointBatch& out) {
  if (TVK_FAIL_IF(!packet || length < raw_packet::kPacketLength[kType], lcCompute, "no packet or packet too short"))
    return -1;
  if constexpr (kType == raw_packet::kImuDataType) {
    return 0;
  } else {
    // The record path also fills the cloud, so it serves any mix of outputs; the column path can
    // serve only a cloud on its own. With no output at all, only the count advances.
    if (out.details || out.indices)
      DecodeRecords<kType>(packet, out);
    else if (out.cloud)
      DecodeShown<kType>(packet, out);
    else
      out.record_count += raw_packet::kPointsPerPacket[kType] * raw_packet::kReturnsPerPoint[kType];
    return raw_packet::kPointsPerPacket[kType] * raw_packet::kReturnsPerPoint[kType];
  }
}

// In this and the other Compute methods the caller vouches for the data type; the type byte in the
// packet is not looked at.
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
  // The length has to be tested before the type byte is read from the header.
  if (TVK_FAIL_IF(!packet || length < raw_packet::kHeaderSize, lcCompute, "no packet or shorter than a header"))
    return -1;
  // A negative id leaves the coder's current lidar as it was.
  if (lidar_id >= 0 && coder_) coder_->set_lidar_id(lidar_id);
  // Stays -1 if WithDataType makes no call for the type byte.
  int records = -1;
  raw_packet::WithDataType(packet[9], [&](auto type) { records = DecodeChecked<decltype(type)::value>(packet, length, out); });
  return records;
}

// With a prefix of 1, an entry of 1001 bytes is a lidar id in its first byte followed by a packet
// of 1000. Without a prefix no id is passed on. The result of DecodePacket is dropped, so a
// rejected packet adds no records and does not stop the walk.
int64_t PointPacketDecoder::DecodeBuffer(const uint8_t* data, int64_t length, int prefix, PointBatch& out) {
  return raw_packet::WalkPackets(data, length, prefix, [&](const uint8_t* entry, int entry_length, int) {
    DecodePacket(entry + prefix, entry_length - prefix, out, prefix > 0 ? int(entry[0]) : -1);
  });
}

void PointPacketDecoder::RecomputeRecord(const PclPointDetail& record, PointBatch& out) {
  // Works on a copy, so the caller's record stays as it was. The point is rebuilt from the stored
  // ori_ coordinates under the current transform, filter and colours, while the stored index is
  // kept.
  PclPointDetail rec = record;
  const ColorRun colors = coder_ ? coder_->Run(settings.highlight) : ColorRun::White(settings.highlight);
  AppendRecord(rec, out, colors);
  if (out.cloud && coder_) KeepLastColor(colors, rec);
}
