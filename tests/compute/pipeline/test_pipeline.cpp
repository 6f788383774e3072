#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "app/status_bar_printer.h"
#include "app/viewer_core.h"
#include "base/self_adapt_buffer.h"
#include "compute/analyze_pcl_module.h"
#include "compute/compute_pcl_module.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "compute/recording_frames.h"
#include "device/lidar_proxy_manager.h"
#include "files/playback/file_lidar_computer.h"
#include "files/tvk/pcl_saver.h"
#include "files/tvk/recording_format.h"
#include "files/tvk/tvk_ver11_file.h"
#include "packet_builder.h"
#include "pipeline_fakes.h"
#include "pipeline_waits.h"
#include "support/lock_holder.h"
#include "support/recorded_packages.h"
#include "support/wait_until.h"

using pipeline_fakes::Fake;
using pipeline_fakes::FakeLidarProxy;
using pipeline_fakes::FakeSources;
using pipeline_fakes::WaitProcessed;
using pipeline_fakes::WaitPulled;

namespace {

constexpr int kReserve = 256;  // small frame containers: the tests feed few points

using test_support::LockHolder;

// A type-2 packet of 96 returns at x = `x_mm`, y = point number, with reflectivity `refl` and tag `tag`.
QByteArray MarkedPacket(int x_mm, int refl = 10, int tag = 0) {
  QByteArray packet = test_packets::MakePacket(2);
  for (int i = 0; i < 96; ++i) {
    test_packets::ReturnValues v;
    v.x = x_mm;
    v.y = i;
    v.z = 500;
    v.reflectivity = uint8_t(refl);
    v.tag = uint8_t(tag);
    test_packets::WriteReturn(packet, i, 0, v);
  }
  return packet;
}

struct LiveRig {
  ViewerCore core{ViewerCore::Bare{}};
  LidarProxyManager proxies{nullptr};
  FakeSources sources;

  LiveRig() { sources.Install(proxies); }
  void Connect(std::initializer_list<const char*> codes) {
    for (const char* c : codes) sources.wanted.insert(c, kLidarTypeCorra);
    proxies.RefreshLidar();
  }
  void Disconnect(std::initializer_list<const char*> codes) {
    for (const char* c : codes) sources.wanted.remove(c);
    proxies.RefreshLidar();
  }
};

}  // namespace

class TestPipeline : public QObject {
  Q_OBJECT

 private slots:
  void deviceIndexNumbering();
  void proxyChangeWhileManagerBusy();
  void recordTimeText_data();
  void recordTimeText();
  void recordTimeOnStatusBar();
  void lossText_data();
  void lossText();
  void statistics_data();
  void statistics();
  void areaPick();
  void leasedCloudHoldsTheFramesPoints();
  void heldUpComputeThreadShowsItsWindow_data();
  void heldUpComputeThreadShowsItsWindow();
  void leaseCatchesUpAndReleases();
  void leaseInTurnLeasedFreed();
  void frameSignalsWhileSampling();
  void frameSignalsCoalesce();
  void recordingRoundTrip();
  void stopRecordsFramesStillOpen_data();
  void stopRecordsFramesStillOpen();
  void recordTimeFollowsLateFrameTimer();
  void heldBackFrameTimerKeepsTheRecordingsTime();
  void recordedPacketsKeepTheirArrival();
  void colourModeRecomputesWindow();
  void settingsReachSensorsConnectedLater();
  void oneSetReachesLiveAndPlayback();
  void busyFrameLockLosesNothing();
  void mergedFrameIsNotShownTwice();
  void busyFrameCloseMergesIntoNext();
  void calibrationAndHighlight();
  void exportTakesTheShownWindow();
  void liveStress();
  void shutdownStopsThreads();
  void shutDownPipelineLeavesProxiesToTheNext();
};

// --- device indices --------------------------------------------------------------------------------------------

void TestPipeline::deviceIndexNumbering() {
  LiveRig rig;
  PointComputerManager manager(&rig.proxies, nullptr, kReserve);
  rig.Connect({"C", "A", "B"});
  QCOMPARE(manager.ComputerCodes(), QStringList({"A", "B", "C"}));
  QCOMPARE(manager.DeviceIndexOf("A"), 0);
  QCOMPARE(manager.DeviceIndexOf("B"), 1);
  QCOMPARE(manager.DeviceIndexOf("C"), 2);
  rig.Disconnect({"B"});
  QCOMPARE(manager.DeviceIndexOf("C"), 1);

  // While sampling nothing is renumbered, and a newcomer never takes an index in use (nor one freed meanwhile).
  rig.Connect({"B"});
  QCOMPARE(manager.DeviceIndexOf("B"), 1);
  QCOMPARE(manager.DeviceIndexOf("C"), 2);
  manager.SetSampleState(true);
  Fake(rig.proxies, "A")->Feed(MarkedPacket(1));
  rig.Disconnect({"A"});
  QCOMPARE(manager.DeviceIndexOf("B"), 1);
  QCOMPARE(manager.DeviceIndexOf("C"), 2);
  rig.Connect({"D"});
  QCOMPARE(manager.DeviceIndexOf("D"), 3);
  rig.Connect({"A"});
  QCOMPARE(manager.DeviceIndexOf("A"), 4);
  // A newcomer samples with the others.
  Fake(rig.proxies, "D")->Feed(MarkedPacket(2));
  QVERIFY(WaitProcessed(Fake(rig.proxies, "D")));

  manager.SetSampleState(false);
  rig.proxies.RefreshLidar();  // no change: no renumbering
  QCOMPARE(manager.DeviceIndexOf("A"), 4);
  rig.Disconnect({"D"});
  QCOMPARE(manager.DeviceIndexOf("A"), 0);
  QCOMPARE(manager.DeviceIndexOf("B"), 1);
  QCOMPARE(manager.DeviceIndexOf("C"), 2);
}

void TestPipeline::proxyChangeWhileManagerBusy() {
  LiveRig rig;
  PointComputerManager manager(&rig.proxies, nullptr, kReserve);
  rig.Connect({"A", "B"});
  manager.SetSampleState(true);
  for (int i = 0; i < 20; ++i) Fake(rig.proxies, "B")->Feed(MarkedPacket(i));
  // The frame timer holds the manager lock longer than the change waits: the change is retried, and the
  // computer of the deleted proxy never pulls through it (the fake aborts on such a pull).
  LockHolder holder(manager.manager_lock());
  rig.Disconnect({"B"});
  rig.Connect({"C"});
  QCOMPARE(manager.ComputerCodes(), QStringList({"A", "B"}));  // not applied yet
  test_support::QuietWindow(150);  // tried and put off meanwhile
  QCOMPARE(manager.ComputerCodes(), QStringList({"A", "B"}));
  holder.Release();
  TVK_WAIT_COMPARE(manager.ComputerCodes(), QStringList({"A", "C"}));
  QVERIFY(manager.DeviceIndexOf("C") != manager.DeviceIndexOf("A"));
  Fake(rig.proxies, "C")->Feed(MarkedPacket(5));
  QVERIFY(WaitProcessed(Fake(rig.proxies, "C")));
  manager.SetSampleState(false);
}

// --- record time ------------------------------------------------------------------------------------------------

void TestPipeline::recordTimeText_data() {
  QTest::addColumn<uint>("ticks");
  QTest::addColumn<QString>("text");
  QTest::newRow("start") << 0u << "  Record time: 00:00:00";
  QTest::newRow("one second") << 20u << "  Record time: 00:00:01";
  QTest::newRow("10 min 30 s") << 12600u << "  Record time: 00:10:30";
  QTest::newRow("one hour") << 72000u << "  Record time: 01:00:00";
  QTest::newRow("over 99 hours") << 72000u * 123u + 20u * 61u << "  Record time: 123:01:01";
}

void TestPipeline::recordTimeText() {
  QFETCH(uint, ticks);
  QFETCH(QString, text);
  QCOMPARE(PointComputerManager::RecordTimeText(ticks), text);
}

void TestPipeline::lossText_data() {
  QTest::addColumn<quint64>("by_system");
  QTest::addColumn<quint64>("by_viewer");
  QTest::addColumn<quint64>("answers");
  QTest::addColumn<quint64>("thrown_away");  // point datagrams thrown away while a link was lost
  QTest::addColumn<QStringList>("links");    // codes of the devices whose link is lost, 22 s and 3 s ago
  QTest::addColumn<QString>("text");
  const QStringList none;
  QTest::newRow("nothing lost") << quint64(0) << quint64(0) << quint64(0) << quint64(0) << none << QString();
  // The system counts every datagram it drops on the point socket, whatever it holds: datagrams, not packets.
  QTest::newRow("one datagram") << quint64(1) << quint64(0) << quint64(0) << quint64(0) << none
                                << "   lost before recording: 1 datagram dropped by the system";
  QTest::newRow("both") << quint64(1200) << quint64(34) << quint64(0) << quint64(0) << none
                        << "   lost before recording: 1200 datagrams dropped by the system, 34 point packets by the "
                           "viewer";
  QTest::newRow("answers too") << quint64(0) << quint64(5) << quint64(2) << quint64(0) << none
                               << "   lost before recording: 5 point packets dropped by the viewer, 2 device answers "
                                  "dropped by the system";
  QTest::newRow("answers only") << quint64(0) << quint64(0) << quint64(1) << quint64(0) << none
                                << "   lost before recording: 1 device answer dropped by the system";
  QTest::newRow("link lost") << quint64(0) << quint64(0) << quint64(0) << quint64(5200)
                             << QStringList{"13UUG1R00400170"}
                             << "   link to 13UUG1R00400170 lost for 22 s, its points not recorded (5200 point "
                                "packets thrown away)";
  QTest::newRow("link lost, device silent") << quint64(0) << quint64(0) << quint64(0) << quint64(0)
                                            << QStringList{"0TFDH7600100101"}
                                            << "   link to 0TFDH7600100101 lost for 22 s, its points not recorded";
  QTest::newRow("drops and two links")
      << quint64(7) << quint64(0) << quint64(0) << quint64(1) << QStringList{"A", "B"}
      << "   lost before recording: 7 datagrams dropped by the system; link to A lost for 22 s, link to B lost for "
         "3 s, their points not recorded (1 point packet thrown away)";
}

void TestPipeline::lossText() {
  QFETCH(quint64, by_system);
  QFETCH(quint64, by_viewer);
  QFETCH(quint64, answers);
  QFETCH(quint64, thrown_away);
  QFETCH(QStringList, links);
  QFETCH(QString, text);
  constexpr int64_t kNow = 1000000;
  DeviceLosses lost;
  lost.points_by_system = by_system;
  lost.points_by_viewer = by_viewer;
  lost.answers_by_system = answers;
  lost.points_link_lost = thrown_away;
  const int64_t ago_ms[] = {22900, 3000};
  for (int i = 0; i < links.size(); ++i) lost.links_lost.append({links[i], kNow - ago_ms[i]});
  QCOMPARE(PointComputerManager::LossText(lost, kNow), text);
  // The text that ends a recording says the same, or nothing.
  QCOMPARE(PointComputerManager::RecordingEndText(lost, kNow),
           text.isEmpty() ? QStringLiteral(" ") : QStringLiteral("  Recording ended: ") + text.mid(3));
}

// The texts sent to the status bar's record label while `rig`'s core prints through it: caught where they are
// sent, so no printer thread is needed.
class RecordLabelTexts {
 public:
  explicit RecordLabelTexts(LiveRig& rig) : rig_(rig) {
    printer_.Shutdown();
    rig_.core.status_bar_printer_ = &printer_;
    QObject::connect(
        &printer_, &StatusBarPrinter::MsgWriteToLabel2, &printer_,
        [this](QString s) {
          std::lock_guard<std::mutex> lock(mutex_);
          texts_.append(s);
        },
        Qt::DirectConnection);
  }
  ~RecordLabelTexts() { rig_.core.status_bar_printer_ = nullptr; }
  RecordLabelTexts(const RecordLabelTexts&) = delete;
  RecordLabelTexts& operator=(const RecordLabelTexts&) = delete;

  QStringList Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  // The core prints no more; the texts it sent.
  QStringList Stop() {
    rig_.core.status_bar_printer_ = nullptr;
    return Texts();
  }

 private:
  LiveRig& rig_;
  StatusBarPrinter printer_;
  std::mutex mutex_;
  QStringList texts_;
};

// A manager of `rig`'s computers that records into a recording in a folder of its own.
struct RecordingManager {
  explicit RecordingManager(LiveRig& rig) {
    saver.SetTvkSaveFilePath(dir.path());
    opened = saver.InitTvkFile() == 1;
    manager = std::make_unique<PointComputerManager>(&rig.proxies, &saver, kReserve);
  }
  // The record time is read from a clock the test moves (`now_ms`), from `start_ms` on.
  void UseTestClock(int64_t start_ms) {
    now_ms = start_ms;
    manager->SetRecordClock(
        [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); });
  }
  QTemporaryDir dir;
  PclSaver saver;
  bool opened = false;
  std::atomic<int64_t> now_ms{0};
  std::unique_ptr<PointComputerManager> manager;
};

void TestPipeline::recordTimeOnStatusBar() {
  LiveRig rig;
  RecordLabelTexts label(rig);
  PointComputerManager manager(&rig.proxies, nullptr, kReserve);
  manager.SetRecordEnable(false);
  manager.SetRecordEnable(true);
  // No saver: nothing is recorded and no time counted; with one the frame close prints the time.
  // The record time is the time the frames recorded cover: here 20 frames closed 50 ms apart.
  RecordingManager clocked(rig);
  QVERIFY(clocked.opened);
  clocked.UseTestClock(0);
  PointComputerManager& recording = *clocked.manager;
  recording.SetRecordEnable(true);
  for (int i = 0; i < 20; ++i) {
    clocked.now_ms += 50;
    recording.UpdatePointFrame();
  }
  recording.SetRecordEnable(false);
  const QStringList texts = label.Stop();
  QCOMPARE(texts.first(), QString(" "));
  QCOMPARE(texts.at(1), QString("  Record time: 00:00:00"));
  QCOMPARE(texts.at(2), QString("  Record time: 00:00:00"));
  QCOMPARE(texts.at(texts.size() - 2), QString("  Record time: 00:00:01"));
  QCOMPARE(texts.last(), QString(" "));
  QCOMPARE(recording.RecordingTicks(), 20u);
}

// --- statistics and picking -------------------------------------------------------------------------------------

void TestPipeline::statistics_data() {
  QTest::addColumn<QVector<double>>("xs");
  QTest::addColumn<double>("mean");
  QTest::addColumn<double>("sd");
  QTest::addColumn<double>("max");
  QTest::addColumn<double>("min");
  QTest::newRow("one record") << QVector<double>{2.5} << 2.5 << 0.0 << 2.5 << 2.5;
  QTest::newRow("1 2 3 4") << QVector<double>{1, 2, 3, 4} << 2.5 << std::sqrt(1.25) << 4.0 << 1.0;
  QTest::newRow("negative") << QVector<double>{-3, 1} << -1.0 << 2.0 << 1.0 << -3.0;
  QTest::newRow("none") << QVector<double>{} << 0.0 << 0.0 << 0.0 << 0.0;
}

void TestPipeline::statistics() {
  QFETCH(QVector<double>, xs);
  QFETCH(double, mean);
  QFETCH(double, sd);
  QFETCH(double, max);
  QFETCH(double, min);
  auto records = std::make_shared<QVector<PclPointDetail>>();
  for (double x : xs) {
    PclPointDetail r;
    r.x = float(x);
    r.raw_y = int32_t(x * 1000);  // every item is computed over its own field
    r.theta = uint32_t(x < 0 ? 0 : x * 100);
    records->append(r);
  }
  AnalyzePclModule::Initialize();
  analyze_pcl::StatisticMap result;
  bool done = false;
  AnalyzePclModule::Instance()->AnalyzePoints(records, [&](const analyze_pcl::StatisticMap& m) {
    result = m;
    done = true;
  });
  TVK_WAIT_VERIFY(done);
  QCOMPARE(result.size(), 9);
  const analyze_pcl::StatisticResult x = result.value(analyze_pcl::kX);
  QVERIFY(std::abs(x.mean - mean) < 1e-9);
  QVERIFY(std::abs(x.standard_deviation - sd) < 1e-9);
  QCOMPARE(x.maximum, max);
  QCOMPARE(x.minimum, min);
  const analyze_pcl::StatisticResult oy = result.value(analyze_pcl::kOriY);
  QVERIFY(std::abs(oy.mean - mean * 1000) < 1e-6);
  QVERIFY(std::abs(oy.standard_deviation - sd * 1000) < 1e-6);
  QCOMPARE(result.value(analyze_pcl::kOriPhi).maximum, 0.0);
  AnalyzePclModule::Destroy();
}

void TestPipeline::areaPick() {
  ViewerCore core{ViewerCore::Bare{}};
  core.SetPclPlayMode(ViewerCore::kPlayCsv);
  AnalyzePclModule::Initialize();
  AnalyzePclModule* module = AnalyzePclModule::Instance();
  std::atomic<bool> busy{false};
  std::atomic<bool> fetch_held{false};  // the fetch waits until the test lets it go on, or the pick ends
  std::atomic<int> fetched{0};          // fetches that read the whole window
  std::atomic<uint64_t> changes{0};     // changes of the window on display
  AnalyzeWindowSource source;
  source.busy = [&] { return busy.load(); };
  source.busy_text = QStringLiteral("Pause to pick");
  // Two frames of four points each.
  source.fetch = [&](const TakenFrameSink& take, const AnalyzeWindowSource::Stopped& stopped) {
    while (fetch_held.load()) {
      if (stopped()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int f = 0; f < 2; ++f) {
      TakenFrame frame;
      QVector<PclPointDetail> records;
      for (int i = 4 * f; i < 4 * f + 4; ++i) {
        PclPointDetail r;
        r.x = float(i);
        r.index = 100 + i;
        records.append(r);
        DisplayPoint p{};
        p.rgba = DisplayPoint::Pack(1, 2, 3, 30);
        frame.points.push_back(p);
      }
      frame.SetRecords(records);
      take(frame);
    }
    ++fetched;
    return true;
  };
  source.changes = [&] { return changes.load(); };
  module->SetWindowSource(ViewerCore::kPlayCsv, source);

  QSignalSpy finished(module, &AnalyzePclModule::PickFinished);
  fetch_held.store(true);
  QCOMPARE(module->PickPoints({5, 2, 42, -1}), 1);
  QVERIFY(!module->GetPickedData());
  QCOMPARE(module->PickPoints({1}), -1);  // one pick at a time
  fetch_held.store(false);
  TVK_WAIT_COMPARE(finished.size(), 1);
  auto data = module->GetPickedData();
  QVERIFY(data);
  QCOMPARE(int(data->outcome), int(AnalyzeDataSet::Outcome::kPicked));
  QCOMPARE(data->records->size(), 2);
  QCOMPARE(data->records->at(0).x, 5.0f);
  QCOMPARE(data->records->at(0).index, 5);
  QCOMPARE(data->records->at(1).index, 2);
  QCOMPARE(int(data->points->size()), 2);
  QCOMPARE(data->points->at(0).r(), uint8_t(255));
  QCOMPARE(data->points->at(0).g(), uint8_t(0));
  QCOMPARE(data->points->at(0).a(), uint8_t(30));
  QCOMPARE(data->points->at(1).x, 2.0f);

  // Every point, as a pick of the whole window asks: each record at its own position.
  QCOMPARE(module->PickPoints({0, 1, 2, 3, 4, 5, 6, 7}), 1);
  TVK_WAIT_COMPARE(finished.size(), 2);
  data = module->GetPickedData();
  QCOMPARE(data->records->size(), 8);
  QCOMPARE(int(data->points->size()), 8);
  for (int i = 0; i < 8; ++i) {
    QCOMPARE(data->records->at(i).index, i);
    QCOMPARE(data->records->at(i).x, float(i));
    QCOMPARE(data->points->at(size_t(i)).x, float(i));
    QCOMPARE(data->points->at(size_t(i)).r(), uint8_t(255));
  }

  // The source's state is read on the GUI thread when the pick is asked for: a busy source refuses it and
  // says why.
  busy.store(true);
  QCOMPARE(module->PickPoints({1}), 1);
  TVK_WAIT_COMPARE(finished.size(), 3);
  QVERIFY(module->GetPickedData()->records->isEmpty());
  QCOMPARE(int(module->GetPickedData()->outcome), int(AnalyzeDataSet::Outcome::kRefused));
  QCOMPARE(module->GetPickedData()->reason, QStringLiteral("Pause to pick"));
  busy.store(false);
  QCOMPARE(module->PickPoints({1}), 1);
  TVK_WAIT_COMPARE(finished.size(), 4);
  QCOMPARE(module->GetPickedData()->records->size(), 1);
  QVERIFY(module->GetPickedData()->reason.isEmpty());

  // A pick ended while it reads its window finishes with nothing, and leaves the module ready for the next.
  fetch_held.store(true);
  QCOMPARE(module->PickPoints({1}), 1);
  module->EndPick();
  TVK_WAIT_COMPARE(finished.size(), 5);
  QCOMPARE(int(module->GetPickedData()->outcome), int(AnalyzeDataSet::Outcome::kEnded));
  QVERIFY(module->GetPickedData()->records->isEmpty());
  QVERIFY(module->GetPickedData()->points->empty());
  fetch_held.store(false);
  QCOMPARE(module->PickPoints({3}), 1);
  TVK_WAIT_COMPARE(finished.size(), 6);
  QCOMPARE(module->GetPickedData()->records->size(), 1);

  // A pick that has read its window, ended or its window changed (another recording opened, a new window size)
  // before its finish is handled here: it finishes with nothing, as the window it read is no longer the one shown.
  for (const bool end_pick : {true, false}) {
    const int before = fetched.load();
    const int finishes = finished.size();
    QCOMPARE(module->PickPoints({3}), 1);
    QDeadlineTimer ceiling(test_support::kCeilingMs);
    while (fetched.load() == before) {  // on the pick's thread; nothing here is handled meanwhile
      QVERIFY2(!ceiling.hasExpired(), "the pick reading its window");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pick finishes on its thread
    if (end_pick)
      module->EndPick();
    else
      ++changes;
    TVK_WAIT_COMPARE(finished.size(), finishes + 1);
    QCOMPARE(int(module->GetPickedData()->outcome), int(AnalyzeDataSet::Outcome::kEnded));
    QVERIFY(module->GetPickedData()->records->isEmpty());
    QVERIFY(module->GetPickedData()->points->empty());
  }
  AnalyzePclModule::Destroy();
}

// --- frames and the display ring --------------------------------------------------------------------------------

void TestPipeline::leasedCloudHoldsTheFramesPoints() {
  LiveRig rig;
  PointComputerManager manager(&rig.proxies, nullptr, kReserve);
  rig.Connect({"S2", "S0", "S1"});
  manager.SetSampleState(true);
  const QStringList codes = {"S0", "S1", "S2"};
  // A compute thread held up for longer than the window of two frames lasts (a loaded machine) shows only the
  // newest part of its pull and counts the rest as skipped: every fed record is either in the leased cloud or
  // counted so.
  uint64_t skipped_before[3] = {0, 0, 0};
  for (int frame = 0; frame < 7; ++frame) {
    // Sensor s feeds frame + s + 1 packets whose points sit at x = 1000 * frame + s millimetres.
    for (int s = 0; s < 3; ++s)
      for (int k = 0; k < frame + s + 1; ++k) Fake(rig.proxies, codes[s])->Feed(MarkedPacket(1000 * frame + s));
    for (int s = 0; s < 3; ++s) QVERIFY(WaitProcessed(Fake(rig.proxies, codes[s])));
    manager.UpdatePointFrame();
    std::shared_ptr<DisplayCloud> cloud;
    int index = -1;
    QCOMPARE(manager.GetLastBaseWindowPointsControl(cloud, index), 1);
    QCOMPARE(index, frame % 5);
    size_t shown[3];
    size_t expected = 0;
    for (int s = 0; s < 3; ++s) {
      const uint64_t skipped = manager.Computer(codes[s])->Task()->Stats().records_skipped;
      const uint64_t fed = uint64_t(96 * (frame + s + 1));
      QVERIFY2(skipped - skipped_before[s] < fed, qPrintable(codes[s] + ": the whole pull was skipped"));
      shown[s] = size_t(fed - (skipped - skipped_before[s]));
      skipped_before[s] = skipped;
      expected += shown[s];
    }
    QCOMPARE(cloud->size(), expected);
    size_t pos = 0;
    for (int s = 0; s < 3; ++s) {  // in code order, each sensor's newest frame
      for (size_t k = 0; k < shown[s]; ++k, ++pos)
        QCOMPARE(int(std::lround((*cloud)[pos].x * 1000)), 1000 * frame + s);
    }
    manager.ReleaseLastBaseWindowPointsControl(index);
  }
  manager.SetSampleState(false);
  QCOMPARE(manager.FramesClosed(), uint64_t(7));
}

// A compute thread held up (a loaded machine) takes what came meanwhile with its next pull: what still lies in the
// window's time is all shown; only a stall longer than the window lasts leaves the older points out of the view
// (recorded, counted, and said on the status bar by the display).
void TestPipeline::heldUpComputeThreadShowsItsWindow_data() {
  QTest::addColumn<int>("window");
  QTest::addColumn<bool>("left_out");
  QTest::newRow("window 60 (3 s), held up 400 ms") << 60 << false;
  QTest::newRow("window 2 (100 ms), held up 400 ms") << 2 << true;
}

void TestPipeline::heldUpComputeThreadShowsItsWindow() {
  QFETCH(int, window);
  QFETCH(bool, left_out);
  constexpr int kHeldMs = 400;
  constexpr int kPackets = 10;
  LiveRig rig;
  PointComputerManager manager(&rig.proxies, nullptr, kReserve);
  manager.SetFrameWindowSize(window);
  rig.Connect({"S0"});
  manager.SetSampleState(true);
  FakeLidarProxy* sensor = Fake(rig.proxies, "S0");
  sensor->Feed(MarkedPacket(1000));
  QVERIFY(WaitProcessed(sensor));
  manager.UpdatePointFrame();
  // No pull for kHeldMs (at least) while the packets come: the next one takes them all.
  PointComputerTaskStd* task = manager.Computer("S0")->Task();
  task->PausePull(true);
  for (int k = 0; k < kPackets; ++k) sensor->Feed(MarkedPacket(2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(kHeldMs));
  task->PausePull(false);
  QVERIFY(WaitProcessed(sensor));
  manager.UpdatePointFrame();
  // The newest composition holds what the pull after the stall showed.
  std::shared_ptr<DisplayCloud> cloud;
  int index = -1;
  size_t shown = 0;
  while (manager.GetLastBaseWindowPointsControl(cloud, index) == 1) {
    shown = 0;
    for (const DisplayPoint& p : *cloud) shown += std::lround(p.x * 1000) == 2000 ? 1 : 0;
    manager.ReleaseLastBaseWindowPointsControl(index);
  }
  const uint64_t skipped = manager.Computer("S0")->Task()->Stats().records_skipped;
  QCOMPARE(uint64_t(shown) + skipped, uint64_t(96 * kPackets));
  QCOMPARE(manager.PointsLeftOut(), skipped);
  if (left_out) {
    QVERIFY(skipped > 0);
    QVERIFY(shown > 0);  // the newest of them
  } else {
    QCOMPARE(skipped, uint64_t(0));
  }
  manager.SetSampleState(false);
}

void TestPipeline::leaseCatchesUpAndReleases() {
  LiveRig rig;
  ComputePclModule module(&rig.proxies, nullptr, kReserve);
  PointComputerManager* manager = module.Manager();
  manager->SetFrameWindowSize(5);  // a window of as many frames as the ring has slots
  {
    // Nothing composed yet: nothing to lease.
    ComputePclModule::SlotLease lease(&module);
    QVERIFY(!lease);
  }
  manager->UpdatePointFrame();
  {
    ComputePclModule::SlotLease lease(&module);
    QVERIFY(lease);
    QCOMPARE(lease.index(), 0);
    // Four compositions wait in the other slots; the fifth frame finds none free and joins the newest of them.
    for (int i = 0; i < 5; ++i) manager->UpdatePointFrame();
    QCOMPARE(manager->FramesClosed(), uint64_t(6));
    QCOMPARE(manager->DisplayFramesMerged(), uint64_t(1));
  }
  // Into slot 0, free again: the oldest waiting frame has left the window of five and gives way.
  manager->UpdatePointFrame();
  // The display fell behind by six frames: it takes the four compositions that wait, oldest first.
  for (int expected : {2, 3, 4, 0}) {
    ComputePclModule::SlotLease lease(&module);
    QVERIFY(lease);
    QCOMPARE(lease.index(), expected);
  }
  // Only the frame that left the window before the display took it was never shown.
  QCOMPARE(manager->DisplaySkipped(), uint64_t(1));
  // Nothing new composed: nothing is leased, the view keeps what it shows (no step back to an older slot).
  std::shared_ptr<DisplayCloud> cloud;
  int index = -1;
  QCOMPARE(module.GetLastBaseWindowPointsControl(cloud, index), 0);
  QCOMPARE(index, -1);
  QVERIFY(!cloud);
  module.ReleaseLastBaseWindowPointsControl(7);  // not a slot: ignored
  manager->UpdatePointFrame();
  QCOMPARE(module.GetLastBaseWindowPointsControl(cloud, index), 1);
  QCOMPARE(index, 1);
  module.ReleaseLastBaseWindowPointsControl(index);
}

// The display is slower than the frame timer: the compositions wait for it and it leases them in turn, none
// skipped; the ones it has leased are freed as newer ones arrive, except one it still holds.
void TestPipeline::leaseInTurnLeasedFreed() {
  LiveRig rig;
  PointComputerManager manager(&rig.proxies, nullptr, kReserve);
  manager.SetFrameWindowSize(5);
  rig.Connect({"S0"});
  manager.SetSampleState(true);
  FakeLidarProxy* sensor = Fake(rig.proxies, "S0");
  auto compose = [&](int frame) {
    sensor->Feed(MarkedPacket(1000 * frame));
    QVERIFY(WaitProcessed(sensor));
    manager.UpdatePointFrame();
  };
  auto frame_of = [](const DisplayCloud& cloud) {
    return cloud.empty() ? -1 : int(std::lround(cloud.front().x * 1000)) / 1000;
  };
  for (int frame = 0; frame < 3; ++frame) compose(frame);
  QCOMPARE(manager.CompositionsHeld(), 3);

  std::shared_ptr<DisplayCloud> cloud;
  int index = -1;
  QCOMPARE(manager.GetLastBaseWindowPointsControl(cloud, index), 1);
  QCOMPARE(cloud->size(), size_t(96));
  QCOMPARE(frame_of(*cloud), 0);
  // Composed while the display holds frame 0: the leased slot and the waiting ones are kept.
  compose(3);
  QCOMPARE(manager.CompositionsHeld(), 4);
  QCOMPARE(frame_of(*cloud), 0);  // untouched while leased
  manager.ReleaseLastBaseWindowPointsControl(index);
  for (int frame : {1, 2}) {
    QCOMPARE(manager.GetLastBaseWindowPointsControl(cloud, index), 1);
    QCOMPARE(frame_of(*cloud), frame);
    manager.ReleaseLastBaseWindowPointsControl(index);
  }
  compose(4);
  QCOMPARE(manager.CompositionsHeld(), 2);  // frames 0 to 2 were shown and freed; 3 and 4 wait
  for (int frame : {3, 4}) {
    QCOMPARE(manager.GetLastBaseWindowPointsControl(cloud, index), 1);
    QCOMPARE(frame_of(*cloud), frame);
    manager.ReleaseLastBaseWindowPointsControl(index);
  }
  QCOMPARE(manager.DisplaySkipped(), uint64_t(0));
  manager.SetSampleState(false);
}

void TestPipeline::frameSignalsWhileSampling() {
  LiveRig rig;
  rig.Connect({"A", "B"});
  ComputePclModule module(&rig.proxies, nullptr, kReserve);
  QSignalSpy frames(&module, &ComputePclModule::MsgUpdatePointFrame);
  test_support::QuietWindow(200);
  QCOMPARE(frames.size(), 0);  // no frame ticks before sampling
  module.StartSample();
  module.StartSample();
  QElapsedTimer t;
  t.start();
  int leased = 0;
  connect(&module, &ComputePclModule::MsgUpdatePointFrame, this, [&] {
    ComputePclModule::SlotLease lease(&module);
    if (lease) ++leased;
  });
  for (int i = 0; i < 20; ++i) {  // a packet per frame
    Fake(rig.proxies, "A")->Feed(MarkedPacket(i));
    const int before = frames.size();
    TVK_WAIT_VERIFY(frames.size() > before);
  }
  const double seconds = t.elapsed() / 1000.0;
  module.StopSample();
  const int during = frames.size();
  qInfo("%d frame signals in %.2f s (%.1f per second), %d leased", during, seconds, during / seconds, leased);
  QVERIFY(during > 5);
  QVERIFY(leased > 0);
  test_support::QuietWindow(250);
  QVERIFY(frames.size() <= during + 1);  // at most one tick was already on its way
}

void TestPipeline::frameSignalsCoalesce() {
  LiveRig rig;
  rig.Connect({"A"});
  ComputePclModule module(&rig.proxies, nullptr, kReserve);
  QSignalSpy frames(&module, &ComputePclModule::MsgUpdatePointFrame);
  module.StartSample();
  TVK_WAIT_VERIFY(frames.size() >= 1);
  // The GUI thread draws slower than the ticks: they fold into one pending announcement.
  const int before = frames.size();
  const uint64_t closed_before = module.Manager()->FramesClosed();
  // The GUI thread is busy (no events) while the frame timer closes three frames and announces them (a frame
  // is counted closed before its tick is announced).
  QElapsedTimer busy;
  busy.start();
  while ((module.Manager()->FramesClosed() < closed_before + 3 || module.FramesCoalesced() < 2) &&
         busy.elapsed() < test_support::kStallMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  QVERIFY(module.Manager()->FramesClosed() >= closed_before + 3);
  QCoreApplication::processEvents();
  QVERIFY(frames.size() > before);
  QVERIFY(frames.size() <= before + 2);
  QVERIFY(module.FramesCoalesced() >= 2);
  // and the display then leases what was composed meanwhile
  ComputePclModule::SlotLease lease(&module);
  QVERIFY(lease);
  module.StopSample();
}

// --- recording --------------------------------------------------------------------------------------------------

void TestPipeline::recordingRoundTrip() {
  LiveRig rig;
  RecordingManager recording(rig);
  QVERIFY(recording.opened);
  PclSaver& saver = recording.saver;
  PointComputerManager& manager = *recording.manager;
  rig.sources.wanted.insert("0TFDG3U99101431", kLidarTypeDravo);
  rig.sources.wanted.insert("3GGDJ1234500101", kLidarTypeCorra);
  rig.sources.wanted.insert("9XXXXXXXXXXXXXX", kLidarTypeInvalid);  // recorded under its index, not listed
  rig.proxies.RefreshLidar();
  LidarExternalParam e;
  e.yaw = 90.0f;
  e.z = 1.5f;
  Fake(rig.proxies, "3GGDJ1234500101")->extrinsic_ = e;
  recording.UseTestClock(1000);
  manager.SetSampleState(true);
  manager.SetRecordEnable(true);  // frame k covers 1000 + 50 k ms to 1000 + 50 (k + 1) ms

  const QStringList codes = manager.ComputerCodes();
  QList<QByteArray> expected_frames;
  for (int frame = 0; frame < 6; ++frame) {
    // The packets of a frame arrive in its middle: each sensor was pulled at that time before they come.
    recording.now_ms = 1000 + 50 * frame + 25;
    for (const QString& c : codes) QVERIFY(WaitPulled(Fake(rig.proxies, c)));
    QByteArray expected;
    for (int s = 0; s < codes.size(); ++s) {
      QByteArray fed;
      for (int type : {2, 6, 5, 8}) {
        if ((frame + s + type) % 3 == 0) continue;  // frames differ in their packet types
        QByteArray packet = test_packets::MakePatternPacket(type);
        packet[17] = char(frame);
        fed.append(packet);
      }
      if (!fed.isEmpty()) Fake(rig.proxies, codes[s])->Feed(fed);
      // the recorder's form: each packet behind the sensor's device-index byte
      raw_packet::WalkPackets(test_packets::Bytes(fed), fed.size(), 0, [&](const uint8_t* p, int n, int) {
        expected.append(char(s));
        expected.append(reinterpret_cast<const char*>(p), n);
      });
    }
    for (const QString& c : codes) QVERIFY(WaitProcessed(Fake(rig.proxies, c)));
    manager.UpdatePointFrame();
    expected_frames.append(expected);
  }
  manager.SetRecordEnable(false);
  manager.SetSampleState(false);
  saver.TvkFileSize();  // every request so far has been handled

  TvkVer11File reader;
  QVERIFY(reader.OpenFile(saver.GetTvkFileName()));
  reader.InitFile();
  QCOMPARE(reader.FrameCount(), expected_frames.size());
  const QList<Tvk11DeviceInfo> devices = reader.DeviceList();
  QCOMPARE(devices.size(), 2);
  QCOMPARE(tvk_format::SerialFromField(devices[0].broadcast_code), QString("0TFDG3U99101431"));
  QCOMPARE(int(devices[0].device_index), 0);
  QCOMPARE(int(devices[0].device_type), int(kLidarTypeDravo));
  QCOMPARE(tvk_format::SerialFromField(devices[1].broadcast_code), QString("3GGDJ1234500101"));
  QCOMPARE(int(devices[1].device_index), 1);
  QCOMPARE(int(devices[1].extrinsic_enable), 1);
  const float yaw = devices[1].yaw, z = devices[1].z;
  QCOMPARE(yaw, 90.0f);
  QCOMPARE(z, 1.5f);
  for (int i = 0; i < expected_frames.size(); ++i) {
    QByteArray frame;
    QCOMPARE(reader.ReadFrame(unsigned(i), frame), 1);
    QCOMPARE(frame.mid(tvk_format::kVer11FrameHeaderSize).toHex(), expected_frames[i].toHex());
  }
}

void TestPipeline::stopRecordsFramesStillOpen_data() {
  QTest::addColumn<bool>("tick_at_stop");
  QTest::newRow("frame timer behind") << false;
  QTest::newRow("frame tick in progress at the stop") << true;
}

// The frame timer falls behind (here it does not tick at all after the first frame) while the sensors' packets go
// on arriving; the user stops recording. Every packet pulled before the stop is in the recording, though no frame
// tick closed its frame while recording, and neither the stop nor its last frame waits for a frame tick in
// progress.
void TestPipeline::stopRecordsFramesStillOpen() {
  QFETCH(bool, tick_at_stop);
  LiveRig rig;
  RecordingManager recording(rig);
  QVERIFY(recording.opened);
  PclSaver& saver = recording.saver;
  PointComputerManager& manager = *recording.manager;
  rig.Connect({"A", "B"});
  manager.SetSampleState(true);
  manager.SetRecordEnable(true);
  const QStringList codes = manager.ComputerCodes();
  QMap<int, QByteArray> expected;  // each sensor's packets, in the order they came
  const auto feed = [&](int frame, bool recorded = true) {
    for (int s = 0; s < codes.size(); ++s) {
      QByteArray packet = test_packets::MakePatternPacket(2);
      packet[17] = char(frame);
      Fake(rig.proxies, codes[s])->Feed(packet);
      if (recorded) expected[s].append(char(s)).append(packet);  // behind its device index
    }
    for (const QString& c : codes) QVERIFY(WaitProcessed(Fake(rig.proxies, c)));
  };
  feed(0);
  manager.UpdatePointFrame();  // the one frame the timer closed
  for (int frame = 1; frame < 4; ++frame) feed(frame);  // pulled into frames no tick has closed yet

  // A frame tick in progress at the stop, which on a starved machine holds the manager lock for seconds (and takes
  // it again at once when it runs late): the stop returns at once, and the recorder takes the last frame
  // meanwhile. The tick ends when the test is done with it, or after a while when the stop waits for it (the
  // fault this row shows), so that the test can fail with its message.
  std::atomic<bool> let_go{false};
  std::unique_ptr<LockHolder> tick;
  std::thread release;
  if (tick_at_stop) {
    tick = std::make_unique<LockHolder>(manager.manager_lock());
    release = std::thread([&] {
      for (int i = 0; i < 30000 && !let_go.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      tick->Release();
    });
  }
  manager.SetRecordEnable(false);
  const bool returned_during_tick = tick_at_stop && !tick->Released();
  bool taken_during_tick = false;
  if (tick_at_stop) {
    feed(8, false);  // pulled after the stop: not recorded
    taken_during_tick = test_support::WaitUntil([&] { return !manager.IsRecordingLastFrame(); }) && !tick->Released();
    let_go.store(true);
  }
  if (release.joinable()) release.join();
  if (tick_at_stop) {
    QVERIFY2(returned_during_tick, "the stop waited for the frame tick in progress");
    QVERIFY2(taken_during_tick, "the stop's last frame waited for the frame tick in progress");
  }
  manager.UpdatePointFrame();  // the late tick, after the stop: nothing of it is recorded
  feed(9, false);              // nor what comes after the stop
  manager.UpdatePointFrame();
  manager.SetSampleState(false);
  QVERIFY(saver.TvkFileSize() > 0);  // every request so far has been handled
  QVERIFY(!manager.IsRecordingLastFrame());

  QMap<int, QByteArray> recorded;
  const QString read =
      test_support::ForEachRecordedPackage(saver.GetTvkFileName(), [&](int device, const uint8_t* p, int n) {
        recorded[device].append(reinterpret_cast<const char*>(p), n);
      });
  QVERIFY2(read.isEmpty(), qPrintable(read));
  QCOMPARE(recorded.keys(), expected.keys());
  for (int s : expected.keys()) {
    QCOMPARE(recorded[s].size(), expected[s].size());
    QCOMPARE(recorded[s].toHex(), expected[s].toHex());
  }
}

// A frame timer that ticks late (a starved machine) hands over as many 50 ms frames as the time it missed: the
// record time shown is the time recorded.
void TestPipeline::recordTimeFollowsLateFrameTimer() {
  LiveRig rig;
  RecordLabelTexts label(rig);
  RecordingManager clocked(rig);
  QVERIFY(clocked.opened);
  clocked.UseTestClock(1000000);
  PointComputerManager& manager = *clocked.manager;
  manager.SetRecordEnable(true);
  for (int i = 0; i < 11; ++i) {
    clocked.now_ms += 3000;  // 33 s in 11 ticks
    manager.UpdatePointFrame();
  }
  QCOMPARE(label.Texts().last(), QString("  Record time: 00:00:33"));
  manager.SetRecordEnable(false);
  manager.UpdatePointFrame();  // a late tick after the stop prints no time over the stop's text
  QCOMPARE(label.Stop().last(), QString(" "));
}

// A pull's packets reach the recording with the time they came in: spread over the time since the pull before,
// each into the 50 ms frame of its arrival, whichever frame close hands them over.
// The frame timer is held back for three seconds while two sensors' packets keep arriving (a starved machine):
// the late tick hands the recorder one 50 ms frame for every 50 ms that passed, each packet in the frame of its
// arrival, so the recording plays in the time it took to record and the record time shown is its length.
void TestPipeline::heldBackFrameTimerKeepsTheRecordingsTime() {
  LiveRig rig;
  RecordLabelTexts label(rig);
  RecordingManager recording(rig);
  QVERIFY(recording.opened);
  PointComputerManager& manager = *recording.manager;
  rig.Connect({"A", "B"});
  recording.UseTestClock(1000);
  manager.SetSampleState(true);
  manager.SetRecordEnable(true);
  manager.UpdatePointFrame();  // the last tick in time
  const QStringList codes = manager.ComputerCodes();
  // One packet a sensor every 100 ms for 3 s, in the middle of every second frame; no tick meanwhile.
  constexpr int kPackets = 30;
  for (int i = 0; i < kPackets; ++i) {
    recording.now_ms = 1000 + 100 * i + 75;
    for (const QString& c : codes) QVERIFY(WaitPulled(Fake(rig.proxies, c)));
    for (const QString& c : codes) Fake(rig.proxies, c)->Feed(MarkedPacket(i + 1));
    for (const QString& c : codes) QVERIFY(WaitProcessed(Fake(rig.proxies, c)));
  }
  recording.now_ms = 4000;
  for (const QString& c : codes) QVERIFY(WaitPulled(Fake(rig.proxies, c)));
  manager.UpdatePointFrame();  // the late tick
  QCOMPARE(manager.RecordingTicks(), 60u);
  QCOMPARE(label.Texts().last(), QString("  Record time: 00:00:03"));
  recording.now_ms = 4010;
  manager.SetRecordEnable(false);
  manager.SetSampleState(false);
  QVERIFY(recording.saver.TvkFileSize() > 0);  // every request so far has been handled

  // 61 frames (the stop lies in frame 60): 3.05 s played at 50 ms a frame, as long as the recording took.
  TvkVer11File reader;
  QVERIFY(reader.OpenFile(recording.saver.GetTvkFileName()));
  reader.InitFile();
  QCOMPARE(reader.FrameCount(), 61);
  for (int k = 0; k < reader.FrameCount(); ++k) {
    QByteArray frame;
    QCOMPARE(reader.ReadFrame(unsigned(k), frame), 1);
    QByteArray expected;
    if (k % 2 == 1 && k / 2 < kPackets) {
      for (int s = 0; s < codes.size(); ++s) expected.append(char(s)).append(MarkedPacket(k / 2 + 1));
    }
    QCOMPARE(frame.mid(tvk_format::kVer11FrameHeaderSize).toHex(), expected.toHex());
  }
}

void TestPipeline::recordedPacketsKeepTheirArrival() {
  constexpr int64_t kMs = 1000000;
  FakeLidarProxy proxy("A");
  PointComputerTaskStd task(&proxy, kReserve);
  LidarColorCoding coder;
  PointPacketDecoder decoder(nullptr, &coder);
  RecordingFrames frames(1000 * kMs);
  const auto pull = [&](int first, int count, int64_t from_ms, int64_t to_ms) {
    QByteArray bytes;
    for (int i = first; i < first + count; ++i) bytes.append(MarkedPacket(i));
    task.window().DecodeIntoCurrentFrame(decoder, test_packets::Bytes(bytes), bytes.size(), 3, nullptr, 0,
                                         PullArrival{from_ms * kMs, to_ms * kMs});
  };
  // Four packets taken at once at 1200 ms by a pull that came 200 ms after the one before: one in each of the
  // frames 0 to 3. Then one more taken 30 ms later: frame 4. One frame close hands all of them over.
  pull(1, 4, 1000, 1200);
  pull(5, 1, 1200, 1230);
  QVERIFY(task.UpdatePointFrame(&frames, 50, 1240 * kMs));
  QCOMPARE(task.window().PendingRecordingBytes().size(), 0);
  // Nothing more came: the recording stopped at 1290 ms ends with frame 5.
  std::vector<RecordingFrames::Frame> taken = frames.TakeAll(1290 * kMs);
  QCOMPARE(int(taken.size()), 6);
  QCOMPARE(frames.FramesTaken(), 6u);
  for (int k = 0; k < 6; ++k) {
    QByteArray got;
    for (const RecordingFrames::Slice& slice : taken[size_t(k)].slices)
      got.append(reinterpret_cast<const char*>(slice.bytes->Data() + slice.offset), int(slice.length));
    const QByteArray expected = k < 5 ? QByteArray(1, char(3)) + MarkedPacket(k + 1) : QByteArray();
    QCOMPARE(got.toHex(), expected.toHex());
  }
  task.UpdatePointFrame(nullptr);  // not recording: nothing is kept for a recording
  QCOMPARE(task.window().PendingRecordingBytes().size(), 0);
}

// --- recomputation and settings ---------------------------------------------------------------------------------

void TestPipeline::colourModeRecomputesWindow() {
  LiveRig rig;
  rig.Connect({"A"});
  ComputePclModule module(&rig.proxies, nullptr, kReserve);
  PointComputerManager* manager = module.Manager();
  module.SetFrameWindowSize(3);
  manager->SetSampleState(true);  // frames closed by hand below
  FakeLidarProxy* a = Fake(rig.proxies, "A");
  for (int f = 0; f < 3; ++f) {
    a->Feed(MarkedPacket(100 * (f + 1), 10 * (f + 1)));
    QVERIFY(WaitProcessed(a));
    manager->UpdatePointFrame();
  }
  manager->SetSampleState(false);
  TVK_WAIT_VERIFY(!manager->Computer("A")->Task()->IsSampling());
  QSignalSpy steps(&module, &ComputePclModule::MsgUpdateRecomputePoints);
  module.DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::SOLID_MODE);
  module.RecomputeCurPcl();
  TVK_WAIT_COMPARE(steps.size(), 3);
  for (int i = 0; i < 3; ++i) QCOMPARE(steps.at(i).at(0).toInt(), i + 1);
  for (int k = 0; k < 3; ++k) {
    DisplayCloud points;
    manager->Computer("A")->GetWindowFramePoint(k, points);
    QCOMPARE(int(points.size()), 96);
    QCOMPARE(int(std::lround(points[0].x * 1000)), 100 * (k + 1));  // order kept
    QCOMPARE(points[0].rgba, DisplayPoint::Pack(255, 255, 255, 255));
  }
  QVector<PclPointDetail> records;
  QCOMPARE(module.GetLastWindowData(records), 3);
  QCOMPARE(records.size(), 3 * 96);
}

// Display settings given before a sensor is connected reach the computer made for it.
void TestPipeline::settingsReachSensorsConnectedLater() {
  LiveRig rig;
  ComputePclModule module(&rig.proxies, nullptr, kReserve);
  module.DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::DEPTH_MODE);
  module.DisplaySettingsSource()->SetDepthRange(0.0f, 0.25f);  // every return of the packets below lies beyond: magenta
  module.DisplaySettingsSource()->SetFilterTag(TagDetail::FromLevels(1, 0));
  module.DisplaySettingsSource()->SetLidarIdColors({QColor(1, 2, 3)});
  rig.Connect({"A"});
  PointComputerManager* manager = module.Manager();
  QVERIFY(manager->Computer("A") != nullptr);
  manager->SetSampleState(true);
  FakeLidarProxy* a = Fake(rig.proxies, "A");
  a->Feed(MarkedPacket(100, 10, 1));  // tag 1: filtered out
  a->Feed(MarkedPacket(200, 10, 0));
  QVERIFY(WaitProcessed(a));
  manager->UpdatePointFrame();
  DisplayCloud points;
  manager->Computer("A")->GetLastFramePoint(points);
  QCOMPARE(int(points.size()), 96);
  for (const DisplayPoint& p : points) {
    QCOMPARE(int(std::lround(p.x * 1000)), 200);
    QCOMPARE(p.rgba, DisplayPoint::Pack(255, 0, 255, 255));
  }
  // The palette too (the sensor-id mode colours the first sensor by entry 0).
  module.DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::LIDAR_ID_MODE);
  a->Feed(MarkedPacket(300, 10, 0));
  QVERIFY(WaitProcessed(a));
  manager->UpdatePointFrame();
  points.clear();
  manager->Computer("A")->GetLastFramePoint(points);
  QCOMPARE(int(points.size()), 96);
  QCOMPARE(points[0].rgba, DisplayPoint::Pack(1, 2, 3, 255));
  manager->SetSampleState(false);
}

// The viewer hands one holder to the live pipeline and the player: one set reaches the computers of both.
void TestPipeline::oneSetReachesLiveAndPlayback() {
  auto display = std::make_shared<DisplaySettingsHolder>();
  LiveRig rig;
  rig.Connect({"A"});
  ComputePclModule module(&rig.proxies, nullptr, kReserve, display);
  TvkVer11LidarComputer recorded("B", 0, 0, display);
  FakeLidarProxy* a = Fake(rig.proxies, "A");
  module.Manager()->SetSampleState(true);
  // One frame of a tag-1 and a tag-0 packet through both.
  const auto decode_both = [&](int x_mm, DisplayCloud& live, DisplayCloud& played) {
    const QByteArray packets = MarkedPacket(x_mm, 10, 1) + MarkedPacket(x_mm, 10, 0);
    a->Feed(packets);
    if (!WaitProcessed(a)) return false;
    module.Manager()->UpdatePointFrame();
    module.Manager()->Computer("A")->GetLastFramePoint(live);
    QByteArray recording;  // each packet behind its device index 0
    for (int at = 0; at < packets.size(); at += packets.size() / 2)
      recording += QByteArray(1, '\0') + packets.mid(at, packets.size() / 2);
    recorded.ComputeRawData(reinterpret_cast<const uint8_t*>(recording.constData()), recording.size());
    recorded.UpdateFramePoints(nullptr);
    recorded.GetLastFramePcl(played);
    return true;
  };
  DisplayCloud live, played;
  QVERIFY(decode_both(100, live, played));
  QCOMPARE(int(live.size()), 192);
  QCOMPARE(int(played.size()), 192);
  QVERIFY(live[0].rgba != DisplayPoint::Pack(255, 255, 255, 255));  // reflectivity colours first
  QCOMPARE(played[0].rgba, live[0].rgba);
  display->SetColorCodingMode(LidarColorCoding::SOLID_MODE);
  display->SetFilterTag(TagDetail::FromLevels(1, 0));
  live.clear();
  played.clear();
  QVERIFY(decode_both(200, live, played));
  QCOMPARE(int(live.size()), 96);  // the tag-1 packet filtered out by both
  QCOMPARE(int(played.size()), 96);
  for (const DisplayCloud* cloud : {&live, &played})
    for (const DisplayPoint& p : *cloud) QCOMPARE(p.rgba, DisplayPoint::Pack(255, 255, 255, 255));
  module.Manager()->SetSampleState(false);
  QCOMPARE(module.DisplaySettingsSource().get(), display.get());
  QCOMPARE(recorded.DisplaySettingsSource(), display.get());
}

void TestPipeline::busyFrameLockLosesNothing() {
  LiveRig rig;
  rig.Connect({"A"});
  PointComputerManager manager(&rig.proxies, nullptr, kReserve);
  manager.SetSampleState(true);
  FakeLidarProxy* a = Fake(rig.proxies, "A");
  for (int f = 0; f < 2; ++f) {
    a->Feed(MarkedPacket(1000 * (f + 1)));
    QVERIFY(WaitProcessed(a));
    manager.UpdatePointFrame();
  }
  manager.SetSampleState(false);
  TVK_WAIT_VERIFY(!manager.Computer("A")->Task()->IsSampling());
  QSignalSpy steps(&manager, &PointComputerManager::MsgUpdateRecomputePoints);

  // Someone holds the window's frame lock for longer than the setters try it.
  LockHolder holder(manager.Computer("A")->Task()->window().frame_lock());
  LidarExternalParam e;
  e.x = 2.0f;
  manager.SetExtrinsicParam("A", e);  // gives up its own try, but the change is kept
  manager.RecomputeLastFrame();       // must not close an unrecomputed frame
  test_support::QuietWindow(150);
  QCOMPARE(steps.size(), 0);
  holder.Release();
  TVK_WAIT_COMPARE(steps.size(), 2);
  for (int k = 0; k < 2; ++k) {
    QVector<PclPointDetail> records;
    manager.Computer("A")->GetWindowFrameData(k, records);
    QCOMPARE(records.size(), 96);
    QCOMPARE(int(std::lround(records[0].ori_x * 1000)), 1000 * (k + 1));
    QCOMPARE(int(std::lround(records[0].x * 1000)), 1000 * (k + 1) + 2000);
  }
  LidarExternalParam out;
  QCOMPARE(manager.GetExtrinsicParam("A", out), 1);
  QCOMPARE(out.x, 2.0f);
  QCOMPARE(manager.GetExtrinsicParam("nobody", out), -1);
}

// A frame close that finds the frame lock busy leaves the frame filling: it is closed with the next one, counted,
// and none of its points is lost.
void TestPipeline::busyFrameCloseMergesIntoNext() {
  LiveRig rig;
  rig.Connect({"A"});
  PointComputerManager manager(&rig.proxies, nullptr, kReserve);
  manager.SetSampleState(true);
  FakeLidarProxy* a = Fake(rig.proxies, "A");
  PointComputerTaskStd* task = manager.Computer("A")->Task();
  a->Feed(MarkedPacket(1000));
  QVERIFY(WaitProcessed(a));

  {
    LockHolder holder(task->window().frame_lock());
    manager.UpdatePointFrame();
  }
  QCOMPARE(manager.FramesMerged(), uint64_t(1));
  QCOMPARE(task->Stats().frames_merged, uint64_t(1));
  QCOMPARE(task->Stats().frames_closed, uint64_t(0));

  a->Feed(MarkedPacket(2000));
  QVERIFY(WaitProcessed(a));
  manager.UpdatePointFrame();
  QCOMPARE(manager.FramesMerged(), uint64_t(1));
  QCOMPARE(task->Stats().frames_closed, uint64_t(1));
  QCOMPARE(task->Stats().records_framed, uint64_t(2 * 96));
  QVector<PclPointDetail> records;
  task->window().GetLastFrameData(records);
  QCOMPARE(records.size(), 2 * 96);
  QCOMPARE(int(std::lround(records[0].x * 1000)), 1000);  // in arrival order
  QCOMPARE(int(std::lround(records[96].x * 1000)), 2000);
  manager.SetSampleState(false);
}

// A sensor whose frame went on into the next tick adds nothing to this tick's composition: its newest closed
// frame was shown with the previous one.
void TestPipeline::mergedFrameIsNotShownTwice() {
  LiveRig rig;
  rig.Connect({"A", "B"});
  PointComputerManager manager(&rig.proxies, nullptr, kReserve);
  manager.SetSampleState(true);
  FakeLidarProxy* a = Fake(rig.proxies, "A");
  FakeLidarProxy* b = Fake(rig.proxies, "B");
  auto lease_xs = [&manager] {
    std::shared_ptr<DisplayCloud> cloud;
    int index = -1;
    QList<int> xs;
    if (manager.GetLastBaseWindowPointsControl(cloud, index) != 1) return xs;
    for (const DisplayPoint& p : *cloud)
      if (!xs.contains(int(std::lround(p.x * 1000)))) xs.append(int(std::lround(p.x * 1000)));
    manager.ReleaseLastBaseWindowPointsControl(index);
    std::sort(xs.begin(), xs.end());
    return xs;
  };
  a->Feed(MarkedPacket(1000));
  b->Feed(MarkedPacket(2000));
  QVERIFY(WaitProcessed(a));
  QVERIFY(WaitProcessed(b));
  manager.UpdatePointFrame();
  QCOMPARE(lease_xs(), (QList<int>{1000, 2000}));

  a->Feed(MarkedPacket(3000));
  b->Feed(MarkedPacket(4000));
  QVERIFY(WaitProcessed(a));
  QVERIFY(WaitProcessed(b));
  {
    LockHolder holder(manager.Computer("A")->Task()->window().frame_lock());
    manager.UpdatePointFrame();
  }
  QCOMPARE(manager.FramesMerged(), uint64_t(1));
  QCOMPARE(lease_xs(), (QList<int>{4000}));

  manager.UpdatePointFrame();  // A's frame closes now; B has nothing new
  QCOMPARE(lease_xs(), (QList<int>{3000}));
  manager.SetSampleState(false);
}

void TestPipeline::calibrationAndHighlight() {
  LiveRig rig;
  ComputePclModule module(&rig.proxies, nullptr, kReserve);
  QCOMPARE(module.UpdateLastFrameDataToSaver(), -1);  // no sensors
  rig.Connect({"A", "B"});
  PointComputerManager* manager = module.Manager();
  manager->SetSampleState(true);
  for (const char* code : {"A", "B"}) {
    Fake(rig.proxies, code)->Feed(MarkedPacket(code[0] == 'A' ? 1000 : 2000));
    QVERIFY(WaitProcessed(Fake(rig.proxies, code)));
  }
  manager->UpdatePointFrame();
  manager->SetSampleState(false);
  for (const char* code : {"A", "B"}) TVK_WAIT_VERIFY(!manager->Computer(code)->Task()->IsSampling());

  // The chosen sensors' calibration clouds are red, the others white, at the coordinates before the transform.
  module.SetCaliState(true);
  QVERIFY(module.IsCalibrating());
  module.SetCaliColorCodingChosenList({"A"}, true);
  QSignalSpy ready(&module, &ComputePclModule::MsgUpdateCalibratingPoints);
  module.RecomputeCurPcl();  // while calibrating: calibration clouds instead
  TVK_WAIT_COMPARE(ready.size(), 2);
  QCOMPARE(ready.at(1).at(1).toInt(), 2);
  DisplayCloud cloud;
  module.GetLidarCalibratingPoints("A", cloud);
  QCOMPARE(int(cloud.size()), 96);
  QCOMPARE(cloud[0].rgba, DisplayPoint::Pack(255, 0, 0, 255));
  module.GetLidarCalibratingPoints("B", cloud);
  QCOMPARE(cloud[0].rgba, DisplayPoint::Pack(255, 255, 255, 255));
  QCOMPARE(int(std::lround(cloud[0].x * 1000)), 2000);
  module.GetLidarCalibratingPoints("nobody", cloud);
  QVERIFY(cloud.empty());
  module.SetCaliColorCodingChosenList({"A"}, false);
  QVERIFY(!manager->Computer("A")->Task()->CalibrationChosen());
  QVERIFY(manager->Computer("B")->Task()->CalibrationChosen());
  module.SetCaliState(false);  // also clears every chosen flag
  QVERIFY(!manager->Computer("B")->Task()->CalibrationChosen());

  module.SetHighLightList({"B"});
  QVERIFY(!manager->Computer("A")->Task()->HighLight());
  QVERIFY(manager->Computer("B")->Task()->HighLight());
  module.SetHighLightList({});
  QVERIFY(manager->Computer("A")->Task()->HighLight());

  module.SetLidarPointEnable("B", false);
  QStringList visible;
  module.GetVisibleLidarList(visible);
  QCOMPARE(visible, QStringList({"A"}));
  QVERIFY(!rig.proxies.GetLidarProxy("B")->points_enabled_);
  QCOMPARE(module.UpdateLastFrameDataToSaver(), 1);
}

// Save as of the live window: the saver gets the frames on display, every record of them (those the tag filter
// hides too) in window order, decoded when the export writes them; a window that cannot be read whole (a
// sensor's frames stay locked) is refused, and the saver keeps the window it had.
void TestPipeline::exportTakesTheShownWindow() {
  LiveRig rig;
  PclSaver saver;
  ComputePclModule module(&rig.proxies, &saver, kReserve);
  module.DisplaySettingsSource()->SetFilterTag(TagDetail::FromLevels(1, 0));
  rig.Connect({"A", "B"});
  PointComputerManager* manager = module.Manager();
  manager->SetSampleState(true);
  FakeLidarProxy* a = Fake(rig.proxies, "A");
  FakeLidarProxy* b = Fake(rig.proxies, "B");
  a->Feed(MarkedPacket(1000, 10, 1));  // tag 1: not shown
  a->Feed(MarkedPacket(1100, 10, 0));
  b->Feed(MarkedPacket(2000, 10, 0));
  QVERIFY(WaitProcessed(a));
  QVERIFY(WaitProcessed(b));
  manager->UpdatePointFrame();
  a->Feed(MarkedPacket(3000, 10, 0));
  QVERIFY(WaitProcessed(a));
  manager->UpdatePointFrame();  // the window of two frames is full
  manager->SetSampleState(false);
  for (const char* code : {"A", "B"}) TVK_WAIT_VERIFY(!manager->Computer(code)->Task()->IsSampling());

  QCOMPARE(module.UpdateLastFrameDataToSaver(), 1);
  QCOMPARE(saver.CurrentDisplaySize(), 4 * 96);
  QTemporaryDir dir;
  const QString csv = dir.filePath("window.csv");
  saver.SetExportFileName(ExportFormat::kCsv, csv);
  QCOMPARE(saver.SaveFrame(ExportFormat::kCsv), 1);
  QFile file(csv);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QList<QByteArray> lines = file.readAll().split('\n');
  lines.removeFirst();  // the header
  lines.removeLast();   // after the last line end
  QList<int> xs;
  for (const QByteArray& line : qAsConst(lines)) xs << int(std::lround(line.split(',').value(8).toDouble() * 1000));
  QList<int> expected;
  for (int x : {1000, 1100, 2000, 3000}) expected << QVector<int>(96, x).toList();
  QCOMPARE(xs, expected);

  {
    LockHolder holder(manager->Computer("B")->Task()->window().read_lock());
    QCOMPARE(module.UpdateLastFrameDataToSaver(), -1);
  }
  QCOMPARE(saver.CurrentDisplaySize(), 4 * 96);
}

// Everything at once, for the sanitizers: sampling sources, window resizes, clears, colour and filter changes,
// sensors coming and going, leases on every frame signal.
void TestPipeline::liveStress() {
  LiveRig rig;
  rig.Connect({"A", "B", "C"});
  ComputePclModule module(&rig.proxies, nullptr, kReserve);
  int leases = 0;
  connect(&module, &ComputePclModule::MsgUpdatePointFrame, this, [&] {
    ComputePclModule::SlotLease lease(&module);
    if (lease) leases += lease.cloud()->empty() ? 0 : 1;
  });
  module.StartSample();
  const int sizes[] = {2, 10, 60, 4, 2};
  uint64_t closed = 0;
  for (int round = 0; round < 25; ++round) {
    for (const char* code : {"A", "B", "C", "D"})
      if (FakeLidarProxy* p = Fake(rig.proxies, code)) p->Feed(MarkedPacket(round, round, round & 3));
    if (round % 5 == 1) module.SetFrameWindowSize(sizes[(round / 5) % 5]);
    if (round % 7 == 2) module.ClearData();
    if (round % 4 == 3) module.DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::COLOR_CODING_MODE(round % 7));
    if (round % 6 == 4) module.DisplaySettingsSource()->SetFilterTag(TagDetail(uint8_t(round & 0x0F)));
    if (round == 8) rig.Connect({"D"});
    if (round == 12) rig.Disconnect({"B"});
    if (round == 16) module.SetLidarPointEnable("C", false);
    if (round == 18) {
      LidarExternalParam e;
      e.roll = 3;
      module.SetExtrinsicParam("A", e);
      emit rig.proxies.MsgLidarProxyExtrinsicChanged();
    }
    // A frame closes between the rounds.
    TVK_WAIT_VERIFY(module.Manager()->FramesClosed() > closed);
    closed = module.Manager()->FramesClosed();
  }
  module.StopSample();
  QVERIFY(leases > 0);
  QVector<PclPointDetail> records;
  module.GetLastWindowData(records);
  QSignalSpy steps(&module, &ComputePclModule::MsgUpdateRecomputePoints);
  module.RecomputeCurPcl();  // runs into the module's end
  TVK_WAIT_COMPARE(steps.size(), module.FrameWindowSize());
}

void TestPipeline::shutdownStopsThreads() {
  LiveRig rig;
  rig.Connect({"A"});
  ComputePclModule module(&rig.proxies, nullptr, kReserve);
  QCOMPARE(ComputePclModule::Instance(), &module);
  module.StartSample();
  Fake(rig.proxies, "A")->Feed(MarkedPacket(1));
  TVK_WAIT_VERIFY(module.FrameTimer()->IsRunning());
  rig.core.Shutdown();
  QVERIFY(!module.FrameTimer()->IsRunning());
  const int pulls = Fake(rig.proxies, "A")->Pulls();
  test_support::QuietWindow(60);  // pulls would come every 10 ms
  QCOMPARE(Fake(rig.proxies, "A")->Pulls(), pulls);
}

// A pipeline that was shut down but is still around (its frame timer left late in a tick keeps it) follows no
// proxy change: it builds no computers, and the proxies' consumer places stay with the pipeline that came next,
// whose points are framed.
void TestPipeline::shutDownPipelineLeavesProxiesToTheNext() {
  LiveRig rig;
  rig.Connect({"A"});
  std::unique_ptr<ComputePclModule> old(new ComputePclModule(&rig.proxies, nullptr, kReserve));
  old->StartSample();
  old->Shutdown(1);
  PointComputer* old_a = old->Manager()->Computer("A");
  ComputePclModule next(&rig.proxies, nullptr, kReserve);
  next.StartSample();
  rig.Connect({"B"});
  QCOMPARE(old->Manager()->ComputerCodes(), QStringList({"A"}));
  QCOMPARE(old->Manager()->Computer("A"), old_a);
  QCOMPARE(next.Manager()->ComputerCodes(), QStringList({"A", "B"}));
  for (const char* code : {"A", "B"}) {
    PointComputer* c = next.Manager()->Computer(code);
    QCOMPARE(static_cast<const void*>(Fake(rig.proxies, code)->consumer_buffer_),
             static_cast<const void*>(c->Task()->HandOverBuffer()));
    Fake(rig.proxies, code)->Feed(MarkedPacket(3));
    QVERIFY(WaitProcessed(Fake(rig.proxies, code)));
    TVK_WAIT_VERIFY(c->Task()->Stats().records_framed >= 96);
  }
  next.StopSample();
  old.reset();
}

QTEST_MAIN(TestPipeline)
#include "test_pipeline.moc"
