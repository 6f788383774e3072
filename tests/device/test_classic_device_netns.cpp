// Classic-protocol sensors in discovery and in the registry, against the simulated sensors on real UDP
// sockets inside the private network namespace (host 192.0.2.1, simulated devices from 192.0.2.10).
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

#include "app/viewer_core.h"
#include "classic_sensor_sim.h"
#include "device/classic_link_lidarapi.h"
#include "device/device_lidar.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/network_adapter_info_manager.h"
#include "protocol/classic/classic_commands.h"
#include "sim_network.h"
#include "support/netns/netns_fixture.h"
#include "support/netns/sim_rig.h"
#include "support/wait_until.h"

Q_DECLARE_METATYPE(DeviceManager::ErrorCode)

namespace {
using test_support::ConnectDevice;
using test_support::kDevicePort;
using test_support::kHostIp;
using test_support::SimAddress;
using test_support::WaitUntil;
using HostAdapter = test_support::FixedAdapters;
constexpr int kConnectId = classic_cmd::kConnect;
constexpr int kDisconnectId = classic_cmd::kDisconnect;
constexpr int kHeartbeatId = classic_cmd::kHeartbeat;
const QHostAddress kSubnetBroadcast = test_support::SubnetBroadcast();
const QString kClassicCode = QStringLiteral("0TFDC1000000012");

// A classic sensor at 192.0.2.12 broadcasting its code (device type 8) every 250 ms.
std::unique_ptr<ClassicSensorSim> StartClassicSensor() {
  auto sim = std::make_unique<ClassicSensorSim>(SimAddress(12), kDevicePort);
  if (!sim->start()) return nullptr;
  sim->setBroadcastCode(kClassicCode.toLatin1());
  sim->setDeviceType(8);
  sim->startBroadcasting(250, kSubnetBroadcast);
  return sim;
}

// Registry with the fixed adapter, a live-play core and a counter of proxy refreshes.
struct Registry {
  ViewerCore core{ViewerCore::Bare{}};
  HostAdapter adapter;
  DeviceManager manager;
  int proxy_refreshes = 0;

  Registry() {
    manager.SetAdapterManager(&adapter);
    DeviceManager::Hooks h;
    h.refresh_proxies = [this]() { ++proxy_refreshes; };
    manager.SetHooks(h);
  }
  // Discovery hears a device within a few probe rounds; under the sanitizers, with the other tests beside it, a
  // round of the simulator and the prober takes several times longer.
  bool Probed(const QString& code) {
    return WaitUntil(
        [this, code]() {
          DeviceProbeDetail d;
          return manager.prober_->GetProbeDeviceDetail(code, d) == 1;
        },
        test_support::UnderSanitizer() ? 4 * test_support::kStallMs : test_support::kStallMs);
  }
};

void DrainDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}
}  // namespace

class TestClassicDeviceNetns : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    TVK_REQUIRE_NETNS();
    qRegisterMetaType<DeviceManager::ErrorCode>();
  }

  // Two SDK sensors and one classic sensor are listed after the first whole probe window of their
  // broadcasts, and are gone after the first whole window without them.
  void probeListFollowsBothProtocols() {
    DeviceProber prober;
    QVector<QSet<QString>> ticks;  // the probe list after every merge
    QMap<QString, DeviceProbeDetail> records;
    connect(&prober, &DeviceProber::MsgProbeUpdate, this, [&]() {
      QVector<QString> list;
      prober.GetProbeDeviceList(list);
      ticks.append(QSet<QString>(list.begin(), list.end()));
      for (const QString& code : list) {
        DeviceProbeDetail d;
        if (prober.GetProbeDeviceDetail(code, d) == 1) records.insert(code, d);
      }
    });
    QVERIFY(WaitUntil([&]() { return ticks.size() >= 1; }));  // begin on a window boundary

    const QSet<QString> all{"3BELTO000000010", "3BELTO000000011", kClassicCode};
    auto sdk = test_support::MakeSim(250);
    sdk->Network()->AddSensor(test_support::SimSensor(10, "3BELTO000000010"));
    sdk->Network()->AddSensor(test_support::SimSensor(11, "3BELTO000000011"));
    const int started = ticks.size();
    QVERIFY(sdk->Start());
    auto classic = StartClassicSensor();
    QVERIFY(classic);
    // The window running at the start may have missed them; the next one holds them.
    QVERIFY(WaitUntil([&]() { return ticks.size() >= started + 2; }));
    QCOMPARE(ticks[started + 1], all);

    const DeviceProbeDetail sdk_record = records.value("3BELTO000000010");
    QCOMPARE(sdk_record.protocol_type, uint32_t(kDeviceProtocolSdk));
    QCOMPARE(sdk_record.ip, SimAddress(10).toIPv4Address());
    QCOMPARE(sdk_record.device_kind, uint32_t(kDeviceKindLidar));
    QCOMPARE(sdk_record.lidar_type, uint32_t(kLidarTypeBelto));
    const DeviceProbeDetail classic_record = records.value(kClassicCode);
    QCOMPARE(classic_record.protocol_type, uint32_t(kDeviceProtocolClassic));
    QCOMPARE(classic_record.ip, SimAddress(12).toIPv4Address());
    QCOMPARE(classic_record.port, kDevicePort);  // the port the broadcast carries
    QCOMPARE(classic_record.device_kind, uint32_t(kDeviceKindLidar));
    QCOMPARE(classic_record.lidar_type, uint32_t(kLidarTypeBelto));

    // Quiet from the next merge on: a broadcast still in flight may reach that window, not the one after.
    bool quiet = false;
    int quiet_from = 0;
    connect(&prober, &DeviceProber::MsgProbeUpdate, this, [&]() {
      if (quiet) return;
      quiet = true;
      quiet_from = ticks.size();
      classic->stopBroadcasting();
      sdk->Stop();
    });
    QVERIFY(WaitUntil([&]() { return quiet && ticks.size() >= quiet_from + 2; }));
    QVERIFY(ticks[quiet_from + 1].isEmpty());
    classic->stop();
  }

  // A classic sensor connects through the classic client: the connect is confirmed by the device, the
  // heartbeat runs, the device shows as a firmware exception (state 3), live play starts and the registry
  // announces the change; no settings are asked for. The removal disconnects it.
  void addClassicSensor() {
    auto classic = StartClassicSensor();
    QVERIFY(classic);
    Registry r;
    QVERIFY(HasClassicLinkFactory());
    QVERIFY(!InstallDefaultClassicLinkFactory());  // the registry's stays
    QVERIFY(r.Probed(kClassicCode));
    QSignalSpy device_changed(&r.manager, &DeviceManager::MsgDeviceChanged);
    QSignalSpy lidar_changed(&r.manager, &DeviceManager::MsgLidarChanged);

    DeviceManager::ErrorCode e = DeviceManager::kErrorFailed;
    QCOMPARE(ConnectDevice(r.manager, kClassicCode, e), 1);
    QCOMPARE(e, DeviceManager::kErrorNone);
    QCOMPARE(r.core.PlayMode(), 1);
    QCOMPARE(device_changed.count(), 1);
    QCOMPARE(lidar_changed.count(), 1);
    QCOMPARE(r.proxy_refreshes, 1);
    QCOMPARE(r.manager.LidarCount(), 1);
    DeviceLidar* d = r.manager.GetLidarPtr(kClassicCode);
    QVERIFY(d != nullptr);
    QVERIFY(d->GetClassicLink() != nullptr);
    QCOMPARE(d->state_, int32_t(kDeviceStatusFirmwareException));
    QCOMPARE(d->protocol_type_, uint32_t(kDeviceProtocolClassic));
    QVERIFY(d->is_connected_);
    QCOMPARE(d->lidar_type_, int32_t(kLidarTypeBelto));
    QCOMPARE(d->host_ip_, kHostIp);
    QCOMPARE(d->ip_detail_.ip, SimAddress(12).toIPv4Address());
    QCOMPARE(d->device_port_, kDevicePort);
    QVERIFY(d->host_cmd_port_ >= 50001);
    QCOMPARE(d->host_cmd_port_, classic->clientControlPort());
    QVERIFY(classic->connected());
    QCOMPARE(classic->clientAddress(), QHostAddress(kHostIp));

    QVERIFY(WaitUntil([&]() { return classic->count(kHeartbeatId) >= 1; }));
    for (const ClassicSensorSim::Received& f : classic->received())
      QVERIFY2(f.cmdId == kConnectId || f.cmdId == kHeartbeatId, qPrintable(QString::number(f.cmdId)));
    // One connect per attempt: a loaded machine may need a second (see ConnectDevice).
    QVERIFY(classic->count(kConnectId) >= 1);

    QPointer<DeviceLidar> gone(d);
    QCOMPARE(r.manager.RemoveDevice(kClassicCode, e), 1);
    QCOMPARE(e, DeviceManager::kErrorNone);
    QCOMPARE(r.core.PlayMode(), 0);
    // The simulator counts the disconnect on its own thread.
    QVERIFY(WaitUntil([&]() { return classic->count(kDisconnectId) >= 1; }));
    QCOMPARE(classic->count(kDisconnectId), 1);
    QVERIFY(!classic->connected());
    DrainDeletes();
    QVERIFY(gone.isNull());
  }

  // The connect names the receiver by device kind: type 13 with index 5 for a sensor (0xAD), index 6 for a
  // hub (0xCD); both show as firmware exceptions.
  void connectReceiverByKind_data() {
    QTest::addColumn<int>("device_type");  // classic device type of the broadcast
    QTest::addColumn<int>("receiver");
    QTest::addColumn<int>("kind");
    QTest::newRow("sensor") << 8 << 0xAD << int(kDeviceKindLidar);
    QTest::newRow("hub") << 5 << 0xCD << int(kDeviceKindHub);
  }

  void connectReceiverByKind() {
    QFETCH(int, device_type);
    QFETCH(int, receiver);
    QFETCH(int, kind);
    auto classic = StartClassicSensor();
    QVERIFY(classic);
    classic->setDeviceType(qint8(device_type));
    Registry r;
    QVERIFY(r.Probed(kClassicCode));
    QVERIFY(WaitUntil([&]() {  // a window that holds the new device type
      DeviceProbeDetail d;
      return r.manager.prober_->GetProbeDeviceDetail(kClassicCode, d) == 1 && int(d.device_kind) == kind;
    }));
    DeviceManager::ErrorCode e = DeviceManager::kErrorFailed;
    QCOMPARE(ConnectDevice(r.manager, kClassicCode, e), 1);
    QCOMPARE(e, DeviceManager::kErrorNone);
    DeviceBase* d = r.manager.GetDevicePtr(kClassicCode);
    QVERIFY(d != nullptr);
    QCOMPARE(int(d->device_kind_), kind);
    QCOMPARE(d->state_, int32_t(kDeviceStatusFirmwareException));
    QCOMPARE(r.manager.HubCount(), kind == kDeviceKindHub ? 1 : 0);
    // Every connect names the receiver (one per attempt: a loaded machine may need a second, see ConnectDevice).
    const auto connects = classic->received(kConnectId);
    QVERIFY(!connects.isEmpty());
    for (const auto& connect : connects) QCOMPARE(int(connect.receiver), receiver);
    QCOMPARE(r.manager.RemoveDevice(kClassicCode, e), 1);
    // The simulator counts the disconnect on its own thread.
    QVERIFY(WaitUntil([&]() { return classic->count(kDisconnectId) >= 1; }));
    QCOMPARE(classic->count(kDisconnectId), 1);
  }

  // A classic sensor that does not confirm the connect: error 5, nothing registered, nothing announced;
  // the same sensor connects once it confirms.
  void refusedClassicConnect_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::newRow("silent") << "silent";
    QTest::newRow("confirmation with return code 2") << "refused";
    QTest::newRow("answered with the connect id") << "id33";
  }

  void refusedClassicConnect() {
    QFETCH(QString, behaviour);
    auto classic = StartClassicSensor();
    QVERIFY(classic);
    if (behaviour == "silent") classic->setSilent(true);
    if (behaviour == "refused") classic->setReturnCode(kConnectId, 2);
    if (behaviour == "id33") classic->setAnswerId(kConnectId, kConnectId);
    Registry r;
    QVERIFY(r.Probed(kClassicCode));
    QSignalSpy device_changed(&r.manager, &DeviceManager::MsgDeviceChanged);
    QSignalSpy lidar_changed(&r.manager, &DeviceManager::MsgLidarChanged);

    DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
    QCOMPARE(r.manager.AddDevice(kClassicCode, e), -1);
    QCOMPARE(e, DeviceManager::kErrorFailed);
    QCOMPARE(r.manager.DeviceCount(), 0);
    QCOMPARE(r.manager.LidarCount(), 0);
    QCOMPARE(r.core.PlayMode(), 0);
    QCOMPARE(device_changed.count(), 0);
    QCOMPARE(lidar_changed.count(), 0);
    QCOMPARE(r.proxy_refreshes, 0);
    QCOMPARE(classic->count(kConnectId), 1);
    test_support::QuietWindow(300);
    QCOMPARE(classic->count(kHeartbeatId), 0);  // no heartbeat without a confirmed link

    classic->reset();
    QCOMPARE(ConnectDevice(r.manager, kClassicCode, e), 1);
    QCOMPARE(e, DeviceManager::kErrorNone);
    QCOMPARE(r.manager.RemoveDevice(kClassicCode, e), 1);
  }

  // A connect that finds the sensor missing from the last discovery window (its broadcasts late) is made again
  // once discovery lists the sensor again, as a user would.
  void connectAfterADiscoveryWindowWithoutTheSensor() {
    auto classic = StartClassicSensor();
    QVERIFY(classic);
    Registry r;
    QVERIFY(r.Probed(kClassicCode));
    classic->stopBroadcasting();
    QVERIFY(WaitUntil([&] {
      DeviceProbeDetail d;
      return r.manager.prober_->GetProbeDeviceDetail(kClassicCode, d) != 1;
    }));
    classic->startBroadcasting(250, kSubnetBroadcast);
    DeviceManager::ErrorCode e = DeviceManager::kErrorFailed;
    QCOMPARE(r.manager.AddDevice(kClassicCode, e), -1);  // not listed until the next window
    QCOMPARE(e, DeviceManager::kErrorNotFound);
    QCOMPARE(ConnectDevice(r.manager, kClassicCode, e), 1);
    QCOMPARE(e, DeviceManager::kErrorNone);
    QCOMPARE(r.manager.RemoveDevice(kClassicCode, e), 1);
  }

  // Heartbeats that stay unanswered: after five unanswered repeats at the 2 s interval the link is reported
  // lost and the device reaches state 5 (this takes 10 to 12 seconds). A removal afterwards still works.
  void classicHeartbeatLoss() {
    auto classic = StartClassicSensor();
    QVERIFY(classic);
    Registry r;
    QVERIFY(r.Probed(kClassicCode));
    DeviceManager::ErrorCode e = DeviceManager::kErrorFailed;
    QCOMPARE(ConnectDevice(r.manager, kClassicCode, e), 1);
    DeviceLidar* d = r.manager.GetLidarPtr(kClassicCode);
    QVERIFY(d != nullptr);
    QSignalSpy state_updates(d, &DeviceLidar::MsgLidarStateUpdate);
    QVERIFY(WaitUntil([&]() { return classic->count(kHeartbeatId) >= 1; }));
    classic->setHeartbeatSilent(true);
    // The repeats go out every 2 s while the loss builds up: wait while they do.
    QVERIFY(test_support::WaitWhileProgressing([&]() { return d->state_ == kDeviceStatusHeartbeatLost; },
                                               [&]() { return quint64(classic->count(kHeartbeatId)); }));
    QCOMPARE(state_updates.count(), 1);
    QVERIFY(classic->count(kHeartbeatId) >= 6);  // the first and five unanswered repeats
    d->SetUpgradeState(false);                   // an upgrade end does not revive it
    QCOMPARE(d->state_, int32_t(kDeviceStatusHeartbeatLost));
    QCOMPARE(r.manager.RemoveDevice(kClassicCode, e), 1);
    // The simulator counts the disconnect on its own thread.
    QVERIFY(WaitUntil([&]() { return classic->count(kDisconnectId) >= 1; }));
    QCOMPARE(classic->count(kDisconnectId), 1);
  }

  // The simulator program runs classic sensors next to SDK sensors: both are discovered, the classic one
  // connects; a malformed entry is refused.
  void simulatorCommandLine() {
    QProcess bad;
    bad.start(QStringLiteral(TVK_SIM_EXE), {"--classic-sensor", "not-an-address:CODE"});
    QVERIFY(bad.waitForFinished(test_support::kStallMs));
    QCOMPARE(bad.exitCode(), 2);

    QProcess sim;
    sim.start(QStringLiteral(TVK_SIM_EXE), {"--sensor", "192.0.2.20:3BELTO000000020", "--classic-sensor",
                                            "192.0.2.21:0TFDC1000000021:4", "--broadcast", "192.0.2.255",
                                            "--broadcast-interval", "250"});
    QVERIFY(sim.waitForStarted(test_support::kStallMs));
    QByteArray out;  // the line may come in pieces
    test_support::ProcessWatch watch(sim.processId(), QStringLiteral("tavik-sim"));
    const test_support::WaitResult running = test_support::WaitFor(
        QStringLiteral("the simulator's \"2 device(s) running\""),
        [&]() {
          out += sim.readAllStandardOutput();
          return out.contains("2 device(s) running");
        },
        [&]() { return watch.Look(); });
    QVERIFY2(running, qPrintable(running.message));
    Registry r;
    QVERIFY(r.Probed("3BELTO000000020"));
    QVERIFY(r.Probed("0TFDC1000000021"));
    DeviceProbeDetail d;
    QCOMPARE(r.manager.prober_->GetProbeDeviceDetail("0TFDC1000000021", d), 1);
    QCOMPARE(d.protocol_type, uint32_t(kDeviceProtocolClassic));
    QCOMPARE(d.lidar_type, uint32_t(kLidarTypeEssal));
    QCOMPARE(d.port, kDevicePort);
    DeviceManager::ErrorCode e = DeviceManager::kErrorFailed;
    QCOMPARE(ConnectDevice(r.manager, "0TFDC1000000021", e), 1);
    QCOMPARE(r.manager.GetLidarPtr("0TFDC1000000021")->state_, int32_t(kDeviceStatusFirmwareException));
    QCOMPARE(r.manager.RemoveDevice("0TFDC1000000021", e), 1);

    sim.terminate();  // SIGTERM: the simulator stops and prints its totals
    QVERIFY(sim.waitForFinished(20000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(sim.readAllStandardOutput().contains("classic sensor 192.0.2.21:"));
  }
};

QTEST_MAIN(TestClassicDeviceNetns)
#include "test_classic_device_netns.moc"
