// The start-sampling report of a connected hub reads the hub in the device registry: its own state and its
// attached sensors, never "not connected" for a hub that is there. A simulated hub in the private network
// namespace.
#include <QTest>

#include "e2e_rig.h"
#include "support/wait_until.h"
#include "ui/sample_result_dialog.h"

class TestSampleResultHub : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  }

  void hubReportReadsTheHub() {
    const QString code = QStringLiteral("REPORTHUB000040");
    e2e::Rig rig;
    rig.AddHub({code, "192.0.2.40"}, e2e::HubChildren(QStringLiteral("REPORTCHILD000"), 2, kLidarTypeCorra), 0, 2,
               1000, 0);
    QVERIFY(rig.Start(4096));
    QString why;
    QVERIFY2(rig.ConnectAll(&why), qPrintable(why));

    RegistrySampleResultSource source(rig.devices.get());
    QCOMPARE(source.ConnectedDevices(), QList<QString>{code});
    QVERIFY(source.IsHub(code));
    SampleHubState state;
    TVK_WAIT_VERIFY(source.ReadHub(code, state) && state.children.size() == 2);
    QCOMPARE(state.hub.state, int32_t(kDeviceStatusNormal));
    QCOMPARE(QStringList(state.children.keys()),
             (QStringList{QStringLiteral("REPORTCHILD0001"), QStringLiteral("REPORTCHILD0002")}));

    const QString report = sample_result::ComposeReport({code}, source);
    QVERIFY2(report.contains(QStringLiteral("Hub %1: ").arg(code)), qPrintable(report));
    QVERIFY2(!report.contains(QStringLiteral("Hub %1: %2").arg(code, sample_result::NotConnectedText())),
             qPrintable(report));
    QVERIFY(!source.ReadHub(QStringLiteral("NOSUCHHUB000000"), state));
  }
};

QTEST_MAIN(TestSampleResultHub)
#include "test_sample_result_hub_netns.moc"
