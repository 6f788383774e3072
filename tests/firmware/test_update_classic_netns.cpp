// Classic-protocol updates against simulated devices in the private network namespace: a sensor of model
// code 1 to 3 (connected over the SDK protocol, or waiting for firmware over the classic one) and a hub's
// own update; the success paths with their progress traces and each failure branch.
#include <QTest>

#include "device/device_lidar.h"
#include "protocol/classic/classic_commands.h"
#include "update_rig.h"

using update_rig::Rig;

namespace {
const QString kCorra = QStringLiteral("0TFDH7600100111");
const QString kHub = QStringLiteral("13UUG1R00400170");
const fwgen::Version kCorraV{3, 7, 0, 12};
const fwgen::Version kHubV{8, 3, 0, 12};

tavik_sim::SimUpdateScript Script(int chunk = 100) {
  tavik_sim::SimUpdateScript s = update_rig::Updatable();
  s.chunk_size = chunk;
  return s;
}

QVector<int> Seq(std::initializer_list<int> v) { return QVector<int>(v); }

// The frames of command id `id` the device received on `channel` (classic mode by default).
int Classic(tavik_sim::SimSdkSensor* d, int id, int channel = tavik_sim::SimReceived::kClassicMode) {
  int n = 0;
  for (const auto& r : d->Received())
    if (r.channel == channel && r.cmd_id == id) ++n;
  return n;
}
int OnPort60000(tavik_sim::SimSdkSensor* d, int id) { return Classic(d, id, tavik_sim::SimReceived::kClassic); }

struct SensorCase {
  Rig rig;
  tavik_sim::SimSdkSensor* sensor = nullptr;
  QByteArray file;
  QString path;
  SensorCase(const tavik_sim::SimUpdateScript& script, int payload = 900) {
    sensor = rig.AddSensor(11, kCorra, 1, script);
    path = rig.Classic(1, kCorraV, payload, &file);
  }
  bool Run(const UpdateTiming& timing = update_rig::FastTiming()) {
    if (!rig.Start(timing) || !rig.Connect(kCorra)) return false;
    rig.module->SetFirmwareFile(kLidarTypeCorra, path);
    rig.module->UpgradeFirmware({kCorra});
    return rig.WaitFinal({kCorra}) && rig.WaitIdle(kCorra);
  }
};
}  // namespace

class TestUpdateClassicNetns : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  }

  // A sensor connected over the SDK protocol is ordered into update mode, reconnected over the classic
  // protocol, erases (0, 50, 100 %), takes chunks of 100 bytes of the announced 900 and the 16 bytes after
  // them (the tenth chunk: 35 + 10 x 45 x 100 / 900 = 85), checks the digest (80), restarts, comes back over
  // the SDK protocol reporting 15 then ready, and is reconnected once more.
  void sensorOverSdk() {
    tavik_sim::SimUpdateScript s = Script();
    s.init_words = {15};
    s.SetVersionAfter(3, 7, 0, 12);
    SensorCase c(s);
    QVERIFY(c.Run());
    QCOMPARE(c.rig.Trace(kCorra),
             Seq({0, 1, 5, 20, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 80, 81, 88, 95, 97, 99, 100}));
    QCOMPARE(OnPort60000(c.sensor, classic_cmd::kEnterUpdate), 1);  // the classic-style order on port 60000
    QCOMPARE(Classic(c.sensor, classic_cmd::kEnterUpdate), 1);
    QCOMPARE(Classic(c.sensor, classic_cmd::kTransFirmware), 10);
    QCOMPARE(Classic(c.sensor, classic_cmd::kRestart), 1);
    QVERIFY(c.sensor->Updater()->Verified());
    QCOMPARE(c.sensor->Updater()->ReceivedImage(), c.file.mid(41, 900));
    // Every chunk carries the chunk size; the last one holds the 16 trailing bytes, then zeros.
    QByteArray last;
    for (const auto& r : c.sensor->Received())
      if (r.channel == tavik_sim::SimReceived::kClassicMode && r.cmd_id == classic_cmd::kTransFirmware) last = r.data;
    QCOMPARE(last.size(), 7 + 100);
    QCOMPARE(last.mid(7, 16), c.file.right(16));
    QCOMPARE(last.mid(7 + 16), QByteArray(84, '\0'));
    DeviceBase* d = c.rig.devices->GetDevicePtr(kCorra);
    QCOMPARE(d->protocol_type_, uint32_t(kDeviceProtocolSdk));
    QCOMPARE(d->state_, int32_t(kDeviceStatusNormal));
    TVK_WAIT_VERIFY(d->info_.firmware_version == "03.07.0012");
  }

  // A sensor that waits for firmware (connected over the classic protocol, firmware exception) is updated
  // without the switch and comes back over the SDK protocol in the normal state.
  void sensorWaitingForFirmware() {
    tavik_sim::SimUpdateScript s = Script();
    s.start_classic = true;
    SensorCase c(s);
    QVERIFY(c.rig.Start());
    QVERIFY(c.rig.Connect(kCorra));
    DeviceBase* d = c.rig.devices->GetDevicePtr(kCorra);
    QCOMPARE(d->protocol_type_, uint32_t(kDeviceProtocolClassic));
    QCOMPARE(d->state_, int32_t(kDeviceStatusFirmwareException));
    c.rig.module->SetFirmwareFile(kLidarTypeCorra, c.path);
    c.rig.module->UpgradeFirmware({kCorra});
    QVERIFY(c.rig.WaitFinal({kCorra}));
    QVERIFY(c.rig.WaitIdle(kCorra));
    QCOMPARE(c.rig.Last(kCorra), 100);
    QCOMPARE(OnPort60000(c.sensor, classic_cmd::kEnterUpdate), 0);
    QCOMPARE(d->protocol_type_, uint32_t(kDeviceProtocolSdk));
    QCOMPARE(d->state_, int32_t(kDeviceStatusNormal));
  }

  // One 167 answer to the enter command: the sensor is reconnected and asked again.
  void enterAnsweredWaitingOnce() {
    tavik_sim::SimUpdateScript s = Script();
    s.classic_enter_codes = {167};
    SensorCase c(s);
    QVERIFY(c.Run());
    QCOMPARE(c.rig.Last(kCorra), 100);
    QCOMPARE(Classic(c.sensor, classic_cmd::kEnterUpdate), 2);
  }

  // Failures of the classic steps: the update ends as failed with the sensor reconnected (102), without a
  // restart, and the trace never passes the failing step's number.
  void sensorFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("ceiling");
    QTest::addColumn<int>("restarts");
    QTest::newRow("167 twice") << "167x2" << 1 << 0;
    QTest::newRow("enter refused, never acknowledged") << "enter" << 1 << 0;
    QTest::newRow("start never answered") << "startsilent" << 5 << 0;
    QTest::newRow("chunk size 0") << "chunk0" << 35 << 0;
    QTest::newRow("chunk size above the buffer") << "chunkbig" << 35 << 0;
    QTest::newRow("chunk refused") << "chunkrefused" << 45 << 0;
    QTest::newRow("digest refused") << "md5" << 85 << 0;  // the tenth chunk's 85; no initialisation (88, 95)
    QTest::newRow("sensor did not switch") << "noswitch" << 1 << 0;
  }
  void sensorFailures() {
    QFETCH(QString, kind);
    QFETCH(int, ceiling);
    QFETCH(int, restarts);
    tavik_sim::SimUpdateScript s = Script(kind == "chunk0" ? 0 : kind == "chunkbig" ? 2000 : 100);
    if (kind == "167x2") s.classic_enter_codes = {167, 167};
    if (kind == "enter") s.classic_enter_codes = {5};
    if (kind == "startsilent") s.classic_silent = {8};
    if (kind == "chunkrefused") {
      s.chunk_refuse_from = 2;
      s.chunk_refusals = 5;
    }
    if (kind == "md5") s.classic_refuse = {{classic_cmd::kFinishUpdate, 1}};
    if (kind == "noswitch") s.classic_switch = false;
    SensorCase c(s);
    QVERIFY(c.Run());
    const QVector<int> trace = c.rig.Trace(kCorra);
    QCOMPARE(trace.last(), 102);
    int highest = 0;
    for (int v : trace)
      if (v < 97) highest = qMax(highest, v);
    QCOMPARE(highest, ceiling);
    QCOMPARE(Classic(c.sensor, classic_cmd::kRestart), restarts);
    QCOMPARE(c.rig.devices->GetDevicePtr(kCorra)->state_,
             int32_t(kind == "noswitch" ? kDeviceStatusNormal : kDeviceStatusFirmwareException));
  }

  // After the restart: an initialisation error, or a sensor that comes back over the classic protocol, ends
  // the update as failed; the sensor is reconnected.
  void afterRestartFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("work state 4") << "error";
    QTest::newRow("back over the classic protocol") << "classic";
  }
  void afterRestartFailures() {
    QFETCH(QString, kind);
    tavik_sim::SimUpdateScript s = Script();
    if (kind == "error") s.init_error = true;
    if (kind == "classic") s.classic_after_restart = true;
    UpdateTiming t = update_rig::FastTiming();
    t.looks = 30;
    SensorCase c(s);
    QVERIFY(c.Run(t));
    const QVector<int> trace = c.rig.Trace(kCorra);
    QCOMPARE(trace.last(), 102);
    QVERIFY(!trace.contains(95));
    QCOMPARE(Classic(c.sensor, classic_cmd::kRestart), 1);
  }

  // The hub's own update: chunks of 100 of 900 bytes move the progress 41, 48, ... 95; the tenth chunk, with
  // the 16 bytes after the announced size, holds it at 95, so it never runs backwards; digest 96; restart;
  // the hub is found again and reconnected.
  void hubSelfUpdate() {
    Rig rig;
    tavik_sim::SimHub* hub = rig.AddHub(12, kHub, {}, Script());
    QByteArray file;
    const QString path = rig.Classic(0, kHubV, 900, &file);
    QVERIFY(rig.Start());
    QVERIFY(rig.Connect(kHub));
    rig.module->SetFirmwareFile(kLidarTypeHub, path);
    rig.module->UpgradeFirmware({kHub});
    QVERIFY(rig.WaitFinal({kHub}));
    QVERIFY(rig.WaitIdle(kHub));
    QCOMPARE(rig.Trace(kHub), Seq({0, 1, 5, 20, 35, 41, 48, 55, 61, 68, 75, 81, 88, 95, 96, 97, 99, 100}));
    QVERIFY(hub->Updater()->Verified());
    QCOMPARE(hub->Updater()->Reboots(), 1);
    DeviceBase* d = rig.devices->GetDevicePtr(kHub);
    QCOMPARE(d->protocol_type_, uint32_t(kDeviceProtocolSdk));
    QCOMPARE(d->state_, int32_t(kDeviceStatusNormal));
  }

  // A hub that is not seen again after its restart: the update succeeded but the hub is not reconnected.
  void hubNotBack() {
    Rig rig;
    tavik_sim::SimUpdateScript s = Script();
    s.stays_away = true;
    rig.AddHub(12, kHub, {}, s);
    const QString path = rig.Classic(0, kHubV, 300);
    UpdateTiming t = update_rig::FastTiming();
    t.hub_restart_looks = 20;
    QVERIFY(rig.Start(t));
    QVERIFY(rig.Connect(kHub));
    rig.module->SetFirmwareFile(kLidarTypeHub, path);
    rig.module->UpgradeFirmware({kHub});
    QVERIFY(rig.WaitFinal({kHub}));
    QCOMPARE(rig.Last(kHub), 101);
  }
};

QTEST_GUILESS_MAIN(TestUpdateClassicNetns)
#include "test_update_classic_netns.moc"
