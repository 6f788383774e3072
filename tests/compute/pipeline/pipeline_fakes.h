#pragma once
// Fake point sources for the live pipeline: proxies fed by the test (or benchmark), and a proxy manager
// rebuilder that keeps one fake proxy per wanted code.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>

#include "device/lidar_proxy.h"
#include "device/lidar_proxy_manager.h"

namespace pipeline_fakes {

class FakeLidarProxy : public LidarProxy {
 public:
  explicit FakeLidarProxy(const QString& code, uint32_t type = kLidarTypeCorra) {
    broadcast_code_ = code;
    lidar_type_ = type;
  }
  ~FakeLidarProxy() override { alive_.store(false); }

  // Queues raw packet bytes for the next pull.
  // Bytes are copied (never shared with the caller's array, whose reference count another thread would drop).
  void Feed(const QByteArray& bytes) { Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size()); }
  void Feed(const uint8_t* data, int length) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.append(reinterpret_cast<const char*>(data), length);
  }
  int Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
  }
  int Pulls() const { return pulls_.load(); }
  uint64_t BytesHandedOver() const { return handed_over_.load(); }

  int SetIpDetail(const LidarIpDetail&) override { return 1; }
  int Reboot() override { return 1; }
  int SetCoordinateType(const PointCoordinateType&) override { return 1; }
  int ChangeLidarMode(const LidarWorkMode&, int& result) override {
    result = 0;
    return 1;
  }
  int SetEchoType(const LidarEchoType&) override { return 1; }
  int SetFanCtrlState(bool) override { return 1; }
  int SetRainSuppressionState(int) override { return 1; }
  int SetImuFreqType(const LidarImuFreqType&) override { return 1; }
  int SetHighSensitivityEnable(bool) override { return 1; }
  int SetRepetitiveEnable(bool) override { return 1; }
  LidarProxyProperty Property() override { return LidarProxyProperty(); }

  void MsgUpdateRawDataHandle() override {
    if (!alive_.load()) std::abort();  // a pull through a proxy being deleted
    std::lock_guard<std::mutex> lock(mutex_);
    pulls_.fetch_add(1);
    if (!consumer_length_ || !consumer_buffer_) return;
    if (pending_.size() > consumer_capacity_) {
      *consumer_length_ = -1;
      return;
    }
    std::memcpy(consumer_buffer_, pending_.constData(), size_t(pending_.size()));
    *consumer_length_ = pending_.size();
    handed_over_.fetch_add(uint64_t(pending_.size()));
    pending_.resize(0);  // keeps the (unshared) storage
  }

 private:
  std::atomic<bool> alive_{true};
  std::mutex mutex_;
  QByteArray pending_;
  std::atomic<int> pulls_{0};
  std::atomic<uint64_t> handed_over_{0};
};

// Keeps the proxy manager's map equal to `wanted` (code -> model code): deletes the others, builds new ones.
struct FakeSources {
  QMap<QString, uint32_t> wanted;

  void Install(LidarProxyManager& manager) {
    manager.SetRebuilder([this](QMap<QString, LidarProxy*>& proxies) {
      for (auto it = proxies.begin(); it != proxies.end();) {
        if (!wanted.contains(it.key())) {
          delete it.value();
          it = proxies.erase(it);
        } else {
          ++it;
        }
      }
      for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it)
        if (!proxies.contains(it.key())) proxies.insert(it.key(), new FakeLidarProxy(it.key(), it.value()));
    });
  }
};

inline FakeLidarProxy* Fake(LidarProxyManager& manager, const QString& code) {
  return static_cast<FakeLidarProxy*>(manager.GetLidarProxy(code));
}

}  // namespace pipeline_fakes
