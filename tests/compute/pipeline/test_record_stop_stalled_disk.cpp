// A recording's last frame meets a disk that stops answering (a FUSE mount whose daemon is stopped) at the very
// moment it is written: while the recorder waits for the disk, the window's reads of the live window (the point
// table, a Save as) and the exit's stop of the computers answer within their bounds; once the disk answers the
// recording holds every packet pulled before the stop. Root, /dev/fuse and bindfs only: skipped with the reason
// elsewhere.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <map>

#include "app/viewer_core.h"
#include "base/worker_thread.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "device/lidar_proxy_manager.h"
#include "files/tvk/pcl_saver.h"
#include "packet_builder.h"
#include "pipeline_fakes.h"
#include "pipeline_waits.h"
#include "support/recorded_packages.h"
#include "support/small_disk.h"
#include "support/stalled_disk.h"
#include "support/wait_until.h"

using pipeline_fakes::Fake;
using pipeline_fakes::FakeLidarProxy;
using pipeline_fakes::FakeSources;
using pipeline_fakes::WaitProcessed;
using pipeline_fakes::WaitPulled;

namespace {

// How long a call of the GUI thread may take before the disk is let go so that the test can end: far above what a
// call that does not wait for the disk takes on a loaded machine.
constexpr int kCallCeilingMs = 10000;
// The exit's bound for each computer's stop.
constexpr int kStopMs = 500;

bool g_private_mounts = false;

// The recorder's thread asleep in a request to the stopped file system.
bool RecorderWaitsForTheDisk() {
  for (const QString& line : test_support::ThreadsOf(getpid()).split('\n')) {
    const QStringList f = line.split(' ');
    if (f.value(1) == QLatin1String("PclSaver") && f.value(3).contains(QLatin1String("fuse"))) return true;
    if (f.value(1) == QLatin1String("PclSaver") && f.value(3).contains(QLatin1String("request_wait"))) return true;
  }
  return false;
}

}  // namespace

class TestRecordStopStalledDisk : public QObject {
  Q_OBJECT

 private slots:
  void lastFrameOnAStalledDisk() {
    if (!g_private_mounts) QSKIP("needs root for a private mount namespace");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString backing = dir.filePath("backing"), mount_point = dir.filePath("disk");
    QVERIFY(QDir().mkpath(backing) && QDir().mkpath(mount_point));
    test_support::StalledDisk disk;
    const QString why = disk.Mount(backing, mount_point);
    if (!why.isEmpty()) QSKIP(qPrintable(why));

    ViewerCore core{ViewerCore::Bare{}};
    LidarProxyManager proxies{nullptr};
    FakeSources sources;
    sources.Install(proxies);
    PclSaver saver;
    saver.SetTvkSaveFilePath(mount_point);
    QCOMPARE(saver.InitTvkFile(), 1);
    PointComputerManager manager(&proxies, &saver, 256);
    sources.wanted.insert("A", kLidarTypeCorra);
    sources.wanted.insert("B", kLidarTypeCorra);
    proxies.RefreshLidar();
    const QStringList codes = manager.ComputerCodes();
    // The recording's clock moves as the test says: frame n covers 1000 + 50 n ms to 1000 + 50 (n + 1) ms.
    std::atomic<int64_t> now_ms{1000};
    manager.SetRecordClock(
        [&now_ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); });
    const auto move_clock = [&](int64_t ms) {
      now_ms = ms;
      for (const QString& c : codes) QVERIFY(WaitPulled(Fake(proxies, c)));  // each sensor pulled at that time
    };
    manager.SetSampleState(true);
    manager.SetRecordEnable(true);
    std::map<int, QByteArray> expected;  // each sensor's packets behind its device index
    const auto feed = [&](int n) {
      for (int s = 0; s < codes.size(); ++s) {
        QByteArray packet = test_packets::MakePatternPacket(2);
        packet[17] = char(n);
        Fake(proxies, codes[s])->Feed(packet);
        expected[s].append(char(s)).append(packet);
      }
      for (const QString& c : codes) QVERIFY(WaitProcessed(Fake(proxies, c)));
    };
    for (int n = 0; n < 3; ++n) {
      feed(n);
      move_clock(1000 + 50 * (n + 1));
      manager.UpdatePointFrame();  // frame n is complete
    }
    feed(3);  // the last frame's, still open at the stop
    QCOMPARE(manager.RecordingTicks(), 3u);
    QVERIFY(saver.TvkFileSize() > 0);  // the recorder has written everything asked of it before

    disk.Stall();
    {
      test_support::StallWatchdog watch(disk, kCallCeilingMs);
      manager.SetRecordEnable(false);
      QVERIFY2(watch.End(), "stopping the recording waited for the stalled disk");
    }
    QVERIFY2(test_support::WaitUntil(RecorderWaitsForTheDisk),
             qPrintable("the recorder did not come to write the last frame:\n" + test_support::ThreadsOf(getpid())));
    {
      test_support::StallWatchdog watch(disk, kCallCeilingMs);
      QVector<PclPointDetail> records;
      manager.GetLastWindowData(records);
      manager.UpdateLastFrameDataToSaver();
      QVERIFY2(watch.End(), "reading the live window waited for the recorder's disk");
    }
    {
      test_support::StallWatchdog watch(disk, kCallCeilingMs);
      const auto start = std::chrono::steady_clock::now();
      manager.StopAllComputers(kStopMs);
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      QVERIFY2(watch.End(), "the exit's stop of the computers waited for the recorder's disk");
      // Each computer's stop waits kStopMs at most while it makes no progress, four times that while it does.
      QVERIFY2(took < codes.size() * kStopMs * WorkerThread::kStopProgressFactor,
               qPrintable(QStringLiteral("stopping the computers took %1 ms").arg(took)));
    }
    // What the finish waits for, as the record button's wait shows it: the disk, with the frames still to write.
    const QString tmp = saver.GetTvkFileName();
    QVERIFY2(test_support::WaitUntil([&] {
               return saver.FinishingText(tmp) ==
                      QString("  Record: waiting for the disk to finish \"%1\" (1 frame still to write); it is named "
                              "when the disk answers")
                          .arg(tmp);
             }),
             qPrintable(saver.FinishingText(tmp)));
    disk.Resume();
    QVERIFY(saver.TvkFileSize() > 0);  // the recorder has finished the recording
    std::map<int, QByteArray> recorded;
    const QString read =
        test_support::ForEachRecordedPackage(saver.GetTvkFileName(), [&](int d, const uint8_t* p, int n) {
          recorded[d].append(reinterpret_cast<const char*>(p), n);
        });
    QVERIFY2(read.isEmpty(), qPrintable(read));
    QCOMPARE(recorded.size(), expected.size());
    for (const auto& e : expected) QCOMPARE(recorded[e.first].toHex(), e.second.toHex());
  }
};

int main(int argc, char** argv) {
  // The mount namespace is refused to a process with threads: before the application exists.
  g_private_mounts = test_support::PrivateMountNamespace();
  QCoreApplication app(argc, argv);
  TestRecordStopStalledDisk test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_record_stop_stalled_disk.moc"
