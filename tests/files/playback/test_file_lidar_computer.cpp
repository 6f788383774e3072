// Per-device playback computation: the records of one package per data type (exact values), the extrinsic
// flag, the tag filter, the version 1.0 conversion for re-recording, cut drains, the window and the input ring.
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "files/playback/file_lidar.h"
#include "files/playback/file_lidar_computer.h"
#include "playback_fixture.h"
#include "support/wait_until.h"

namespace {

// Feeds hand-built packages to a playback computer, closes the frame with UpdateFramePoints and
// compares what the getters return with the pbfix formulas that filled the packages. The order
// matters: bytes pending for re-recording are read before the close, since closing without a saver
// empties them, and records are read after it. The last two tests go through FileLidar instead,
// which decodes on a worker, so they wait for its finished signal before closing the frame.
Tvk11DeviceInfo MakeInfo(uint8_t index, uint8_t extrinsic, float yaw = 0, float x = 0) {
  Tvk11DeviceInfo info;
  std::memset(&info, 0, sizeof(info));
  // Copies the 15 characters without a terminator; whatever follows them in the struct is zero
  // from the memset, which therefore has to come first.
  std::memcpy(info.broadcast_code, "3GGDJ1234500101", 15);
  info.device_index = index;
  info.device_type = 9;
  info.extrinsic_enable = extrinsic;
  info.yaw = yaw;
  info.x = x;
  return info;
}

void Feed(FileLidarComputer& c, const QByteArray& bytes) {
  c.ComputeRawData(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
}

// The tolerance is 0.0001 for expected values up to 1 and grows in proportion beyond: 10.7 allows
// 0.00107. A NaN on either side compares false.
bool Near(float a, float b) { return std::fabs(a - b) <= 1e-4f * std::max(1.0f, std::fabs(b)); }

}  // namespace

// Qt Test runs the private slots as tests; a slot named like a test with _data appended supplies
// that test's rows, so the two names must stay in step.
class TestFileLidarComputer : public QObject {
  Q_OBJECT
 private slots:
  void decodesEveryDataType_data();
  void decodesEveryDataType();
  void extrinsicOnlyWithFlagOne();
  void tagFilterHidesButKeepsRecords();
  void ver10PackagesConvertForReRecording();
  void cutDrainKeepsWholePackages();
  void windowSizeOneAndReset();
  void hiddenDeviceStillReRecords();
  void bigFrameIsHandedOverWhole_data();
  void bigFrameIsHandedOverWhole();
  void framesPostedFasterThanDecodedAreAllKept();
};

void TestFileLidarComputer::decodesEveryDataType_data() {
  QTest::addColumn<int>("dt");
  QTest::addColumn<int>("returns");
  // Must agree with the returns pbfix::Package writes: two for types 4 and 5, three for 7 and 8.
  // The IMU type 6 has 0 because it yields no point.
  const int per_point[9] = {1, 1, 1, 1, 2, 2, 0, 3, 3};
  for (int dt = 0; dt < 9; ++dt) QTest::addRow("type %d", dt) << dt << per_point[dt];
}

void TestFileLidarComputer::decodesEveryDataType() {
  QFETCH(int, dt);
  QFETCH(int, returns);
  TvkVer11LidarComputer c("3GGDJ1234500101", 4, 0);
  const int frame = 7;
  const QByteArray package = pbfix::Package(4, dt, frame);
  Feed(c, package);
  QCOMPARE(c.PendingRecordBytes(), package);  // re-recorded unchanged, IMU included
  c.UpdateFramePoints(nullptr);

  QVector<PclPointDetail> records;
  c.GetUnfilteredFrameData(1, records);  // window of 2: frame 1 is the newest
  // Every return becomes its own record: type 4 gives 48 * 2 = 96, type 7 gives 30 * 3 = 90 and
  // the IMU package 1 * 0 = 0.
  QCOMPARE(records.size(), pbfix::kPoints[dt] * returns);
  // Without records the indexing below would run past the end of the vector.
  if (returns == 0) return;
  const bool spherical = dt == 1 || dt == 3 || dt == 5 || dt == 8;
  // Walks the returns of point 0, which share the package header and differ in tag, reflectivity
  // and position.
  for (int r = 0; r < returns; ++r) {
    const PclPointDetail& d = records[r];
    QCOMPARE(int(d.device_index), 4);
    QCOMPARE(int(d.version), 5);
    QCOMPARE(int(d.slot_id), 4);
    QCOMPARE(int(d.sensor_id), 1);
    QCOMPARE(d.status_code, 0x01020304u);
    QCOMPARE(int(d.timestamp_type), 1);
    QCOMPARE(int(d.data_type), dt);
    QCOMPARE(int(d.timestamp[0]), frame);
    QCOMPARE(int(d.timestamp[7]), frame + 7);
    QCOMPARE(d.index, r);
    QCOMPARE(int(d.extrinsic_enable), 0);
    QCOMPARE(int(d.reflectivity), int(pbfix::Refl(0, r)));
    // Types 0 and 1 have no tag byte in their point layout, so their records report 0.
    QCOMPARE(int(d.tag), (dt == 0 || dt == 1) ? 0 : int(pbfix::Tag(0, r)));
    if (!spherical) {
      QCOMPARE(d.raw_x, pbfix::CartX(frame, 0));
      QCOMPARE(d.raw_y, pbfix::CartY(0, r));
      QCOMPARE(d.raw_z, pbfix::CartZ(r));
      QCOMPARE(d.ori_x, float(d.raw_x) / 1000.0f);
      QCOMPARE(d.ori_y, float(d.raw_y) / 1000.0f);
      QCOMPARE(d.ori_z, float(d.raw_z) / 1000.0f);
      QCOMPARE(d.depth, 0u);
      QCOMPARE(d.theta, 0u);
    } else {
      QCOMPARE(d.depth, pbfix::Depth(frame, 0, r));
      QCOMPARE(d.theta, 4500u);
      QCOMPARE(d.phi, 0u);
      QCOMPARE(d.raw_x, 0);
      const float range = float(d.depth) / 1000.0f;
      // Theta 4500 is 45 degrees, so x and z are both the range times the square root of one half.
      // For return 0 of frame 7 the depth is 10000 + 700 = 10700 mm, or 10.7 m, and x and z come
      // to about 7.566. Phi is 0, which puts y at exactly 0.
      QVERIFY(Near(d.ori_x, range * std::sqrt(0.5f)));
      QCOMPARE(d.ori_y, 0.0f);
      QVERIFY(Near(d.ori_z, range * std::sqrt(0.5f)));
    }
    // No extrinsic flag: shown where measured.
    QCOMPARE(d.x, d.ori_x);
    QCOMPARE(d.y, d.ori_y);
    QCOMPARE(d.z, d.ori_z);
  }
  // The second point's first return follows the first point's returns.
  QCOMPARE(records[returns].index, returns);

  DisplayCloud cloud;
  c.GetWindowFramePoint(1, cloud);
  QCOMPARE(int(cloud.size()), records.size());  // filter 0 keeps every return
  QCOMPARE(cloud[0].x, records[0].x);
}

// Runs the same package and extrinsics with three flag values; 2 has to behave like 0, so a check
// for merely non-zero would fail here.
void TestFileLidarComputer::extrinsicOnlyWithFlagOne() {
  ExternalDeviation yaw90;
  yaw90.yaw = 90.0f;
  yaw90.x = 1.0f;
  for (int flag : {0, 1, 2}) {
    TvkVer11LidarComputer c("A", 0, flag);
    c.SetExtrinsicParam(yaw90);
    Feed(c, pbfix::Package(0, 2, 1));  // first point at (1.0, -0.01, 0.5) m
    c.UpdateFramePoints(nullptr);
    QVector<PclPointDetail> records;
    c.GetLastFrameData(records);
    QVERIFY(!records.isEmpty());
    const PclPointDetail& d = records[0];
    if (flag == 1) {
      // A yaw of 90 degrees turns (1.0, -0.01) into (0.01, 1.0); the x offset of 1 is added
      // afterwards and gives (1.01, 1.0). Adding it before the turn would move y instead.
      QVERIFY2(Near(d.x, 1.01f) && Near(d.y, 1.0f) && Near(d.z, 0.5f), qPrintable(QString::number(d.x)));
    } else {
      QCOMPARE(d.x, 1.0f);
      QCOMPARE(d.y, -0.01f);
      QCOMPARE(d.z, 0.5f);
    }
  }
}

void TestFileLidarComputer::tagFilterHidesButKeepsRecords() {
  TvkVer11LidarComputer c("A", 0, 0);
  c.DisplaySettingsSource()->SetFilterTag(TagDetail::FromLevels(1, 0));  // drops false-point level 1
  Feed(c, pbfix::Package(0, 2, 0));               // tags 0, 1, 2, 3, 0, 1, ...
  c.UpdateFramePoints(nullptr);
  QVector<PclPointDetail> shown, all;
  DisplayCloud cloud;
  c.GetWindowFrameData(1, shown);
  c.GetUnfilteredFrameData(1, all);
  c.GetWindowFramePoint(1, cloud);
  QCOMPARE(all.size(), 96);
  // Tags repeat 0, 1, 2, 3 over 96 points, so 24 carry tag 1 and 72 remain. The records and the
  // display cloud must drop the same number.
  QCOMPARE(shown.size(), 72);
  QCOMPARE(int(cloud.size()), 72);
  for (const PclPointDetail& d : shown) QVERIFY(d.tag != 1);
}

void TestFileLidarComputer::ver10PackagesConvertForReRecording() {
  TvkVer10LidarComputer c("A", 2);
  // Offsets are the 19-byte header plus 13 bytes per point: 19 and 23 are x and y of point 0, 19 +
  // 13 is x of point 1, and 19 + 26 + 8 is z of point 2.
  const QByteArray package = pbfix::OldPackage(2, 0, [](QByteArray& b, int) {
    pbfix::PutF32(b, 19, 0.0015f);
    pbfix::PutF32(b, 23, -0.0015f);
    pbfix::PutF32(b, 19 + 13, std::nanf(""));                  // point 1: damaged
    pbfix::PutF32(b, 19 + 26 + 8, float(INFINITY));             // point 2: damaged
  });
  Feed(c, package);
  const QByteArray recorded = c.PendingRecordBytes();
  // The re-recorded package keeps its full length: damaged points still take up their 13 bytes,
  // although no record is decoded from them.
  QCOMPARE(recorded.size(), 1319);
  QCOMPARE(int(uint8_t(recorded[10])), 0);             // data type 0
  QCOMPARE(recorded.left(10), package.left(10));       // header otherwise unchanged
  QCOMPARE(fixture::U32At(recorded, 19), 1u);          // 0.0015 m -> 1 mm
  QCOMPARE(int32_t(fixture::U32At(recorded, 23)), -1); // -0.0015 m -> -1 mm
  QCOMPARE(fixture::U32At(recorded, 27), 2500u);
  // The expected value is worked out from the stored float, widened to double before scaling,
  // because 0.003 has no exact float and truncation would turn a result just below 3 into 2.
  QCOMPARE(int32_t(fixture::U32At(recorded, 19 + 3 * 13)), int32_t(std::trunc(double(pbfix::OldX(0, 3)) * 1000.0)));
  c.UpdateFramePoints(nullptr);

  QVector<PclPointDetail> records;
  c.GetLastFrameData(records);
  QCOMPARE(records.size(), 98);  // the two non-finite points are skipped
  QCOMPARE(c.skipped_points(), int64_t(2));
  const PclPointDetail& d = records[0];
  QCOMPARE(d.raw_x, 1);
  QCOMPARE(d.raw_y, -1);
  QCOMPARE(d.raw_z, 2500);
  // The position keeps the float's full precision, while raw_x above holds the truncated
  // millimetre.
  QCOMPARE(d.x, 0.0015f);
  QCOMPARE(d.ori_x, 0.0f);
  QCOMPARE(int(d.data_type), 0);
  QCOMPARE(int(d.device_index), 2);
  QCOMPARE(int(d.reflectivity), 0);
  // Points 1 and 2 were skipped, so the second record is point 3.
  QCOMPARE(records[1].x, pbfix::OldX(0, 3));
  // The window keeps the package, not the records decoded from it: its frames hold less than the records would.
  QVERIFY2(c.window().StorageHeld().frames < uint64_t(records.size()) * sizeof(PclPointDetail),
           qPrintable(QString::number(c.window().StorageHeld().frames)));
}

void TestFileLidarComputer::cutDrainKeepsWholePackages() {
  TvkVer11LidarComputer c("A", 0, 0);
  QByteArray bytes = pbfix::Package(0, 2, 0) + pbfix::Package(0, 6, 0);
  const int whole = bytes.size();
  bytes += pbfix::Package(0, 3, 0).left(500);
  // The whole packages take 1363 + 43 = 1406 bytes. The 500 bytes behind them are the start of a
  // 979-byte package and must reach neither the pending bytes nor the records.
  Feed(c, bytes);
  QCOMPARE(c.PendingRecordBytes().size(), whole);
  c.UpdateFramePoints(nullptr);
  QVector<PclPointDetail> records;
  c.GetLastFrameData(records);
  QCOMPARE(records.size(), 96);
}

void TestFileLidarComputer::windowSizeOneAndReset() {
  TvkVer11LidarComputer c("A", 0, 0);
  QVERIFY(c.SetFrameWindowSize(1));
  Feed(c, pbfix::Package(0, 2, 3));
  c.UpdateFramePoints(nullptr);
  QVector<PclPointDetail> newest, first;
  c.GetLastFrameData(newest);
  // Window positions count from the oldest frame, so with a size of 1 the newest frame is at 0,
  // not at 1 as in the default window of two.
  c.GetWindowFrameData(0, first);
  QCOMPARE(newest.size(), 96);
  QCOMPARE(first.size(), 96);
  QCOMPARE(first[0].raw_x, pbfix::CartX(3, 0));
  QVERIFY(!c.SetFrameWindowSize(0));
  QVERIFY(c.SetFrameWindowSize(1));  // same size again empties the window
  // Cleared so that records from the earlier read cannot be mistaken for ones left in the window.
  newest.clear();
  c.GetLastFrameData(newest);
  QVERIFY(newest.isEmpty());
}

void TestFileLidarComputer::hiddenDeviceStillReRecords() {
  TvkVer11LidarComputer c("A", 0, 0);
  c.SetVisible(false);
  const QByteArray package = pbfix::Package(0, 2, 0);
  Feed(c, package);
  QCOMPARE(c.PendingRecordBytes(), package);
  c.UpdateFramePoints(nullptr);
  QVERIFY(c.PendingRecordBytes().isEmpty());  // closed without a saver: emptied
  QVector<PclPointDetail> records;
  DisplayCloud cloud;
  c.GetLastFrameData(records);
  // Hiding a device also silences the unfiltered getter, which the tag filter does not affect.
  c.GetUnfilteredFrameData(1, records);
  c.GetLastFramePcl(cloud);
  QVERIFY(records.isEmpty());
  QVERIFY(cloud.empty());
  c.SetVisible(true);
  // The frame fed and closed while hidden is still in the window, so showing the device brings its
  // 96 points back without new input.
  c.GetLastFrameData(records);
  QCOMPARE(records.size(), 96);
}

void TestFileLidarComputer::bigFrameIsHandedOverWhole_data() {
  QTest::addColumn<int>("packages");
  // Packages that point into the frame's bytes, as the player hands them over (1.6 MB and about 2 MiB): both
  // larger than the 1 MiB input ring that used to carry them.
  QTest::newRow("1.6 MB") << 1200;
  QTest::newRow("2 MiB") << 1600;
}

void TestFileLidarComputer::bigFrameIsHandedOverWhole() {
  QFETCH(int, packages);
  FileLidar lidar(MakeInfo(0, 0), FileLidar::kTvkVer11);
  QSignalSpy done(&lidar, &FileLidar::MsgAllDataComputeFinished);
  const QByteArray package = pbfix::Package(0, 2, 1);
  QByteArray frame;
  for (int i = 0; i < packages; ++i) frame += package;
  QVERIFY(frame.size() > (1 << 20));
  lidar.SetComputeState(true);
  // A package is named by its offset and length within the shared frame, between the two
  // SetComputeState calls that open and close the job.
  for (int i = 0; i < packages; ++i) lidar.InputFramePackage(frame, i * package.size(), package.size());
  lidar.SetComputeState(false);
  TVK_WAIT_COMPARE(done.count(), 1);
  lidar.UpdateFramePoints(nullptr);
  QVector<PclPointDetail> records;
  lidar.GetLastFrameData(records);
  QCOMPARE(records.size(), packages * 96);
  // The index runs on across packages instead of restarting: 1200 packages end at 115199.
  QCOMPARE(records.last().index, packages * 96 - 1);
  // A frame with nothing pending still reports once.
  lidar.SetComputeState(true);
  lidar.SetComputeState(false);
  TVK_WAIT_COMPARE(done.count(), 2);
}

void TestFileLidarComputer::framesPostedFasterThanDecodedAreAllKept() {
  // Three frames posted back to back while the worker still decodes the first: each is one job in the
  // worker's queue, none waits for room and none is dropped.
  FileLidar lidar(MakeInfo(0, 0), FileLidar::kTvkVer11);
  QSignalSpy done(&lidar, &FileLidar::MsgAllDataComputeFinished);
  // A tiny frame between two large ones makes the jobs very uneven in length; the total of 1605
  // packages shows whether one was lost.
  const int sizes[3] = {900, 5, 700};
  QVector<QByteArray> frames;
  for (int f = 0; f < 3; ++f) {
    QByteArray frame;
    for (int i = 0; i < sizes[f]; ++i) frame += pbfix::Package(0, 2, f + 1);
    frames.append(frame);
  }
  const int length = pbfix::Package(0, 2, 1).size();
  for (int f = 0; f < 3; ++f) {
    lidar.SetComputeState(true);
    for (int i = 0; i < sizes[f]; ++i) lidar.InputFramePackage(frames[f], i * length, length);
    lidar.SetComputeState(false);
  }
  frames.clear();  // the jobs keep the bytes they share
  TVK_WAIT_COMPARE(done.count(), 3);
  // The frame is closed once after all three jobs, so their records land together in one frame:
  // 1605 * 96 = 154080, with the last index at 154079.
  lidar.UpdateFramePoints(nullptr);
  QVector<PclPointDetail> records;
  lidar.GetLastFrameData(records);
  QCOMPARE(records.size(), (900 + 5 + 700) * 96);
  QCOMPARE(records.last().index, (900 + 5 + 700) * 96 - 1);
}

// Supplies a main with a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(TestFileLidarComputer)
#include "test_file_lidar_computer.moc"
