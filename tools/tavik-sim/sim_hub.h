#pragma once
// A simulated hub: an SDK device of type 0 that answers the hub command set 2 for the sensors in its
// slots and streams one packet per attached sensor per pattern step, each with its slot and sensor id.

#include <QVector>

#include "sim_sdk_sensor.h"

namespace tavik_sim {

struct SimHubSlot {
  uint8_t slot = 1;        // 1..9
  uint8_t sensor_id = 1;   // 1..3
  QString code;            // broadcast code of the attached sensor
  uint8_t lidar_type = 1;  // model code
};

class SimHub : public SimSdkSensor {
  Q_OBJECT

 public:
  SimHub(const SimSensorConfig& config, const QVector<SimHubSlot>& hub_slots, QObject* parent = nullptr);
  const QVector<SimHubSlot>& Slots() const { return slots_; }
  uint16_t SlotPowerMask() const { return power_mask_; }

 protected:
  bool Answer(uint8_t cmd_set, uint8_t cmd_id, const QByteArray& data, QByteArray& answer) override;
  void SendPointBurst(quint64 count) override;

 private:
  struct ChildState {
    uint8_t mode = 1, fan = 1, echo = 0, imu = 0, rain = 0;
    QByteArray extrinsic = QByteArray(24, '\0');  // roll, pitch, yaw, x, y, z
    QMap<uint16_t, QByteArray> pairs;
  };
  int IndexOf(const char* code_field) const;

  QVector<SimHubSlot> slots_;
  QVector<ChildState> state_;
  QVector<quint64> packet_no_per_slot_;
  uint16_t power_mask_ = 0x1FF;
  uint8_t ext_enable_ = 1;
};

}  // namespace tavik_sim
