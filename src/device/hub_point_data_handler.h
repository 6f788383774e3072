#pragma once
// The hub's point splitter: on its own thread it drains the hub client's point ring every 9 ms while the
// hub samples and sorts the raw point packets by the slot and sensor id in their headers into 27 rings,
// one per slot 1..9 and sensor id 1..3, from which the hub-attached sensor proxies pull. Each ring has one
// producer, the splitter thread, and one consumer, the compute thread of the sensor's proxy.
//
// The rings are shared: a proxy keeps its ring alive for as long as it holds it, so deleting the hub (and
// this splitter with it) never pulls a ring from under a compute thread.
#include <QObject>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/point_packet_layout.h"
#include "base/ring_buffer.h"

class DeviceHub;
class SdkLidar;
class QTimer;

class HubPointDataHandler : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSlotCount = 9;
  static constexpr int kIdCount = 3;
  static constexpr int kRingCount = kSlotCount * kIdCount;
  // Bytes of a sensor's ring: about 2.5 s of its points at 240,000 points/s, so a compute thread that gets no
  // CPU for a while on a busy machine catches up instead of losing packets. Pages become resident only as the
  // ring fills them.
  static constexpr int kRingCapacity = 8 * 1024 * 1024;
  static constexpr int kPullCapacity = 16 * 1024 * 1024;  // the SDK client's point ring: a pull takes all of it
  static constexpr int kPullResident = 1024 * 1024;  // pages of the pull buffer beyond this go back after a pull
  static constexpr int kSplitIntervalMs = 9;
  // After sampling stops, the splitter ends once its drains have found nothing for this long (packets sent
  // before the stop may still be on their way through the socket and the client's thread).
  static constexpr int kQuietMsAfterStop = 500;
  static constexpr int kIdleTicksAfterStop = kQuietMsAfterStop / kSplitIntervalMs + 1;
  static constexpr int kHeaderLength = point_packet::kHeaderSize;
  static constexpr int kDataTypeCount = point_packet::kDataTypeCount;
  // Packet length by data type 0..8.
  static constexpr const int (&kPacketLength)[kDataTypeCount] = point_packet::kLength;

  // The client is taken from the hub (may be null: nothing is pulled then).
  explicit HubPointDataHandler(DeviceHub* hub);
  // For tests: a splitter over a given client (or none).
  HubPointDataHandler(DeviceHub* hub, SdkLidar* client);
  ~HubPointDataHandler() override;

  // Ring of (slot index 0..8, id index 0..2); null for any other pair. Never changes after construction.
  std::shared_ptr<RingBuffer> GetSubLidarRingBuffer(int slot_index, int id_index) const;
  static int RingIndex(int slot, int sensor_id) { return (slot - 1) * kIdCount + (sensor_id - 1); }

  // Walks n bytes of packed packets and puts each into the ring of its slot and sensor id.
  // Returns the number of bytes walked over (whole packets split or skipped).
  int ComputePoints(const unsigned char* data, int n);

  // Counters (any thread; snapshots). Dropped: packets a sensor's ring had no room for, and packets of a slot and
  // sensor id outside the hub's (said under tvk.device at most every kDropReportIntervalMs).
  uint64_t PacketsSplit() const { return packets_split_.load(); }
  uint64_t PacketsDropped() const { return packets_dropped_.load(); }
  static constexpr int kDropReportIntervalMs = 5000;

 signals:
  void MsgSubLidarChangeFinished();

 public slots:
  void MsgSubLidarChangedHandle();
  // Starts splitting; a stop keeps splitting until the client's ring stays empty for kQuietMsAfterStop.
  void MsgDistributeStateChanged(bool is_distribute);

 private slots:
  void GetDataTimeoutHandle();

 private:
  void Constructor();
  // Says the packets dropped since the last report, at most every kDropReportIntervalMs (splitter thread).
  void ReportDrops();

  DeviceHub* hub_ = nullptr;
  SdkLidar* client_ = nullptr;
  std::array<std::shared_ptr<RingBuffer>, kRingCount> rings_;
  QTimer* split_timer_ = nullptr;
  std::unique_ptr<unsigned char[]> pull_buffer_;  // not initialised: touched only as far as pulls fill it
  bool draining_after_stop_ = false;  // splitter thread
  int idle_ticks_ = 0;                // splitter thread
  std::atomic<uint64_t> packets_split_{0};
  std::atomic<uint64_t> packets_dropped_{0};
  uint64_t reported_dropped_ = 0;                        // splitter thread
  std::chrono::steady_clock::time_point last_report_;   // splitter thread
};
