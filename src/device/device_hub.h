#pragma once
// The device object of a connected hub: a DeviceBase of kind 2 that owns the hub's SDK client, its command
// layer and its point splitter (on a thread of its own), and keeps the child table, one record per attached
// sensor, refreshed from the hub's replies. Lives on the GUI thread; GetChildLidarDetail may be called from
// any thread.
//
// Lifetime: created by the registry, connected once, deleted after its disconnect. Its blocking operations
// wait in local event loops, inside which the registry may be asked to remove this very hub: DeleteWhenIdle
// then ends the running waits and deletes the object only after the outermost blocking operation returned.
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <memory>

#include "base/timed_lock.h"
#include "base/worker_qthread.h"
#include "device_base.h"

class SdkLidar;
class ClassicLink;
class QThread;
class HubOperationHandler;
class HubPointDataHandler;
class RingBuffer;
struct SdkHubLidarConfig;
class FirmwareUpdateHandlerHub;

class DeviceHub : public DeviceBase {
  Q_OBJECT
 public:
  struct ChildLidarStatusDetail {
    char broadcast_code[16] = {};  // NUL-terminated
    uint32_t slot = 0;             // 1..9
    uint32_t sensor_id = 0;        // 1..3
    uint8_t version[4] = {0, 0, 0, 0};
    uint32_t feature = 0;          // 0 rain/fog suppression off
    bool extrinsic_read = false;
    int32_t lidar_type = 0;        // LidarType
    int32_t work_state = 0;
    LidarExternalParam extrinsic;
    uint32_t status_word = 0;
    int32_t state = kDeviceStatusNormal;  // DeviceStatusType
    uint8_t fan_on = 0;
    uint8_t echo_type = 0;
    uint8_t imu_freq = 0;
    uint8_t high_sensitivity = 0;
    uint8_t repetitive_scan = 0;
  };

  DeviceHub(const QString& registered_code, const QString& probe_code, LidarType type, QObject* parent = nullptr);
  ~DeviceHub() override;

  // ---- DeviceBase ----
  int ConnectDevice(uint32_t host_ip, uint16_t host_cmd_port, uint32_t device_ip, uint16_t device_port,
                    DeviceProtocolType protocol) override;
  int DisconnectDevice() override;  // always 1
  int Reboot() override;
  int StartSample() override;
  int StopSample() override;
  int SetRecvPointsEnable(bool enable) override;  // always 1
  int SetCoordinateType(PointCoordinateType type) override;
  int SetIpDetail(LidarIpDetail detail) override;
  int ReadIpDetail(LidarIpDetail& detail) override;
  void SetUpgradeState(bool upgrading) override;
  int InitSettingsFromDevice() override;
  DeviceLosses Losses() const override;

  // ---- hub operations ----
  void GetChildLidarDetail(QMap<QString, ChildLidarStatusDetail>& out) const;  // any thread
  QStringList ChildCodes() const;                                               // any thread
  int SetHubSlotPowerEnable(unsigned char slot, unsigned char enable);
  int SetHubLidarWorkmode(QMap<QString, LidarWorkMode> modes, QMap<QString, int>& results);
  int SetSubLidarFranCtrlState(QMap<QString, int> values);
  int SetSubLidarImuFreqType(QMap<QString, LidarImuFreqType> values);
  int SetSubLidarEchoType(QMap<QString, LidarEchoType> values);
  int SetHubLidarRainSuppression(int state, QList<QString> codes);
  int SetSubLidarConfigs(const QVector<SdkHubLidarConfig>& configs);
  int GetHubLidarExternal(QMap<QString, LidarExternalParam>& out);
  int SetHubLidarExternal(QMap<QString, LidarExternalParam> params);
  void InitChildConfig();
  void InitFirmwareUpdateSignalConnection(FirmwareUpdateHandlerHub*) {}

  // ---- updates from the command layer ----
  void UpdateHubStatusDetail(const DeviceStatusDetail& detail);
  void UpdateSubLidarInfo(const QMap<QString, HubLidarInfo>& list);
  void UpdateSubLidarStatusDetail(const QMap<QString, HubLidarStatus>& list);
  void UpdateSubLidarExtrinsicDetail(const QMap<QString, LidarExternalParam>& list);
  void UpdateSubLidarFanCtrlState(const QMap<QString, int>& values);
  void UpdateSubLidarImuFreqType(const QMap<QString, LidarImuFreqType>& values);
  void UpdateSubLidarEchoType(const QMap<QString, LidarEchoType>& values);
  // Configuration answer: key 1 high sensitivity, key 2 repetitive scan (codes with a record only).
  void UpdateSubLidarConfigValue(const QString& code, uint16_t key, uint8_t value);

  // ---- parts ----
  SdkLidar* GetSdkLidar() const { return sdk_lidar_; }
  ClassicLink* GetClassicLink() const { return classic_link_; }
  HubOperationHandler* GetOperationHandler() const { return handler_; }
  HubPointDataHandler* GetPointDataHandler() const { return point_handler_; }
  // Ring of a slot (1..9) and sensor id (1..3); null otherwise. Shared: the holder keeps it alive.
  std::shared_ptr<RingBuffer> GetSubLidarRing(uint32_t slot, uint32_t sensor_id) const;

  // Safe deletion (IsBusy, DeleteWhenIdle, DeletePending) comes from the base.

  QMap<QString, QString> firmware_info_;
  int32_t work_state_ = 1;
  uint32_t status_word_ = 0;
  uint16_t slot_power_mask_ = 0;

 signals:
  void MsgChildLidarChanged();
  void MsgHubStateUpdate();
  void MsgSubLidarStateUpdate();
  void MsgFirmwareVersionUpdate();
  void MsgSubLidarFirmwareVersionUpdate();
  void MsgExternalEnableChanged(bool enable);
  void MsgExtrinsicParamChanged();
  void MsgDataHandlerSubLidarChanged();
  void MsgDistributeStateChanged(bool is_distribute);

 private slots:
  void MsgDataHandlerChangeFinishedHandle();
  void MsgLostHeartBeatHandle();
  void MsgLidarExceptionRcvHandle();
  void MsgUpdateFirmwareStateChangedHandle(bool is_updating);
  void MsgUpdateSubLidarFirmwareStateChangedHandle(QStringList lidar_list, bool is_updating);
  void MsgFirmwareVersionChangedHandle(QString ver);
  void MsgSubFirmwareVersionChangedHandle(QString sn, QString ver);

 private:
  void AbortCommandWaits() override;
  void Constructor();
  void SetAllChildStates(int32_t state);

  QMap<QString, ChildLidarStatusDetail> children_;
  mutable QMutex children_lock_;
  // The splitter's thread; its end, made visible to the thread sanitizer, comes before the client's threads end.
  WorkerQThread point_thread_;
  SdkLidar* sdk_lidar_ = nullptr;
  ClassicLink* classic_link_ = nullptr;
  HubOperationHandler* handler_ = nullptr;
  HubPointDataHandler* point_handler_ = nullptr;
};
