/*
 * Gives socket tests fixed surroundings: a namespace check through an environment variable, UDP
 * counters, probe records and a one-adapter network manager. Both counter functions share one
 * lookup that rereads /proc/net/snmp on each call. The manager's two callbacks answer with set
 * values.
 */
#include "netns_fixture.h"

#include <QFile>
#include <cstring>

namespace test_support {

bool InsideNamespace() { return qgetenv("TVK_NETNS_INSIDE") == "1"; }

namespace {
// One counter of the "Udp:" lines of /proc/net/snmp (this namespace's), 0 when it cannot be read.
quint64 UdpCounter(const QByteArray& name) {
  QFile f("/proc/net/snmp");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> lines = f.readAll().split('\n');
  for (int i = 0; i + 1 < lines.size(); ++i) {
    // The table comes as a pair of lines, names then values, both starting with the same label.
    if (!lines[i].startsWith("Udp:") || !lines[i + 1].startsWith("Udp:")) continue;
    const QList<QByteArray> names = lines[i].simplified().split(' ');
    const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
    const int at = names.indexOf(name);
    // Index 0 is the label itself and -1 an unknown name; neither is a counter, so both end in 0.
    if (at > 0 && at < values.size()) return values[at].toULongLong();
  }
  return 0;
}
}  // namespace

quint64 UdpRcvbufErrors() { return UdpCounter("RcvbufErrors"); }

quint64 UdpNoPorts() { return UdpCounter("NoPorts"); }

DeviceProbeDetail ProbeRecord(const QString& code, quint32 ip, uint32_t kind, uint32_t type, quint16 port) {
  DeviceProbeDetail d;
  // The cut counts UTF-8 bytes, so a long non-ASCII code keeps fewer than 15 characters.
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
