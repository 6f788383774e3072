#pragma once
// A simulated hub: an SDK device of type 0 that answers the hub command set 2 for the sensors in its
// slots and streams one packet per attached sensor per pattern step, each with its slot and sensor id.

#include <QStringList>
#include <QVector>
#include <mutex>

#include "sim_sdk_sensor.h"

namespace tavik_sim {

struct SimHubSlot {
  uint8_t slot = 1;        // 1..9
  uint8_t sensor_id = 1;   // 1..3
  QString code;            // broadcast code of the attached sensor
  uint8_t lidar_type = 1;  // model code
  // what the child-status poll reports for this sensor
  uint8_t work_state = 1;
  uint8_t feature = 0;
  uint32_t status_word = 0;
  uint8_t version[4] = {3, 7, 3, 2};
};

// The heads of a multi-head sensor: one slot, sensor ids 1, 2, 3 ..., one code per head.
QVector<SimHubSlot> MultiHeadSensor(uint8_t slot, const QStringList& head_codes, uint8_t lidar_type);

class SimHub : public SimSdkSensor {
  Q_OBJECT

 public:
  SimHub(const SimSensorConfig& config, const QVector<SimHubSlot>& hub_slots, QObject* parent = nullptr);
  // Thread-safe: the attached sensors as the next child-list answer reports them.
  QVector<SimHubSlot> Slots() const;
  uint16_t SlotPowerMask() const;
  // Thread-safe, also while running: replaces the attached sensors. Sensors that stay keep their settings
  // and their packet numbers; new ones start from packet 0 with default settings.
  void SetChildren(const QVector<SimHubSlot>& hub_slots);
  // Thread-safe: the per-sensor detail of the child-status answer; false for an unknown code.
  bool SetChildStatus(const QString& code, uint8_t work_state, uint32_t status_word, uint8_t feature = 0);
  // Packets sent so far per child code (thread-safe).
  QMap<QString, quint64> PacketsPerChild() const;

 protected:
  bool Answer(uint8_t cmd_set, uint8_t cmd_id, const QByteArray& data, QByteArray& answer) override;
  QMap<QString, int> ChildModels() const override;
  void SetChildVersion(const QString& code, const uint8_t version[4]) override;
  void SendPointBurst(quint64 count) override;

 private:
  struct ChildState {
    uint8_t mode = 1, fan = 1, echo = 0, imu = 0, rain = 0;
    QByteArray extrinsic = QByteArray(24, '\0');  // roll, pitch, yaw, x, y, z
    QMap<uint16_t, QByteArray> pairs;
  };
  int IndexOf(const char* code_field) const;

  mutable std::mutex children_mutex_;  // guards the three vectors and the mask
  QVector<SimHubSlot> slots_;
  QVector<ChildState> state_;
  QVector<quint64> packet_no_per_slot_;
  uint16_t power_mask_ = 0x1FF;
  uint8_t ext_enable_ = 1;
};

}  // namespace tavik_sim
