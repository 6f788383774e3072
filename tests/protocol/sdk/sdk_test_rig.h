#pragma once
// Shared set-up of the socket tests: a simulator run on its own thread inside the private network
// namespace (host 192.0.2.1, devices from 192.0.2.10) and helpers to connect a client to it.

#include <QHostAddress>
#include <QProcess>
#include <QTest>
#include <functional>
#include <memory>

#include "protocol/sdk/sdk_lidar.h"
#include "sim_network.h"
#include "support/netns/netns_fixture.h"
#include "support/netns/sim_rig.h"
#include "support/wait_until.h"

namespace sdk_test {

using test_support::kDevicePort;
using test_support::kHostIp;
using test_support::WaitUntil;
constexpr quint32 kSensorIp = 0xC000020A;  // 192.0.2.10
constexpr quint32 kHubIp = 0xC000020B;     // 192.0.2.11

inline tavik_sim::SimSensorConfig SensorConfig(quint32 ip = kSensorIp) {
  tavik_sim::SimSensorConfig c;
  c.address = QHostAddress(ip);
  c.code = QStringLiteral("0TFDH7600100101");
  c.points_per_second = 0;
  return c;
}

struct Rig {
  std::unique_ptr<tavik_sim::SimRunner> runner = test_support::MakeSim();
  tavik_sim::SimSdkSensor* sensor = nullptr;
  tavik_sim::SimHub* hub = nullptr;

  explicit Rig(const tavik_sim::SimSensorConfig& config, bool with_hub = false, quint32 hub_ip = kHubIp) {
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

// Waiting handshake; its allowance is a single 100 ms tick, which a loaded machine may let expire: then it is
// asked again (test_support::Handshake).
inline bool Connect(SdkLidar& c, quint32 ip = kSensorIp) {
  return test_support::Handshake([&] { return c.ConnectLidar(ip, kDevicePort, kHostIp, 0, true) == 1; },
                                 [] { return true; });
}

}  // namespace sdk_test
