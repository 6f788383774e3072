// The firmware module with the device registry, against simulated sensors in the private network namespace:
// handlers follow connects and disconnects by model code, records follow the start lists, and a device
// dropped in the middle of its update ends the update first.
#include <QElapsedTimer>
#include <QTest>

#include "update_rig.h"

using update_rig::Rig;

namespace {
const QString kBelto = QStringLiteral("3BELTO000000010");
const QString kFennet = QStringLiteral("5FENNET00000011");
const QString kCorra = QStringLiteral("0TFDH7600100113");
}  // namespace

class TestUpdateModuleNetns : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  }

  // Model codes 1 to 3 and 6, 7 get a handler, 5 none; a disconnect deletes the device's handler.
  void handlersFollowTheRegistry() {
    Rig rig;
    rig.AddSensor(10, kBelto, 6);
    rig.AddSensor(11, kFennet, 5);
    rig.AddSensor(13, kCorra, 1);
    QVERIFY(rig.StartWith({kBelto, kFennet, kCorra}));
    QCOMPARE(rig.module->HandlerCodes(), (QStringList{kCorra, kBelto}));
    DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
    QCOMPARE(rig.devices->RemoveDevice(kCorra, e), 1);
    QCOMPARE(rig.module->HandlerCodes(), QStringList{kBelto});
  }

  // Listing a device again while its update runs keeps its number; after the update ended a new start list
  // without it drops its record, and one with it starts from {0, 0}.
  void recordsFollowTheStartLists() {
    Rig rig;
    tavik_sim::SimUpdateScript s = update_rig::Updatable();
    s.progress = {10, 10, 10, 10, 10, 10, 10, 100};
    rig.AddSensor(10, kBelto, 6, s);
    const QString path = rig.Sdk(6, fwgen::Version{10, 3, 0, 12}, 100);
    UpdateTiming t = update_rig::FastTiming();
    t.progress_poll_ms = 400;
    QVERIFY(rig.StartWith({kBelto}, t));
    rig.module->SetFirmwareFile(kLidarTypeBelto, path);
    rig.module->UpgradeFirmware({kBelto});
    QVERIFY(rig.WaitWhileUpdating(QStringLiteral("progress 59"), [&] { return rig.module->GetUpdateProcessInfo(kBelto).percent == 59; },
                                  {kBelto}));
    rig.module->UpgradeFirmware({kBelto});  // still running: kept, and no second start
    QCOMPARE(rig.module->GetUpdateProcessInfo(kBelto).percent, 59);
    QVERIFY(rig.WaitFinal({kBelto}));
    TVK_WAIT_VERIFY(rig.module->GetUpdateProcessInfo(kBelto).state == 4);
    QCOMPARE(rig.Trace(kBelto).count(0), 1);  // one update only
    rig.module->UpgradeFirmware({});
    QCOMPARE(rig.module->GetUpdateProcessInfo(kBelto).state, 0);
    QCOMPARE(rig.module->GetUpdateProcessInfo(kBelto).percent, 0);
  }

  // A sensor whose heartbeat is lost during its update may be disconnected: its update ends at once
  // (within one protocol call), then the device goes.
  void removedDuringUpdate() {
    Rig rig;
    rig.AddStuckSensor(10, kBelto);
    const QString path = rig.Sdk(6, fwgen::Version{10, 3, 0, 12}, 100);
    QVERIFY(rig.StartWith({kBelto}, Rig::StuckTiming()));
    rig.module->SetFirmwareFile(kLidarTypeBelto, path);
    rig.module->UpgradeFirmware({kBelto});
    QVERIFY(rig.WaitWhileUpdating(QStringLiteral("progress 59"), [&] { return rig.Last(kBelto) == 59; }, {kBelto}));
    DeviceBase* d = rig.devices->GetDevicePtr(kBelto);
    TVK_WAIT_VERIFY(d->state_ == kDeviceStatusHeartbeatLost);
    DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
    QElapsedTimer took;
    took.start();
    QCOMPARE(rig.devices->RemoveDevice(kBelto, e), 1);
    QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    QVERIFY(rig.module->HandlerCodes().isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestUpdateModuleNetns)
#include "test_update_module_netns.moc"
