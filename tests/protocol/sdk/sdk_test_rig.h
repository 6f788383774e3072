#pragma once
// Shared set-up of the socket tests: a simulator run on its own thread inside the private network
// namespace (host 192.0.2.1, devices from 192.0.2.10) and helpers to connect a client to it.

#include <QHostAddress>
#include <QProcess>
#include <QtTest>
#include <functional>
#include <memory>

#include "protocol/sdk/sdk_lidar.h"
#include "sim_network.h"

namespace sdk_test {

constexpr quint32 kHostIp = 0xC0000201;    // 192.0.2.1
constexpr quint32 kSensorIp = 0xC000020A;  // 192.0.2.10
constexpr quint32 kHubIp = 0xC000020B;     // 192.0.2.11
constexpr quint16 kDevicePort = 65000;

inline tavik_sim::SimSensorConfig SensorConfig(quint32 ip = kSensorIp) {
  tavik_sim::SimSensorConfig c;
  c.address = QHostAddress(ip);
  c.code = QStringLiteral("0TFDH7600100101");
  c.points_per_second = 0;
  return c;
}

struct Rig {
  std::unique_ptr<tavik_sim::SimRunner> runner{new tavik_sim::SimRunner};
  tavik_sim::SimSdkSensor* sensor = nullptr;
  tavik_sim::SimHub* hub = nullptr;

  explicit Rig(const tavik_sim::SimSensorConfig& config, bool with_hub = false, quint32 hub_ip = kHubIp) {
    runner->Network()->SetBroadcast(QHostAddress(QHostAddress::Broadcast), 0);
    sensor = runner->Network()->AddSensor(config);
    if (with_hub) {
      tavik_sim::SimSensorConfig h = SensorConfig(hub_ip);
      h.code = QStringLiteral("13UUG1R00400170");
      h.device_type = 0;
      h.refuse = config.refuse;  // the switches and the stream settings apply to the hub as well
      h.delay_ms = config.delay_ms;
      h.data_type = config.data_type;
      h.points_per_second = config.points_per_second;
      h.packets_per_second = config.packets_per_second;
      QVector<tavik_sim::SimHubSlot> s(2);
      s[0].slot = 1;
      s[0].code = QStringLiteral("1HDDH3200100321");
      s[1].slot = 9;
      s[1].code = QStringLiteral("1HDDH3200100999");
      s[1].lidar_type = 2;
      hub = runner->Network()->AddHub(h, s);
    }
  }
  bool Start() { return runner->Start(); }
};

// Waiting handshake, repeated a few times: the allowance is a single 100 ms tick.
inline bool Connect(SdkLidar& c, quint32 ip = kSensorIp) {
  for (int i = 0; i < 3; ++i)
    if (c.ConnectLidar(ip, kDevicePort, kHostIp, 0, true) == 1) return true;
  return false;
}

// Polls cond while running the event loop, for at most ms.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace sdk_test
