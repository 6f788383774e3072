// The update prober: classic broadcast frames parsed into its device map, and its socket on UDP port 55000
// bound while device discovery listens on the same port, each hearing the broadcasts meant for it. Runs
// inside the private network namespace: adapter tvk0 192.0.2.1/24 with 192.0.2.10-49.
#include <QHostAddress>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>
#include <QTest>
#include <memory>

#include "broadcast_frames.h"
#include "device/device_broadcast_handler.h"
#include "device/device_prober.h"
#include "firmware/service/firmware_update_prober.h"
#include "firmware/service/update_data_mgr.h"
#include "support/wait_until.h"

namespace {
const QHostAddress kBroadcast(QStringLiteral("192.0.2.255"));
constexpr uint32_t kSender = 0xC000020A;  // 192.0.2.10

std::unique_ptr<QUdpSocket> SenderAt(const char* address) {
  auto s = std::make_unique<QUdpSocket>();
  if (!s->bind(QHostAddress(QString::fromLatin1(address)), 0)) return nullptr;
  return s;
}

QMap<QString, DeviceProbeDetail> Heard(FirmwareUpdateProber& p) {
  QMap<QString, DeviceProbeDetail> m;
  p.GetProbeDeviceMap(m);
  return m;
}

int Parse(FirmwareUpdateProber& p, const QByteArray& datagram, uint32_t sender = kSender) {
  return p.GetSnFromData(reinterpret_cast<const uint8_t*>(datagram.constData()), datagram.size(), sender, 4242);
}
}  // namespace

class TestFirmwareUpdateProberNetns : public QObject {
  Q_OBJECT
 private slots:
  void datagrams_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QStringList>("keys");
    const QByteArray a = test_frames::V1Broadcast("CODE-A-00000001", 0, 60001);
    const QByteArray hub = test_frames::V1Broadcast("HUB-B-000000002", 5, 60002);
    QByteArray bogus_length(7, '\0');
    bogus_length[1] = char(0xFF);  // a length field far beyond the datagram at the first offsets
    bogus_length[2] = char(0x03);
    QTest::newRow("two frames back to back") << a + hub << QStringList{"SN: CODE-A-00000001", "SN: HUB-B-000000002"};
    QTest::newRow("noise before") << QByteArray("\x55\x20\x00\x11noise", 9) + a << QStringList{"SN: CODE-A-00000001"};
    QTest::newRow("bogus length before") << bogus_length + a << QStringList{"SN: CODE-A-00000001"};
    QTest::newRow("other command bytes")
        << test_frames::V1Broadcast("CODE-C", 0, 60003, 0x32, 0x22) + test_frames::V1Broadcast("CODE-D", 0, 60004, 0x31, 0x21)
        << QStringList{};
    QByteArray bad_crc = a;
    bad_crc[20] = char(bad_crc[20] ^ 1);
    QTest::newRow("bad checksum") << bad_crc << QStringList{};
    QTest::newRow("cut off") << a.left(31) << QStringList{};
    QTest::newRow("shorter than 13") << a.left(12) << QStringList{};
    QTest::newRow("an SDK broadcast") << test_frames::SdkBroadcast("SDK-CODE", 1) << QStringList{};
    QTest::newRow("empty") << QByteArray() << QStringList{};
  }
  void datagrams() {
    QFETCH(QByteArray, datagram);
    QFETCH(QStringList, keys);
    FirmwareUpdateProber p;
    QCOMPARE(Parse(p, datagram), 1);
    QCOMPARE(QStringList(Heard(p).keys()), keys);
  }

  void records() {
    FirmwareUpdateProber p;
    QCOMPARE(Parse(p, QByteArray()), 1);
    QCOMPARE(p.GetSnFromData(reinterpret_cast<const uint8_t*>("x"), -1, kSender, 0), -1);
    QCOMPARE(Parse(p, test_frames::V1Broadcast("HUB-B-000000002", 5, 60002) +
                          test_frames::V1Broadcast("LIDAR-0123456789", 8, 0x1234)),
             1);
    // The first record of a code stays, whoever sends it next.
    QCOMPARE(Parse(p, test_frames::V1Broadcast("HUB-B-000000002", 0, 1), 0xC000020B), 1);
    const QMap<QString, DeviceProbeDetail> m = Heard(p);
    QCOMPARE(m.size(), 2);
    const DeviceProbeDetail hub = m.value("SN: HUB-B-000000002");
    QCOMPARE(QByteArray(hub.code), QByteArray("HUB-B-000000002"));
    QCOMPARE(hub.ip, kSender);
    QCOMPARE(hub.port, quint16(60002));
    QCOMPARE(hub.device_kind, uint32_t(kDeviceKindHub));
    QCOMPARE(hub.lidar_type, 0u);
    QCOMPARE(hub.protocol_type, 0u);
    // A 16-character code keeps its first 15.
    const DeviceProbeDetail lidar = m.value("SN: LIDAR-012345678");
    QCOMPARE(QByteArray(lidar.code), QByteArray("LIDAR-012345678"));
    QCOMPARE(lidar.port, quint16(0x1234));
    QCOMPARE(lidar.device_kind, uint32_t(kDeviceKindLidar));
  }

  // The prober and device discovery listen on port 55000 at the same time, in either order of binding, and
  // each takes the broadcasts of its kind.
  void sharesThePortWithDiscovery() {
    auto sender = SenderAt("192.0.2.10");
    QVERIFY(sender);
    QByteArray classic = test_frames::V1Broadcast("V1-ON-55000", 5, 60010);
    const QByteArray sdk = test_frames::SdkBroadcast("SDK-ON-55000", 1);

    // Discovery first, the prober second.
    auto discovery = std::make_unique<DeviceProber>();
    QSignalSpy ticks(discovery.get(), &DeviceProber::MsgProbeUpdate);
    QVERIFY(ticks.wait(test_support::kStallMs));  // the discovery thread has bound its sockets
    FirmwareUpdateProber prober;
    prober.MsgInitProbeHandle();
    QVERIFY(prober.IsBound());
    QCOMPARE(prober.ListenPort(), quint16(55000));

    QTimer send;
    send.setInterval(100);
    connect(&send, &QTimer::timeout, this, [&] {
      sender->writeDatagram(classic, kBroadcast, 55000);
      sender->writeDatagram(sdk, kBroadcast, 55000);
    });
    send.start();
    auto discovered = [&](DeviceProber& d) {
      DeviceProbeDetail detail;
      return d.GetProbeDeviceDetail("SDK-ON-55000", detail) == 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(Heard(prober).contains("SN: V1-ON-55000"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(discovered(*discovery), 10000);
    QCOMPARE(Heard(prober).size(), 1);  // the SDK broadcast is not a classic frame
    QCOMPARE(Heard(prober).value("SN: V1-ON-55000").port, quint16(60010));

    // Discovery started again while the prober keeps its socket.
    discovery.reset();
    discovery = std::make_unique<DeviceProber>();
    QTRY_VERIFY_WITH_TIMEOUT(discovered(*discovery), 10000);
    // And the prober reopens its socket while discovery listens.
    prober.MsgInitProbeHandle();
    QVERIFY(prober.IsBound());
    classic = test_frames::V1Broadcast("V1-AFTER-REOPEN", 0, 60011);
    QTRY_VERIFY_WITH_TIMEOUT(Heard(prober).contains("SN: V1-AFTER-REOPEN"), 10000);
  }

  void dataManagerIsEmpty() {
    UpdateDataMgr m;
    QCOMPARE(m.children().size(), 0);  // its inner part has no parent and goes with it
    QCOMPARE(m.metaObject()->methodCount(), QObject::staticMetaObject.methodCount());
  }
};

QTEST_GUILESS_MAIN(TestFirmwareUpdateProberNetns)
#include "test_firmware_update_prober_netns.moc"
