// Stopping a hub while it streams: every packet the hub's client took before the stop reaches a closed frame of
// this run (none waits in the client's ring for the next start), inside the private network namespace.
#include <QTest>

#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "device/device_hub.h"
#include "device/hub_point_data_handler.h"
#include "e2e_rig.h"
#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "support/wait_until.h"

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
    // Mid-stream stops are the point, not throughput: the sanitizer builds stream at a fraction of the rate.
    rig.AddHub({"STOPHUB00000030", "192.0.2.30"}, children, 0, 2, test_support::CorrectnessRate(1000), 0);
    QVERIFY(rig.Start(4096));
    QString why;
    QVERIFY2(rig.ConnectAll(&why), qPrintable(why));
    QVERIFY(e2e::WaitUntil([&] { return rig.ProxyCodes().size() == children.size(); }));
    QVERIFY(e2e::WaitUntil([&] { return rig.module->Manager()->ComputerCodes().size() == children.size(); }));
    PointComputerManager* manager = rig.module->Manager();
    const auto framed = [&](const QString& code) {
      return manager->Computer(code)->Task()->Stats().RecordsAccounted();
    };

    rig.module->StartSample();
    for (int run = 0; run < 2; ++run) {
      QList<QString> failed;
      QCOMPARE(rig.devices->SetSampleStatus(true, failed), 1);
      const quint64 before = framed(children[0].code);
      QVERIFY(test_support::WaitWhileProgressing([&] { return framed(children[0].code) > before + 20000; },
                                                 [&] { return framed(children[0].code); }));
      QCOMPARE(rig.devices->SetSampleStatus(false, failed), 1);  // mid-stream
      // Nothing waits in the client's ring, and every packet split reached a closed frame of this run. (Reception
      // closes only after the hub answered the stop, so the packets it sent before are taken too.)
      DeviceHub* hub = rig.devices->GetHubPtr(QStringLiteral("STOPHUB00000030"));
      QVERIFY(hub != nullptr);
      SdkPclThread* ring = hub->GetSdkLidar()->Task()->PclWorker();
      HubPointDataHandler* splitter = hub->GetPointDataHandler();
      const auto all_framed = [&] {
        quint64 points = 0;
        for (const auto& c : children) points += framed(c.code);
        return points;
      };
      // While the computers work through the backlog the framed count grows; more framed than split is wrong.
      QVERIFY2(test_support::WaitWhileProgressing(
                   [&] { return ring->RingPending() == 0 && all_framed() == splitter->PacketsSplit() * 96; },
                   [&] { return all_framed() + splitter->PacketsSplit(); }, test_support::kStallMs,
                   [&] {
                     const quint64 points = all_framed();
                     return points > splitter->PacketsSplit() * 96;
                   }),
               qPrintable(QStringLiteral("run %1: %2 bytes held in the client's ring, %3 of %4 split points framed")
                              .arg(run).arg(ring->RingPending()).arg(all_framed()).arg(splitter->PacketsSplit() * 96)));
      quint64 sent = 0;
      for (quint64 n : rig.hub->PacketsPerChild()) sent += n * 96;
      QVERIFY(all_framed() <= sent);
      QVERIFY(all_framed() > 0);
    }
    rig.module->StopSample();
    rig.Stop();
  }
};

QTEST_MAIN(TestHubStop)
#include "test_hub_stop_netns.moc"
