#pragma once
// The registry of connected devices: connects a probed device by its broadcast code after a fixed list of
// rules (each with its own error code), creates the device object of the right class, keeps it under its
// code, disconnects and deletes it, starts and stops sampling on all devices together, reads and writes
// extrinsic parameters, and lists devices whose address collides. GUI thread only, but for LossTotals.
//
// Neighbours that this library does not link (sensor proxies, firmware module, compute module, hub device)
// are reached through the hooks below, which the application sets when it creates them; an unset hook is
// skipped (or, for the calibration question, answers "not calibrating").
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/device_defs.h"
#include "device_base.h"

class DeviceLidar;
class DeviceHub;
class DeviceProber;
class NetworkAdapterInfoManager;
class QTimer;

class DeviceManager : public QObject {
  Q_OBJECT
 public:
  enum ErrorCode : int32_t {
    kErrorNone = 0,
    kErrorAlreadyConnected = 1,
    kErrorHubConnected = 2,
    kErrorNotFound = 3,
    kErrorOtherSubnet = 4,
    kErrorFailed = 5,
    kErrorIpConflict = 6,
    kErrorUpgrading = 7,
    kErrorCalibrating = 8,
    kErrorUnsupported = 255,
  };

  struct Hooks {
    // LidarProxyManager::RefreshLidar: the proxies are rebuilt at once after an add and a remove. Unset: the
    // proxy manager instance that serves this registry.
    std::function<void()> refresh_proxies;
    // UpdateFirmwareModule::RefreshDevice: update handlers follow the registry.
    std::function<void()> refresh_firmware;
    // UpdateFirmwareModule::ReleaseDevice: called before a device object is disconnected and dropped, so that
    // an update still at work on it ends first.
    std::function<void(const QString& code)> release_firmware;
    // ComputePclModule::IsCalibrating: a running calibration refuses every removal (error 8).
    std::function<bool()> is_calibrating;
    // Creates the hub object; unset: DeviceHub(code, probe code, model code).
    std::function<DeviceBase*(const QString& code, const QString& probe_code, uint32_t lidar_type)> create_hub;
  };

  // Creates the prober (discovery starts).
  explicit DeviceManager(QObject* parent = nullptr);
  // Deletes the prober and every registered device object.
  ~DeviceManager() override;

  void SetHooks(const Hooks& hooks) { hooks_ = hooks; }
  Hooks& GetHooks() { return hooks_; }
  // The adapter manager used by the host-address and subnet rules; unset: ViewerCore's.
  void SetAdapterManager(NetworkAdapterInfoManager* manager) { adapter_manager_ = manager; }

  // 1 connected (error 0) or -1 with the error set.
  int AddDevice(const QString& code, ErrorCode& error);
  // 1 (error 0); -1 calibrating (8) or unsupported kind (255); -2 upgrading (7); -3 disconnect failed (5).
  int RemoveDevice(const QString& code, ErrorCode& error);
  // Starts (or stops) sampling on every device; -1 with the codes that refused a start, after which every
  // device has been stopped.
  int SetSampleStatus(bool start, QList<QString>& failed);
  int SetPclType(int type, QList<QString>& failed);
  int SetExtrinsicParams(const QMap<QString, LidarExternalParam>& params);
  int GetExtrinsicParams(QMap<QString, LidarExternalParam>& out);
  void GetIpConflictDeviceList(const QString& code, QStringList& out);
  void GetDeviceList(QList<QString>& out) const;
  DeviceBase* GetDevicePtr(const QString& code) const;
  DeviceLidar* GetLidarPtr(const QString& code) const;
  DeviceHub* GetHubPtr(const QString& code) const;
  int DeviceType(const QString& code) const;
  bool IsSample() const { return sampling_; }
  // What the connected devices' datagrams lost on their way in (DeviceBase::Losses), summed over every device
  // registered since this registry was made, those removed since included, so the counts only grow. Any thread:
  // a snapshot the GUI thread takes every kLossRefreshMs while devices are registered.
  DeviceLosses LossTotals() const;
  static constexpr int kLossRefreshMs = 250;
  // Takes the snapshot now (GUI thread): a recording that starts counts from what was lost until then.
  void RefreshLossTotals();
  int DeviceCount() const { return registry_.size(); }
  int HubCount() const { return hub_count_; }
  int LidarCount() const { return lidar_count_; }
  void NotifyDeviceChangled();

  DeviceProber* prober_ = nullptr;

 signals:
  void MsgNeedStopSampling();
  void MsgLidarChanged();
  void MsgLidarExtrinsicChanged();
  void MsgDeviceChanged();

 protected:
  // Takes the given prober (owned from now on) instead of creating one.
  DeviceManager(DeviceProber* prober, QObject* parent);

 private:
  void Constructor(DeviceProber* prober);
  NetworkAdapterInfoManager* AdapterManager() const;
  void SetPlayMode(int mode);
  // LidarProxyManager::RefreshLidar (through the hook when one is set).
  void RefreshProxies();
  // Removes the object: at once when idle, after its blocking operation otherwise.
  static void DisposeDevice(DeviceBase* device);

  bool sampling_ = false;
  QTimer* loss_timer_ = nullptr;
  DeviceLosses retired_losses_;  // of the devices removed (GUI thread)
  std::atomic<uint64_t> lost_points_by_system_{0};
  std::atomic<uint64_t> lost_points_by_viewer_{0};
  std::atomic<uint64_t> lost_answers_by_system_{0};
  std::atomic<uint64_t> lost_points_link_lost_{0};
  mutable std::mutex links_lost_lock_;
  QVector<DeviceLosses::LinkLost> links_lost_;  // of the registered devices, at the last snapshot
  int hub_count_ = 0;
  int lidar_count_ = 0;
  QMap<QString, DeviceBase*> registry_;
  Hooks hooks_;
  NetworkAdapterInfoManager* adapter_manager_ = nullptr;
};
