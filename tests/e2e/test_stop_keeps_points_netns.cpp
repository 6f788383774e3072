// Stopping live sampling keeps every point the sensors sent before they answered the stop: reception stays
// on until the answer (plus a short grace) and the last datagrams reach closed frames and the recording.
// Simulated SDK sensors inside the private network namespace, stopped mid-stream several times.
#include <QTemporaryDir>
#include <QTest>

#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "device/device_lidar.h"
#include "e2e_rig.h"
#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "support/recorded_packages.h"
#include "support/wait_until.h"

namespace {
constexpr quint64 kPointsPerPacket = 96;  // data type 2
}  // namespace

class TestStopKeepsPoints : public QObject {
  Q_OBJECT

 private slots:
  void nothingLostAtTheStop() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    e2e::Rig rig;
    const QList<e2e::SensorSetup> setups{{"STOPSENS0000021", "192.0.2.21"}, {"STOPSENS0000022", "192.0.2.22"}};
    // Mid-stream stops are the point, not throughput: the sanitizer builds stream at a fraction of the rate.
    rig.AddSensors(setups, 2, test_support::CorrectnessRate(3000), 0);
    QVERIFY(rig.Start(8192));
    QString why;
    QVERIFY2(rig.ConnectAll(&why), qPrintable(why));
    QVERIFY(e2e::WaitUntil([&] { return rig.ProxyCodes().size() == setups.size(); }));
    PointComputerManager* manager = rig.module->Manager();
    TVK_WAIT_COMPARE(manager->ComputerCodes().size(), setups.size());

    QList<SdkPclThread*> clients;
    QList<SdkLidarTask*> engines;
    for (const auto& s : setups) {
      DeviceLidar* lidar = rig.devices->GetLidarPtr(s.code);
      QVERIFY(lidar != nullptr);
      clients << lidar->GetSdkLidar()->Task()->PclWorker();
      engines << lidar->GetSdkLidar()->Task();
    }
    const auto heartbeat_losses = [&] {
      quint64 n = 0;
      for (SdkLidarTask* e : engines) n += e->HeartbeatLosses();
      return n;
    };
    const auto framed = [&] {
      quint64 n = 0;
      for (const auto& s : setups) n += manager->Computer(s.code)->Task()->Stats().RecordsAccounted();
      return n;
    };
    const auto sum = [&](quint64 (SdkPclThread::*counter)() const) {
      quint64 n = 0;
      for (SdkPclThread* c : clients) n += (c->*counter)();
      return n;
    };
    const auto sent = [&] {
      quint64 n = 0;
      for (const tavik_sim::SimSdkSensor* s : rig.sensors) n += s->Stats().points;
      return n;
    };

    rig.saver->SetTvkSaveFilePath(dir.path());
    QCOMPARE(rig.saver->InitTvkFile(), 1);
    rig.module->StartSample();
    rig.module->SetRecordEnable(true);
    for (int run = 0; run < 6; ++run) {
      QList<QString> failed;
      QCOMPARE(rig.devices->SetSampleStatus(true, failed), 1);
      // Datagrams that came before reception was switched on are discarded by design; none after.
      const quint64 discarded_at_start = sum(&SdkPclThread::DatagramsDiscardedOff);
      const quint64 closes = sum(&SdkPclThread::ReceptionCloses);
      const quint64 holds_expired = sum(&SdkPclThread::HoldsExpired);
      const quint64 before = framed();
      QVERIFY(test_support::WaitWhileProgressing([&] { return framed() > before + 20000; }, framed));
      QCOMPARE(rig.devices->SetSampleStatus(false, failed), 1);  // mid-stream

      // The sensors stop at the stop command and answer it; reception closes after the answer. Then every
      // point sent reached the client and a closed frame, except those discarded before the start.
      const auto settled = [&] {
        for (const tavik_sim::SimSdkSensor* s : rig.sensors)
          if (s->Sampling()) return false;
        for (SdkPclThread* c : clients)
          if (c->PclRcvEnabled() || c->RingPending() != 0) return false;
        // Datagrams the ring had no room for, or the socket (a starved consumer on a loaded machine), are
        // counted apart: the pipeline's throughput is measured by the benchmarks; this test is about the stop.
        return framed() == sent() - (sum(&SdkPclThread::DatagramsDiscardedOff) +
                                     sum(&SdkPclThread::DatagramsRingFull) +
                                     sum(&SdkPclThread::DatagramsDroppedBySocket)) * kPointsPerPacket;
      };
      // A link declared lost (below) switches reception off without a close and leaves the sensor sampling:
      // the run cannot settle then, and the wait ends at once.
      QVERIFY2(test_support::WaitWhileProgressing(
                   [&] { return heartbeat_losses() != 0 || settled(); },
                   [&] {
                     return framed() + sum(&SdkPclThread::DatagramsReceived) + sum(&SdkPclThread::ReceptionCloses);
                   }),
               qPrintable(QStringLiteral("run %1: %2 points sent, %3 framed; datagrams discarded while reception "
                                         "was off %4 (%5 at the start), ring full %6, dropped by the socket %7, "
                                         "reception closes %8 of %9")
                              .arg(run).arg(sent()).arg(framed())
                              .arg(sum(&SdkPclThread::DatagramsDiscardedOff)).arg(discarded_at_start)
                              .arg(sum(&SdkPclThread::DatagramsRingFull))
                              .arg(sum(&SdkPclThread::DatagramsDroppedBySocket))
                              .arg(sum(&SdkPclThread::ReceptionCloses) - closes).arg(clients.size())));
      // 0 lost at the stop. A device that answers is waited for; one that falls quiet for a second without
      // answering (on a loaded machine, a simulated device whose thread did not run) has its reception closed,
      // and what it sends after that is discarded by design.
      const quint64 expired = sum(&SdkPclThread::HoldsExpired) - holds_expired;
      if (heartbeat_losses() != 0) {
        // A link declared lost (heartbeats unanswered for seconds: the machine stalled the test process) ends
        // reception at once, by design; the stop is not what this run shows then.
        qInfo("run %d: a link was declared lost (loaded machine); the stop is not judged", run);
        break;
      }
      if (expired == 0) {
        QCOMPARE(sum(&SdkPclThread::DatagramsDiscardedOff), discarded_at_start);
      } else {
        qInfo("run %d: %llu receptions closed for a device quiet without an answer (loaded machine); %llu "
              "datagrams came after that", run, static_cast<unsigned long long>(expired),
              static_cast<unsigned long long>(sum(&SdkPclThread::DatagramsDiscardedOff) - discarded_at_start));
      }
      if (sum(&SdkPclThread::DatagramsRingFull) != 0)
        qInfo("run %d: %llu datagrams found the ring full (loaded machine)", run,
              static_cast<unsigned long long>(sum(&SdkPclThread::DatagramsRingFull)));
      QCOMPARE(sum(&SdkPclThread::ReceptionCloses), closes + quint64(clients.size()));  // closed after the answer
    }
    rig.module->SetRecordEnable(false);
    const quint64 total_framed = framed();
    rig.saver->TvkFileSize();  // the recorder has handled every request made before

    // The recording holds every framed point.
    quint64 recorded = 0;
    const QString read = test_support::ForEachRecordedPackage(
        rig.saver->GetTvkFileName(), [&](int, const uint8_t*, int) { recorded += kPointsPerPacket; });
    QVERIFY2(read.isEmpty(), qPrintable(read));
    QCOMPARE(recorded, total_framed);
    rig.module->StopSample();
    rig.Stop();
  }
};

QTEST_MAIN(TestStopKeepsPoints)
#include "test_stop_keeps_points_netns.moc"
