#pragma once
// What the socket tests inside the private network namespace (scripts/netns-run) share: the host's address
// (192.0.2.1 on tvk0), the simulated devices' addresses (192.0.2.10 ... 49), probe records, the one adapter,
// and stand-ins for the registry's prober and for a hub.
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>
#include <QTest>

#include "device/device_base.h"
#include "device/device_prober.h"
#include "device/network_adapter_info_manager.h"

namespace test_support {

constexpr quint32 kHostIp = 0xC0000201;  // 192.0.2.1
constexpr quint32 kNetMask = 0xFFFFFF00u;
constexpr quint16 kDevicePort = 65000;
inline quint32 SimIp(int n) { return 0xC0000200u + quint32(n); }  // 192.0.2.n
inline QHostAddress SimAddress(int n) { return QHostAddress(SimIp(n)); }
inline QHostAddress SubnetBroadcast() { return QHostAddress(QStringLiteral("192.0.2.255")); }

// True inside the namespace the runner made (it sets TVK_NETNS_INSIDE=1).
bool InsideNamespace();

// UDP receive-buffer overflows of this network namespace (the kernel's own drop counter).
quint64 UdpRcvbufErrors();
// UDP datagrams of this network namespace that found no socket on their port (each answered with an ICMP "port
// unreachable" to its sender).
quint64 UdpNoPorts();

// An SDK probe record; the code is cut to 15 bytes.
DeviceProbeDetail ProbeRecord(const QString& code, quint32 ip, uint32_t kind, uint32_t type,
                              quint16 port = kDevicePort);

// One adapter "tvk0" as the test states it; the only local address is the host's, 192.0.2.1/24.
class FixedAdapters : public NetworkAdapterInfoManager {
 public:
  explicit FixedAdapters(const QString& adapter_ip = QStringLiteral("192.0.2.1"), quint32 mask = kNetMask);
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

}  // namespace test_support

// In initTestCase of a socket test: skips when run outside the private network namespace (by hand).
#define TVK_REQUIRE_NETNS()                                                                    \
  do {                                                                                         \
    if (!::test_support::InsideNamespace()) QSKIP("needs the private network namespace: run it through " \
                                                  "scripts/netns-run (CTest does)");           \
  } while (false)
