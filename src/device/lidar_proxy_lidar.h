#pragma once
// The two kinds of point source behind a LidarProxy: a directly connected sensor (LidarProxyLidar, over its
// DeviceLidar and that device's SDK client) and a sensor attached to a hub (LidarProxySubLidar, over the
// DeviceHub that carries it and the ring of its slot and sensor id).
//
// The raw-data pull runs on the consumer's compute thread. It reaches its source only through a handle
// that the proxy manager cuts (DetachSource) before the source's device can go away; the cut waits for a
// pull in progress, and every later pull finds nothing. A hub-attached proxy holds its ring shared, so the
// ring outlives the hub for as long as the proxy needs it.
#include <QPointer>
#include <QString>
#include <memory>
#include <mutex>

#include "lidar_proxy.h"

class DeviceLidar;
class DeviceHub;
class SdkLidar;
class RingBuffer;
class DeviceManager;

class LidarProxyLidar : public LidarProxy {
  Q_OBJECT
 public:
  // Looks the device up in the registry (may be null: the proxy then has no source).
  LidarProxyLidar(const QString& code, DeviceManager* registry);
  // For tests: over a given device.
  LidarProxyLidar(const QString& code, DeviceLidar* device);

  void UpdateExtrinsicFromLidar() override;
  int SetIpDetail(const LidarIpDetail& detail) override;
  int Reboot() override;
  int SetCoordinateType(const PointCoordinateType& type) override;
  int ChangeLidarMode(const LidarWorkMode& mode, int& result) override;
  int SetEchoType(const LidarEchoType& type) override;
  int SetFanCtrlState(bool on) override;
  int SetRainSuppressionState(int state) override;
  int SetImuFreqType(const LidarImuFreqType& type) override;
  int SetHighSensitivityEnable(bool on) override;
  int SetRepetitiveEnable(bool on) override;
  LidarProxyProperty Property() override;

  // Cuts the pull from the device's client; waits for a pull in progress. GUI thread.
  void DetachSource();
  DeviceLidar* Device() const;

 public slots:
  void MsgUpdateRawDataHandle() override;

 private:
  void Init(DeviceLidar* device);
  int SetConfigKey(uint16_t key, bool on);

  QPointer<DeviceLidar> device_;
  std::mutex source_lock_;
  SdkLidar* sdk_lidar_ = nullptr;  // guarded by source_lock_
};

class LidarProxySubLidar : public LidarProxy {
  Q_OBJECT
 public:
  LidarProxySubLidar(const QString& code, const QString& hub_code, DeviceManager* registry);
  // For tests: over a given hub.
  LidarProxySubLidar(const QString& code, const QString& hub_code, DeviceHub* hub);

  void UpdateExtrinsicFromLidar() override;
  int SetIpDetail(const LidarIpDetail& detail) override;           // -1, nothing sent
  int Reboot() override;                                            // -1, nothing sent
  int SetCoordinateType(const PointCoordinateType& type) override;  // -1, nothing sent
  int ChangeLidarMode(const LidarWorkMode& mode, int& result) override;
  int SetEchoType(const LidarEchoType& type) override;
  int SetFanCtrlState(bool on) override;
  int SetRainSuppressionState(int state) override;
  int SetImuFreqType(const LidarImuFreqType& type) override;
  int SetHighSensitivityEnable(bool on) override;
  int SetRepetitiveEnable(bool on) override;
  LidarProxyProperty Property() override;

  void DetachSource();
  // Follows the sensor to the ring of its current slot and sensor id (a sensor that moved to another slot).
  void SyncRing();
  DeviceHub* Hub() const;
  bool HasRing();

 public slots:
  void MsgUpdateRawDataHandle() override;

 private:
  void Init(DeviceHub* hub);
  int SetConfigKey(uint16_t key, bool on);

  QPointer<DeviceHub> hub_;
  std::mutex source_lock_;
  std::shared_ptr<RingBuffer> ring_;  // guarded by source_lock_
};
