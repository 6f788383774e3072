#include "netns_fixture.h"

#include <cstring>

namespace test_support {

bool InsideNamespace() { return qgetenv("TVK_NETNS_INSIDE") == "1"; }

DeviceProbeDetail ProbeRecord(const QString& code, quint32 ip, uint32_t kind, uint32_t type, quint16 port) {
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

FixedAdapters::FixedAdapters(const QString& adapter_ip, quint32 mask)
    : NetworkAdapterInfoManager(
          [adapter_ip, mask]() {
            AdapterInfo a;
            a.ip = adapter_ip;
            a.net_mask = mask;
            a.name = QStringLiteral("tvk0");
            return QList<AdapterInfo>{a};
          },
          [](QVector<LocalAddress>& out) {
            out = {LocalAddress{kHostIp, kNetMask}};
            return true;
          }) {}

}  // namespace test_support
