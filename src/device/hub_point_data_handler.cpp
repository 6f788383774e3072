#include "hub_point_data_handler.h"

#include <QTimer>

#include "base/memory_pages.h"
#include "device_log.h"
#include "device_hub.h"
#include "protocol/sdk/sdk_lidar.h"

HubPointDataHandler::HubPointDataHandler(DeviceHub* hub)
    : QObject(nullptr), hub_(hub), client_(hub != nullptr ? hub->GetSdkLidar() : nullptr) {
  Constructor();
}

HubPointDataHandler::HubPointDataHandler(DeviceHub* hub, SdkLidar* client) : QObject(nullptr), hub_(hub), client_(client) {
  Constructor();
}

void HubPointDataHandler::Constructor() {
  for (auto& r : rings_) r = std::make_shared<RingBuffer>(kRingCapacity);
  pull_buffer_.reset(new unsigned char[size_t(kPullCapacity)]);
}

HubPointDataHandler::~HubPointDataHandler() {
  if (split_timer_ != nullptr) {
    split_timer_->stop();
    split_timer_->disconnect();
    delete split_timer_;
    split_timer_ = nullptr;
  }
  // The rings go with their last holder (this splitter or a proxy).
}

std::shared_ptr<RingBuffer> HubPointDataHandler::GetSubLidarRingBuffer(int slot_index, int id_index) const {
  if (slot_index < 0 || slot_index >= kSlotCount || id_index < 0 || id_index >= kIdCount) return nullptr;
  return rings_[size_t(slot_index * kIdCount + id_index)];
}

void HubPointDataHandler::MsgDistributeStateChanged(bool is_distribute) {
  if (split_timer_ == nullptr) {
    split_timer_ = new QTimer();
    split_timer_->setTimerType(Qt::PreciseTimer);
    split_timer_->setInterval(kSplitIntervalMs);
    connect(split_timer_, &QTimer::timeout, this, &HubPointDataHandler::GetDataTimeoutHandle);
  }
  // After a stop the splitter keeps draining until the client's ring stays empty: the packets the hub sent
  // before it stopped still belong to this run and must not wait in the ring for the next start.
  draining_after_stop_ = !is_distribute;
  idle_ticks_ = 0;
  if (!split_timer_->isActive()) split_timer_->start();
}

void HubPointDataHandler::MsgSubLidarChangedHandle() {
  for (auto& r : rings_) r->Clear();
  emit MsgSubLidarChangeFinished();
}

void HubPointDataHandler::ReportDrops() {
  const uint64_t dropped = packets_dropped_.load(std::memory_order_relaxed);
  if (dropped == reported_dropped_) return;
  const auto now = std::chrono::steady_clock::now();
  if (last_report_ != std::chrono::steady_clock::time_point{} &&
      now - last_report_ < std::chrono::milliseconds(kDropReportIntervalMs))
    return;
  qCWarning(lcDevice,
            "hub point splitter: %llu packets dropped since the last report (%llu in all): a sensor's ring was "
            "full, or no sensor has the packet's slot and sensor id",
            static_cast<unsigned long long>(dropped - reported_dropped_), static_cast<unsigned long long>(dropped));
  reported_dropped_ = dropped;
  last_report_ = now;
}

void HubPointDataHandler::GetDataTimeoutHandle() {
  const int n = client_ != nullptr ? client_->GetPclData(pull_buffer_.get(), kPullCapacity) : 0;
  if (n > 0) {
    idle_ticks_ = 0;
    ComputePoints(pull_buffer_.get(), n);
    ReportDrops();
    // A backlog taken at once after a stall does not stay resident.
    if (n > kPullResident) memory_pages::Release(pull_buffer_.get(), size_t(kPullResident), size_t(n));
    return;
  }
  if (draining_after_stop_ && ++idle_ticks_ >= kIdleTicksAfterStop) {
    split_timer_->stop();
    draining_after_stop_ = false;
  }
}

int HubPointDataHandler::ComputePoints(const unsigned char* data, int n) {
  if (data == nullptr || n <= 0) return 0;
  int p = 0;
  while (n - p >= kHeaderLength) {
    const int data_type = data[p + 9];
    // Only a packet whose length cannot be known ends the pass.
    if (data_type >= kDataTypeCount) break;
    const int length = kPacketLength[data_type];
    const int slot = data[p + 1];
    const int id = data[p + 2];
    if (slot < 1 || slot > kSlotCount || id < 1 || id > kIdCount) {
      packets_dropped_.fetch_add(1, std::memory_order_relaxed);
      p += length;
      continue;
    }
    if (n - p < length) break;  // partial packet
    // A full ring drops the packet: counted, said at most every kDropReportIntervalMs, never per packet.
    if (rings_[size_t(RingIndex(slot, id))]->InputData(data + p, uint32_t(length)) < 0)
      packets_dropped_.fetch_add(1, std::memory_order_relaxed);
    else
      packets_split_.fetch_add(1, std::memory_order_relaxed);
    p += length;
  }
  return p < n ? p : n;
}
