// SDK-protocol sensor update (model codes 6 and 7) against simulated sensors in the private network
// namespace: the success path with its progress trace and every failure branch.
#include <QCryptographicHash>
#include <QTest>

#include "device/device_lidar.h"
#include "protocol/sdk/sdk_commands.h"
#include "update_rig.h"

using update_rig::Rig;

namespace {
const QString kCode = QStringLiteral("3BELTO000000010");
const fwgen::Version kV{10, 3, 0, 12};

struct Case {
  Rig rig;
  tavik_sim::SimSdkSensor* sensor = nullptr;
  QByteArray file;
  QString path;

  explicit Case(const tavik_sim::SimUpdateScript& script, int payload = 2048,
                const std::function<void(tavik_sim::SimSensorConfig&)>& tweak = {}) {
    sensor = rig.AddSensor(10, kCode, 6, script, tweak);
    path = rig.Sdk(6, kV, payload, &file);
  }
  bool Run(bool with_file = true, const UpdateTiming& timing = update_rig::FastTiming()) {
    if (!rig.Start(timing) || !rig.Connect(kCode)) return false;
    if (with_file) rig.module->SetFirmwareFile(kLidarTypeBelto, path);
    rig.module->UpgradeFirmware({kCode});
    return rig.WaitFinal({kCode}) && rig.WaitIdle(kCode);
  }
  QByteArray Payload() const { return file.mid(286, file.size() - 286 - 16); }
};
}  // namespace

class TestUpdateSdkNetns : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  }

  // A 2048-byte payload goes as chunks of 1024, 1024 and 0 bytes; the sensor reports 25, 50, 75, 100; it is
  // rebooted, found again, reconnected and shows the new version.
  void success() {
    tavik_sim::SimUpdateScript s = update_rig::Updatable();
    s.SetVersionAfter(10, 3, 0, 12);
    Case c(s);
    QVERIFY(c.Run());
    QCOMPARE(c.rig.Trace(kCode), (QVector<int>{0, 1, 5, 27, 50, 55, 65, 75, 85, 95, 100}));
    const auto chunks = c.sensor->ReceivedFor(sdk_cmd::kTransFirmware);
    QCOMPARE(chunks.size(), 3);
    QCOMPARE(chunks[0].data.left(8), QByteArray::fromHex("0000000000040000"));
    QCOMPARE(chunks[1].data.left(8), QByteArray::fromHex("0004000000040000"));
    QCOMPARE(chunks[2].data.left(8), QByteArray::fromHex("0008000000000000"));
    QCOMPARE(c.sensor->Updater()->ReceivedImage(), c.Payload());
    QVERIFY(c.sensor->Updater()->Verified());
    QCOMPARE(c.sensor->Updater()->Reboots(), 1);
    // The request carried the header's bytes: request byte, format byte, length, model.
    const QByteArray req = c.sensor->ReceivedFor(sdk_cmd::kEnterUpgrading).first().data;
    QCOMPARE(req, QByteArray::fromHex("5A0100080000") + QByteArray(1, char(6)));
    DeviceBase* d = c.rig.devices->GetDevicePtr(kCode);
    QVERIFY(d->is_connected_);
    QCOMPARE(d->state_, int32_t(kDeviceStatusNormal));
    TVK_WAIT_VERIFY(d->info_.firmware_version == "10.03.0012");
    // The module's poll turns the number into the record the window reads.
    TVK_WAIT_VERIFY(c.rig.module->GetUpdateProcessInfo(kCode).state == 4);
    QCOMPARE(c.rig.module->GetUpdateProcessInfo(kCode).percent, 100);
  }

  // Failures before the sensor accepted an upgrade leave it alone: no reboot, no disconnect, 102.
  void failuresBeforeAcceptance_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("requests");
    QTest::newRow("no firmware file") << "nofile" << 0;
    QTest::newRow("file for another version") << "badfile" << 0;
    QTest::newRow("refused request") << "refused" << 1;
    QTest::newRow("ten busy answers") << "busy" << 10;
  }
  void failuresBeforeAcceptance() {
    QFETCH(QString, kind);
    QFETCH(int, requests);
    tavik_sim::SimUpdateScript s = update_rig::Updatable();
    if (kind == "refused") s.enter_codes = {1};
    if (kind == "busy") s.enter_codes = QList<int>() << 2 << 2 << 2 << 2 << 2 << 2 << 2 << 2 << 2 << 2 << 0;
    Case c(s);
    if (kind == "badfile") {
      // valid contents, but the name does not carry the header's version
      QFile::rename(c.path, c.rig.files.filePath("TAVIK_BELTO_FW_10.03.0013.bin"));
      c.path = c.rig.files.filePath("TAVIK_BELTO_FW_10.03.0013.bin");
    }
    QVERIFY(c.Run(kind != "nofile"));
    QCOMPARE(c.rig.Last(kCode), 102);
    QCOMPARE(c.sensor->ReceivedFor(sdk_cmd::kEnterUpgrading).size(), requests);
    QCOMPARE(c.sensor->ReceivedFor(sdk_cmd::kTransFirmware).size(), 0);
    QCOMPARE(c.sensor->ReceivedFor(sdk_cmd::kReboot).size(), 0);
    QCOMPARE(c.sensor->ReceivedFor(sdk_cmd::kDisconnect).size(), 0);
    QVERIFY(c.rig.Trace(kCode).last() == 102 && !c.rig.Trace(kCode).contains(5));
    QCOMPARE(c.rig.devices->GetDevicePtr(kCode)->state_, int32_t(kDeviceStatusNormal));
  }

  // Busy twice, then accepted: the transfer goes on.
  void busyThenAccepted() {
    tavik_sim::SimUpdateScript s = update_rig::Updatable();
    s.enter_codes = {2, 2, 0};
    Case c(s, 500);
    QVERIFY(c.Run());
    QCOMPARE(c.rig.Last(kCode), 100);
    QCOMPARE(c.sensor->ReceivedFor(sdk_cmd::kEnterUpgrading).size(), 3);
  }

  // Failures after acceptance end with a reboot and a reconnect: 102, and the trace never passes the
  // number of the step that failed.
  void failuresAfterAcceptance_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("ceiling");  // highest number before the final code
    QTest::newRow("chunk refused five times") << "chunk" << 27;
    QTest::newRow("progress above 100") << "p120" << 55;
    QTest::newRow("progress refused") << "prefused" << 55;
    QTest::newRow("progress never answered") << "pstall" << 55;
    QTest::newRow("closing command refused") << "finish" << 50;
    QTest::newRow("progress stays below 100") << "slow" << 94;
  }
  void failuresAfterAcceptance() {
    QFETCH(QString, kind);
    QFETCH(int, ceiling);
    tavik_sim::SimUpdateScript s = update_rig::Updatable();
    UpdateTiming t = update_rig::FastTiming();
    if (kind == "chunk") {
      s.chunk_refuse_from = 1;
      s.chunk_refusals = 5;
    }
    if (kind == "p120") s.progress = {120};
    if (kind == "slow") {
      s.progress = {40, 99};
      t.progress_polls = 5;
    }
    Case c(s, 2048, [&kind](tavik_sim::SimSensorConfig& cfg) {
      if (kind == "prefused") cfg.refuse.insert(test_support::SimKey(sdk_cmd::kUpgradeProgress), 1);
      if (kind == "pstall") cfg.delay_ms.insert(test_support::SimKey(sdk_cmd::kUpgradeProgress), -1);
      if (kind == "finish") cfg.refuse.insert(test_support::SimKey(sdk_cmd::kFinishTransFirmware), 1);
    });
    QVERIFY(c.Run(true, t));
    const QVector<int> trace = c.rig.Trace(kCode);
    QCOMPARE(trace.last(), 102);
    int highest = 0;
    for (int i = 0; i + 1 < trace.size(); ++i) highest = qMax(highest, trace[i]);
    QCOMPARE(highest, ceiling);
    QCOMPARE(c.sensor->Updater()->Reboots(), 1);
    QVERIFY(c.rig.devices->GetDevicePtr(kCode)->is_connected_);
  }

  // A sensor answering 40 then 100 moves the progress to 71, then 95.
  void progressAnswers() {
    tavik_sim::SimUpdateScript s = update_rig::Updatable();
    s.progress = {40, 100};
    Case c(s, 100);
    QVERIFY(c.Run());
    QCOMPARE(c.rig.Trace(kCode), (QVector<int>{0, 1, 5, 50, 55, 71, 95, 100}));
  }

  // A sensor that does not come back after the reboot: the upgrade succeeded but it is not reconnected.
  void notBackAfterReboot() {
    tavik_sim::SimUpdateScript s = update_rig::Updatable();
    s.stays_away = true;
    UpdateTiming t = update_rig::FastTiming();
    t.looks = 20;
    Case c(s, 100);
    QVERIFY(c.Run(true, t));
    QCOMPARE(c.rig.Last(kCode), 101);
    TVK_WAIT_VERIFY(c.rig.module->GetUpdateProcessInfo(kCode).state == 3);
  }
};

QTEST_GUILESS_MAIN(TestUpdateSdkNetns)
#include "test_update_sdk_netns.moc"
