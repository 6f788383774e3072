// Stopping a hub while it streams: every packet it sent before the stop reaches a closed frame of this run
// (none waits in the hub client's ring for the next start), inside the private network namespace.
#include <QtTest>

#include "e2e_rig.h"
#include "point_computer.h"
#include "point_computer_manager.h"

class TestHubStop : public QObject {
  Q_OBJECT

 private slots:
  void stopKeepsTheLastPackets() {
    e2e::Rig rig;
    QVector<tavik_sim::SimHubSlot> children;
    for (uint8_t slot : {2, 7}) {
      tavik_sim::SimHubSlot s;
      s.slot = slot;
      s.code = QStringLiteral("STOPCHILD00000%1").arg(slot);
      s.lidar_type = kLidarTypeCorra;
      children.append(s);
    }
    rig.AddHub({"STOPHUB00000030", "192.0.2.30"}, children, 0, 2, 1000, 0);
    QVERIFY(rig.Start(4096));
    QString why;
    QVERIFY2(rig.ConnectAll(&why), qPrintable(why));
    QVERIFY(e2e::WaitUntil([&] { return rig.ProxyCodes().size() == children.size(); }));
    QTRY_COMPARE(rig.module->Manager()->ComputerCodes().size(), children.size());
    PointComputerManager* manager = rig.module->Manager();
    const auto framed = [&](const QString& code) { return manager->Computer(code)->Task()->Stats().records_framed; };

    rig.module->StartSample();
    for (int run = 0; run < 2; ++run) {
      QList<QString> failed;
      QCOMPARE(rig.devices->SetSampleStatus(true, failed), 1);
      QVERIFY(e2e::WaitUntil([&] { return framed(children[0].code) > 20000; }));
      QCOMPARE(rig.devices->SetSampleStatus(false, failed), 1);  // mid-stream
      // The simulator has stopped: what it sent is final, and all of it is framed in this run.
      const QMap<QString, quint64> sent = rig.hub->PacketsPerChild();
      for (const auto& c : children) {
        const quint64 points = sent.value(c.code) * 96;
        QVERIFY2(e2e::WaitUntil([&] { return framed(c.code) == points; }, 5000),
                 qPrintable(QStringLiteral("run %1, %2: %3 of %4 points framed")
                                .arg(run).arg(c.code).arg(framed(c.code)).arg(points)));
      }
    }
    rig.module->StopSample();
    rig.Stop();
  }
};

QTEST_MAIN(TestHubStop)
#include "test_hub_stop_netns.moc"
