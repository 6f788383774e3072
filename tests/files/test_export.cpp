// CSV and LAS export: golden output of every column and number format, the LAS header and records, and
// failed writes that are reported and leave a readable file.
#include <sys/resource.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <thread>

#include "files/csv/csv_saver_impl.h"
#include "files/las/las_saver_impl.h"
#include "files/tvk/pcl_saver.h"
#include "support/wait_until.h"
#include "tvk/recording_fixture.h"

namespace {

// Most tests here save known points and compare the file's bytes with values worked out by hand,
// first through CsvSaverImpl and LasSaverImpl alone, then through PclSaver, which drives both
// formats. The helpers build points, read numbers at fixed offsets and make writes fail on demand.
// A direct save needs the file name set first and returns 1 or -1, with the reason left in the
// saver. A requested export runs on another thread and answers through the event loop, so those
// tests must wait before they look at the file.
PclPointDetail Point(float x, float y, float z, uint8_t reflectivity, uint8_t device = 0) {
  PclPointDetail p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.reflectivity = reflectivity;
  p.device_index = device;
  return p;
}

// Records handed to the saver as a shown window's, "decoded" one record a frame; it notes the thread that
// decodes it. With `endless`, frames come until `between` says stop, one a millisecond.
class HeldRecords : public WindowRecords {
 public:
  explicit HeldRecords(QVector<PclPointDetail> records, bool endless = false)
      : records_(std::move(records)), endless_(endless) {}
  uint64_t RecordCount() const override { return uint64_t(records_.size()); }
  // Returns false when stopped, and `out` then still holds what was appended so far. The question
  // comes after each append, so even an immediate stop leaves one record.
  bool AppendRecordsTo(QVector<PclPointDetail>& out, const std::function<bool()>& between) const override {
    // Stored before the first record, so a non-null DecodedOn() tells a waiting test that the
    // decode has begun.
    decoded_on_.store(QThread::currentThread());
    for (int i = 0; endless_ || i < records_.size(); ++i) {
      // Past the end, which only an endless window reaches, value() falls back to the first
      // record, so one point is enough to feed an endless decode.
      out.append(records_.value(i, records_.value(0)));
      if (endless_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (between && !between()) return false;
    }
    return true;
  }
  QThread* DecodedOn() const { return decoded_on_.load(); }

 private:
  const QVector<PclPointDetail> records_;
  const bool endless_;
  // Mutable because the decode is a const call, atomic because the export's thread writes it while
  // the test's thread polls it.
  mutable std::atomic<QThread*> decoded_on_{nullptr};
};
std::shared_ptr<const WindowRecords> WindowOf(QVector<PclPointDetail> records) {
  return std::make_shared<const HeldRecords>(std::move(records));
}

// The list must not be longer than the timestamp field, as nothing checks it here; a shorter list
// leaves the remaining bytes alone.
void SetTimestamp(PclPointDetail& p, std::initializer_list<uint8_t> bytes) {
  int i = 0;
  for (uint8_t b : bytes) p.timestamp[i++] = b;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// Copied byte by byte because header offsets such as 131 are not aligned for a double. The file's
// little-endian order is taken as the host's own.
double F64At(const QByteArray& b, int pos) {
  double d;
  std::memcpy(&d, b.constData() + pos, 8);
  return d;
}
int32_t I32At(const QByteArray& b, int pos) { return static_cast<int32_t>(fixture::U32At(b, pos)); }
uint16_t U16At(const QByteArray& b, int pos) {
  // Each char goes through uint8_t first: where char is signed, the low byte of 227 (0xE3) would
  // otherwise extend to 0xFFE3.
  return static_cast<uint16_t>(static_cast<uint8_t>(b[pos]) | (static_cast<uint8_t>(b[pos + 1]) << 8));
}

// Lowers the largest file size this process may write, for the life of the object. The limit
// covers the whole process, so keep the scope tight around the save under test.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write fails
    // with an error that the saver can report. The signal stays ignored after the destructor.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the destructor can raise the soft
    // limit again without privileges.
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
  rlimit old{};
};

}  // namespace

class TestExport : public QObject {
  Q_OBJECT

 private slots:
  void csvGolden() {
    QVector<PclPointDetail> records(3);
    PclPointDetail& a = records[0];
    a.version = 5;
    a.slot_id = 1;
    a.sensor_id = 2;
    a.status_code = 31;
    a.timestamp_type = 0;
    a.data_type = 2;
    // Type 0 prints as one little-endian 64-bit number: these bytes are 0x0807060504030201, or
    // 578437695752307201.
    SetTimestamp(a, {1, 2, 3, 4, 5, 6, 7, 8});
    // Floats print with six significant digits, so this one becomes 0.123457.
    a.x = 0.1234567f;
    a.y = -0.0123f;
    a.z = 1.5f;
    a.reflectivity = 200;
    a.tag = 3;
    a.raw_x = 123;
    a.raw_y = -12;
    a.raw_z = 1500;
    PclPointDetail& b = records[1];
    b.version = 5;
    b.slot_id = 9;
    b.sensor_id = 3;
    b.reserved = 7;
    b.status_code = 0xDEADBEEF;
    b.timestamp_type = 3;
    b.data_type = 0;
    // Type 3 prints the first four bytes as separate numbers and the last four as one
    // little-endian number: 0x00002710 is 10000, giving 20-5-17-9-10000.
    SetTimestamp(b, {20, 5, 17, 9, 0x10, 0x27, 0, 0});
    // Seven digits before the point exceed the six kept, so this turns into 1.23457e+06, while
    // 100000 in z still prints plainly.
    b.x = 1234567.0f;
    b.y = 1.5e-05f;
    b.z = 100000.0f;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int constant.
    b.raw_x = -2147483647 - 1;
    PclPointDetail& c = records[2];
    c.timestamp_type = 4;
    c.data_type = 1;
    // The 64-bit time prints as signed: all bits set but the lowest is -2.
    SetTimestamp(c, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    c.x = 0.0f;
    c.y = -123.456f;
    c.z = 0.0001f;
    c.reflectivity = 255;
    // The largest unsigned value; printed as signed it would come out as -1.
    c.depth = 4294967295u;
    c.theta = 9000;
    c.phi = 35999;

    QTemporaryDir dir;
    CsvSaverImpl csv;
    csv.SetCsvFileName(dir.filePath("p.csv"));
    QCOMPARE(csv.SaveFrameToCsv(&records), 1);
    // Fields the records leave unset are expected as 0. The error code is always eight lower-case
    // hex digits, so 31 is 0x0000001f, and every line, the header included, ends in CR LF.
    const QByteArray expected =
        "Version,Slot ID,LiDAR Index,Rsvd,Error Code,Timestamp Type,Data Type,Timestamp,X,Y,Z,Reflectivity,Tag,"
        "Ori_x,Ori_y,Ori_z,Ori_radius,Ori_theta,Ori_phi\r\n"
        "5,1,2,0,0x0000001f,0,2,578437695752307201,0.123457,-0.0123,1.5,200,3,123,-12,1500,0,0,0\r\n"
        "5,9,3,7,0xdeadbeef,3,0,20-5-17-9-10000,1.23457e+06,1.5e-05,100000,0,0,-2147483648,0,0,0,0,0\r\n"
        "0,0,0,0,0x00000000,4,1,-2,0,-123.456,0.0001,255,0,0,0,0,4294967295,9000,35999\r\n";
    QCOMPARE(ReadAll(dir.filePath("p.csv")), expected);
  }

  void csvFailures() {
    QTemporaryDir dir;
    CsvSaverImpl csv;
    const QVector<PclPointDetail> none;
    csv.SetCsvFileName(dir.filePath("empty.csv"));
    // No records is a failure for CSV, yet the file is created and stays at zero bytes without
    // even a header line. The LAS saver differs: it returns 1 and writes a header.
    QCOMPARE(csv.SaveFrameToCsv(&none), -1);
    QVERIFY(QFile::exists(dir.filePath("empty.csv")));
    QCOMPARE(QFileInfo(dir.filePath("empty.csv")).size(), 0);
    csv.SetCsvFileName(dir.filePath("missing/x.csv"));
    const QVector<PclPointDetail> one(1);
    QCOMPARE(csv.SaveFrameToCsv(&one), -1);
    // /dev/full opens normally and refuses every write for lack of space, so this reaches the
    // error path behind a successful open.
    csv.SetCsvFileName("/dev/full");
    QCOMPARE(csv.SaveFrameToCsv(&one), -1);
    QVERIFY(csv.LastError().contains("failed"));
  }

  // A write error part-way leaves whole lines only.
  void csvWriteErrorKeepsWholeLines() {
    QTemporaryDir dir;
    CsvSaverImpl csv;
    csv.SetCsvFileName(dir.filePath("big.csv"));
    // A line takes at least 48 bytes (18 one-character columns, a ten-character hex column, 18
    // commas, CR LF), so 60,000 lines need 2,880,000 bytes or more and must hit the limit of
    // 1,500,000.
    QVector<PclPointDetail> records(60000, Point(1.25f, -2.5f, 3.75f, 10));
    {
      FileSizeLimit limit(1500000);
      QCOMPARE(csv.SaveFrameToCsv(&records), -1);
    }
    const QByteArray data = ReadAll(dir.filePath("big.csv"));
    QVERIFY(data.size() > 0 && data.size() <= 1500000);
    QVERIFY(data.endsWith("\r\n"));
  }

  void lasColourRamp_data() {
    QTest::addColumn<int>("reflectivity");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    // The rows sit on both sides of the ramp's bends at 30, 90 and 150. Fractions are cut off, not
    // rounded: at 29 green is 29 * 255 / 30 = 246.5, stored as 246.
    QTest::newRow("0") << 0 << 0 << 0 << 255;
    QTest::newRow("29") << 29 << 0 << 246 << 255;
    QTest::newRow("30") << 30 << 0 << 255 << 255;
    QTest::newRow("89") << 89 << 0 << 255 << 4;
    QTest::newRow("90") << 90 << 0 << 255 << 0;
    QTest::newRow("149") << 149 << 250 << 255 << 0;
    QTest::newRow("150") << 150 << 255 << 252 << 0;
    QTest::newRow("255") << 255 << 255 << 0 << 0;
  }
  void lasColourRamp() {
    QFETCH(int, reflectivity);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    // No row expects -1, so a channel the function forgets to set fails the comparison.
    int r = -1, g = -1, b = -1;
    LasSaverImpl::ColorCodingByIntensity(reflectivity, r, g, b);
    QCOMPARE(r, red);
    QCOMPARE(g, green);
    QCOMPARE(b, blue);
  }

  void lasGolden() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each point has a job: plain values, fractions below a millimetre step, a NaN that must be
    // dropped, and values too large for a 32-bit integer at a scale of 0.001.
    const QVector<PclPointDetail> records = {Point(1.5f, -2.0f, 0.25f, 0, 3), Point(-0.0015f, 0.0019f, 0.0f, 150, 0),
                                             Point(nan, 1, 1, 7, 1), Point(1e10f, -1e10f, 2.0f, 90, 26)};
    QTemporaryDir dir;
    LasSaverImpl las;
    las.SetLasFileName(dir.filePath("p.las"));
    // Dropping the NaN point is not a failure: the save still returns 1, and only the written
    // count of 3 shows it.
    QCOMPARE(las.SaveFrameToLas(&records), 1);
    QCOMPARE(las.WrittenCount(), 3u);
    const QByteArray f = ReadAll(dir.filePath("p.las"));
    QCOMPARE(f.size(), 227 + 3 * 26);
    // Header, field by field.
    QCOMPARE(f.left(4), QByteArray("LASF"));
    QCOMPARE(f.mid(4, 20), QByteArray(20, '\0'));  // source id, encoding, GUID
    QCOMPARE(static_cast<int>(f[24]), 1);
    QCOMPARE(static_cast<int>(f[25]), 2);
    // Zero day and year keep the golden bytes the same whatever day the test runs.
    QCOMPARE(f.mid(26, 68), QByteArray(68, '\0'));  // system, software, day, year
    // Header size and offset to the points are both 227 and the count of variable records is 0, so
    // the points follow the header directly.
    QCOMPARE(U16At(f, 94), uint16_t(227));
    QCOMPARE(fixture::U32At(f, 96), 227u);
    QCOMPARE(fixture::U32At(f, 100), 0u);
    QCOMPARE(static_cast<int>(f[104]), 2);
    QCOMPARE(U16At(f, 105), uint16_t(26));
    QCOMPARE(fixture::U32At(f, 107), 3u);
    QCOMPARE(f.mid(111, 20), QByteArray(20, '\0'));
    for (int i = 0; i < 3; ++i) QCOMPARE(F64At(f, 131 + 8 * i), 0.001);
    for (int i = 0; i < 3; ++i) QCOMPARE(F64At(f, 155 + 8 * i), 0.0);
    // Bounds: the extents of the stored integers x 0.001.
    QCOMPARE(F64At(f, 179), 2147483647 * 0.001);
    QCOMPARE(F64At(f, 187), -1 * 0.001);
    // The largest stored y is 1, from 0.0019. The dropped NaN point has y = 1, stored it would be
    // 1000, so this also proves that dropped points do not widen the bounds.
    QCOMPARE(F64At(f, 195), 1 * 0.001);
    QCOMPARE(F64At(f, 203), -2147483648.0 * 0.001);
    QCOMPARE(F64At(f, 211), 2000 * 0.001);
    QCOMPARE(F64At(f, 219), 0.0);
    // Records.
    struct Expect {
      int32_t x, y, z;
      uint16_t intensity, source, r, g, b;
    };
    // Coordinates are multiplied by 1000 and cut toward zero: -0.0015 gives -1 and 0.0019 gives 1.
    // Out-of-range values clamp to the ends of int32, so 1e10 gives 2147483647. The source field
    // carries the device index.
    const Expect expect[] = {{1500, -2000, 250, 0, 3, 0, 0, 255},
                             {-1, 1, 0, 150, 0, 255, 252, 0},
                             {2147483647, -2147483647 - 1, 2000, 90, 26, 0, 255, 0}};
    for (int i = 0; i < 3; ++i) {
      const int o = 227 + 26 * i;
      QCOMPARE(I32At(f, o), expect[i].x);
      QCOMPARE(I32At(f, o + 4), expect[i].y);
      QCOMPARE(I32At(f, o + 8), expect[i].z);
      QCOMPARE(U16At(f, o + 12), expect[i].intensity);
      QCOMPARE(static_cast<uint8_t>(f[o + 14]), uint8_t(0x49));
      QCOMPARE(f.mid(o + 15, 3), QByteArray(3, '\0'));
      QCOMPARE(U16At(f, o + 18), expect[i].source);
      // Colours go into their 16-bit fields as 0 to 255, without scaling up.
      QCOMPARE(U16At(f, o + 20), expect[i].r);
      QCOMPARE(U16At(f, o + 22), expect[i].g);
      QCOMPARE(U16At(f, o + 24), expect[i].b);
    }
  }

  void lasOnePointBounds() {
    QTemporaryDir dir;
    LasSaverImpl las;
    las.SetLasFileName(dir.filePath("one.las"));
    const QVector<PclPointDetail> one = {Point(1.5f, -2.0f, 0.25f, 10)};
    QCOMPARE(las.SaveFrameToLas(&one), 1);
    const QByteArray f = ReadAll(dir.filePath("one.las"));
    QCOMPARE(fixture::U32At(f, 107), 1u);
    // With one point the maximum and minimum must be equal. Bounds that started from 0 would give
    // a minimum x of 0 here and a maximum y of 0.
    QCOMPARE(F64At(f, 179), 1.5);
    QCOMPARE(F64At(f, 187), 1.5);
    QCOMPARE(F64At(f, 195), -2.0);
    QCOMPARE(F64At(f, 203), -2.0);
    QCOMPARE(F64At(f, 211), 0.25);
    QCOMPARE(F64At(f, 219), 0.25);

    const QVector<PclPointDetail> none;
    // The same saver writes over the same file with no points. A size of 227 shows that the old
    // record is gone, and the zero bounds show that nothing carries over from the previous save.
    QCOMPARE(las.SaveFrameToLas(&none), 1);
    const QByteArray e = ReadAll(dir.filePath("one.las"));
    QCOMPARE(e.size(), 227);
    QCOMPARE(fixture::U32At(e, 107), 0u);
    QCOMPARE(e.mid(179, 48), QByteArray(48, '\0'));
  }

  // 40,330 records fill one batch of 40,329 and leave one for the last write.
  void lasBatchBoundary() {
    QTemporaryDir dir;
    LasSaverImpl las;
    las.SetLasFileName(dir.filePath("b.las"));
    QVector<PclPointDetail> records;
    // The reflectivity wraps at 256, so neighbours differ: record 40,328 has 136 and record 40,329
    // has 137. That exposes a record lost or doubled where the batches meet.
    for (int i = 0; i < 40330; ++i) records.append(Point(i * 0.001f, 0, 0, static_cast<uint8_t>(i), 1));
    QCOMPARE(las.SaveFrameToLas(&records), 1);
    const QByteArray f = ReadAll(dir.filePath("b.las"));
    QCOMPARE(f.size(), 227 + 26 * 40330);
    QCOMPARE(fixture::U32At(f, 107), 40330u);
    for (int i : {40328, 40329}) {
      // The expected value repeats the float arithmetic instead of using i, since i * 0.001f *
      // 1000.0f may land just below i and be cut to i - 1.
      QCOMPARE(I32At(f, 227 + 26 * i), static_cast<int32_t>(i * 0.001f * 1000.0f));
      QCOMPARE(U16At(f, 227 + 26 * i + 12), static_cast<uint16_t>(static_cast<uint8_t>(i)));
    }
  }

  void lasFailures() {
    LasSaverImpl las;
    const QVector<PclPointDetail> one = {Point(1, 2, 3, 4)};
    las.SetLasFileName("/nonexistent-folder/x.las");
    QCOMPARE(las.SaveFrameToLas(&one), -1);
    las.SetLasFileName("/dev/full");
    QCOMPARE(las.SaveFrameToLas(&one), -1);
    QVERIFY(las.LastError().contains("failed"));
  }

  // A write error part-way: -1, and the file holds a valid header for the records that reached it.
  void lasWriteErrorKeepsValidFile() {
    QTemporaryDir dir;
    LasSaverImpl las;
    las.SetLasFileName(dir.filePath("big.las"));
    QVector<PclPointDetail> records;
    for (int i = 0; i < 100000; ++i) records.append(Point(i * 0.01f, -i * 0.01f, 1.0f, 20));
    {
      FileSizeLimit limit(1500000);
      QCOMPARE(las.SaveFrameToLas(&records), -1);
    }
    const QByteArray f = ReadAll(dir.filePath("big.las"));
    const uint32_t n = fixture::U32At(f, 107);
    // The first batch ends at 227 + 26 * 40329 = 1,048,781 bytes, under the limit; a second full
    // one would end at 2,097,335, over it. So exactly one batch counts.
    QCOMPARE(n, 40329u);
    // Bytes of the failed second batch must not remain: the size has to match the header's count
    // exactly.
    QCOMPARE(f.size(), 227 + 26 * static_cast<int>(n));
    // The bounds cover the kept records only. x grows with the index, so the maximum belongs to
    // record n - 1, about 403.28, and not to the last point asked for.
    QCOMPARE(F64At(f, 179), static_cast<int32_t>((n - 1) * 0.01f * 1000.0f) * 0.001);
    QCOMPARE(F64At(f, 187), 0.0);
  }

  void saverExportReportsFailure() {
    PclSaver saver;
    QSignalSpy failed(&saver, &PclSaver::MsgExportFailed);
    saver.AddLastDisplayFrameData(WindowOf({Point(1, 2, 3, 4), Point(5, 6, 7, 8)}));
    QCOMPARE(saver.CurrentDisplaySize(), 2);
    saver.SetExportFileName(ExportFormat::kLas, "/dev/full");
    QCOMPARE(saver.SaveFrame(ExportFormat::kLas), -1);
    saver.SetExportFileName(ExportFormat::kCsv, "/dev/full");
    QCOMPARE(saver.SaveFrame(ExportFormat::kCsv), -1);
    // Each failed save signals once, whichever the format.
    QCOMPARE(failed.size(), 2);
    QVERIFY(!saver.LastExportError().isEmpty());
    QTemporaryDir dir;
    saver.SetExportFileName(ExportFormat::kCsv, dir.filePath("ok.csv"));
    QCOMPARE(saver.SaveFrame(ExportFormat::kCsv), 1);
    // One header line and two points.
    QCOMPARE(ReadAll(dir.filePath("ok.csv")).count("\r\n"), 3);
    // A successful save clears the error left by the one before.
    QVERIFY(saver.LastExportError().isEmpty());
    saver.ClearLastDisplayFrameData();
    QCOMPARE(saver.CurrentDisplaySize(), 0);
  }

  // A check between batches that says stop ends the export there as a failed write: the file keeps the whole
  // records (lines) that reached it, with a LAS header counting exactly them, and the text says why; a check
  // that never says stop changes nothing.
  void batchCheckStopsKeepingWholeRecords_data() {
    QTest::addColumn<bool>("las");
    QTest::addColumn<bool>("stop");
    QTest::newRow("las, stopped") << true << true;
    QTest::newRow("csv, stopped") << false << true;
    QTest::newRow("las, goes on") << true << false;
    QTest::newRow("csv, goes on") << false << false;
  }
  void batchCheckStopsKeepingWholeRecords() {
    QFETCH(bool, las);
    QFETCH(bool, stop);
    QTemporaryDir dir;
    const QString file = dir.filePath(las ? "p.las" : "p.csv");
    QVector<PclPointDetail> records;
    for (int i = 0; i < 100000; ++i) records.append(Point(i * 0.01f, 1.0f, 2.0f, uint8_t(i)));
    int asked = 0;
    // A non-empty text means stop and becomes the end of the saver's error; an empty one lets the
    // export go on.
    auto check = [&]() -> QString {
      ++asked;
      return stop ? QStringLiteral("told to stop") : QString();
    };
    int result = 0, written = 0;
    QString error;
    if (las) {
      LasSaverImpl w;
      w.SetLasFileName(file);
      w.SetBatchCheck(check);
      result = w.SaveFrameToLas(&records);
      written = int(w.WrittenCount());
      error = w.LastError();
      // A stop must not look like a file that could not be opened, as callers can tell the two
      // apart.
      QVERIFY(!w.OpenFailed());
    } else {
      CsvSaverImpl w;
      w.SetCsvFileName(file);
      w.SetBatchCheck(check);
      result = w.SaveFrameToCsv(&records);
      written = w.WrittenCount();
      error = w.LastError();
      QVERIFY(!w.OpenFailed());
    }
    const QByteArray f = ReadAll(file);
    if (!stop) {
      QCOMPARE(result, 1);
      QVERIFY(error.isEmpty());
      QCOMPARE(written, records.size());
      QVERIFY(asked >= 2);  // asked between batches only: 100,000 records take three LAS batches or more
      return;
    }
    QCOMPARE(result, -1);
    // The first refusal is final: the saver does not ask again or write another batch.
    QCOMPARE(asked, 1);
    QCOMPARE(error, QString("writing %1 stopped: told to stop").arg(file));
    if (las) {
      QCOMPARE(written, 40329);  // the first batch
      QCOMPARE(f.size(), 227 + 26 * 40329);
      QCOMPARE(fixture::U32At(f, 107), 40329u);
      QCOMPARE(F64At(f, 179), static_cast<int32_t>(40328 * 0.01f * 1000.0f) * 0.001);
    } else {
      QVERIFY(written > 0 && written < records.size());
      QVERIFY(f.endsWith("\r\n"));
      QCOMPARE(f.count("\r\n"), written + 1);
    }
  }

  // The windows' export: the request returns at once; the outcome comes later on the asking thread, through its
  // event loop, for the records as they were asked for (later changes of the caller's records and of the held
  // display records do not reach the file); one export at a time.
  void requestAnswersLaterWithTheSnapshot_data() {
    QTest::addColumn<bool>("held");
    QTest::newRow("held display records") << true;
    QTest::newRow("records handed in") << false;
  }
  void requestAnswersLaterWithTheSnapshot() {
    QFETCH(bool, held);
    QTemporaryDir dir;
    const QString file = dir.filePath("asked.csv");
    PclSaver saver;
    QSignalSpy failed(&saver, &PclSaver::MsgExportFailed);
    QVector<PclPointDetail> records = {Point(1, 2, 3, 4), Point(5, 6, 7, 8), Point(9, 10, 11, 12)};
    QList<PclSaver::ExportOutcome> answers;
    QThread* answered_on = nullptr;
    auto done = [&](PclSaver::ExportOutcome outcome) {
      answers << outcome;
      answered_on = QThread::currentThread();
    };
    QVERIFY(!saver.IsExporting());
    // The test keeps its own pointer, because the saver's held window is replaced below and
    // DecodedOn() is read after that.
    const auto window = std::make_shared<const HeldRecords>(records);
    if (held) {
      saver.AddLastDisplayFrameData(window);
      QCOMPARE(saver.CurrentDisplaySize(), 3);
      QVERIFY(saver.RequestExport(ExportFormat::kCsv, file, done));
    } else {
      QVERIFY(saver.RequestExport(ExportFormat::kCsv, file, records, done));
    }
    // This holds even if the export's thread has already finished: the answer needs this thread's
    // event loop, which has not run since the request. Until it is delivered the saver counts as
    // exporting.
    QVERIFY(answers.isEmpty());
    QVERIFY(saver.IsExporting());
    QCOMPARE(saver.ExportPath(), file);
    // What the caller changes meanwhile is not written.
    records[0].x = 100.0f;
    // Replaces the held window during the export. The file must still show 1 and 9 in the X
    // column, not 42 or the caller's 100.
    saver.AddLastDisplayFrameData(WindowOf({Point(42, 42, 42, 42)}));
    // A second export while the first has not answered is refused and never answered.
    QVERIFY(!saver.RequestExport(ExportFormat::kLas, dir.filePath("second.las"), done));
    TVK_WAIT_VERIFY(!answers.isEmpty());
    QVERIFY(!saver.IsExporting());
    QCOMPARE(answered_on, QThread::currentThread());
    // The held window's records are decoded by the export, on its thread.
    if (held) QVERIFY(window->DecodedOn() != nullptr && window->DecodedOn() != QThread::currentThread());
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0].result, 1);
    QCOMPARE(answers[0].path, file);
    QVERIFY(answers[0].error.isEmpty());
    QVERIFY(saver.LastExportError().isEmpty());
    const QList<QByteArray> lines = ReadAll(file).split('\n');
    // Splitting at the line feed leaves a CR on each line's last column; X, column 8, is
    // unaffected.
    QCOMPARE(lines.size(), 5);  // header, three points, the empty rest after the last line end
    QCOMPARE(lines[1].split(',').value(8), QByteArray("1"));
    QCOMPARE(lines[3].split(',').value(8), QByteArray("9"));
    QVERIFY(!QFile::exists(dir.filePath("second.las")));
    // Neither the success nor the refused second request counts as a failed export.
    QCOMPARE(failed.size(), 0);

    // A failure comes the same way, with the reason, and is also signalled; a new export is taken again.
    QVERIFY(saver.RequestExport(ExportFormat::kLas, "/nonexistent-folder/x.las", records, done));
    TVK_WAIT_COMPARE(answers.size(), 2);
    QCOMPARE(answers[1].result, -1);
    QVERIFY(answers[1].open_failed);
    QCOMPARE(answers[1].error, QString("Cannot open /nonexistent-folder/x.las: No such file or directory."));
    QCOMPARE(saver.LastExportError(), answers[1].error);
    QVERIFY(saver.LastExportOpenFailed());
    QCOMPARE(failed.size(), 1);
    // Once the saver has stopped, nothing is taken.
    saver.Shutdown();
    QVERIFY(!saver.RequestExport(ExportFormat::kCsv, dir.filePath("late.csv"), records, done));
    // No export was running at the shutdown, so there is nothing to tell the user.
    QVERIFY(saver.ExportLeftAtExit().isEmpty());
  }

  // The exit while the export still decodes a held window: the decode goes on while the exit's time for an
  // export lasts, then stops between frames; nothing is written, and the exit says so.
  void exitDuringTheDecode() {
    QTemporaryDir dir;
    const QString file = dir.filePath("window.las");
    PclSaver saver;
    // Endless, so the decode cannot finish by itself and only the shutdown's stop can end it.
    const auto window = std::make_shared<const HeldRecords>(QVector<PclPointDetail>{Point(1, 2, 3, 4)}, true);
    saver.AddLastDisplayFrameData(window);
    int answered = 0;
    QVERIFY(saver.RequestExport(ExportFormat::kLas, file, [&](PclSaver::ExportOutcome) { ++answered; }));
    // Without this wait the shutdown could come before the decode starts, and the test would miss
    // the case it is for.
    TVK_WAIT_VERIFY(window->DecodedOn() != nullptr);
    saver.Shutdown();
    QCOMPARE(saver.ExportLeftAtExit(),
             QString("The points could not all be saved to \"%1\" before the viewer closed.\n\nThe viewer closed "
                     "before every point was written. Nothing was saved.")
                 .arg(file));
    // The target does not exist at all, not even empty, after an export stopped while decoding.
    QVERIFY(!QFile::exists(file));
    QCOMPARE(answered, 0);  // the answers of a saver that has shut down are dropped
  }
};

// No display is needed, but the core application this main creates is: the export answers are
// delivered through its event loop.
QTEST_GUILESS_MAIN(TestExport)
#include "test_export.moc"
