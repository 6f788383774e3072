// Recording a live hub while the frame timer is held back (its ticks give up on a busy manager lock, as on a
// starved machine): the packets pulled into frames that no tick closed before the stop are still recorded, the
// stop does not wait for the frame tick, and the recording plays in the time it took. Simulated hub inside the
// private network namespace.
#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "e2e_rig.h"
#include "files/tvk/tvk_ver11_file.h"
#include "support/recorded_packages.h"
#include "support/lock_holder.h"
#include "support/wait_until.h"

namespace {
constexpr int kChildren = 3;
const e2e::SensorSetup kHub = {"RSTOPHUB0000044", "192.0.2.44"};

using test_support::LockHolder;
}  // namespace

class TestRecordingStop : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { TVK_REQUIRE_NETNS(); }

  void framesStillOpenAtTheStopAreRecorded() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    e2e::Rig rig;
    rig.AddHub(kHub, e2e::HubChildren(QStringLiteral("RSTOPCHILD0000"), kChildren, kLidarTypeCorra), 0, 2,
               test_support::CorrectnessRate(3000), 0);
    QVERIFY(rig.Start(4096));
    QString why;
    QVERIFY2(rig.ConnectAll(&why), qPrintable(why));
    PointComputerManager* manager = rig.module->Manager();
    QVERIFY(e2e::WaitUntil([&] { return manager->ComputerCodes().size() == kChildren; }));
    const auto walked = [&] {
      quint64 n = 0;
      for (const QString& code : manager->ComputerCodes()) n += manager->Computer(code)->Task()->Stats().bytes_walked;
      return n;
    };

    rig.saver->SetTvkSaveFilePath(dir.path());
    QCOMPARE(rig.saver->InitTvkFile(), 1);
    rig.module->StartSample();
    rig.module->SetRecordEnable(true);  // before the hub streams: every packet pulled belongs to the recording
    QList<QString> failed;
    QCOMPARE(rig.StartSampling(failed), 1);
    QVERIFY(test_support::WaitWhileProgressing([&] { return manager->FramesClosed() > 20 && walked() > 0; },
                                               [&] { return manager->FramesClosed() + walked(); }));

    // The frame timer falls behind: its ticks give up on the manager lock while the pulls fill the open frames.
    auto tick = std::make_unique<LockHolder>(manager->manager_lock());
    const quint64 held_at = walked();
    QVERIFY(test_support::WaitWhileProgressing([&] { return walked() > held_at + 50 * 1362; }, walked));
    const quint64 walked_before_stop = walked();
    std::atomic<bool> stop_returned{false};
    // Ends the hold if the stop waits for it (then the stop has failed); a stop that does not wait comes first.
    std::thread release([&] {
      for (int i = 0; i < 2000 && !stop_returned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      tick->Release();
    });
    rig.module->SetRecordEnable(false);
    const bool returned_during_tick = !tick->Released();
    stop_returned.store(true);
    release.join();
    rig.saver->TvkFileSize();  // the recorder has handled every request made before, the last frame's too
    QVERIFY(!manager->IsRecordingLastFrame());
    rig.devices->SetSampleStatus(false, failed);
    rig.module->StopSample();
    const quint64 walked_at_end = walked();

    // Every packet pulled before the stop is in the recording (and nothing pulled after the last frame).
    quint64 recorded = 0;
    const QString read = test_support::ForEachRecordedPackage(
        rig.saver->GetTvkFileName(), [&](int, const uint8_t*, int n) { recorded += quint64(n - 1); });
    QVERIFY2(read.isEmpty(), qPrintable(read));
    QVERIFY2(recorded >= walked_before_stop && recorded <= walked_at_end,
             qPrintable(QStringLiteral("%1 packet bytes recorded; %2 pulled before the stop, %3 in all")
                            .arg(recorded).arg(walked_before_stop).arg(walked_at_end)));
    QVERIFY2(returned_during_tick, "the stop waited for the frame timer");
    rig.Stop();
  }

  // The frame timer is held back for two seconds in the middle of a recording (as on a starved machine, where its
  // ticks come seconds late) while the hub streams: the recording still plays, at 50 ms a frame, in the time it
  // took to record, and every packet lies in the frame of the time it came.
  void heldBackFrameTimerKeepsTheRecordingsTime() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    e2e::Rig rig;
    const double rate = test_support::CorrectnessRate(3000);
    rig.AddHub(kHub, e2e::HubChildren(QStringLiteral("RSTOPCHILD0000"), kChildren, kLidarTypeCorra), 0, 2, rate, 0);
    QVERIFY(rig.Start(4096));
    QString why;
    QVERIFY2(rig.ConnectAll(&why), qPrintable(why));
    PointComputerManager* manager = rig.module->Manager();
    QVERIFY(e2e::WaitUntil([&] { return manager->ComputerCodes().size() == kChildren; }));
    const auto walked = [&] {
      quint64 n = 0;
      for (const QString& code : manager->ComputerCodes()) n += manager->Computer(code)->Task()->Stats().bytes_walked;
      return n;
    };
    rig.saver->SetTvkSaveFilePath(dir.path());
    QCOMPARE(rig.saver->InitTvkFile(), 1);
    rig.module->StartSample();
    QList<QString> failed;
    QCOMPARE(rig.StartSampling(failed), 1);
    QVERIFY(test_support::WaitWhileProgressing([&] { return walked() > 0; }, walked));
    QElapsedTimer took;
    took.start();
    rig.module->SetRecordEnable(true);
    const auto streamed = [&](qint64 ms) {
      const quint64 from = walked();
      const qint64 until = took.elapsed() + ms;
      return test_support::WaitWhileProgressing([&] { return took.elapsed() >= until; },
                                                [&] { return walked() - from; });
    };
    QVERIFY(streamed(500));
    {
      LockHolder tick(manager->manager_lock());  // every tick gives up
      QVERIFY(streamed(2000));
    }
    QVERIFY(streamed(500));
    rig.module->SetRecordEnable(false);
    const double took_s = double(took.elapsed()) / 1000.0;
    rig.saver->FinishTvkSaving();
    rig.saver->TvkFileSize();  // the recorder has finished the recording
    rig.devices->SetSampleStatus(false, failed);
    rig.module->StopSample();

    TvkVer11File reader;
    QVERIFY(reader.OpenFile(rig.saver->GetTvkFileName()));
    reader.InitFile();
    const double played_s = reader.FrameCount() * 0.05;
    QMap<int, QPair<quint64, quint64>> numbers;  // slot -> first and last packet number (the sim numbers them)
    const QString read = test_support::ForEachRecordedPackage(
        rig.saver->GetTvkFileName(), [&](int, const uint8_t* package, int) {
          quint64 n = 0;
          std::memcpy(&n, package + 1 + 10, 8);
          auto it = numbers.find(package[2]);
          if (it == numbers.end())
            numbers.insert(package[2], qMakePair(n, n));
          else
            it->second = n;
        });
    QVERIFY2(read.isEmpty(), qPrintable(read));
    double span_s = 0;
    for (const auto& first_last : numbers)
      span_s = std::max(span_s, double(first_last.second - first_last.first + 1) / rate);
    const QString figures = QStringLiteral("recorded for %1 s, %2 frames play %3 s, the packets span %4 s")
                                .arg(took_s).arg(reader.FrameCount()).arg(played_s).arg(span_s);
    QVERIFY2(std::abs(played_s - took_s) <= 0.05 * took_s + 0.05, qPrintable(figures));
    QVERIFY2(span_s <= played_s + 0.05, qPrintable(figures));
    qInfo("%s", qPrintable(figures));
    rig.Stop();
  }
};

QTEST_MAIN(TestRecordingStop)
#include "test_recording_stop_netns.moc"
