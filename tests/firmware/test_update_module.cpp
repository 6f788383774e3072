// The firmware module's own rules: progress numbers to states, records of devices never listed, and the
// poll that stops once no update is in progress.
#include <QTest>

#include "firmware/update_firmware_module.h"
#include "support/wait_until.h"

class TestUpdateModule : public QObject {
  Q_OBJECT

 private slots:
  void stateOfPercent_data() {
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("state");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("99") << 99 << 0;
    QTest::newRow("100 succeeded") << 100 << 4;
    QTest::newRow("101 not reconnected") << 101 << 3;
    QTest::newRow("102 failed, reconnected") << 102 << 2;
    QTest::newRow("103") << 103 << 1;
    QTest::newRow("-1 failed by the hub") << -1 << 1;
    QTest::newRow("-2 failed, not reconnected") << -2 << 1;
  }
  void stateOfPercent() {
    QFETCH(int, percent);
    QFETCH(int, state);
    QCOMPARE(UpdateFirmwareModule::StateOfPercent(percent), state);
  }

  void recordOfUnlistedDevice() {
    UpdateFirmwareModule m(nullptr);
    const UpdateFirmwareModule::UpdateProcessInfo i = m.GetUpdateProcessInfo("X");
    QCOMPARE(i.percent, 0);
    QCOMPARE(i.state, 0);
  }

  // An empty start list starts the poll; its first tick finds nothing in progress and stops it. A listed
  // code that no handler reports keeps the poll running.
  void pollStopsWhenNothingRuns() {
    UpdateFirmwareModule m(nullptr);
    m.UpgradeFirmware({});
    QVERIFY(m.IsPolling());
    QTRY_VERIFY_WITH_TIMEOUT(!m.IsPolling(), 5000);
    m.UpgradeFirmware({"NOHANDLER"});
    QVERIFY(m.IsPolling());
    test_support::QuietWindow(2 * UpdateFirmwareModule::kPollMs + 200);  // two ticks in which it must not stop
    QVERIFY(m.IsPolling());
    QCOMPARE(m.GetUpdateProcessInfo("NOHANDLER").state, 0);
    m.UpgradeFirmware({});  // drops it
    QTRY_VERIFY_WITH_TIMEOUT(!m.IsPolling(), 5000);
  }
};

QTEST_GUILESS_MAIN(TestUpdateModule)
#include "test_update_module.moc"
