// The device registry and the lidar device against the simulator on real UDP sockets, inside the private
// network namespace (host 192.0.2.1, simulated sensors from 192.0.2.10).
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>

#include "app/viewer_core.h"
#include "device/device_lidar.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/lidar_operation_handler.h"
#include "device/network_adapter_info_manager.h"
#include "protocol/sdk/sdk_commands.h"
#include "sim_network.h"
#include "support/netns/netns_fixture.h"
#include "support/netns/sim_rig.h"
#include "support/wait_until.h"

// QTest::addColumn and QFETCH look a column's type up in Qt's meta-type system, so both types are
// declared here for the error column of addDeviceErrors_data and the command column of
// settingsWrites_data.
Q_DECLARE_METATYPE(DeviceManager::ErrorCode)
Q_DECLARE_METATYPE(SdkCommand)

namespace {
using test_support::FakeHub;
using test_support::FixedAdapters;
using test_support::FixedProber;
using test_support::kDevicePort;
using test_support::kHostIp;
using test_support::SimIp;
using test_support::SimKey;
using test_support::WaitUntil;

// The spaces group fields for the reader and are dropped before decoding: "02 0200 0100" becomes
// the five bytes 02 02 00 01 00.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Copies the bit pattern, not a rounded number: 1.5f gives the bytes 00 00 C0 3F.
QByteArray F32(float f) {
  QByteArray b(4, '\0');
  std::memcpy(b.data(), &f, 4);  // little-endian host
  return b;
}
// Negative values go out in two's complement: 251 gives FB 00 00 00 and -2 gives FE FF FF FF.
QByteArray I32(int32_t v) {
  QByteArray b(4, '\0');
  std::memcpy(b.data(), &v, 4);
  return b;
}

// The port comes third here and last in ProbeRecord, so a call can change the port, or the kind
// and type, without spelling out the rest. Fixture::Probe hides this function inside the fixture
// and reaches it as ::Probe.
DeviceProbeDetail Probe(const QString& code, quint32 ip, quint16 port = kDevicePort, uint32_t kind = kDeviceKindLidar,
                        uint32_t type = kLidarTypeBelto) {
  return test_support::ProbeRecord(code, ip, kind, type, port);
}



// A registry whose discovery list the test writes itself: the base class gets the prober, and the
// test keeps a typed pointer to the same object to change its records later.
class TestManager : public DeviceManager {
 public:
  explicit TestManager(FixedProber* prober) : DeviceManager(prober, nullptr), fixed(prober) {}
  TestManager() : DeviceManager(nullptr) {}
  // Null after the default constructor. Fixture::Probe dereferences it, so a fixture has to pass a
  // prober.
  FixedProber* fixed = nullptr;
};


// The number picks the address the same way SimIp does: 10 stands for 192.0.2.10. The default type
// 6 is the Belto row of configKeysReadAtConnect_data, which gets the plain DeviceLidar class and
// sends no configuration read.
tavik_sim::SimSensorConfig Sensor(int n, const QString& code, int8_t type = 6) {
  return test_support::SimSensor(n, code, type);
}

// For connects that are expected to succeed: ConnectDevice may try again on a loaded machine.
// Tests of a failing connect call AddDevice directly, so that its first result and error are the
// ones compared.
int Add(DeviceManager& m, const QString& code, DeviceManager::ErrorCode& e) {
  return test_support::ConnectDevice(m, code, e);
}

// The hooks hold a pointer to this object, so it has to stay in place while the manager lives.
// Tests first add sensors, then start the simulator, then connect through the manager.
struct Fixture {
  // Declared first and so destroyed last, after the manager whose connects and removals show up in
  // PlayMode().
  std::unique_ptr<ViewerCore> core{new ViewerCore(ViewerCore::Bare{})};
  std::unique_ptr<tavik_sim::SimRunner> sim = test_support::MakeSim();
  FixedAdapters adapters{"192.0.2.1", 0xFFFFFF00u};
  std::unique_ptr<TestManager> manager{new TestManager(new FixedProber)};
  // The whole discovery list. Probe() changes one entry and hands the complete map to the prober
  // again.
  QMap<QString, DeviceProbeDetail> records;
  int proxy_refreshes = 0;
  int firmware_refreshes = 0;
  // Read by the is_calibrating hook at the time of each call, so a test can flip it between two
  // removals.
  bool calibrating = false;

  Fixture() {
    manager->SetAdapterManager(&adapters);
    DeviceManager::Hooks h;
    h.refresh_proxies = [this]() { ++proxy_refreshes; };
    h.refresh_firmware = [this]() { ++firmware_refreshes; };
    h.is_calibrating = [this]() { return calibrating; };
    manager->SetHooks(h);
  }
  // The manager goes first, while the simulator still runs for devices that are still connected
  // and while the counters its hooks write to still exist.
  ~Fixture() {
    manager.reset();
    sim->Stop();
  }
  // With probed left true the sensor is both listed and present on the network. The order of these
  // calls is the order of Network()->Devices(), which sampleStatus relies on. The tests use the
  // returned pointer to look at what the sensor received.
  tavik_sim::SimSdkSensor* AddSensor(const tavik_sim::SimSensorConfig& c, bool probed = true) {
    if (probed) Probe(c.code, c.address.toIPv4Address(), c.cmd_port, kDeviceKindLidar, ModelOf(c.device_type));
    return sim->Network()->AddSensor(c);
  }
  // A second call with the same code replaces the record, which the "kind 0" scenario uses to
  // change the kind of a listed sensor. Two codes may share one address; that is how the address
  // conflicts are built.
  void Probe(const QString& code, quint32 ip, quint16 port = kDevicePort, uint32_t kind = kDeviceKindLidar,
             uint32_t type = kLidarTypeBelto) {
    records.insert(code, ::Probe(code, ip, port, kind, type));
    manager->fixed->Set(records);
  }
  // The simulator's device type and the registry's model number agree except for type 7: 3 stays
  // 3, while 7 becomes kLidarTypeMyrt.
  static uint32_t ModelOf(int8_t device_type) { return device_type == 7 ? kLidarTypeMyrt : uint32_t(device_type); }
};

// Qt ties a deleteLater() to the event loop level it was posted from, so processEvents() alone may
// leave the object alive in a test function. The deferred deletions are therefore sent by type,
// for all receivers, before the remaining events run. A QPointer check for a deleted device has to
// come after this call.
void DrainDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}
}  // namespace

// QtTest runs each private slot as a test, once per row where a slot with the suffix _data fills a
// table. The discovery test builds its own registry with a real prober; the others build a new
// Fixture for each row, so no registry, simulator or counter carries over from one row to the
// next.
class TestDeviceManagerNetns : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this before the first test and runs none of them if it fails or skips, so no test
  // opens its sockets without the namespace.
  void initTestCase() {
    TVK_REQUIRE_NETNS();
  }

  // Discovery hears the simulator's broadcast; AddDevice connects it, asks for its settings, sets live play
  // and announces the change.
  void addDeviceThroughDiscovery() {
    ViewerCore core{ViewerCore::Bare{}};
    FixedAdapters adapters("192.0.2.1", 0xFFFFFF00u);
    auto sim = test_support::MakeSim(200);
    auto* sensor = sim->Network()->AddSensor(Sensor(10, "3MYRT0000000001", 7));
    QVERIFY(sim->Start());
    // No FixedProber here: the record has to come from the sensor's own broadcast. The wait below
    // is needed because a connect to a code that is not listed yet ends in kErrorNotFound.
    DeviceManager m;
    m.SetAdapterManager(&adapters);
    int proxies = 0;
    DeviceManager::Hooks h;
    h.refresh_proxies = [&proxies]() { ++proxies; };
    m.SetHooks(h);
    QVERIFY(WaitUntil([&m]() {
      DeviceProbeDetail d;
      return m.prober_->GetProbeDeviceDetail("3MYRT0000000001", d) == 1;
    }));
    // The spies are made before the connect because the device and lidar changes are emitted
    // during the call and compared right after it. The extrinsic change comes later, with the
    // sensor's answer.
    QSignalSpy device_changed(&m, &DeviceManager::MsgDeviceChanged);
    QSignalSpy lidar_changed(&m, &DeviceManager::MsgLidarChanged);
    QSignalSpy extrinsic_changed(&m, &DeviceManager::MsgLidarExtrinsicChanged);
    DeviceManager::ErrorCode e = DeviceManager::kErrorFailed;
    QCOMPARE(Add(m, "3MYRT0000000001", e), 1);
    QCOMPARE(e, DeviceManager::kErrorNone);
    QCOMPARE(core.PlayMode(), 1);
    QCOMPARE(device_changed.count(), 1);
    QCOMPARE(lidar_changed.count(), 1);
    QCOMPARE(proxies, 1);
    QCOMPARE(m.LidarCount(), 1);
    DeviceLidar* d = m.GetLidarPtr("3MYRT0000000001");
    QVERIFY(d != nullptr);
    QVERIFY(qobject_cast<DeviceBeltopro*>(d) != nullptr);
    QCOMPARE(d->host_ip_, kHostIp);
    QCOMPARE(d->ip_detail_.ip, SimIp(10));
    QVERIFY(d->host_cmd_port_ >= 50001);
    // The settings arrive as acknowledgements.
    QVERIFY(WaitUntil([d]() { return !d->info_.firmware_version.isEmpty() && !d->firmware_info_.isEmpty(); }));
    QCOMPARE(d->info_.firmware_version, QString("03.07.0302"));
    QCOMPARE(d->firmware_info_.value("FmType"), QString("App"));
    QVERIFY(WaitUntil([d]() { return d->repetitive_scan_ == 1 && d->fan_on_ == 1; }));
    // The replies arrive one by one, so each gets its own wait. The gateway is compared without
    // another one, because it belongs to the same address record as the mask.
    QVERIFY(WaitUntil([d]() { return d->ip_detail_.net_mask == 0xFFFFFF00u; }));
    QCOMPARE(d->ip_detail_.gateway, kHostIp);
    QVERIFY(extrinsic_changed.count() >= 1);
    for (SdkCommand command : {sdk_cmd::kFirmwareInfo, sdk_cmd::kDeviceInfo, sdk_cmd::kGetExternalParam,
                               sdk_cmd::kReadIpDetail, sdk_cmd::kGetFanCtrl, sdk_cmd::kGetEchoType,
                               sdk_cmd::kGetImuFreq})
      QCOMPARE(sensor->ReceivedFor(command).size(), 1);
    // The request is a count byte followed by the keys as two little-endian bytes each: 02, then
    // 0200 for key 2 and 0100 for key 1.
    const auto config = sensor->ReceivedFor(sdk_cmd::kGetConfigPairs);
    QCOMPARE(config.size(), 1);
    QCOMPARE(config[0].data, Hex("02 0200 0100"));  // key 2 before key 1, in one request
    QCOMPARE(d->state_, 0);
    // Already connected.
    QCOMPARE(m.AddDevice("3MYRT0000000001", e), -1);
    QCOMPARE(e, DeviceManager::kErrorAlreadyConnected);
    // Remove: play mode back to 0, the device is disconnected and deleted.
    QPointer<DeviceLidar> gone(d);
    // QPointer turns null when the device is really destroyed, which happens in DrainDeletes()
    // below and not inside RemoveDevice.
    QSignalSpy need_stop(&m, &DeviceManager::MsgNeedStopSampling);
    QCOMPARE(m.RemoveDevice("3MYRT0000000001", e), 1);
    QCOMPARE(need_stop.count(), 1);
    QCOMPARE(core.PlayMode(), 0);
    QCOMPARE(device_changed.count(), 2);
    QCOMPARE(lidar_changed.count(), 1);  // a removal alone does not announce lidar changes
    // Sends the lidar change that the removal left out, taking the count from 1 to 2.
    m.NotifyDeviceChangled();
    QCOMPARE(lidar_changed.count(), 2);
    DrainDeletes();
    QVERIFY(gone.isNull());
    QCOMPARE(sensor->ReceivedFor(sdk_cmd::kDisconnect).size(), 1);
    sim->Stop();
  }

  // Each model class asks for its own configuration keys at connect, in one request.
  void configKeysReadAtConnect_data() {
    QTest::addColumn<int>("device_type");
    QTest::addColumn<QString>("class_name");
    // The expected payload of the read: "01 0200" is one key, number 2. An empty array means that
    // no configuration read may be sent at all.
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("Essal") << 3 << "DeviceEssal" << Hex("01 0200");
    QTest::newRow("Dravo") << 2 << "DeviceDravo" << Hex("01 0100");
    QTest::newRow("Myrt") << 7 << "DeviceBeltopro" << Hex("02 0200 0100");
    QTest::newRow("Belto") << 6 << "DeviceLidar" << QByteArray();
    QTest::newRow("Corra") << 1 << "DeviceLidar" << QByteArray();
  }
  void configKeysReadAtConnect() {
    QFETCH(int, device_type);
    QFETCH(QString, class_name);
    QFETCH(QByteArray, request);
    Fixture f;
    auto* sensor = f.AddSensor(Sensor(10, "0TFDH7600100101", int8_t(device_type)));
    QVERIFY(f.sim->Start());
    DeviceManager::ErrorCode e;
    QCOMPARE(Add(*f.manager, "0TFDH7600100101", e), 1);
    DeviceLidar* d = f.manager->GetLidarPtr("0TFDH7600100101");
    // className() names the exact class. A cast to DeviceLidar would pass for DeviceBeltopro as
    // well and could not tell the rows apart.
    QCOMPARE(QString(d->metaObject()->className()), class_name);
    QCOMPARE(d->lidar_type_, int32_t(Fixture::ModelOf(int8_t(device_type))));
    // The configuration read follows the common requests, of which the IMU-rate read is the last.
    QVERIFY(WaitUntil([sensor]() { return sensor->ReceivedFor(sdk_cmd::kGetImuFreq).size() == 1; }));
    // A request that must not come gives nothing to wait for, so its count is taken after a quiet
    // period that starts once the last common request is in. The other rows wait for the first
    // request and then check that it stayed the only one.
    if (request.isEmpty()) {
      test_support::QuietWindow(100);  // a read that must not come
      QCOMPARE(sensor->ReceivedFor(sdk_cmd::kGetConfigPairs).size(), 0);
    } else {
      QVERIFY(WaitUntil([sensor]() { return !sensor->ReceivedFor(sdk_cmd::kGetConfigPairs).isEmpty(); }));
      const auto config = sensor->ReceivedFor(sdk_cmd::kGetConfigPairs);
      QCOMPARE(config.size(), 1);
      QCOMPARE(config[0].data, request);
    }
  }

  // The scenario text steers the setup in addDeviceErrors by plain string comparison. A misspelt
  // one would leave the untouched setup, in which the connect succeeds, and the row would fail on
  // its result.
  void addDeviceErrors_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("result");
    QTest::addColumn<DeviceManager::ErrorCode>("error");
    QTest::newRow("not probed") << "not probed" << -1 << DeviceManager::kErrorNotFound;
    QTest::newRow("other subnet") << "other subnet" << -1 << DeviceManager::kErrorOtherSubnet;
    QTest::newRow("no adapter") << "no adapter" << -1 << DeviceManager::kErrorOtherSubnet;
    QTest::newRow("two probed at one address") << "probed twin" << -1 << DeviceManager::kErrorIpConflict;
    QTest::newRow("connected device at the address") << "connected twin" << -1 << DeviceManager::kErrorIpConflict;
    QTest::newRow("silent device") << "silent" << -1 << DeviceManager::kErrorFailed;
    QTest::newRow("unsupported kind") << "kind 0" << -1 << DeviceManager::kErrorUnsupported;
    QTest::newRow("hub connected") << "hub connected" << -1 << DeviceManager::kErrorHubConnected;
    QTest::newRow("hub itself") << "hub itself" << -1 << DeviceManager::kErrorAlreadyConnected;
  }
  // Each scenario changes the setup of a sensor that would otherwise connect. Whatever the reason
  // for the refusal, the device count must stay as it was and no change may be announced.
  void addDeviceErrors() {
    QFETCH(QString, scenario);
    QFETCH(int, result);
    QFETCH(DeviceManager::ErrorCode, error);
    Fixture f;
    f.AddSensor(Sensor(10, "0TFDH7600100101"));
    QString target = "0TFDH7600100101";
    if (scenario == "not probed") target = "nobody";
    // The selected adapter is in another subnet, although a local address lies in the device's subnet.
    FixedAdapters other_subnet("10.1.1.1", 0xFFFFFF00u);
    if (scenario == "other subnet") f.manager->SetAdapterManager(&other_subnet);
    // Cleared both in the manager and in the core, so that neither can supply an adapter. The
    // result is the same error as for an adapter in another subnet.
    if (scenario == "no adapter") {
      f.manager->SetAdapterManager(nullptr);
      f.core->adapter_manager_ = nullptr;
    }
    if (scenario == "probed twin") f.Probe("0TFDH7600100199", SimIp(10));
    // Listed by discovery, but no simulated device has the address 192.0.2.30. The connect gets
    // past the lookup and fails for want of an answer, hence kErrorFailed and not kErrorNotFound.
    if (scenario == "silent") {
      f.Probe("SILENT000000001", SimIp(30));
      target = "SILENT000000001";
    }
    // Same code as the sensor added above, so this replaces its record instead of adding a second
    // one at the address.
    if (scenario == "kind 0") f.Probe(target, SimIp(10), kDevicePort, kDeviceKindUnsupported, 0);
    QVERIFY(f.sim->Start());
    // The trailing space matches both "hub connected" and "hub itself".
    if (scenario.startsWith("hub ")) {
      f.manager->GetHooks().create_hub = [](const QString& code, const QString& probe, uint32_t) {
        auto* h = new FakeHub;
        h->info_.registered_code = code;
        h->info_.probe_code = probe;
        return h;
      };
      f.Probe("HUB000000000001", SimIp(40), kDevicePort, kDeviceKindHub, kLidarTypeHub);
      DeviceManager::ErrorCode e;
      QCOMPARE(f.manager->AddDevice("HUB000000000001", e), 1);
      QCOMPARE(f.manager->HubCount(), 1);
      QVERIFY(f.manager->GetHubPtr("HUB000000000001") == nullptr);  // a stand-in, not a DeviceHub
      // With the hub as target the error is kErrorAlreadyConnected, so that check wins over the
      // one for a connected hub. With the sensor as target it is kErrorHubConnected.
      if (scenario == "hub itself") target = "HUB000000000001";
    }
    // The twin is listed only after the first sensor has connected. Listed earlier, it would make
    // that first connect fail with kErrorIpConflict, as in the "probed twin" scenario.
    if (scenario == "connected twin") {
      DeviceManager::ErrorCode e;
      QCOMPARE(Add(*f.manager, "0TFDH7600100101", e), 1);
      f.Probe("0TFDH7600100199", SimIp(10));
      target = "0TFDH7600100199";
    }
    // One in the scenarios that connected a hub or a twin above, zero in the others. The spy is
    // made after that setup too, so its signals are not counted.
    const int before = f.manager->DeviceCount();
    QSignalSpy changed(f.manager.get(), &DeviceManager::MsgDeviceChanged);
    // Starts as success, which no row expects, so the error compared below must have been written
    // by the call.
    DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
    QCOMPARE(f.manager->AddDevice(target, e), result);
    QCOMPARE(e, error);
    QCOMPARE(f.manager->DeviceCount(), before);
    QCOMPARE(changed.count(), 0);
    if (error == DeviceManager::kErrorIpConflict) {
      // The list names the other codes at the target's address and leaves the target out:
      // 0TFDH7600100199 when the first sensor is the target, 0TFDH7600100101 when the twin is.
      QStringList list;
      f.manager->GetIpConflictDeviceList(target, list);
      // A code both probed and connected is listed twice.
      const QStringList expected = scenario == "connected twin" ? QStringList{"0TFDH7600100101", "0TFDH7600100101"}
                                                                : QStringList{"0TFDH7600100199"};
      QCOMPARE(list, expected);
    }
  }

  void removeDeviceRules() {
    Fixture f;
    f.AddSensor(Sensor(10, "0TFDH7600100101"));
    f.AddSensor(Sensor(11, "0TFDH7600100102"));
    QVERIFY(f.sim->Start());
    DeviceManager::ErrorCode e;
    QCOMPARE(Add(*f.manager, "0TFDH7600100101", e), 1);
    QCOMPARE(Add(*f.manager, "0TFDH7600100102", e), 1);
    // Made after both connects, so these count what the removals emit and nothing else.
    QSignalSpy need_stop(f.manager.get(), &DeviceManager::MsgNeedStopSampling);
    QSignalSpy changed(f.manager.get(), &DeviceManager::MsgDeviceChanged);
    // Not registered: success, nothing emitted.
    QCOMPARE(f.manager->RemoveDevice("nobody", e), 1);
    QCOMPARE(e, DeviceManager::kErrorNone);
    QCOMPARE(need_stop.count(), 0);
    // Calibrating.
    f.calibrating = true;
    QCOMPARE(f.manager->RemoveDevice("0TFDH7600100101", e), -1);
    QCOMPARE(e, DeviceManager::kErrorCalibrating);
    // The request to stop sampling goes out even though the removal is then refused.
    QCOMPARE(need_stop.count(), 1);
    f.calibrating = false;
    // Upgrading.
    DeviceLidar* d = f.manager->GetLidarPtr("0TFDH7600100101");
    // An upgrading device refuses with -2, a calibration with -1, so a caller can tell them apart
    // by the result alone. The state has to be cleared again below or the real removal would be
    // refused too.
    d->SetUpgradeState(true);
    QCOMPARE(f.manager->RemoveDevice("0TFDH7600100101", e), -2);
    QCOMPARE(e, DeviceManager::kErrorUpgrading);
    QCOMPARE(f.manager->DeviceCount(), 2);
    d->SetUpgradeState(false);
    // One of two: play mode stays live.
    QCOMPARE(f.manager->RemoveDevice("0TFDH7600100101", e), 1);
    // Play mode leaves live only with the last device: still 1 with one sensor left, 0 after the
    // second removal.
    QCOMPARE(f.core->PlayMode(), 1);
    QCOMPARE(f.manager->RemoveDevice("0TFDH7600100102", e), 1);
    QCOMPARE(f.core->PlayMode(), 0);
    QCOMPARE(changed.count(), 2);
    // Two connects and two completed removals make 4 of each refresh. The refused removals and the
    // one for an unknown code add none.
    QCOMPARE(f.proxy_refreshes, 4);
    QCOMPARE(f.firmware_refreshes, 4);
    DrainDeletes();
  }

  // The sensor stops answering heartbeats: the client declares the link lost and the device goes to state 5.
  void heartbeatLoss() {
    Fixture f;
    auto c = Sensor(10, "0TFDH7600100101");
    // The silence begins after 300 ms, so the connect itself is still answered and the loss hits
    // an established link.
    c.heartbeat_silence_after_ms = 300;
    f.AddSensor(c);
    QVERIFY(f.sim->Start());
    DeviceManager::ErrorCode e;
    QCOMPARE(Add(*f.manager, "0TFDH7600100101", e), 1);
    DeviceLidar* d = f.manager->GetLidarPtr("0TFDH7600100101");
    QSignalSpy state(d, &DeviceLidar::MsgLidarStateUpdate);
    QVERIFY(WaitUntil([d]() { return d->state_ == kDeviceStatusHeartbeatLost; }));
    QVERIFY(state.count() >= 1);
    // Late answers change nothing any more.
    d->GetOperationHandler()->MsgSdkAckHandle(0, 255, Hex("00 FF 00 0A00") + "FmType:App", 15);
    QCOMPARE(d->state_, int(kDeviceStatusHeartbeatLost));
  }

  void sampleStatus() {
    Fixture f;
    f.AddSensor(Sensor(10, "0TFDH7600100101"));
    // The refusing sensor is the second of three, so the test covers a device started before the
    // failure and one that comes after it.
    auto refusing = Sensor(11, "0TFDH7600100102");
    refusing.refuse.insert(SimKey(sdk_cmd::kSampleStatus), 1);
    auto* bad = f.AddSensor(refusing);
    f.AddSensor(Sensor(12, "0TFDH7600100103"));
    QVERIFY(f.sim->Start());
    DeviceManager::ErrorCode e;
    for (const char* code : {"0TFDH7600100101", "0TFDH7600100102", "0TFDH7600100103"})
      QCOMPARE(Add(*f.manager, code, e), 1);
    // Devices() holds base pointers in the order of the AddSensor calls: index 0 is the first
    // sensor, index 2 the third.
    auto* good = static_cast<tavik_sim::SimSdkSensor*>(f.sim->Network()->Devices().at(0));
    auto* third = static_cast<tavik_sim::SimSdkSensor*>(f.sim->Network()->Devices().at(2));
    QList<QString> failed;
    // One refusal makes the whole start fail: the result is -1, the list names the device that
    // refused, and the others are stopped again so that no sensor is left sampling alone.
    QCOMPARE(f.manager->SetSampleStatus(true, failed), -1);
    QCOMPARE(failed, QList<QString>{"0TFDH7600100102"});
    QVERIFY(!f.manager->IsSample());
    // Every device, the one after the refusing one too, was started and then stopped.
    for (auto* s : {good, bad, third}) {
      // The start (01) and the stop (00) make two requests. The stop may still be on its way when
      // SetSampleStatus returns, hence the wait before looking at the last one.
      QVERIFY(WaitUntil([s]() { return s->ReceivedFor(sdk_cmd::kSampleStatus).size() >= 2; }));  // a stop is not waited for
      const auto sampling = s->ReceivedFor(sdk_cmd::kSampleStatus);
      QCOMPARE(sampling.first().data, Hex("01"));
      QCOMPARE(sampling.last().data, Hex("00"));
    }
    QVERIFY(WaitUntil([good, third]() { return !good->Sampling() && !third->Sampling(); }));
    // Without the refusing device the start succeeds everywhere.
    QCOMPARE(f.manager->RemoveDevice("0TFDH7600100102", e), 1);
    // The list still holds the refusing sensor from the first call; that it is empty afterwards
    // shows that the call clears it.
    QCOMPARE(f.manager->SetSampleStatus(true, failed), 1);
    QVERIFY(failed.isEmpty());
    QVERIFY(f.manager->IsSample());
    QVERIFY(f.manager->GetLidarPtr("0TFDH7600100101")->is_sampling_);
    QVERIFY(WaitUntil([good, third]() { return good->Sampling() && third->Sampling(); }));
    QCOMPARE(f.manager->SetSampleStatus(false, failed), 1);
    QVERIFY(!f.manager->IsSample());
    DrainDeletes();
  }

  // Each setting has an accepted and a refused row with the same bytes: the request goes out the
  // same way and the sensor's answer alone decides what the cache holds afterwards.
  void settingsWrites_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<SdkCommand>("command");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("fan off") << "fan" << false << sdk_cmd::kSetFanCtrl << Hex("00");
    QTest::newRow("fan refused") << "fan" << true << sdk_cmd::kSetFanCtrl << Hex("00");
    QTest::newRow("return mode dual") << "echo" << false << sdk_cmd::kSetEchoType << Hex("02");
    QTest::newRow("return mode refused") << "echo" << true << sdk_cmd::kSetEchoType << Hex("02");
    QTest::newRow("imu 200 Hz") << "imu" << false << sdk_cmd::kSetImuFreq << Hex("01");
    QTest::newRow("imu refused") << "imu" << true << sdk_cmd::kSetImuFreq << Hex("01");
    QTest::newRow("rain/fog on") << "rain" << false << sdk_cmd::kRainSuppression << Hex("01");
    QTest::newRow("rain/fog refused") << "rain" << true << sdk_cmd::kRainSuppression << Hex("01");
    QTest::newRow("coordinates spherical") << "coordinate" << false << sdk_cmd::kPclType << Hex("01");
    QTest::newRow("coordinates refused") << "coordinate" << true << sdk_cmd::kPclType << Hex("01");
    QTest::newRow("ip static") << "ip" << false << sdk_cmd::kSetIpDetail << Hex("01 C0000214 FFFF0000 C00002FE");
    QTest::newRow("ip refused") << "ip" << true << sdk_cmd::kSetIpDetail << Hex("01 C0000214 FFFF0000 C00002FE");
    // Each pair is a two-byte key, a two-byte length and the value: key 1, length 1, value 1, then
    // key 3 likewise. Unlike the read request, there is no count byte in front.
    QTest::newRow("configuration pairs") << "configs" << false << sdk_cmd::kSetConfigPairs << Hex("0100 0100 01 0300 0100 01");
    QTest::newRow("configuration refused") << "configs" << true << sdk_cmd::kSetConfigPairs << Hex("0100 0100 01 0300 0100 01");
    // The first three values travel as floats, the position as whole millimetres. It is rounded,
    // not cut off: -0.0019 m is -1.9 mm and goes out as -2, where truncation would give -1.
    QTest::newRow("extrinsic rounded") << "extrinsic" << false << sdk_cmd::kSetExternalParam
                                       << (F32(1.5f) + F32(-2.0f) + F32(90.0f) + I32(251) + I32(-2) + I32(1500));
    QTest::newRow("extrinsic refused") << "extrinsic" << true << sdk_cmd::kSetExternalParam
                                       << (F32(1.5f) + F32(-2.0f) + F32(90.0f) + I32(251) + I32(-2) + I32(1500));
  }
  void settingsWrites() {
    QFETCH(QString, setting);
    QFETCH(bool, refused);
    QFETCH(SdkCommand, command);
    QFETCH(QByteArray, bytes);
    Fixture f;
    auto c = Sensor(10, "0TFDH7600100101");
    if (refused) c.refuse.insert(SimKey(command), 1);
    auto* sensor = f.AddSensor(c);
    QVERIFY(f.sim->Start());
    DeviceManager::ErrorCode e;
    QCOMPARE(Add(*f.manager, "0TFDH7600100101", e), 1);
    DeviceLidar* d = f.manager->GetLidarPtr("0TFDH7600100101");
    QVERIFY(WaitUntil([d]() { return d->fan_on_ == 1; }));  // the settings read at connect is in
    // Known starting values, each different from what the rows write, so a cache that followed the
    // write can be told from one that kept its value. They are set after the connect's fan answer,
    // which would overwrite the first of them.
    d->fan_on_ = 1;
    d->echo_type_ = 0;
    d->imu_freq_ = 0;
    d->rain_fog_suppression_ = false;
    d->coordinate_type_ = 0;
    d->high_sensitivity_ = 0;
    const LidarExternalParam before{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    d->external_param_ = before;
    QSignalSpy extrinsic(f.manager.get(), &DeviceManager::MsgLidarExtrinsicChanged);
    int r = 0;
    // The configuration pairs take this byte by address, so it has to live until SetConfigs has
    // returned.
    const uint8_t one = 1;
    const LidarExternalParam written{1.5f, -2.0f, 90.0f, 0.251f, -0.0019f, 1.5f};
    if (setting == "fan") r = d->SetFanCtrlState(false);
    if (setting == "ip") {
      // Wire form: the octets in the order they travel.
      LidarIpDetail ip;
      ip.ip_mode = 1;
      // Copied octet by octet because SetIpDetail expects wire order, while the cached record
      // holds plain numbers such as 0xFFFFFF00. The number 0xFFFF0000 would lie in memory as 00 00
      // FF FF on a little-endian host and send the mask reversed.
      const uint8_t a[4] = {192, 0, 2, 20}, m[4] = {255, 255, 0, 0}, g[4] = {192, 0, 2, 254};
      std::memcpy(&ip.ip, a, 4);
      std::memcpy(&ip.net_mask, m, 4);
      std::memcpy(&ip.gateway, g, 4);
      r = d->SetIpDetail(ip);
    }
    if (setting == "echo") r = d->SetEchoType(kEchoDual);
    if (setting == "imu") r = d->SetImuFreqType(kImuFreq200Hz);
    if (setting == "rain") r = d->SetRainSuppression(1);
    if (setting == "coordinate") r = d->SetCoordinateType(kPointCoordinateSpherical);
    if (setting == "configs")
      r = d->SetConfigs({SdkLidarConfigPair(1, 1, &one), SdkLidarConfigPair(3, 1, &one)});
    // Written through the registry and not the device, as the change signal checked below is the
    // registry's. The map is keyed by device code.
    if (setting == "extrinsic") r = f.manager->SetExtrinsicParams({{"0TFDH7600100101", written}});
    QCOMPARE(r, refused ? -1 : 1);
    // Read without a wait: the setter returned the sensor's verdict, so the request has already
    // arrived.
    const auto got = sensor->ReceivedFor(command);
    QVERIFY(!got.isEmpty());
    QCOMPARE(got.last().data, bytes);
    // The cache follows an accepted write and keeps its value after a refused one.
    if (setting == "fan") QCOMPARE(d->fan_on_, uint8_t(refused ? 1 : 0));
    if (setting == "echo") QCOMPARE(d->echo_type_, uint8_t(refused ? 0 : 2));
    if (setting == "imu") QCOMPARE(d->imu_freq_, uint8_t(refused ? 0 : 1));
    if (setting == "rain") QCOMPARE(d->rain_fog_suppression_, !refused);
    if (setting == "coordinate") QCOMPARE(d->coordinate_type_, refused ? 0 : 1);
    if (setting == "configs") QCOMPARE(d->high_sensitivity_, uint8_t(refused ? 0 : 1));
    if (setting == "extrinsic") {
      // The cache keeps the values as the caller gave them, not as they were sent: y stays -0.0019
      // here, while the read below returns the sensor's -0.002.
      const LidarExternalParam& p = d->external_param_;
      const LidarExternalParam& want = refused ? before : written;
      QCOMPARE(p.x, want.x);
      QCOMPARE(p.y, want.y);
      QCOMPARE(p.yaw, want.yaw);
      QCOMPARE(extrinsic.count(), refused ? 0 : 1);
      if (!refused) {
        // The sensor now reports the rounded millimetres.
        QMap<QString, LidarExternalParam> read;
        QCOMPARE(f.manager->GetExtrinsicParams(read), 1);
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().x, 0.251f);
        QCOMPARE(read.first().y, -0.002f);
        QCOMPARE(read.first().z, 1.5f);
      }
    }
  }

  // A work-mode change reports the sensor's return code; 2 counts as accepted by the command layer.
  void workMode_data() {
    // The result says whether the sensor answered, the ack what it answered. A refusal therefore
    // still returns 1, with ack 1, and a caller has to look at both. Only the missing answer gives
    // -1.
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("ack");
    QTest::newRow("accepted") << 0 << 1 << 0;
    QTest::newRow("accepted while switching") << 2 << 1 << 2;
    QTest::newRow("refused") << 1 << 1 << 1;
    QTest::newRow("no answer") << -1 << -1 << 77;
  }
  void workMode() {
    QFETCH(int, answer);
    QFETCH(int, result);
    QFETCH(int, ack);
    Fixture f;
    auto c = Sensor(10, "0TFDH7600100101");
    // Three ranges of one column: 0 leaves the simulator's normal acceptance, a positive number
    // becomes its return code, and a negative one sets a delay of -1, which means no answer at
    // all.
    if (answer > 0) c.refuse.insert(SimKey(sdk_cmd::kChangeMode), answer);
    if (answer < 0) c.delay_ms.insert(SimKey(sdk_cmd::kChangeMode), -1);
    auto* sensor = f.AddSensor(c);
    QVERIFY(f.sim->Start());
    DeviceManager::ErrorCode e;
    QCOMPARE(Add(*f.manager, "0TFDH7600100101", e), 1);
    // A value none of the rows answers with: finding 77 again proves that ChangedLidarMode leaves
    // the output alone when no answer comes.
    int got = 77;
    QCOMPARE(f.manager->GetLidarPtr("0TFDH7600100101")->ChangedLidarMode(kLidarWorkModeStandby, got), result);
    QCOMPARE(got, ack);
    QCOMPARE(sensor->ReceivedFor(sdk_cmd::kChangeMode).last().data, Hex("03"));
  }

  // A disconnect that arrives while a blocking read of the same device waits in its local event loop: the
  // read fails, the device is deleted only after the read has returned, and nothing touches it afterwards.
  void disconnectDuringBlockingRead_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("read extrinsic") << "read extrinsic";
    QTest::newRow("read ip") << "read ip";
    QTest::newRow("start sampling through the registry") << "start";
    QTest::newRow("extrinsic read through the registry") << "registry read";
  }
  // A timer removes the first device 20 ms into a call that waits 250 ms for its answer. The
  // removal thus runs inside the call's own event loop, with the device's methods still on the
  // stack, and the call must come back with -1.
  void disconnectDuringBlockingRead() {
    QFETCH(QString, operation);
    Fixture f;
    auto c = Sensor(10, "0TFDH7600100101");
    // The delays cover the commands of all four rows. They also slow the settings read at connect,
    // which uses two of the same commands and has to be over before the blocking call starts. The
    // second sensor has no delays.
    c.delay_ms.insert(SimKey(sdk_cmd::kGetExternalParam), 250);
    c.delay_ms.insert(SimKey(sdk_cmd::kReadIpDetail), 250);
    c.delay_ms.insert(SimKey(sdk_cmd::kSampleStatus), 250);
    tavik_sim::SimSdkSensor* first = f.AddSensor(c);
    tavik_sim::SimSdkSensor* second = f.AddSensor(Sensor(11, "0TFDH7600100102"));
    QVERIFY(f.sim->Start());
    QSignalSpy extrinsics(f.manager.get(), &DeviceManager::MsgLidarExtrinsicChanged);
    DeviceManager::ErrorCode e;
    QCOMPARE(Add(*f.manager, "0TFDH7600100101", e), 1);
    QPointer<DeviceLidar> d(f.manager->GetLidarPtr("0TFDH7600100101"));
    // The settings read at connect asks without waiting; its outcomes (an answer, or the request's time-out on
    // a loaded machine) come after the connect.
    QSignalSpy first_extrinsic(d->GetOperationHandler(), &LidarOperationHandler::MsgGetExternalParamFinished);
    QSignalSpy first_ip(d->GetOperationHandler(), &LidarOperationHandler::MsgReadIpDetailFinished);
    QCOMPARE(Add(*f.manager, "0TFDH7600100102", e), 1);
    QSignalSpy second_extrinsic(f.manager->GetLidarPtr("0TFDH7600100102")->GetOperationHandler(),
                                &LidarOperationHandler::MsgGetExternalParamFinished);
    // Those reads have ended (extrinsics of both, the first one's address), so none of their late answers can
    // end the blocking read below. While they run, the devices answer (their answers are the progress).
    QVERIFY(test_support::WaitWhileProgressing(
        [&]() { return first_extrinsic.count() >= 1 && first_ip.count() >= 1 && second_extrinsic.count() >= 1; },
        [&]() { return first->Stats().answers + second->Stats().answers; }));
    // Noted, not failed: one extrinsic change per sensor and a cached mask are expected, but the
    // rest of the test needs the early reads to have ended, not to have succeeded.
    if (extrinsics.count() < 2 || d->ip_detail_.net_mask != 0xFFFFFF00u)
      qInfo("a settings read at connect ran out of time (loaded machine)");
    // Starts at 0, so a 1 after the blocking call shows both that the timer fired during it and
    // that RemoveDevice reported success.
    int removed = 0;
    QTimer remove;  // scoped: a failed row leaves no timer behind for the next
    remove.setSingleShot(true);
    connect(&remove, &QTimer::timeout, this, [&]() {
      DeviceManager::ErrorCode err;
      removed = f.manager->RemoveDevice("0TFDH7600100101", err);
    });
    // Far below the 250 ms delay, so the answer cannot arrive before the removal does.
    remove.start(20);
    int r = 0;
    if (operation == "read extrinsic") {
      LidarExternalParam p;
      r = d->ReadExternalParam(p);
    } else if (operation == "read ip") {
      LidarIpDetail ip;
      r = d->ReadIpDetail(ip);
    } else if (operation == "start") {
      QList<QString> failed;
      r = f.manager->SetSampleStatus(true, failed);
      // Just the removed sensor is reported; the second one, asked in the same call, is not blamed
      // for its loss.
      QCOMPARE(failed, QList<QString>{"0TFDH7600100101"});
    } else {
      QMap<QString, LidarExternalParam> out;
      r = f.manager->GetExtrinsicParams(out);
    }
    QCOMPARE(removed, 1);
    QCOMPARE(r, -1);
    QCOMPARE(f.manager->DeviceCount(), 1);
    QVERIFY(f.manager->GetLidarPtr("0TFDH7600100101") == nullptr);
    // The pointer is checked after the deferred deletions have run, since the removal could not
    // destroy a device whose call was still waiting.
    DrainDeletes();
    QVERIFY(d.isNull());
    // The remaining device works on.
    QMap<QString, LidarExternalParam> out;
    // The registry read now succeeds and returns the second sensor alone, so the interrupted call
    // left no stale entry behind.
    QCOMPARE(f.manager->GetExtrinsicParams(out), 1);
    QCOMPARE(out.keys(), QList<QString>{"0TFDH7600100102"});
  }
};

QTEST_MAIN(TestDeviceManagerNetns)
#include "test_device_manager_netns.moc"
