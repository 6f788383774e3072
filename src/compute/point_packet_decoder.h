#pragma once
// Raw point packets to point records: the walk over a buffer of packed packets and one decoder per data type.
// Shared by the live point computers (packets as the sensors send them) and the recording players (each packet
// behind a one-byte device index). Plain containers only; the scene converts display points to its own type.

#include <QVector>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "compute/display_point.h"
#include "compute/lidar_color_coding.h"
#include "compute/pcl_point_detail.h"

class RayConverter;

namespace raw_packet {

// Little-endian reads at any alignment, in place.
using le::ReadI32;
using le::ReadU16;
using le::ReadU32;

// Walks a buffer of packed packets. Each entry is `prefix` bytes (0 for live packets, 1 for a recording's
// device index) followed by an 18-byte header and the points. For every whole entry, in order, calls
//   consumer(const uint8_t* entry, int entry_length, int data_type)
// where `entry` points at the prefix (at the header when prefix is 0) and entry_length = prefix + packet length.
// The walk ends at the first entry whose header is cut short, whose data type is above 8 or whose points run
// past the end; that entry and everything after it are neither handed on nor read past.
// Returns the number of bytes handed to the consumer.
template <typename Consumer>
int64_t WalkPackets(const uint8_t* data, int64_t length, int prefix, Consumer&& consumer) {
  if (!data || length <= 0 || prefix < 0) return 0;
  int64_t pos = 0;
  const int64_t header_end = prefix + kHeaderSize;
  while (pos + header_end <= length) {
    const int data_type = data[pos + prefix + 9];
    if (data_type >= kDataTypeCount) break;
    const int64_t entry_length = prefix + kPacketLength[data_type];
    if (pos + entry_length > length) break;
    consumer(data + pos, int(entry_length), data_type);
    pos += entry_length;
  }
  return pos;
}

}  // namespace raw_packet

// The containers one decoding pass appends to: every decoded return in `details`, the returns kept by the tag
// filter in `cloud`, and for each cloud point its record's position in `details` in `indices`.
// A record's own position index is its position in `details` minus `index_base`: 0 when the pass fills
// containers of its own; the earlier length when a pass appends to a frame that already holds records, so
// that each record still counts from the start of its pass.
// Any of the three may be null: without `details` the records are counted (`record_count`) but not kept (the
// live path keeps only display points); without `cloud` no colour is computed.
struct PointBatch {
  QVector<PclPointDetail>* details = nullptr;
  DisplayCloud* cloud = nullptr;
  QVector<int>* indices = nullptr;
  int index_base = 0;
  int record_count = 0;  // records produced into this batch (the position of the next one without `details`)

  PointBatch() = default;
  PointBatch(QVector<PclPointDetail>* d, DisplayCloud* c, QVector<int>* i) : details(d), cloud(c), indices(i) {}
  void Clear() {
    if (details) details->clear();
    if (cloud) cloud->clear();
    if (indices) indices->clear();
    record_count = 0;
  }
};

// Per-pass settings of a decoder. The owner copies its (atomically written) settings in before each pass,
// so every return of a pass sees one consistent set.
struct PointDecodeSettings {
  uint8_t device_index = 0;     // first field of every record
  uint8_t extrinsic_flag = 1;   // extrinsic flag of every record
  bool apply_transform = true;  // false: coordinates after the transform = those before it
  bool highlight = true;        // alpha 255 when set, else 30
  TagDetail tag_filter;         // returns the filter drops are recorded but not shown
};

// The same settings as single words that one thread writes while another decodes; Snapshot() is taken at the
// start of each pass, so a pass sees either the old or the new value of each, never a torn one.
struct AtomicDecodeSettings {
  std::atomic<int> device_index{0};
  std::atomic<bool> extrinsic_enable{true};
  std::atomic<bool> apply_transform{true};
  std::atomic<bool> highlight{true};
  std::atomic<uint8_t> tag_filter{0};

  PointDecodeSettings Snapshot() const {
    PointDecodeSettings s;
    s.device_index = uint8_t(device_index.load(std::memory_order_relaxed));
    s.extrinsic_flag = extrinsic_enable.load(std::memory_order_relaxed) ? 1 : 0;
    s.apply_transform = apply_transform.load(std::memory_order_relaxed);
    s.highlight = highlight.load(std::memory_order_relaxed);
    s.tag_filter = TagDetail(tag_filter.load(std::memory_order_relaxed));
    return s;
  }
};

// Decodes raw point packets into records and display points. Not thread-safe: one decoder, its converter and
// its colour coder belong to one computing thread at a time.
class PointPacketDecoder {
 public:
  // Neither pointer is owned; both must outlive the decoder. A null converter leaves points untransformed.
  PointPacketDecoder(const RayConverter* converter, LidarColorCoding* coder);

  PointDecodeSettings settings;

  // Decodes one packet (`packet` at its 18-byte header, `length` readable bytes) by its data type.
  // `lidar_id` >= 0 first sets the colour coder's palette index (recordings take it from the device-index byte).
  // Returns the number of records appended; 0 for the IMU type; -1 when the packet is shorter than its
  // header and points, or its data type is unknown (nothing is read past `length` and nothing appended).
  int DecodePacket(const uint8_t* packet, int length, PointBatch& out, int lidar_id = -1);

  // One decoder per data type, same contract as DecodePacket (they do not look at the packet's data type byte).
  int ComputeSingleEchoCatesianDotOld(const uint8_t* packet, int length, PointBatch& out);   // 0
  int ComputeSingleEchoSphericalDotOld(const uint8_t* packet, int length, PointBatch& out);  // 1
  int ComputeSingleEchoCatesianDot(const uint8_t* packet, int length, PointBatch& out);      // 2
  int ComputeSingleEchoSphericalDot(const uint8_t* packet, int length, PointBatch& out);     // 3
  int ComputeDoubleEchoCatesianDot(const uint8_t* packet, int length, PointBatch& out);      // 4
  int ComputeDoubleEchoSphericalDot(const uint8_t* packet, int length, PointBatch& out);     // 5
  int ComputeImuData(const uint8_t* packet, int length, PointBatch& out);                    // 6: nothing
  int ComputeTripleEchoCatesianDot(const uint8_t* packet, int length, PointBatch& out);      // 7
  int ComputeTripleEchoSphericalDot(const uint8_t* packet, int length, PointBatch& out);     // 8

  // Walks a buffer (see raw_packet::WalkPackets) and decodes every whole packet; with prefix 1 the byte before
  // each header is the colour coder's palette index. Returns the number of bytes walked.
  int64_t DecodeBuffer(const uint8_t* data, int64_t length, int prefix, PointBatch& out);

  // Re-derives one record with the current transform, colour and filter: the coordinates after the transform
  // from those before it. The record keeps its position index; its display point (when kept) is indexed by its
  // position in out.details.
  void RecomputeRecord(const PclPointDetail& record, PointBatch& out);

  const RayConverter* converter() const { return converter_; }
  LidarColorCoding* coder() const { return coder_; }

 private:
  // Largest number of returns in one packet.
  static constexpr int kMaxReturns = 100;

  template <int kType>
  int DecodeChecked(const uint8_t* packet, int length, PointBatch& out);
  // The display path (no records kept): transform, colour and filter each return straight into a display point.
  template <int kType>
  void DecodeShown(const uint8_t* packet, PointBatch& out);
  // The record path: a record for every return, display points and indices where asked.
  template <int kType>
  void DecodeRecords(const uint8_t* packet, PointBatch& out);
  // Transforms and colours a record, adds its display point and index when the tag filter passes, then the record.
  void AppendRecord(PclPointDetail& rec, PointBatch& out, const ColorRun& colors);
  // Fills kept_steps_ for the tag filter of `settings`.
  void FillKeptSteps();
  // Leaves the colour coder as colouring every return one by one would: its last result is the last return's
  // colour (which the "none" mode repeats).
  void KeepLastColor(const ColorRun& colors, const PclPointDetail& last);

  const RayConverter* converter_;
  LidarColorCoding* coder_;
  // By a return's tag byte, how far (in bytes) the display path's write position moves past its display point:
  // a display point's size when the tag filter of kept_steps_setting_ keeps it, else 0.
  TagDetail kept_steps_setting_;
  uint8_t kept_steps_[256];
  // One packet's returns in columns (the display path's scratch).
  struct Columns {
    alignas(16) int32_t mm[3][kMaxReturns];
    alignas(16) float m[3][kMaxReturns];
    alignas(16) uint32_t attributes[kMaxReturns];  // raw_packet::AttributeWord
  };
  Columns columns_;
};
