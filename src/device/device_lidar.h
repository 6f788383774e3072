#pragma once
// The device object of one directly connected sensor (not a hub): owns its SDK client, its classic link and
// its command layer, connects over either protocol, follows heartbeats, exception messages and the
// firmware-update state through the state rule, and caches the settings the sensor reported or accepted so
// that the sensor proxy, the device panel and the settings pages can read them without asking the sensor.
// GUI thread only.
//
// Lifetime: created by the registry, connected once, deleted after its disconnect. A blocking operation
// (StartSample, SetCoordinateType, ReadIpDetail, SetExternalParam, ReadExternalParam) runs a local event
// loop, inside which the registry may be asked to remove this very device; the registry then calls
// DeleteWhenIdle, which ends the running waits and deletes the object only after the outermost blocking
// operation has returned.
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVector>
#include <cstdint>

#include "device_base.h"

class SdkLidar;
class ClassicLink;
class LidarOperationHandler;
class FirmwareUpdateHandlerLidar;

class DeviceLidar : public DeviceBase {
  Q_OBJECT
 public:
  DeviceLidar(const QString& registered_code, const QString& probe_code, LidarType type, QObject* parent = nullptr);
  ~DeviceLidar() override;

  // ---- DeviceBase ----
  int ConnectDevice(uint32_t host_ip, uint16_t host_cmd_port, uint32_t device_ip, uint16_t device_port,
                    DeviceProtocolType protocol) override;
  int DisconnectDevice() override;  // always 1
  int Reboot() override;
  int StartSample() override;        // blocking; 1 or -1
  int StopSample() override;         // always 1
  int SetRecvPointsEnable(bool enable) override;  // always 1
  int SetCoordinateType(PointCoordinateType type) override;  // blocking
  int SetIpDetail(LidarIpDetail detail) override;            // wire form; nothing cached
  int ReadIpDetail(LidarIpDetail& detail) override;          // blocking, wire form; caches the IP mode
  void SetUpgradeState(bool upgrading) override;
  int InitSettingsFromDevice() override;
  DeviceLosses Losses() const override;

  // ---- settings (each leaves its cache untouched and returns -1 when the sensor refuses) ----
  // Offsets travel as whole millimetres, rounded to the nearest one; non-finite values or offsets outside
  // the 32-bit range are refused (-1, nothing sent). The cache keeps the exact values written.
  int SetExternalParam(const LidarExternalParam& param);  // blocking
  int ReadExternalParam(LidarExternalParam& out);         // blocking; out untouched on failure
  int ChangedLidarMode(LidarWorkMode mode, int& ack);
  int SetFanCtrlState(bool on);
  int SetImuFreqType(LidarImuFreqType type);
  int SetEchoType(LidarEchoType type);
  int SetRainSuppression(int value);
  int SetConfigs(const QVector<SdkLidarConfigPair>& pairs);
  // Heartbeat part of the state rule (called by the command layer for every positive heartbeat answer).
  void CheckLidarStatusDetail(const DeviceStatusDetail& detail);
  void InitFirmwareUpdateSignalConnection(FirmwareUpdateHandlerLidar*) {}

  // Metres to whole millimetres, rounded to the nearest; false for non-finite or out-of-range values.
  static bool OffsetToMillimetres(float metres, int32_t& mm);

  // ---- what the proxies and the firmware module reach ----
  SdkLidar* GetSdkLidar() const { return sdk_lidar_; }
  ClassicLink* GetClassicLink() const { return classic_link_; }
  LidarOperationHandler* GetOperationHandler() const { return handler_; }

  // Safe deletion (IsBusy, DeleteWhenIdle, DeletePending) comes from the base.

  // ---- cached state (read directly by the device panel and the settings pages) ----
  QMap<QString, QString> firmware_info_;
  int32_t work_state_ = 0;
  LidarExternalParam external_param_;
  uint32_t status_word_ = 0;
  // The last heartbeat answer as the sensor sent it, whatever the state rule made of it (a sensor shown as
  // upgrading keeps its state while its heartbeats report how far it has initialised); cleared by an SDK
  // connect, `heartbeat_seen_` false until the first answer after it.
  DeviceStatusDetail last_heartbeat_{0, 0, 0};
  bool heartbeat_seen_ = false;
  uint8_t fan_on_ = 0;
  uint8_t echo_type_ = 0;
  uint8_t imu_freq_ = 0;
  uint8_t high_sensitivity_ = 0;
  uint8_t repetitive_scan_ = 0;

 signals:
  void MsgLidarStateUpdate();
  void MsgFirmwareVersionUpdate();
  void MsgExtrinsicParamChanged();

 public slots:
  void MsgLostHeartBeatHandle();
  void MsgLidarExceptionRcvHandle();
  void MsgUpdateFirmwareStateChangedHandle(bool upgrading);
  void MsgFirmwareVersionChangedHandle(QString text);

 protected:
  // Sends one configuration read for the given keys, each asked for as a pair of length 0.
  int RequestConfigKeys(const QVector<uint16_t>& keys);

 private:
  void AbortCommandWaits() override;
  void Constructor();

  SdkLidar* sdk_lidar_ = nullptr;
  ClassicLink* classic_link_ = nullptr;
  LidarOperationHandler* handler_ = nullptr;
};

// Essal (model code 3): reads the repetitive-scan key at connect.
class DeviceEssal : public DeviceLidar {
  Q_OBJECT
 public:
  DeviceEssal(const QString& registered_code, const QString& probe_code, QObject* parent = nullptr);
  int InitSettingsFromDevice() override;
};

// Dravo (model code 2): reads the high-sensitivity key at connect.
class DeviceDravo : public DeviceLidar {
  Q_OBJECT
 public:
  DeviceDravo(const QString& registered_code, const QString& probe_code, QObject* parent = nullptr);
  int InitSettingsFromDevice() override;
};

// Myrt (model code 7): reads the repetitive-scan key, then the high-sensitivity key, in one request.
class DeviceBeltopro : public DeviceLidar {
  Q_OBJECT
 public:
  DeviceBeltopro(const QString& registered_code, const QString& probe_code, QObject* parent = nullptr);
  int InitSettingsFromDevice() override;
};
