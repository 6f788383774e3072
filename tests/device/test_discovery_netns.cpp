// Runs inside the private network namespace: adapter tvk0 192.0.2.1/24 with 192.0.2.10-49, plus lo.
#include <QHostAddress>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "broadcast_frames.h"
#include "device/device_broadcast_handler.h"
#include "device/device_prober.h"
#include "device/network_adapter_info_manager.h"
#include "sim_junk.h"
#include "support/wait_until.h"

namespace {
const QHostAddress kBroadcast(QStringLiteral("192.0.2.255"));

std::unique_ptr<QUdpSocket> SenderAt(const char* address) {
  auto s = std::make_unique<QUdpSocket>();
  if (!s->bind(QHostAddress(QString::fromLatin1(address)), 0)) return nullptr;
  return s;
}

// Gives the test the probe-map lock, to hold it from another thread.
class LockableProber : public DeviceProber {
 public:
  std::mutex& ProbeMutex() { return probe_mutex_; }
};

QSet<QString> ProbeCodes(DeviceProber& prober) {
  QVector<QString> list;
  prober.GetProbeDeviceList(list);
  return QSet<QString>(list.begin(), list.end());
}
}  // namespace

class TestDiscoveryNetns : public QObject {
  Q_OBJECT
 private slots:
  void realAdapterEnumeration() {
    NetworkAdapterInfoManager m;
    QList<NetworkAdapterInfoManager::AdapterInfo> list;
    m.GetAdapterList(list);
    QSet<QString> ips;
    for (const auto& a : list) {
      QCOMPARE(a.name, QString("tvk0"));  // lo is a loopback interface and is left out
      QCOMPARE(a.net_mask, 0xFFFFFF00u);
      QCOMPARE(a.type, 1);
      ips.insert(a.ip);
    }
    QSet<QString> expected{"192.0.2.1"};
    for (int i = 10; i <= 49; ++i) expected.insert(QStringLiteral("192.0.2.%1").arg(i));
    QCOMPARE(ips, expected);
    QCOMPARE(list.size(), expected.size());

    NetworkAdapterInfoManager::AdapterInfo current;
    QCOMPARE(m.GetCurrentAdapterInfo(current), 1);
    uint32_t device = QHostAddress("192.0.2.200").toIPv4Address();
    QVERIFY(m.IsDeviceIpInAdapter(QHostAddress(current.ip).toIPv4Address(), device, current.net_mask));

    // the system's address list: loopback included, first match wins
    uint32_t host = 0;
    QVERIFY(m.FindLocalIP(device, host));
    QVERIFY(expected.contains(QHostAddress(host).toString()));
    uint32_t local_device = QHostAddress("127.0.0.5").toIPv4Address();
    QVERIFY(m.FindLocalIP(local_device, host));
    QCOMPARE(QHostAddress(host).toString(), QString("127.0.0.1"));
    uint32_t far_device = QHostAddress("198.51.100.7").toIPv4Address();
    host = 42;
    QVERIFY(!m.FindLocalIP(far_device, host));
    QCOMPARE(host, 42u);
  }

  // Datagram sizes are judged one by one: an earlier large datagram does not cause later ones to be
  // dropped, and an oversize one is dropped without ending the pass.
  void readPassKeepsValidDatagrams() {
    DeviceBroadcastHandler listener;
    listener.MsgInitProbeHandle();
    QVERIFY(listener.IsBound());
    auto sender = SenderAt("192.0.2.10");
    QVERIFY(sender);

    const QByteArray big_noise(600, char(0x5A));
    const QByteArray second = QByteArray(466, char(0x11)) + test_frames::SdkBroadcast("AFTER-LARGE", 1);
    const QByteArray oversize = test_frames::SdkBroadcast("OVERSIZE", 1) + QByteArray(2000, char(0x22));
    const QByteArray last = test_frames::SdkBroadcast("AFTER-OVERSIZE", 2);
    QCOMPARE(second.size(), 500);
    for (const QByteArray& d : {big_noise, second, oversize, last})
      QCOMPARE(sender->writeDatagram(d, kBroadcast, device_broadcast::kSdkBroadcastPort), qint64(d.size()));

    QMap<QString, DeviceProbeDetail> heard;
    auto drain = [&]() {
      QMap<QString, DeviceProbeDetail> w;
      listener.GetProbeResult(w);
      for (auto it = w.constBegin(); it != w.constEnd(); ++it) heard.insert(it.key(), it.value());
      return heard.contains("AFTER-LARGE") && heard.contains("AFTER-OVERSIZE");
    };
    QVERIFY(test_support::WaitUntil(drain));
    QVERIFY(!heard.contains("OVERSIZE"));
    const DeviceProbeDetail d = heard.value("AFTER-LARGE");
    QCOMPARE(QHostAddress(d.ip).toString(), QString("192.0.2.10"));
    QCOMPARE(d.port, sender->localPort());
    QCOMPARE(d.protocol_type, uint32_t(kDeviceProtocolSdk));
  }

  // Junk on both broadcast ports makes no record and says nothing; the broadcasts sent after it are heard. A
  // datagram shorter than a broadcast, or too long for the read buffer, is dropped before any parse.
  void junkMakesNoRecord_data() {
    QTest::addColumn<QByteArray>("junk");
    std::mt19937 random(11);
    QByteArray noise(1000, Qt::Uninitialized);
    for (char& b : noise) b = char(std::uniform_int_distribution<int>(0, 255)(random));
    QByteArray bad_sdk = test_frames::SdkBroadcast("BADCRC", 1);
    bad_sdk[bad_sdk.size() - 1] = char(bad_sdk.back() ^ 0x5A);
    QByteArray bad_v1 = test_frames::V1Broadcast("BADCRC", 8, 65000);
    bad_v1[bad_v1.size() - 1] = char(bad_v1.back() ^ 0x5A);
    QTest::newRow("one byte") << QByteArray(1, char(0xAA));
    QTest::newRow("a broadcast cut short") << test_frames::SdkBroadcast("CUT", 1).left(33);
    QTest::newRow("random bytes") << noise;
    QTest::newRow("broadcasts with a wrong checksum") << bad_sdk + bad_v1;
    QTest::newRow("broadcasts in an oversize datagram") << test_frames::SdkBroadcast("OVERSIZE", 1) +
                                                                test_frames::V1Broadcast("OVERSIZE", 8, 65000) +
                                                                QByteArray(1024 - 66, char(0x55));
    QTest::newRow("the junk sender's") << tavik_sim::SimJunkSender::Make(random);
  }
  void junkMakesNoRecord() {
    QFETCH(QByteArray, junk);
    DeviceBroadcastHandler sdk;
    DeviceV1BroadcastHandler classic;
    sdk.MsgInitProbeHandle();
    classic.MsgInitProbeHandle();
    QVERIFY(sdk.IsBound() && classic.IsBound());
    auto sender = SenderAt("192.0.2.12");
    QVERIFY(sender);
    int messages = 0;
    QtMessageHandler previous = qInstallMessageHandler(nullptr);
    static int* counter = nullptr;
    counter = &messages;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString&) {
      if (context.category != nullptr && std::strncmp(context.category, "tvk.", 4) == 0) ++*counter;
    });
    for (int i = 0; i < 50; ++i)
      for (quint16 port : {device_broadcast::kSdkBroadcastPort, device_broadcast::kV1BroadcastPort})
        QCOMPARE(sender->writeDatagram(junk, kBroadcast, port), qint64(junk.size()));
    const QByteArray sdk_after = test_frames::SdkBroadcast("AFTER-JUNK", 1);
    const QByteArray v1_after = test_frames::V1Broadcast("AFTER-JUNK-V1", 8, 65000);
    QCOMPARE(sender->writeDatagram(sdk_after, kBroadcast, device_broadcast::kSdkBroadcastPort),
             qint64(sdk_after.size()));
    QCOMPARE(sender->writeDatagram(v1_after, kBroadcast, device_broadcast::kV1BroadcastPort), qint64(v1_after.size()));
    QMap<QString, DeviceProbeDetail> heard_sdk, heard_v1;
    const bool heard = test_support::WaitUntil([&] {
      QMap<QString, DeviceProbeDetail> w;
      sdk.GetProbeResult(w);
      heard_sdk.insert(w);
      classic.GetProbeResult(w);
      heard_v1.insert(w);
      return heard_sdk.contains("AFTER-JUNK") && heard_v1.contains("AFTER-JUNK-V1");
    });
    qInstallMessageHandler(previous);
    QVERIFY(heard);
    QCOMPARE(heard_sdk.keys(), QStringList{"AFTER-JUNK"});
    QCOMPARE(heard_v1.keys(), QStringList{"AFTER-JUNK-V1"});
    QCOMPARE(messages, 0);
  }

  void probeListFollowsBroadcasts() {
    DeviceProber prober;
    QSignalSpy ticks(&prober, &DeviceProber::MsgProbeUpdate);
    auto a = SenderAt("192.0.2.10");
    auto b = SenderAt("192.0.2.11");
    auto c = SenderAt("192.0.2.12");
    QVERIFY(a && b && c);
    const QByteArray sdk_a = test_frames::SdkBroadcast("SDK-A-10", 1);
    const QByteArray v1_b = test_frames::V1Broadcast("V1-B-11", 4, 60011);
    const QByteArray sdk_c = test_frames::SdkBroadcast("BOTH-C-12", 6);
    const QByteArray v1_c = test_frames::V1Broadcast("BOTH-C-12", 8, 60012);
    QTimer send;
    send.setInterval(200);
    connect(&send, &QTimer::timeout, this, [&] {
      a->writeDatagram(sdk_a, kBroadcast, device_broadcast::kSdkBroadcastPort);
      b->writeDatagram(v1_b, kBroadcast, device_broadcast::kV1BroadcastPort);
      c->writeDatagram(v1_c, kBroadcast, device_broadcast::kV1BroadcastPort);
      c->writeDatagram(sdk_c, kBroadcast, device_broadcast::kSdkBroadcastPort);
    });
    send.start();

    const QSet<QString> all{"SDK-A-10", "V1-B-11", "BOTH-C-12"};
    // Sending started inside the first window: everything is listed at the latest after the second tick.
    int tick = 0;
    while (ProbeCodes(prober) != all && tick < 2) {
      QVERIFY(ticks.wait(test_support::kStallMs));
      ++tick;
    }
    QCOMPARE(ProbeCodes(prober), all);

    DeviceProbeDetail d;
    QCOMPARE(prober.GetProbeDeviceDetail("SDK-A-10", d), 1);
    QCOMPARE(QHostAddress(d.ip).toString(), QString("192.0.2.10"));
    QCOMPARE(d.port, a->localPort());
    QCOMPARE(d.device_kind, uint32_t(kDeviceKindLidar));
    QCOMPARE(d.lidar_type, uint32_t(kLidarTypeCorra));
    QCOMPARE(prober.GetProbeDeviceDetail("V1-B-11", d), 1);
    QCOMPARE(QHostAddress(d.ip).toString(), QString("192.0.2.11"));
    QCOMPARE(int(d.port), 60011);
    QCOMPARE(d.protocol_type, uint32_t(kDeviceProtocolClassic));
    QCOMPARE(d.lidar_type, uint32_t(kLidarTypeEssal));
    QCOMPARE(prober.GetProbeDeviceDetail("BOTH-C-12", d), 1);  // heard on both ports: the SDK record
    QCOMPARE(QHostAddress(d.ip).toString(), QString("192.0.2.12"));
    QCOMPARE(d.protocol_type, uint32_t(kDeviceProtocolSdk));
    QCOMPARE(d.port, c->localPort());
    QCOMPARE(d.lidar_type, uint32_t(kLidarTypeBelto));

    DeviceProbeDetail untouched;
    untouched.port = 4711;
    QCOMPARE(prober.GetProbeDeviceDetail("NOT-THERE", untouched), -1);
    QCOMPARE(int(untouched.port), 4711);

    // A rebind empties the list at once; the devices come back with their next broadcasts.
    prober.RefreshHostIp();
    QVERIFY(ProbeCodes(prober).isEmpty());
    tick = 0;
    while (ProbeCodes(prober) != all && tick < 3) {
      QVERIFY(ticks.wait(test_support::kStallMs));
      ++tick;
    }
    QCOMPARE(ProbeCodes(prober), all);

    // Quiet devices drop out: the window in which they stopped may still list them, the next one not.
    send.stop();
    tick = 0;
    while (!ProbeCodes(prober).isEmpty() && tick < 2) {
      QVERIFY(ticks.wait(test_support::kStallMs));
      ++tick;
    }
    QVERIFY(ProbeCodes(prober).isEmpty());

    QCOMPARE(prober.AddDeviceToConnectedList("SDK-A-10"), -1);  // absent now
  }

  // While someone holds the probe map, queries report busy, a clear does nothing and the tick is skipped;
  // the listeners keep what they heard for the next tick.
  void busyProbeMap() {
    LockableProber prober;
    QSignalSpy ticks(&prober, &DeviceProber::MsgProbeUpdate);
    auto sender = SenderAt("192.0.2.20");
    QVERIFY(sender);
    const QByteArray frame = test_frames::SdkBroadcast("BUSY-20", 7);
    QTimer send;
    send.setInterval(200);
    connect(&send, &QTimer::timeout, this, [&] { sender->writeDatagram(frame, kBroadcast, device_broadcast::kSdkBroadcastPort); });
    send.start();
    while (!ProbeCodes(prober).contains("BUSY-20")) QVERIFY(ticks.wait(test_support::kStallMs));
    // Right after a tick the next one is 1.5 s away; the steps below stay within that window.
    QVERIFY(ticks.wait(test_support::kStallMs));
    send.stop();
    QVERIFY(ProbeCodes(prober).contains("BUSY-20"));
    // Heard in the window to come: before, during or after the busy tick below, whenever the discovery thread
    // gets to read it.
    sender->writeDatagram(frame, kBroadcast, device_broadcast::kSdkBroadcastPort);

    // Hold the probe map from another thread and try everything meanwhile; compare after the release.
    std::mutex held;
    held.lock();
    std::atomic<bool> locked{false};
    std::thread holder([&] {
      std::lock_guard<std::mutex> probe_lock(prober.ProbeMutex());
      locked = true;
      std::lock_guard<std::mutex> wait_for_release(held);
    });
    while (!locked) std::this_thread::yield();
    DeviceProbeDetail detail;
    detail.port = 4711;
    const int detail_result = prober.GetProbeDeviceDetail("BUSY-20", detail);
    QVector<QString> list{"KEEP"};
    prober.GetProbeDeviceList(list);
    prober.ClearProbeList();
    const int before = ticks.count();
    const bool invoked = QMetaObject::invokeMethod(&prober, "ProbeTimerTimeoutHandle", Qt::DirectConnection);
    const int after = ticks.count();
    held.unlock();
    holder.join();

    QCOMPARE(detail_result, -1);
    QCOMPARE(int(detail.port), 4711);
    QCOMPARE(list, QVector<QString>{"KEEP"});
    QVERIFY(invoked);
    QCOMPARE(after, before);  // the tick was skipped

    // nothing was cleared or taken while busy: the broadcast sent before the busy tick reaches a later tick
    // (had the busy tick taken the listeners' windows, it would be lost: nothing is sent any more)
    QCOMPARE(ProbeCodes(prober), QSet<QString>{"BUSY-20"});
    bool heard = false;  // by a tick after the busy one (ours or the timer's)
    const QMetaObject::Connection after_busy = connect(&prober, &DeviceProber::MsgProbeUpdate, this, [&] {
      heard = heard || ProbeCodes(prober) == QSet<QString>{"BUSY-20"};
    });
    QVERIFY(test_support::WaitUntil([&] {
      if (!heard) QMetaObject::invokeMethod(&prober, "ProbeTimerTimeoutHandle", Qt::DirectConnection);
      return heard;
    }));
    disconnect(after_busy);
    QVERIFY(ticks.count() > before);
    prober.ClearProbeList();
    QVERIFY(ProbeCodes(prober).isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestDiscoveryNetns)
#include "test_discovery_netns.moc"
