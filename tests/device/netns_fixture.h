#pragma once
// What the device tests inside the private network namespace share: the host's address (192.0.2.1 on
// tvk0) and the simulated devices' addresses (192.0.2.n), a poll of the event loop, probe records, one
// fixed adapter, and stand-ins for the registry's prober and for a hub.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QMap>
#include <QString>
#include <QThread>
#include <QVector>
#include <cstring>
#include <functional>

#include "device/device_base.h"
#include "device/device_prober.h"
#include "device/network_adapter_info_manager.h"

namespace netns_fixture {

constexpr quint32 kHostIp = 0xC0000201;  // 192.0.2.1
constexpr quint16 kDevicePort = 65000;
inline quint32 SimIp(int n) { return 0xC0000200u + quint32(n); }  // 192.0.2.n

// Polls cond while running the event loop, for at most ms.
inline bool WaitUntil(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// An SDK probe record; the code is cut to 15 bytes.
inline DeviceProbeDetail ProbeRecord(const QString& code, quint32 ip, uint32_t kind, uint32_t type,
                                     quint16 port = kDevicePort) {
  DeviceProbeDetail d;
  const QByteArray c = code.toUtf8().left(15);
  std::memcpy(d.code, c.constData(), size_t(c.size()));
  d.ip = ip;
  d.port = port;
  d.device_kind = kind;
  d.lidar_type = type;
  d.protocol_type = kDeviceProtocolSdk;
  return d;
}

// One adapter "tvk0" as the test states it; the only local address is the host's, 192.0.2.1/24.
class FixedAdapters : public NetworkAdapterInfoManager {
 public:
  explicit FixedAdapters(const QString& adapter_ip = QStringLiteral("192.0.2.1"), quint32 mask = 0xFFFFFF00u)
      : NetworkAdapterInfoManager(
            [adapter_ip, mask]() {
              AdapterInfo a;
              a.ip = adapter_ip;
              a.net_mask = mask;
              a.name = QStringLiteral("tvk0");
              return QList<AdapterInfo>{a};
            },
            [](QVector<LocalAddress>& out) {
              out = {LocalAddress{kHostIp, 0xFFFFFF00u}};
              return true;
            }) {}
};

// A prober that reports the records the test sets.
class FixedProber : public DeviceProber {
 public:
  void Set(const QMap<QString, DeviceProbeDetail>& records) { SetFixedProbeRecords(records); }
};

// A hub stand-in: kind 2, connects without a wire.
class FakeHub : public DeviceBase {
 public:
  FakeHub() { InitDeviceDefaults(kDeviceKindHub, kLidarTypeHub); }
  int ConnectDevice(uint32_t, uint16_t, uint32_t ip, uint16_t port, DeviceProtocolType) override {
    ip_detail_.ip = ip;
    device_port_ = port;
    return 1;
  }
  int DisconnectDevice() override { return 1; }
  int Reboot() override { return 1; }
  int StartSample() override { return 1; }
  int StopSample() override { return 1; }
  int SetRecvPointsEnable(bool) override { return 1; }
  int SetCoordinateType(PointCoordinateType) override { return 1; }
  int SetIpDetail(LidarIpDetail) override { return 1; }
  int ReadIpDetail(LidarIpDetail&) override { return 1; }
  void SetUpgradeState(bool) override {}
  int InitSettingsFromDevice() override { return 1; }
};

}  // namespace netns_fixture
