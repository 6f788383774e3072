// Update of a hub's attached sensors through the hub, against a simulated hub in the private network
// namespace: the combined firmware file as the hub receives it, the per-sensor progress traces, and the
// failure branches.
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include "device/device_hub.h"
#include "protocol/classic/classic_commands.h"
#include "update_rig.h"

using update_rig::Rig;

namespace {
const QString kHub = QStringLiteral("13UUG1R00400170");
const QString kA = QStringLiteral("1PQDH0000000001");  // Corra
const QString kB = QStringLiteral("1PQDH0000000002");  // Corra
const QString kC = QStringLiteral("3ESAL0000000003");  // Essal
const fwgen::Version kCorraV{3, 7, 0, 12};
const fwgen::Version kEssalV{6, 1, 2, 3};

QVector<tavik_sim::SimHubSlot> Children() {
  QVector<tavik_sim::SimHubSlot> v(3);
  const QString codes[3] = {kA, kB, kC};
  for (int i = 0; i < 3; ++i) {
    v[i].slot = uint8_t(i + 1);
    v[i].code = codes[i];
    v[i].lidar_type = i < 2 ? 1 : 3;
  }
  return v;
}

struct HubCase {
  Rig rig;
  tavik_sim::SimHub* hub = nullptr;
  QByteArray corra, essal;
  QString corra_path, essal_path;
  // The two firmware files announce `corra_size` and `essal_size` bytes (each file is 57 bytes longer).
  explicit HubCase(const tavik_sim::SimUpdateScript& script, int corra_size = 600, int essal_size = 400) {
    hub = rig.AddHub(12, kHub, Children(), script);
    corra_path = rig.Classic(1, kCorraV, corra_size, &corra);
    essal_path = rig.Classic(3, kEssalV, essal_size, &essal);
  }
  bool Start(const UpdateTiming& t = update_rig::FastTiming()) {
    if (!rig.Start(t) || !rig.Connect(kHub)) return false;
    // the hub's table of attached sensors is filled by its polls
    if (test_support::WaitUntil([&] { return rig.devices->GetHubPtr(kHub)->ChildCodes().size() == 3; })) return true;
    qWarning("the hub's table did not list its three sensors");
    return false;
  }
  bool Run(const QStringList& codes, bool essal_file = true) {
    rig.module->SetFirmwareFile(kLidarTypeCorra, corra_path);
    if (essal_file) rig.module->SetFirmwareFile(kLidarTypeEssal, essal_path);
    rig.module->UpgradeFirmware(codes);
    return rig.WaitFinal({kA, kB, kC}) && rig.WaitIdle(kHub);
  }
  int Frames(int id) const {
    int n = 0;
    for (const auto& r : hub->Received())
      if (r.channel == tavik_sim::SimReceived::kClassicMode && r.cmd_id == id) ++n;
    return n;
  }
};

tavik_sim::SimUpdateScript Script(int chunk = 100) {
  tavik_sim::SimUpdateScript s = update_rig::Updatable();
  s.chunk_size = chunk;
  return s;
}
}  // namespace

class TestUpdateHubChildrenNetns : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  }

  // Three sensors of models 1, 1 and 3: one combined file with two entries goes to the hub, which writes
  // each sensor and reports it; every sensor ends at 100 and reports its new version. After packet i the
  // progress is 15 + i x 44 x chunk / combined size; the last packet, short or sent after a read of nothing,
  // passes 59, which the digest step then writes.
  void success_data() {
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("corra_size");
    QTest::addColumn<int>("essal_size");
    QTest::addColumn<int>("size");  // of the combined file
    QTest::addColumn<QVector<int>>("trace");
    QTest::newRow("1145 bytes in chunks of 100, the last one short")
        << 100 << 600 << 400 << 1145
        << QVector<int>{0, 11, 15, 18, 22, 26, 30, 34, 38, 41, 45, 49, 53, 57, 61, 59, 77, 96, 97, 99, 100};
    QTest::newRow("10 000 bytes in chunks of 1000, an eleventh after a read of nothing")
        << 1000 << 5000 << 4855 << 10000
        << QVector<int>{0, 11, 15, 19, 23, 28, 32, 37, 41, 45, 50, 54, 59, 63, 59, 77, 96, 97, 99, 100};
  }
  void success() {
    QFETCH(int, chunk);
    QFETCH(int, corra_size);
    QFETCH(int, essal_size);
    QFETCH(int, size);
    QFETCH(QVector<int>, trace);
    HubCase c(Script(chunk), corra_size, essal_size);
    QCOMPARE(11 + 10 + c.corra.size() + 10 + c.essal.size(), size);
    QVERIFY(c.Start());
    QVERIFY(c.Run({kA, kB, kC, QStringLiteral("someone else")}));
    for (const QString& code : {kA, kB, kC})
      QVERIFY2(c.rig.Trace(code) == trace, qPrintable(c.rig.Traces({code})));
    QCOMPARE(c.hub->Updater()->EnterList(), (QStringList{kA, kB, kC}));
    QVERIFY(c.hub->Updater()->Verified());
    // The combined file as the hub received it: header, then the Corra entry, then the Essal entry.
    const QByteArray image = c.hub->Updater()->ReceivedImage();
    QCOMPARE(image.size(), size);
    QCOMPARE(image.left(4), QByteArray("UFSJ"));
    QCOMPARE(int(image[9]), 2);
    QCOMPARE(image.mid(11 + 10, c.corra.size()), c.corra);
    QCOMPARE(image.mid(11 + 10 + c.corra.size() + 10), c.essal);
    // Nothing was written under the executable's folder.
    QVERIFY(!QDir(QCoreApplication::applicationDirPath() + "/Doc").exists());
    // After the hub's restart its table shows the new versions.
    DeviceHub* hub = c.rig.devices->GetHubPtr(kHub);
    QVERIFY2(test_support::WaitUntil([&] {
               QMap<QString, DeviceHub::ChildLidarStatusDetail> t;
               hub->GetChildLidarDetail(t);
               return t.value(kA).version[0] == 3 && t.value(kA).version[3] == 12 && t.value(kC).version[0] == 6 &&
                      t.value(kC).version[3] == 3;
             }),
             "the new versions in the hub's table");
    QCOMPARE(hub->state_, int32_t(kDeviceStatusNormal));
    TVK_WAIT_VERIFY(c.rig.module->GetUpdateProcessInfo(kC).state == 4);
    // A listed code that is not one of the hub's sensors never gets a number.
    QCOMPARE(c.rig.module->GetUpdateProcessInfo(QStringLiteral("someone else")).state, 0);
  }

  // A sensor the hub reports as failed keeps -1; the others end failed with the hub reconnected.
  void oneSensorFails() {
    tavik_sim::SimUpdateScript s = Script();
    s.child_fail = {kB};
    HubCase c(s);
    QVERIFY(c.Start());
    QVERIFY(c.Run({kA, kB, kC}));
    QCOMPARE(c.rig.Last(kB), -1);
    QCOMPARE(c.rig.Trace(kB).count(-1), 1);
    QCOMPARE(c.rig.Last(kA), 102);
    QCOMPARE(c.rig.Last(kC), 102);
  }

  // Failures before the hub writes anything: every sensor ends at 102 (hub reconnected).
  void failures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("enters");     // enter commands the hub received in classic mode
    QTest::addColumn<int>("polls");      // status answers taken
    QTest::newRow("no firmware for the Essal") << "nofile" << 0 << 0;
    QTest::newRow("digest refused") << "md5" << 1 << 0;
    QTest::newRow("start never answered") << "startsilent" << 1 << 0;
    QTest::newRow("chunk size 0") << "chunk0" << 1 << 0;
    QTest::newRow("hub keeps writing") << "stall" << 1 << 40;
  }
  void failures() {
    QFETCH(QString, kind);
    QFETCH(int, enters);
    QFETCH(int, polls);
    tavik_sim::SimUpdateScript s = Script();
    if (kind == "md5") s.classic_refuse = {{classic_cmd::kCbFinishUpdate, 1}};
    if (kind == "startsilent") s.classic_silent = {0xC1};
    if (kind == "chunk0") s.chunk_size = 0;
    if (kind == "stall") s.children_stall = true;
    HubCase c(s);
    QVERIFY(c.Start());
    QVERIFY(c.Run({kA, kB, kC}, kind != "nofile"));
    for (const QString& code : {kA, kB, kC}) {
      QCOMPARE(c.rig.Last(code), 102);
      // Nothing written: after the digest step's 59 no status record's number (60 to 96) but the stalled
      // hub's 60; before it only the transfer's numbers, whose last packet gives 61.
      const QVector<int> trace = c.rig.Trace(code);
      const int last_packet = trace.indexOf(61);
      const int digest = last_packet < 0 ? -1 : trace.indexOf(59, last_packet);
      for (int i = 0; i < trace.size(); ++i) {
        const int v = trace[i];
        if (i <= digest)
          QVERIFY2(v <= 61, qPrintable(QString::number(v)));
        else
          QVERIFY2(v < 60 || v >= 97 || (kind == "stall" && v == 60), qPrintable(QString::number(v)));
      }
    }
    const QString traces = c.rig.Traces({kA, kB, kC});
    QVERIFY2(c.Frames(classic_cmd::kCbEnterUpdate) == enters,
             qPrintable(QStringLiteral("%1 enter commands; %2").arg(c.Frames(classic_cmd::kCbEnterUpdate)).arg(traces)));
    // The watch ends after `polls` answers (each writes the stalled 60 of every sensor). A poll whose answer came
    // after the client's allowance of two 100 ms ticks (a loaded machine) is borne and asked again: the hub
    // may have received more polls than the watch took answers, never fewer, and none when it took none.
    const int sent = c.Frames(classic_cmd::kCbUpdateStatus);
    for (const QString& code : {kA, kB, kC})
      QVERIFY2(c.rig.Written(code, 60) == polls,
               qPrintable(QStringLiteral("%1 answers taken; %2").arg(c.rig.Written(code, 60)).arg(traces)));
    QVERIFY2(polls == 0 ? sent == 0 : sent >= polls,
             qPrintable(QStringLiteral("%1 status polls for %2 answers; %3").arg(sent).arg(polls).arg(traces)));
  }
};

QTEST_GUILESS_MAIN(TestUpdateHubChildrenNetns)
#include "test_update_hub_children_netns.moc"
