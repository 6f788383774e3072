// The player and its taskers on hand-written recordings of each layout: checking, indexing progress, points
// of a frame, play ticks at speed 1 and 4, seeking and recomputing the window, colour changes, re-recording,
// damaged recordings and the faults that must not stall or lose data.
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "app/viewer_core.h"
#include "files/tvk/pcl_saver.h"
#include "files/playback/file_lidar.h"
#include "files/playback/play_tasker.h"
#include "files/playback/zub_player.h"
#include "files/point_budget.h"
#include "files/tvk/tvk_ver11_file.h"
#include "playback_fixture.h"
#include "support/wait_until.h"

namespace {
using fixture::Device;

const Device kDevA{"3GGDJ1234500101", "", 0, 9, 0, 0, 0, 0, 0, 0, 0};
const Device kDevB{"1HDDH3200104171", "0TFDG3U99101431", 1, 3, 0, 0, 0, 0, 0, 0, 0};
constexpr int kFrames = 10;

// Frame k: device 0 one data type 2 package, device 1 one data type 0 package and one IMU package.
QByteArray Ver11Packages(int k) {
  return pbfix::Package(0, 2, k) + pbfix::Package(1, 0, k) + pbfix::Package(1, 6, k);
}
QByteArray Ver11File(int frames = kFrames) { return pbfix::Ver11Recording({kDevA, kDevB}, frames, Ver11Packages); }
QByteArray OldPackages(int k) { return pbfix::OldPackage(0, k) + pbfix::OldPackage(1, k); }

// Frame numbers in a window's records, oldest first (device 0's first record of each frame).
QVector<int> WindowFrames(ZubPlayer& player) {
  QVector<PclPointDetail> records;
  player.GetLastWindowData(records);
  QVector<int> frames;
  for (const PclPointDetail& d : records) {
    if (d.device_index != 0 || d.index != 0) continue;
    frames.append(d.data_type == 2 ? d.raw_x / 1000 : int(std::lround(d.x)));
  }
  return frames;
}

// Frame number of a display cloud (its first point is device 0's first point), -1 when empty.
int CloudFrame(const DisplayCloud& cloud) { return cloud.empty() ? -1 : int(std::floor(cloud[0].x)); }

}  // namespace

class TestZubPlayer : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void checkFileType_data();
  void checkFileType();
  void nothingLoaded();
  void indexingProgress_data();
  void indexingProgress();
  void olderLayoutFramePoints_data();
  void olderLayoutFramePoints();
  void playAdvancesOneFramePerTick_data();
  void playAdvancesOneFramePerTick();
  void seekRecomputesWindow_data();
  void seekRecomputesWindow();
  void seekWhilePlayingResumes();
  void windowRecordsDescribeTheirPoints_data();
  void windowRecordsDescribeTheirPoints();
  void exportTakesEveryRecordOfTheWindow_data() { windowRecordsDescribeTheirPoints_data(); }
  void exportTakesEveryRecordOfTheWindow();
  void readWindowEndsWhenTheWindowChanges_data();
  void readWindowEndsWhenTheWindowChanges();
  void colourModeChangeRecomputes();
  void displayRingLease();
  void pausedViewHoldsItsWindowAfterStarvedDisplay();
  void playCatchesUpLateFrames();
  void speedReachedBelowChosen();
  void reRecordingWhilePlaying();
  void pauseWithFrameInFlightIsNotRecordedTwice();
  void damagedRecording_data();
  void damagedRecording();
  void hugeSparseFrameRefused();
  void displayPointLimitCoversTheWindow();
  void windowAtTheLimitKeepsTheBudget_data();
  void windowAtTheLimitKeepsTheBudget();
  void unreadableFrameEndsPlayAndSeek();
  void failedOpenKeepsLoadedRecording();
  void deviceIndexesBeyondCount();
  void unusableDeviceRecordsEndIndexing_data();
  void unusableDeviceRecordsEndIndexing();
  void speedNotAboveZeroRefused();
  void coreShutdownStopsPlayer();

 private:
  QString Write(const QString& name, const QByteArray& bytes);
  // Checks, opens and indexes; the percentages reported when `percents` is given.
  bool Load(ZubPlayer& player, const QString& path, QList<int>* percents = nullptr);
  bool Seek(ZubPlayer& player, int index);

  QTemporaryDir dir_;
  std::unique_ptr<ViewerCore> core_;
  std::unique_ptr<PclSaver> saver_;
};

void TestZubPlayer::initTestCase() {
  QVERIFY(dir_.isValid());
  core_.reset(new ViewerCore(ViewerCore::Bare{}));
  saver_.reset(new PclSaver);
  core_->saver_ = saver_.get();
  QDir(dir_.path()).mkpath("rec");
  saver_->SetTvkSaveFilePath(dir_.filePath("rec"));
}

QString TestZubPlayer::Write(const QString& name, const QByteArray& bytes) {
  const QString path = dir_.filePath(name);
  return pbfix::WriteFile(path, bytes) ? path : QString();
}

bool TestZubPlayer::Load(ZubPlayer& player, const QString& path, QList<int>* percents) {
  if (player.CheckFileType(path) != 1 || !player.OpenFile(path)) return false;
  QSignalSpy spy(&player, &ZubPlayer::MsgInitFilePercent);
  player.InitFileDetail();
  // The indexing reports its percentage as it goes: wait while it does.
  test_support::WaitWhileProgressing(
      [&spy] { return !spy.isEmpty() && (spy.last().at(0).toInt() == 101 || spy.last().at(0).toInt() == -1); },
      [&spy] { return quint64(spy.size()); });
  if (percents)
    for (const auto& args : spy) percents->append(args.at(0).toInt());
  return !spy.isEmpty() && spy.last().at(0).toInt() == 101;
}

bool TestZubPlayer::Seek(ZubPlayer& player, int index) {
  player.MoveToFrame(index, true);
  // A seek reads its frames (a large one for a while) and hands their returns over: waited for while it does.
  PlayTasker* tasker = player.Tasker();
  return test_support::WaitWhileProgressing(
      [&player] { return !player.IsSeeking(); },
      [tasker] { return tasker ? tasker->BytesRead() + tasker->PointsHandedOver() : 0; });
}

void TestZubPlayer::checkFileType_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<int>("expected");
  QTest::newRow("version 1.1") << Ver11File(1) << 1;
  QTest::newRow("version 1.0") << pbfix::Ver10Recording({kDevA}, 1, OldPackages) << 1;
  QTest::newRow("zub_V1.0") << pbfix::ZubRecording({kDevA}, 1, OldPackages) << 1;
  QByteArray v12 = Ver11File(1);
  v12[17] = 2;
  QTest::newRow("version 1.2") << v12 << -1;
  QTest::newRow("other signature") << QByteArray("not a recording at all, really") << -1;
  QTest::newRow("empty") << QByteArray() << -1;
  QTest::newRow("missing") << QByteArray("-") << -2;
}

void TestZubPlayer::checkFileType() {
  QFETCH(QByteArray, bytes);
  QFETCH(int, expected);
  ZubPlayer player;
  const QString path = bytes == "-" ? dir_.filePath("does-not-exist.tvk") : Write("check.tvk", bytes);
  QCOMPARE(player.CheckFileType(path), expected);
}

void TestZubPlayer::nothingLoaded() {
  ZubPlayer player;
  QCOMPARE(ZubPlayer::Instance(), &player);
  QCOMPARE(player.GetTotalFrameCount(), -1);
  QCOMPARE(player.GetCurrentFrameIndex(), -1);
  std::shared_ptr<DisplayCloud> cloud;
  int slot = -1;
  QCOMPARE(player.GetLastBaseWindowPointsControl(cloud, slot), -1);
  QVERIFY(!player.IsVisible(0));
  player.MoveToFrame(0, true);
  QVERIFY(!player.IsSeeking());
}

void TestZubPlayer::indexingProgress_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<int>("devices");
  QTest::newRow("version 1.1") << Ver11File(40) << 2;
  QTest::newRow("version 1.0") << pbfix::Ver10Recording({kDevA, kDevB}, 40, OldPackages) << 2;
  QTest::newRow("zub_V1.0") << pbfix::ZubRecording({kDevA, kDevB}, 40, OldPackages) << 2;
}

void TestZubPlayer::indexingProgress() {
  QFETCH(QByteArray, bytes);
  QFETCH(int, devices);
  ZubPlayer player;
  QSignalSpy changed(&player, &ZubPlayer::MsgTvkLidarChanged);
  QList<int> percents;
  QVERIFY(Load(player, Write("index.tvk", bytes), &percents));
  QVERIFY(percents.size() >= 3);
  for (int i = 1; i < percents.size(); ++i) QVERIFY(percents[i] > percents[i - 1]);
  QVERIFY(percents.first() >= 1);
  QCOMPARE(percents[percents.size() - 2], 100);
  QCOMPARE(percents.last(), 101);
  QCOMPARE(changed.count(), 1);
  QCOMPARE(player.GetTotalFrameCount(), 40);
  QList<Tvk11DeviceInfo> list;
  player.GetDeviceInfoList(list);
  QCOMPARE(list.size(), devices);
  QCOMPARE(player.Tasker()->DeviceCount(), devices);
  QVERIFY(player.IsVisible(0) && player.IsVisible(1) && !player.IsVisible(2));
}

void TestZubPlayer::olderLayoutFramePoints_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("version 1.0") << pbfix::Ver10Recording({kDevA, kDevB}, 6, OldPackages);
  QTest::newRow("zub_V1.0") << pbfix::ZubRecording({kDevA, kDevB}, 6, OldPackages);
}

void TestZubPlayer::olderLayoutFramePoints() {
  QFETCH(QByteArray, bytes);
  ZubPlayer player;
  QVERIFY(Load(player, Write("old.tvk", bytes)));
  player.SetFrameWindowSize(1);
  QVERIFY(Seek(player, 4));
  QVector<PclPointDetail> records;
  player.GetLastWindowData(records);
  QCOMPARE(records.size(), 200);
  for (int dev = 0; dev < 2; ++dev) {
    for (int i = 0; i < 100; i += 33) {
      const PclPointDetail& d = records[dev * 100 + i];
      QCOMPARE(int(d.device_index), dev);
      QCOMPARE(d.x, pbfix::OldX(4, i));
      QCOMPARE(d.y, pbfix::OldY(i));
      QCOMPARE(d.z, 2.5f);
      QCOMPARE(d.raw_x, int32_t(pbfix::OldX(4, i) * 1000.0f));
      QCOMPARE(d.raw_z, 2500);
      QCOMPARE(int(d.reflectivity), i);
      QCOMPARE(int(d.data_type), 0);
    }
  }
}

void TestZubPlayer::playAdvancesOneFramePerTick_data() {
  QTest::addColumn<float>("speed");
  QTest::addColumn<int>("interval");
  QTest::newRow("speed 1") << 1.0f << 50;
  QTest::newRow("speed 4") << 4.0f << 12;
}

void TestZubPlayer::playAdvancesOneFramePerTick() {
  QFETCH(float, speed);
  QFETCH(int, interval);
  ZubPlayer player;
  QVERIFY(Load(player, Write("play.tvk", Ver11File())));
  QVERIFY(player.SetPlaySpeed(speed));
  player.SetFrameWindowSize(2);
  // Leases the display slot on every report, as the display handler does.
  QVector<int> shown;
  const auto lease = [&] {
    std::shared_ptr<DisplayCloud> cloud;
    int slot = -1;
    if (player.GetLastBaseWindowPointsControl(cloud, slot) == 1) {
      shown.append(CloudFrame(*cloud));
      player.ReleaseLastBaseWindowControl(slot);
    }
  };
  connect(&player, &ZubPlayer::MsgUpdatePointFrame, this, lease);
  connect(&player, &ZubPlayer::MsgUpdateRecomputePoints, this, lease);
  QVERIFY(Seek(player, 0));
  QCOMPARE(WindowFrames(player), QVector<int>({0, 1}));
  QCOMPARE(shown, QVector<int>({0, 1}));
  shown.clear();
  const uint64_t skipped_before = player.Tasker()->DisplaySkipped();
  QSignalSpy changed(&player, &ZubPlayer::MsgFrameChagned);
  QSignalSpy finished(&player, &ZubPlayer::MsgPlayFinished);
  player.StartPlay();
  QVERIFY(player.IsPlay());
  QVERIFY(test_support::WaitWhileProgressing([&] { return finished.count() >= 1; },
                                             [&] { return quint64(changed.count()); }));
  test_support::QuietWindow(3 * interval);  // no second end
  QCOMPARE(finished.count(), 1);
  QCOMPARE(player.Tasker()->PlayInterval(), interval);
  QVector<int> played;
  for (const auto& args : changed) played.append(args.at(0).toInt());
  QCOMPARE(played, QVector<int>({2, 3, 4, 5, 6, 7, 8, 9}));
  // Every played frame is shown, in order: play waits for a display that is behind. Only a display that leased
  // nothing for half a second (a loaded machine) can lose the oldest waiting frames, counted; the newest is
  // always shown.
  const uint64_t skipped = player.Tasker()->DisplaySkipped() - skipped_before;
  if (skipped == 0) {
    QCOMPARE(shown, played);
  } else {
    qInfo("the display passed over %llu played frames (loaded machine)", static_cast<unsigned long long>(skipped));
    QVERIFY(!shown.isEmpty() && shown.last() == played.last());
    for (int i = 0; i < shown.size(); ++i) {
      QVERIFY(played.contains(shown[i]));
      QVERIFY(i == 0 || shown[i] > shown[i - 1]);
    }
    QCOMPARE(uint64_t(shown.size()) + skipped, uint64_t(played.size()));
  }
  QCOMPARE(player.GetCurrentFrameIndex(), kFrames - 2);
  QCOMPARE(WindowFrames(player), QVector<int>({8, 9}));
  player.StopPlay();
}

void TestZubPlayer::seekRecomputesWindow_data() {
  QTest::addColumn<int>("window");
  QTest::addColumn<int>("k");
  QTest::newRow("N=3, k=5") << 3 << 5;
  QTest::newRow("N=3, k=9 (last)") << 3 << 9;
  QTest::newRow("N=1, k=0") << 1 << 0;
  QTest::newRow("N=4, k=3") << 4 << 3;
}

void TestZubPlayer::seekRecomputesWindow() {
  QFETCH(int, window);
  QFETCH(int, k);
  ZubPlayer player;
  QVERIFY(Load(player, Write("seek.tvk", Ver11File())));
  player.SetFrameWindowSize(window);
  QCOMPARE(player.FrameWindowSize(), window);
  QSignalSpy recomputed(&player, &ZubPlayer::MsgUpdateRecomputePoints);
  QSignalSpy requested(&player, &ZubPlayer::MsgRecomputeWindow);
  QVERIFY(Seek(player, k - window + 1));
  QVector<int> counts, expected;
  for (const auto& args : recomputed) counts.append(args.at(0).toInt());
  QVector<int> ones;
  for (int i = 1; i <= window; ++i) ones.append(i);
  for (int f = k - window + 1; f <= k; ++f) expected.append(f);
  QCOMPARE(counts, ones);
  // One request for the whole window: the player thread recomputes it without a round trip per frame.
  QCOMPARE(requested.size(), 1);
  QCOMPARE(requested.at(0).at(0).toInt(), k - window + 1);
  QCOMPARE(requested.at(0).at(1).toInt(), window);
  QCOMPARE(player.GetCurrentFrameIndex(), k - window + 1);
  QCOMPARE(WindowFrames(player), expected);
  // The display gets the window's frames, each once, oldest first (nobody leased here: they all wait).
  QVector<int> shown;
  {
    std::shared_ptr<DisplayCloud> leased;
    std::vector<size_t> bounds;
    int slot = -1;
    while (player.GetLastBaseWindowPointsControl(leased, slot, &bounds) == 1) {
      for (size_t i = 0; i + 1 < bounds.size(); ++i)
        shown.append(bounds[i + 1] > bounds[i] ? int(std::floor((*leased)[bounds[i]].x)) : -1);
      player.ReleaseLastBaseWindowControl(slot);
    }
  }
  QCOMPARE(shown, expected);
  DisplayCloud cloud;
  player.GetLastWindowPoints(cloud);
  QCOMPARE(int(cloud.size()), window * (96 + 100));
  // A seek asked without force while a seek runs is ignored; a window change and a recompute asked meanwhile (as
  // the play toolbar asks them when a new window is chosen) follow once it ends: the window shown takes the new
  // size, never left at the old one.
  requested.clear();
  player.MoveToFrame(0, true);
  player.SetFrameWindowSize(window + 1);
  QCOMPARE(player.FrameWindowSize(), window);  // the running seek computes the window it began with
  player.RecomputePcl();
  player.MoveToFrame(5, false);  // ignored: a seek runs
  TVK_WAIT_VERIFY(!player.IsSeeking() && requested.size() == 2);
  QCOMPARE(player.FrameWindowSize(), window + 1);
  QCOMPARE(requested.at(1).at(1).toInt(), window + 1);
  for (const auto& args : requested) QVERIFY(args.at(0).toInt() < window);  // never 5
}

void TestZubPlayer::windowRecordsDescribeTheirPoints_data() {
  QTest::addColumn<int>("window");
  QTest::addColumn<int>("false_point_level");
  QTest::addColumn<int>("per_frame");  // device 0: 96 points, tags 0..3 in turn; device 1: 100 untagged points
  QTest::newRow("2 frames") << 2 << 0 << 196;
  QTest::newRow("4 frames, level 1 hidden") << 4 << 1 << 172;
}

// The area pick resolves positions in the shown clouds laid end to end against the window's records: record i
// describes point i, the tag filter hiding a return from both.
void TestZubPlayer::windowRecordsDescribeTheirPoints() {
  QFETCH(int, window);
  QFETCH(int, false_point_level);
  QFETCH(int, per_frame);
  ZubPlayer player;
  QVERIFY(Load(player, Write("pickwindow.tvk", Ver11File())));
  player.DisplaySettingsSource()->SetFilterTag(TagDetail::FromLevels(false_point_level, 0));
  player.SetFrameWindowSize(window);
  QVERIFY(Seek(player, 2));
  DisplayCloud points;
  QVector<PclPointDetail> records;
  player.GetLastWindowPoints(points);
  player.GetLastWindowData(records);
  QCOMPARE(int(points.size()), window * per_frame);
  QCOMPARE(records.size(), int(points.size()));
  for (int i = 0; i < records.size(); ++i) {
    QCOMPARE(records[i].x, points[size_t(i)].x);
    QCOMPARE(records[i].y, points[size_t(i)].y);
    QCOMPARE(records[i].z, points[size_t(i)].z);
    if (false_point_level == 1) QVERIFY(records[i].tag != 1);
  }
  // Oldest frame first, the devices in index order within a frame.
  QCOMPARE(WindowFrames(player), [&] {
    QVector<int> frames;
    for (int f = 2; f < 2 + window; ++f) frames.append(f);
    return frames;
  }());
  QCOMPARE(int(records[0].device_index), 0);
  QCOMPARE(int(records[per_frame - 1].device_index), 1);
  // The area pick's read hands the same window, frame by frame.
  DisplayCloud read_points;
  QVector<PclPointDetail> read_records;
  QVERIFY(player.ReadWindow([&](TakenFrame& frame) {
    read_points.insert(read_points.end(), frame.points.begin(), frame.points.end());
    read_records += frame.Records();
  }));
  QCOMPARE(read_records.size(), records.size());
  QCOMPARE(read_points.size(), points.size());
  for (int i = 0; i < records.size(); ++i) {
    QCOMPARE(read_points[size_t(i)].x, points[size_t(i)].x);
    QCOMPARE(read_points[size_t(i)].rgba, points[size_t(i)].rgba);
    QCOMPARE(read_records[i].x, records[i].x);
    QCOMPARE(read_records[i].index, records[i].index);
    QCOMPARE(read_records[i].device_index, records[i].device_index);
  }
}

// File > Save as of the window on display: the saver gets every record of the window (those the tag filter
// hides too), in window order, and the export decodes them on its own thread.
void TestZubPlayer::exportTakesEveryRecordOfTheWindow() {
  QFETCH(int, window);
  QFETCH(int, false_point_level);
  ZubPlayer player;
  QVERIFY(Load(player, Write("exportwindow.tvk", Ver11File())));
  player.DisplaySettingsSource()->SetFilterTag(TagDetail::FromLevels(false_point_level, 0));
  player.SetFrameWindowSize(window);
  QVERIFY(Seek(player, 2));
  player.UpdateLastFrameToSaver();
  QCOMPARE(saver_->CurrentDisplaySize(), window * 196);
  const QString file = dir_.filePath("exportwindow.csv");
  QList<PclSaver::ExportOutcome> answers;
  QVERIFY(saver_->RequestExport(ExportFormat::kCsv, file, [&](PclSaver::ExportOutcome o) { answers << o; }));

  // What the file must hold: the records of the same window shown without a filter.
  player.DisplaySettingsSource()->SetFilterTag(TagDetail::FromLevels(0, 0));
  QVERIFY(Seek(player, 2));
  QVector<PclPointDetail> every;
  player.GetLastWindowData(every);
  QCOMPARE(every.size(), window * 196);
  const QString reference = dir_.filePath("exportwindow-reference.csv");
  saver_->SetExportFileName(ExportFormat::kCsv, reference);
  TVK_WAIT_COMPARE(answers.size(), 1);
  QCOMPARE(answers[0].result, 1);
  QCOMPARE(saver_->SaveFrame(ExportFormat::kCsv, every), 1);
  QFile written(file), expected(reference);
  QVERIFY(written.open(QIODevice::ReadOnly) && expected.open(QIODevice::ReadOnly));
  QVERIFY(written.readAll() == expected.readAll());
}

void TestZubPlayer::readWindowEndsWhenTheWindowChanges_data() {
  QTest::addColumn<QString>("change");
  QTest::newRow("none") << QString();
  QTest::newRow("another recording") << QStringLiteral("open");
  QTest::newRow("cleared") << QStringLiteral("clear");
  QTest::newRow("another window size") << QStringLiteral("window");
  QTest::newRow("a seek") << QStringLiteral("seek");
  QTest::newRow("played") << QStringLiteral("play");
}

// A read of the window on another thread (the area pick's) holds nothing between its frames: a change of the
// window made meanwhile on the GUI thread returns at once, and the read ends without handing more.
void TestZubPlayer::readWindowEndsWhenTheWindowChanges() {
  QFETCH(QString, change);
  ZubPlayer player;
  QVERIFY(Load(player, Write("readwindow.tvk", Ver11File(20))));
  player.SetFrameWindowSize(4);
  QVERIFY(Seek(player, 2));
  std::atomic<int> frames{0};
  std::atomic<bool> go_on{false};
  std::atomic<bool> done{false};
  bool read = false;
  std::thread reader([&] {
    read = player.ReadWindow([&](TakenFrame& frame) {
      frame.Records();
      if (frames.fetch_add(1) == 0)
        while (!go_on.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    done.store(true);
  });
  // The reader holds the first frame.
  TVK_WAIT_VERIFY(frames.load() == 1);
  if (change == QLatin1String("open"))
    QVERIFY(player.CheckFileType(Write("readwindow2.tvk", Ver11File(6))) == 1 &&
            player.OpenFile(dir_.filePath("readwindow2.tvk")));
  else if (change == QLatin1String("clear"))
    player.ClearData();
  else if (change == QLatin1String("window"))
    player.SetFrameWindowSize(2);
  else if (change == QLatin1String("seek"))
    player.MoveToFrame(5, true);
  else if (change == QLatin1String("play"))
    player.StartPlay();
  go_on.store(true);
  TVK_WAIT_VERIFY(done.load());
  reader.join();
  player.StopPlay();
  QCOMPARE(read, change.isEmpty());
  QCOMPARE(frames.load(), change.isEmpty() ? 4 * 2 : 1);  // two devices, four frames each
}

void TestZubPlayer::seekWhilePlayingResumes() {
  ZubPlayer player;
  QVERIFY(Load(player, Write("seekplay.tvk", Ver11File(40))));
  player.SetFrameWindowSize(2);
  QVERIFY(Seek(player, 0));
  QSignalSpy changed(&player, &ZubPlayer::MsgFrameChagned);
  QSignalSpy finished(&player, &ZubPlayer::MsgPlayFinished);
  player.SetPlaySpeed(4);
  player.StartPlay();
  TVK_WAIT_VERIFY(changed.count() >= 1);
  player.MoveToFrame(30, true);
  QVERIFY(test_support::WaitWhileProgressing([&] { return finished.count() >= 1; },
                                             [&] { return quint64(changed.count()); }));
  QVERIFY(!player.IsSeeking());
  // Frames after the seek continue from its window's end, each once and in order.
  QVector<int> played;
  for (const auto& args : changed) played.append(args.at(0).toInt());
  const int at = played.indexOf(32);
  QVERIFY(at > 0);
  for (int i = at; i < played.size(); ++i) QCOMPARE(played[i], 32 + (i - at));
  QCOMPARE(played.last(), 39);
  QCOMPARE(WindowFrames(player), QVector<int>({38, 39}));
}

void TestZubPlayer::colourModeChangeRecomputes() {
  ZubPlayer player;
  QVERIFY(Load(player, Write("colour.tvk", Ver11File())));
  player.SetFrameWindowSize(2);
  QVERIFY(Seek(player, 3));
  DisplayCloud before, after;
  player.GetLastWindowPoints(before);
  QVERIFY(!before.empty());
  const auto all_white = [](const DisplayCloud& c) {
    for (const DisplayPoint& p : c)
      if (p.r() != 255 || p.g() != 255 || p.b() != 255) return false;
    return true;
  };
  QVERIFY(!all_white(before));  // reflectivity colours
  QSignalSpy recomputed(&player, &ZubPlayer::MsgUpdateRecomputePoints);
  player.DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::SOLID_MODE);
  player.RecomputePcl();
  TVK_WAIT_VERIFY(!player.IsSeeking() && recomputed.count() >= 2);
  QCOMPARE(recomputed.count(), 2);
  player.GetLastWindowPoints(after);
  QCOMPARE(after.size(), before.size());
  QVERIFY(all_white(after));
  QCOMPARE(WindowFrames(player), QVector<int>({3, 4}));
  // The display slots follow: nobody leased here, so the frames wait; the recomputed frames 3 and 4 fill the
  // window of two, and the frames shown before them gave way.
  QVector<int> frames;
  QVector<bool> white;
  std::shared_ptr<DisplayCloud> cloud;
  int slot = -1;
  while (player.GetLastBaseWindowPointsControl(cloud, slot) == 1) {
    QVERIFY(!cloud->empty());
    frames.append(CloudFrame(*cloud));
    white.append(all_white(*cloud));
    player.ReleaseLastBaseWindowControl(slot);
  }
  QCOMPARE(frames, QVector<int>({3, 4}));
  QCOMPARE(white, QVector<bool>({true, true}));
}

void TestZubPlayer::displayRingLease() {
  ZubPlayer player;
  QVERIFY(Load(player, Write("ring.tvk", Ver11File())));
  player.SetFrameWindowSize(1);
  std::shared_ptr<DisplayCloud> held, cloud;
  int held_slot = -1, slot = -1;
  QCOMPARE(player.GetLastBaseWindowPointsControl(held, held_slot), 0);  // nothing composed yet
  QVERIFY(Seek(player, 2));
  QCOMPARE(player.GetLastBaseWindowPointsControl(held, held_slot), 1);
  QCOMPARE(held_slot, 0);
  QCOMPARE(CloudFrame(*held), 2);
  QVERIFY(Seek(player, 3));  // composed into the next slot: the leased one stays as it is
  QCOMPARE(CloudFrame(*held), 2);
  player.ReleaseLastBaseWindowControl(held_slot);
  player.ReleaseLastBaseWindowControl(7);   // ignored
  player.ReleaseLastBaseWindowControl(-1);  // ignored
  QCOMPARE(player.GetLastBaseWindowPointsControl(cloud, slot), 1);
  QCOMPARE(slot, 1);
  QCOMPARE(CloudFrame(*cloud), 3);
  player.ReleaseLastBaseWindowControl(slot);
  // Nothing new: nothing is leased, the view keeps frame 3 (no step back to an older slot).
  QCOMPARE(player.GetLastBaseWindowPointsControl(cloud, slot), 0);
  QVERIFY(Seek(player, 4));
  QCOMPARE(player.GetLastBaseWindowPointsControl(cloud, slot), 1);
  QCOMPARE(slot, 2);
  QCOMPARE(CloudFrame(*cloud), 4);
  QCOMPARE(int(cloud->size()), 96 + 100);
  player.ReleaseLastBaseWindowControl(slot);
}

// A display that leased nothing for more than a second (a loaded machine, a long render) while the recording
// played on: once it leases again and the recording is paused, the view holds every frame of the paused window.
// The display here does what the display handler does: on each announcement it leases every composition waiting
// and shows each of its frames, the newest `kWindow` of them.
void TestZubPlayer::pausedViewHoldsItsWindowAfterStarvedDisplay() {
  constexpr int kWindow = 10;
  ZubPlayer player;
  QVERIFY(Load(player, Write("starved.tvk", Ver11File(600))));
  player.SetFrameWindowSize(kWindow);
  QVERIFY(player.SetPlaySpeed(4.0f));
  bool starved = false;
  QVector<int> view;
  const auto take = [&] {
    if (starved) return;
    std::shared_ptr<DisplayCloud> cloud;
    std::vector<size_t> bounds;
    int slot = -1;
    while (player.GetLastBaseWindowPointsControl(cloud, slot, &bounds) == 1) {
      for (size_t i = 0; i + 1 < bounds.size(); ++i)
        view.append(bounds[i + 1] > bounds[i] ? int(std::floor((*cloud)[bounds[i]].x)) : -1);
      player.ReleaseLastBaseWindowControl(slot);
    }
    while (view.size() > kWindow) view.removeFirst();
  };
  connect(&player, &ZubPlayer::MsgUpdatePointFrame, this, take);
  connect(&player, &ZubPlayer::MsgUpdateRecomputePoints, this, take);
  QVERIFY(Seek(player, 0));
  QSignalSpy changed(&player, &ZubPlayer::MsgFrameChagned);
  player.StartPlay();
  QVERIFY(test_support::WaitWhileProgressing([&] { return changed.count() >= kWindow; },
                                             [&] { return quint64(changed.count()); }));
  // Starved of leases for more than a second, while at least three windows of frames play.
  starved = true;
  QElapsedTimer starving;
  starving.start();
  const int before = changed.count();
  QVERIFY(test_support::WaitWhileProgressing(
      [&] { return starving.elapsed() > 1200 && changed.count() >= before + 3 * kWindow; },
      [&] { return quint64(changed.count()) + quint64(starving.elapsed() / 250); }));
  QVERIFY(player.Tasker()->PlayState());
  player.StopPlay();
  // The pause has reached the player thread: a frame still being computed is not shown.
  TVK_WAIT_VERIFY(!player.Tasker()->PlayState());
  QVERIFY(changed.count() < 600);  // still within the recording
  starved = false;
  take();
  const QVector<int> window = WindowFrames(player);
  QCOMPARE(window.size(), kWindow);
  QCOMPARE(view, window);
}

// A frame that comes late (its computation held the player for six frames' time) is followed at once by the
// next ones until play is on time again: every frame is played, in order, at the chosen speed on average.
void TestZubPlayer::playCatchesUpLateFrames() {
  TvkVer11Tasker tasker;
  QVERIFY(tasker.OpenFile(Write("late.tvk", Ver11File(40))));
  QSignalSpy percent(&tasker, &PlayTasker::MsgInitFilePercent);
  tasker.MsgInitFileHandle();
  QCOMPARE(percent.last().at(0).toInt(), 101);
  QSignalSpy changed(&tasker, &PlayTasker::MsgFrameChanged);
  QSignalSpy finished(&tasker, &PlayTasker::MsgPlayFinished);
  connect(&tasker, &PlayTasker::MsgFrameChanged, this, [](int frame) {
    if (frame == 3) QThread::msleep(300);
  });
  tasker.MsgChangePlaySpeedHandle(1);
  tasker.MsgSetPlayStateHandle(true);
  QVERIFY(test_support::WaitWhileProgressing([&] { return finished.count() >= 1; },
                                             [&] { return quint64(changed.count()); }));
  QVector<int> played;
  for (const auto& args : changed) played.append(args.at(0).toInt());
  QVector<int> all;
  for (int k = 0; k < 40; ++k) all.append(k);
  QCOMPARE(played, all);
  QVERIFY2(tasker.CatchUpFrames() >= 3, qPrintable(QString::number(tasker.CatchUpFrames())));
  tasker.MsgSetPlayStateHandle(false);
}

// Where the player cannot compute its frames at the chosen speed (here each frame's report holds it for 30 ms,
// at speed 4: 12 ms a frame), the speed it reaches is measured, and said no longer while paused.
void TestZubPlayer::speedReachedBelowChosen() {
  TvkVer11Tasker tasker;
  QVERIFY(tasker.OpenFile(Write("slow.tvk", Ver11File(400))));
  QSignalSpy percent(&tasker, &PlayTasker::MsgInitFilePercent);
  tasker.MsgInitFileHandle();
  QCOMPARE(percent.last().at(0).toInt(), 101);
  QSignalSpy changed(&tasker, &PlayTasker::MsgFrameChanged);
  connect(&tasker, &PlayTasker::MsgFrameChanged, this, [] { QThread::msleep(30); });
  tasker.MsgChangePlaySpeedHandle(4);
  QCOMPARE(tasker.SpeedReached(), 0.0f);
  tasker.MsgSetPlayStateHandle(true);
  QVERIFY(test_support::WaitWhileProgressing([&] { return tasker.SpeedReached() > 0.0f && changed.count() >= 30; },
                                             [&] { return quint64(changed.count()); }));
  const float reached = tasker.SpeedReached();
  // At most about 50 / 30 of the recording's pace (a frame more or less in the span measured).
  QVERIFY2(reached < 2.0f, qPrintable(QString::number(double(reached))));
  tasker.MsgSetPlayStateHandle(false);
  QCOMPARE(tasker.SpeedReached(), 0.0f);
}

void TestZubPlayer::reRecordingWhilePlaying() {
  const QByteArray source = Ver11File();
  ZubPlayer player;
  QVERIFY(Load(player, Write("rerecord.tvk", source)));
  player.SetFrameWindowSize(2);
  QVERIFY(Seek(player, 0));
  QCOMPARE(saver_->InitTvkFile(), 1);
  player.SetRecordEnable(true);
  QSignalSpy changed(&player, &ZubPlayer::MsgFrameChagned);
  QSignalSpy finished(&player, &ZubPlayer::MsgPlayFinished);
  player.SetPlaySpeed(4);
  player.StartPlay();
  TVK_WAIT_VERIFY(changed.count() >= 1);
  player.StopPlay();  // pause and play again: frames are neither lost nor recorded twice
  test_support::QuietWindow(60);
  player.StartPlay();
  QVERIFY(test_support::WaitWhileProgressing([&] { return finished.count() >= 1; },
                                             [&] { return quint64(changed.count()); }));
  player.StopPlay();
  player.SetRecordEnable(false);
  QCOMPARE(player.Tasker()->RecordedFrameCount(), kFrames - 2);
  QVERIFY(saver_->TvkFileSize() > 0);  // waits for the recorder
  const QString recorded = saver_->GetTvkFileName();

  TvkVer11File reader;
  QVERIFY(reader.OpenFile(recorded));
  QSignalSpy percent(&reader, &PointCloudFile::MsgInitFilePercent);
  reader.InitFile();
  QCOMPARE(percent.last().at(0).toInt(), 101);
  QCOMPARE(reader.DeviceList().size(), 2);
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(&reader.DeviceList()[1]), 59), fixture::Ver11Record(kDevB));
  QCOMPARE(reader.FrameCount(), kFrames - 2);
  for (int j = 0; j < reader.FrameCount(); ++j) {
    QByteArray frame;
    QCOMPARE(reader.ReadFrame(unsigned(j), frame), 1);
    QCOMPARE(frame.mid(24), Ver11Packages(j + 2));
  }
}

void TestZubPlayer::pauseWithFrameInFlightIsNotRecordedTwice() {
  // The tasker on this thread, paused by hand exactly while its first frame is being computed.
  TvkVer11Tasker tasker;
  QVERIFY(tasker.OpenFile(Write("inflight.tvk", Ver11File(6))));
  QSignalSpy percent(&tasker, &PlayTasker::MsgInitFilePercent);
  tasker.MsgInitFileHandle();
  QCOMPARE(percent.last().at(0).toInt(), 101);
  QCOMPARE(saver_->InitTvkFile(), 1);
  tasker.SetRecordFileEnable(true);
  FileLidar* device = tasker.DeviceAt(0);
  QVERIFY(device);
  bool paused = false;
  connect(device, &FileLidar::MsgSetComputeState, this, [&](bool on) {
    if (on || paused) return;
    paused = true;
    tasker.SetPlayTimerEnable(false);  // what the player does first when pausing
    QTimer::singleShot(40, &tasker, [&] { tasker.SetPlayTimerEnable(true); });
  });
  QSignalSpy changed(&tasker, &PlayTasker::MsgFrameChanged);
  QSignalSpy finished(&tasker, &PlayTasker::MsgPlayFinished);
  tasker.MsgChangePlaySpeedHandle(4);
  tasker.MsgSetPlayStateHandle(true);
  QVERIFY(test_support::WaitWhileProgressing([&] { return finished.count() >= 1; },
                                             [&] { return quint64(changed.count()); }));
  QVERIFY(paused);
  tasker.SetRecordFileEnable(false);
  QVector<int> played;
  for (const auto& args : changed) played.append(args.at(0).toInt());
  QCOMPARE(played, QVector<int>({0, 1, 2, 3, 4, 5}));
  QVERIFY(saver_->TvkFileSize() > 0);
  TvkVer11File reader;
  QVERIFY(reader.OpenFile(saver_->GetTvkFileName()));
  reader.InitFile();
  QCOMPARE(reader.FrameCount(), 6);
  for (int j = 0; j < 6; ++j) {
    QByteArray frame;
    QCOMPARE(reader.ReadFrame(unsigned(j), frame), 1);
    QCOMPARE(frame.mid(24), Ver11Packages(j));
  }
}

// Damaged recordings open with what can be read and say so: the frames listed, how many of them play, the
// text the opening shows, and the damaged frame reported when play reaches it (the frames behind it play).
void TestZubPlayer::damagedRecording_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<int>("listed");    // -1: refused
  QTest::addColumn<int>("playable");
  QTest::addColumn<QString>("text");  // what the opening shows (empty for a sound recording)
  const QByteArray good = Ver11File();
  const int frame_size = 24 + Ver11Packages(0).size();
  const auto frame_at = [&](int k) { return 29 + 2 * 59 + k * frame_size; };
  const auto set_u64 = [](QByteArray b, int pos, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[pos + i] = char((v >> (8 * i)) & 0xFF);
    return b;
  };
  QTest::newRow("sound") << good << kFrames << kFrames << QString();
  QTest::newRow("cut in header") << good.left(20) << -1 << 0 << "the file ends inside its header";
  QTest::newRow("device records cut short") << good.left(29 + 59 + 20) << -1 << 0 << "the file ends inside device record 2";
  QTest::newRow("cut in frame 1")
      << good.left(frame_at(0) + 100) << 0 << 0
      << "Frame 1 is damaged (it runs past the end of the file); 0 frames can be played.";
  QTest::newRow("bad pointer mid-file")
      << set_u64(good, frame_at(5) + 8, 0x00FFFFFFFFFFFFFFull) << 5 << 5
      << "Frame 6 is damaged (it runs past the end of the file); 5 frames can be played.";
  QTest::newRow("zero-length entry")
      << set_u64(good, frame_at(5) + 8, uint64_t(frame_at(5))) << 5 << 5
      << QString("Frame 6 is damaged (its next-frame offset points back to %1); 5 frames can be played.")
             .arg(frame_at(5));
  QTest::newRow("offset-zero entry")
      << set_u64(good, frame_at(5), 0) << kFrames << kFrames - 1
      << QString("Frame 6 is damaged (its header names offset 0 as its own, not %1); 9 frames can be played.")
             .arg(frame_at(5));
  QTest::newRow("own offset off by one")
      << set_u64(good, frame_at(4), uint64_t(frame_at(4) + 1)) << kFrames << kFrames - 1
      << QString("Frame 5 is damaged (its header names offset %1 as its own, not %2); 9 frames can be played.")
             .arg(frame_at(4) + 1).arg(frame_at(4));
  QByteArray garbage = good;
  for (int i = 0; i < 16; ++i) garbage[frame_at(3) + i] = char(0x5A + i);  // header garbage leading nowhere sound
  QTest::newRow("garbage header")
      << garbage << 3 << 3 << "Frame 4 is damaged (it runs past the end of the file); 3 frames can be played.";
  QTest::newRow("last frame cut short")
      << good.left(good.size() - 700) << kFrames - 1 << kFrames - 1
      << "Frame 10 is damaged (it runs past the end of the file); 9 frames can be played.";
  QByteArray bad_type = good;
  bad_type[frame_at(4) + 24 + 10] = char(9);  // frame 5's first package of unknown type: its packages are dropped
  QTest::newRow("unknown data type") << bad_type << kFrames << kFrames << QString();
  QTest::newRow("old layout cut short")
      << pbfix::Ver10Recording({kDevA, kDevB}, 5, OldPackages).left(25 + 2 * 58 + 3 * (32 + 2 * 1319) + 100) << 3
      << 3 << "Frame 4 is damaged (it runs past the end of the file); 3 frames can be played.";
}

void TestZubPlayer::damagedRecording() {
  QFETCH(QByteArray, bytes);
  QFETCH(int, listed);
  QFETCH(int, playable);
  QFETCH(QString, text);
  ZubPlayer player;
  const QString path = Write("damaged.tvk", bytes);
  QCOMPARE(player.CheckFileType(path), 1);
  QVERIFY(player.OpenFile(path));
  QSignalSpy spy(&player, &ZubPlayer::MsgInitFilePercent);
  player.InitFileDetail();
  test_support::WaitWhileProgressing(
      [&spy] { return !spy.isEmpty() && (spy.last().at(0).toInt() == 101 || spy.last().at(0).toInt() == -1); },
      [&spy] { return quint64(spy.size()); });
  QVERIFY(!spy.isEmpty());
  QCOMPARE(player.IndexingText(), text);
  if (listed < 0) {
    QCOMPARE(spy.last().at(0).toInt(), -1);
    return;
  }
  QCOMPARE(spy.last().at(0).toInt(), 101);
  QCOMPARE(player.GetTotalFrameCount(), listed);
  if (listed == 0) return;
  QSignalSpy refused(&player, &ZubPlayer::MsgFrameRefused);
  QVERIFY(Seek(player, 0));
  QSignalSpy changed(&player, &ZubPlayer::MsgFrameChagned);
  QSignalSpy finished(&player, &ZubPlayer::MsgPlayFinished);
  player.SetPlaySpeed(4);
  player.StartPlay();
  QVERIFY(test_support::WaitWhileProgressing([&] { return finished.count() >= 1; },
                                             [&] { return quint64(changed.count()); }));
  player.StopPlay();
  // Every listed frame is played (the first two by the seek); each damaged one is reported as it is reached.
  QCOMPARE(changed.count(), listed - 2);
  QCOMPARE(refused.count(), listed - playable);
  for (const auto& r : refused) QVERIFY(r.at(1).toString().endsWith("is damaged: it is not shown."));
}

// A 250 MiB frame of zero-filled packages in a sparse file (a few KiB on disk) would decode into about
// 20 million points: opening it shows the refusal and produces no point; the frame is counted by its package
// headers, never read whole.
void TestZubPlayer::hugeSparseFrameRefused() {
  point_budget::SetLimit(0);  // the default from this machine's memory
  QVERIFY(point_budget::Limit() <= point_budget::kMaxDefaultPoints);
  const QString path = dir_.filePath("sparse.tvk");
  const qint64 frame_at = 29 + 59;
  const qint64 packages = (250ll << 20) / 1319;
  const qint64 end = frame_at + 24 + packages * 1319;
  {
    QByteArray head = pbfix::Ver11Recording({kDevA}, 0, Ver11Packages);
    QCOMPARE(head.size(), int(frame_at));
    fixture::AppendU64(head, uint64_t(frame_at));
    fixture::AppendU64(head, uint64_t(end));
    fixture::AppendU64(head, 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(head), qint64(head.size()));
    QVERIFY(f.resize(end));  // the rest reads as zeros: packages of device 0, data type 0, 100 points each
  }
  ZubPlayer player;
  QVERIFY(Load(player, path));
  QCOMPARE(player.GetTotalFrameCount(), 1);
  QVERIFY(player.IndexingText().isEmpty());
  QSignalSpy refused(&player, &ZubPlayer::MsgFrameRefused);
  QVERIFY(Seek(player, 0));
  TVK_WAIT_COMPARE(refused.count(), 1);
  const QString expected = point_budget::FrameRefusal(0, uint64_t(packages) * 100, 0, point_budget::Limit());
  QCOMPARE(refused.first().at(1).toString(), expected);
  QVERIFY(expected.startsWith("Frame 1 holds 19,874,"));
  QCOMPARE(player.Tasker()->PointsHandedOver(), uint64_t(0));
  QVector<PclPointDetail> records;
  player.GetLastWindowData(records);
  QCOMPARE(records.size(), 0);
}

// The limit covers the whole window: a frame is refused when it would not fit beside the window's newer
// frames, and the next one that fits plays again.
void TestZubPlayer::displayPointLimitCoversTheWindow() {
  const uint64_t per_frame = 96 + 100;  // frame k: 96 points of device 0, 100 of device 1, one IMU sample
  ZubPlayer player;
  QVERIFY(Load(player, Write("limit.tvk", Ver11File())));
  player.SetFrameWindowSize(2);
  QSignalSpy refused(&player, &ZubPlayer::MsgFrameRefused);
  point_budget::SetLimit(2 * per_frame);
  QVERIFY(Seek(player, 0));
  QCOMPARE(WindowFrames(player), (QVector<int>{0, 1}));
  QCOMPARE(refused.count(), 0);
  point_budget::SetLimit(2 * per_frame - 1);
  QVERIFY(Seek(player, 4));
  QCOMPARE(WindowFrames(player), (QVector<int>{4}));  // frame 5 would not fit beside frame 4
  TVK_WAIT_COMPARE(refused.count(), 1);
  QCOMPARE(refused.first().at(0).toInt(), 5);
  QCOMPARE(refused.first().at(1).toString(), point_budget::FrameRefusal(5, per_frame, per_frame, 2 * per_frame - 1));
  point_budget::SetLimit(0);
}

// Frames up to the display limit: the window takes exactly the limit's points, each produced once (one
// record and one display point, the player's share of the cost per point), and the default limit at the
// measured cost per point keeps the display within the budget the machine's memory gives.
void TestZubPlayer::windowAtTheLimitKeepsTheBudget_data() {
  QTest::addColumn<int>("window");
  QTest::newRow("one frame") << 1;
  QTest::newRow("four frames") << 4;
}
void TestZubPlayer::windowAtTheLimitKeepsTheBudget() {
  QFETCH(int, window);
  const uint64_t per_frame = 96 + 100;
  ZubPlayer player;
  QVERIFY(Load(player, Write("budget.tvk", Ver11File())));
  player.SetFrameWindowSize(window);
  QSignalSpy refused(&player, &ZubPlayer::MsgFrameRefused);
  point_budget::SetLimit(uint64_t(window) * per_frame);
  QVERIFY(Seek(player, 0));
  QCOMPARE(WindowFrames(player).size(), window);
  QCOMPARE(refused.count(), 0);
  QVector<PclPointDetail> records;
  DisplayCloud cloud;
  player.GetLastWindowData(records);
  player.GetLastWindowPoints(cloud);
  QCOMPARE(uint64_t(records.size()), point_budget::Limit());
  QCOMPARE(uint64_t(cloud.size()), point_budget::Limit());
  QVERIFY(uint64_t(records.size()) * point_budget::kPlayerBytesPerPoint <=
          point_budget::Limit() * point_budget::kBytesPerPoint);
  point_budget::SetLimit(0);

  // The default limit at the cost per point stays within the budget on every machine size, and the budget is
  // an eighth of the memory.
  for (uint64_t gib : {1ull, 2ull, 4ull, 8ull, 16ull, 24ull, 64ull, 256ull}) {
    const uint64_t physical = gib << 30;
    const uint64_t limit = point_budget::DefaultLimit(physical);
    QVERIFY2(limit * point_budget::kBytesPerPoint <= point_budget::BudgetBytes(physical), qPrintable(QString::number(gib)));
    QCOMPARE(point_budget::BudgetBytes(physical), physical / 8);
  }
  QVERIFY(point_budget::Limit() * point_budget::kBytesPerPoint <=
          point_budget::BudgetBytes(point_budget::PhysicalMemory()));
}

void TestZubPlayer::unreadableFrameEndsPlayAndSeek() {
  const QString path = Write("shrinks.tvk", Ver11File());
  ZubPlayer player;
  QVERIFY(Load(player, path));
  QVERIFY(Seek(player, 0));
  // The file loses its last five frames after indexing.
  const int keep = 29 + 2 * 59 + 5 * (24 + Ver11Packages(0).size());
  QVERIFY(QFile::resize(path, keep));
  QVERIFY(Seek(player, 6));  // the seek ends instead of waiting for ever
  QCOMPARE(player.GetTotalFrameCount(), kFrames);
  QVERIFY(Seek(player, 2));
  QCOMPARE(WindowFrames(player), QVector<int>({2, 3}));
  QSignalSpy changed(&player, &ZubPlayer::MsgFrameChagned);
  QSignalSpy finished(&player, &ZubPlayer::MsgPlayFinished);
  player.StartPlay();
  QVERIFY(test_support::WaitWhileProgressing([&] { return finished.count() >= 1; },
                                             [&] { return quint64(changed.count()); }));
  QVector<int> played;
  for (const auto& args : changed) played.append(args.at(0).toInt());
  QCOMPARE(played, QVector<int>({4}));  // played up to the damage
  player.StopPlay();
}

void TestZubPlayer::failedOpenKeepsLoadedRecording() {
  ZubPlayer player;
  const QString good = Write("kept.tvk", Ver11File());
  QVERIFY(Load(player, good));
  QByteArray v12 = Ver11File(1);
  v12[17] = 2;
  QCOMPARE(player.CheckFileType(Write("v12.tvk", v12)), -1);
  QVERIFY(!player.OpenFile(dir_.filePath("missing.tvk")));
  const QString unreadable = Write("unreadable.tvk", Ver11File(2));
  QCOMPARE(player.CheckFileType(unreadable), 1);
  QVERIFY(QFile::setPermissions(unreadable, QFileDevice::Permissions()));
  const bool root_reads = QFile(unreadable).open(QIODevice::ReadOnly);
  if (!root_reads) QVERIFY(!player.OpenFile(unreadable));
  QCOMPARE(player.FileName(), good);
  QCOMPARE(player.GetTotalFrameCount(), kFrames);
  QVERIFY(Seek(player, 6));
  QCOMPARE(WindowFrames(player), QVector<int>({6, 7}));
}

void TestZubPlayer::deviceIndexesBeyondCount() {
  // Two records with indexes 3 and 5; packages also for index 9, which has no record.
  const Device d3{"AAAAAAAAAAAAAA3", "", 3, 9, 0, 0, 0, 0, 0, 0, 0};
  const Device d5{"AAAAAAAAAAAAAA5", "", 5, 9, 0, 0, 0, 0, 0, 0, 0};
  const QByteArray bytes = pbfix::Ver11Recording({d3, d5}, 5, [](int k) {
    return pbfix::Package(3, 2, k) + pbfix::Package(9, 2, k) + pbfix::Package(5, 3, k);
  });
  ZubPlayer player;
  QVERIFY(Load(player, Write("indexes.tvk", bytes)));
  QCOMPARE(player.Tasker()->DeviceCount(), 2);
  QVERIFY(player.IsVisible(3) && player.IsVisible(5) && !player.IsVisible(9));
  player.SetFrameWindowSize(1);
  QVERIFY(Seek(player, 2));
  QVector<PclPointDetail> records;
  player.GetLastWindowData(records);
  QCOMPARE(records.size(), 2 * 96);
  QCOMPARE(int(records.first().device_index), 3);
  QCOMPARE(int(records.last().device_index), 5);
  player.SetLidarPclVisible(3, false);
  player.GetLastWindowData(records);
  QCOMPARE(records.size(), 96);
  QSignalSpy finished(&player, &ZubPlayer::MsgPlayFinished);
  player.SetPlaySpeed(4);
  player.StartPlay();
  TVK_WAIT_VERIFY(finished.count() >= 1);
  player.StopPlay();
}

void TestZubPlayer::unusableDeviceRecordsEndIndexing_data() {
  QTest::addColumn<QByteArray>("bytes");
  const Device again{"BBBBBBBBBBBBBBB", "", 0, 9, 0, 0, 0, 0, 0, 0, 0};
  const Device beyond{"CCCCCCCCCCCCCCC", "", 27, 9, 0, 0, 0, 0, 0, 0, 0};
  QTest::newRow("duplicate index") << pbfix::Ver11Recording({kDevA, again}, 3, Ver11Packages);
  QTest::newRow("index above 26") << pbfix::Ver11Recording({kDevA, beyond}, 3, Ver11Packages);
  QTest::newRow("no device record") << pbfix::Ver11Recording({}, 3, Ver11Packages);
  QTest::newRow("no device record, 1.0") << pbfix::Ver10Recording({}, 3, OldPackages);
}

void TestZubPlayer::unusableDeviceRecordsEndIndexing() {
  QFETCH(QByteArray, bytes);
  ZubPlayer player;
  QSignalSpy changed(&player, &ZubPlayer::MsgTvkLidarChanged);
  QList<int> percents;
  QVERIFY(!Load(player, Write("devices.tvk", bytes), &percents));
  QVERIFY(!percents.isEmpty());
  QCOMPARE(percents.last(), -1);  // ends visibly instead of waiting for ever
  QCOMPARE(changed.count(), 0);
  QVERIFY(Seek(player, 0));       // nothing to compute, nothing hangs
}

void TestZubPlayer::speedNotAboveZeroRefused() {
  ZubPlayer player;
  QVERIFY(Load(player, Write("speed.tvk", Ver11File(3))));
  QVERIFY(player.SetPlaySpeed(2));
  TVK_WAIT_COMPARE(player.Tasker()->PlayInterval(), 25);
  QVERIFY(!player.SetPlaySpeed(0));
  QVERIFY(!player.SetPlaySpeed(-1));
  QVERIFY(!player.SetPlaySpeed(std::nanf("")));
  QVERIFY(player.SetPlaySpeed(0.5f));
  TVK_WAIT_COMPARE(player.Tasker()->PlayInterval(), 100);
}

void TestZubPlayer::coreShutdownStopsPlayer() {
  ZubPlayer player;
  QVERIFY(Load(player, Write("shutdown.tvk", Ver11File())));
  player.SetPlaySpeed(4);
  QSignalSpy changed(&player, &ZubPlayer::MsgFrameChagned);
  player.StartPlay();
  TVK_WAIT_VERIFY(changed.count() >= 1);  // playing
  core_->Shutdown();  // runs the player's step (and the saver's): the player thread ends
  QVERIFY(!player.Tasker());
  QCOMPARE(player.GetTotalFrameCount(), -1);
  QVERIFY(!player.IsPlay());
}

QTEST_GUILESS_MAIN(TestZubPlayer)
#include "test_zub_player.moc"
