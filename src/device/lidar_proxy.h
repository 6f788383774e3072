#pragma once
// One point source (a directly connected sensor or a sensor attached to a hub) as the point pipeline,
// the settings pages and the sensor-model view see it.
#include <QObject>
#include <QString>
#include <cstdint>

#include "base/device_defs.h"

// Snapshot of a sensor's state for the settings pages.
struct LidarProxyProperty {
  int32_t device_state = 0;     // DeviceStatusType
  int32_t work_state = 0;       // LidarWorkState
  uint32_t status_word = 0;
  int32_t coordinate_type = 0;  // PointCoordinateType
  uint8_t fan_on = 0;
  uint8_t return_mode = 0;      // LidarEchoType
  uint8_t imu_rate = 0;         // LidarImuFreqType
  uint8_t high_sensitivity = 0;
  uint8_t repetitive_scan = 0;
  QString firmware_version;     // "%1.%2.%3%4", two-digit fields
  LidarIpDetail ip_detail;      // all zero for a hub-attached sensor
  bool rain_fog_suppression = false;
};

class LidarProxy : public QObject {
  Q_OBJECT
 public:
  enum Kind : int32_t { kDirect = 0, kHubAttached = 1 };
  // A consumer's buffer takes everything a source can hold pending: the SDK client's point ring is the
  // largest (a hub-attached sensor's ring holds 8 MiB).
  static constexpr int kConsumerCapacity = 16 * 1024 * 1024;

  LidarProxy() = default;
  ~LidarProxy() override = default;

  virtual void UpdateExtrinsicFromLidar() { extrinsic_updated_ = true; }
  virtual int SetIpDetail(const LidarIpDetail& detail) = 0;
  virtual int Reboot() = 0;
  virtual int SetCoordinateType(const PointCoordinateType& type) = 0;
  virtual int ChangeLidarMode(const LidarWorkMode& mode, int& result) = 0;
  virtual int SetEchoType(const LidarEchoType& type) = 0;
  virtual int SetFanCtrlState(bool on) = 0;
  virtual int SetRainSuppressionState(int state) = 0;
  virtual int SetImuFreqType(const LidarImuFreqType& type) = 0;
  virtual int SetHighSensitivityEnable(bool on) = 0;
  virtual int SetRepetitiveEnable(bool on) = 0;
  virtual LidarProxyProperty Property() = 0;

  // The consumer (a point computer) registers its buffer once, before its first pull.
  void AttachConsumer(unsigned char* buffer, int32_t* length_word, int32_t capacity) {
    consumer_buffer_ = buffer;
    consumer_length_ = length_word;
    consumer_capacity_ = capacity;
  }

 public slots:
  // Called directly on the consumer's thread: moves every pending raw point byte of this source into the
  // consumer buffer and writes the count (0 when nothing is pending, -1 when it does not fit) to the length word.
  virtual void MsgUpdateRawDataHandle() = 0;

 public:
  QString broadcast_code_;
  uint32_t lidar_type_ = kLidarTypeInvalid;  // LidarType
  int32_t kind_ = kDirect;
  QString hub_broadcast_code_;  // the carrying hub's code for a hub-attached sensor, else empty
  LidarExternalParam extrinsic_;
  unsigned char* consumer_buffer_ = nullptr;
  int32_t* consumer_length_ = nullptr;
  int32_t consumer_capacity_ = 0;
  bool points_enabled_ = true;
  bool extrinsic_updated_ = false;
};
