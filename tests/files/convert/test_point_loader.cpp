// Loading point files: the CSV the viewer exports and the converter writes, the LAS the converter writes,
// result and status codes of bad files, busy handling, recolouring and chunking.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "convert_fixture.h"
#include "files/convert/convert_operator.h"
#include "files/csv/csv_point_parser.h"
#include "files/convert/file_converter_manager.h"
#include "files/convert/point_loader.h"
#include "files/csv/csv_saver_impl.h"
#include "files/las/las_saver_impl.h"
#include "support/wait_until.h"

namespace {

// Waits for the end of a load (the last progress value: 100 or -1) while it reports percentages or takes records.
int WaitForEnd(QSignalSpy& spy, const PointLoaderTask* task) {
  // -2 means that no end has been seen. It is also what the caller gets if the wait gives up, so a
  // stalled load cannot pass for a finished (100) or failed (-1) one.
  int end = -2;
  const auto ended = [&spy, &end] {
    for (const auto& a : spy) {
      const int p = a.at(0).toInt();
      if (p == 100 || p == -1) end = p;
    }
    return end != -2;
  };
  // The counter adds the signals seen to the records taken. A large load may take many records
  // between two percentages and still counts as moving. With a null task the signals alone count.
  test_support::WaitWhileProgressing(ended,
                                     [&spy, task] { return quint64(spy.size()) + (task ? task->RecordsTaken() : 0); });
  return end;
}

// Builds a LAS file in memory with the converter's own record and header functions. Room for the
// header is reserved first, because the point count and the bounds it holds are known only after
// the last record.
QByteArray LasBytes(const QVector<PclPointDetail>& points) {
  QByteArray b(TvkToLasTask::kHeaderSize, '\0');
  int32_t mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
  for (int i = 0; i < points.size(); ++i) {
    uint8_t rec[26];
    int32_t xyz[3];
    TvkToLasTask::BuildRecord(points[i].x, points[i].y, points[i].z, points[i].reflectivity, rec, xyz);
    b.append(reinterpret_cast<const char*>(rec), 26);
    for (int a = 0; a < 3; ++a) {
      // The first point sets both bounds. Otherwise the starting zeros would count as a
      // coordinate: points at 1500 and 1700 would get a minimum of 0 instead of 1500.
      if (i == 0 || xyz[a] < mn[a]) mn[a] = xyz[a];
      if (i == 0 || xyz[a] > mx[a]) mx[a] = xyz[a];
    }
  }
  // The data pointer is taken after the last append, since an append may move the buffer.
  TvkToLasTask::BuildHeader(reinterpret_cast<uint8_t*>(b.data()), uint32_t(points.size()), mn, mx, points.isEmpty());
  return b;
}

}  // namespace

class TestPointLoader : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir dir_;
  PointLoader* loader_ = nullptr;
  QString Path(const QString& name) const { return dir_.filePath(name); }

  // Loads through the loader thread; returns the last progress value.
  int Load(const QString& path, PointLoader::LoadFileType type, QList<int>* percents = nullptr) {
    // The spy is set up before the request so that no early percentage is lost. A refused request
    // returns -3, which differs from both ends of a load and from the -2 of a wait that gave up.
    QSignalSpy spy(loader_, &PointLoader::MsgLoadPercent);
    if (loader_->LoadFile(path, type) != 1) return -3;
    const int end = WaitForEnd(spy, loader_->ActiveTask());
    if (percents) {
      for (const auto& a : spy) percents->append(a.at(0).toInt());
    }
    return end;
  }

 private slots:
  void initTestCase() { loader_ = new PointLoader(nullptr, !cfix::kThreadSanitizer); }
  void cleanupTestCase() { delete loader_; }

  // The CSV the viewer exports loads back with the same records.
  void exportedCsvLoadsBack() {
    QVector<PclPointDetail> points;
    for (int i = 0; i < 300; ++i) {
      PclPointDetail p;
      p.version = uint8_t(i);
      p.slot_id = uint8_t(i % 10);
      p.sensor_id = uint8_t(i % 3 + 1);
      p.reserved = uint8_t(i * 3);
      // The unsigned product repeats the low byte, so i = 2 gives 0x02020202, and larger values
      // wrap without harm. Record 7 gets all bits set, the largest status the field can hold.
      p.status_code = i == 7 ? 0xFFFFFFFFu : uint32_t(i * 0x01010101u);
      p.timestamp_type = uint8_t(i % 5);
      p.data_type = uint8_t(i % 9);
      // All eight bytes differ within a stamp. Byte 7, the highest, is 44 for i = 0 and 255 for i
      // = 45, so the stamps occur with the top bit clear and set, which matters where a type is
      // written as a signed number.
      for (int k = 0; k < 8; ++k) p.timestamp[k] = uint8_t(0xF7 - i - k * 29);
      // Multiples of 0.25, 1.5 and 0.0625 are exact in binary and short in decimal, so the trip
      // through text does not round them.
      p.x = float(i) * 0.25f - 30.0f;
      p.y = float(i % 17) * -1.5f;
      p.z = float(i % 40) * 0.0625f;
      p.reflectivity = uint8_t(i);
      p.tag = uint8_t(i % 16);
      p.raw_x = -i * 1234;
      p.raw_y = i * 777;
      p.raw_z = -1;
      // Above 2147483647, so a reader that went through a signed 32-bit number would not return
      // this value.
      p.depth = 4000000000u - uint32_t(i);
      p.theta = uint32_t(i * 60);
      p.phi = uint32_t(i * 30);
      points.append(p);
    }
    CsvSaverImpl saver;
    saver.SetCsvFileName(Path("export.csv"));
    QCOMPARE(saver.SaveFrameToCsv(&points), 1);
    QCOMPARE(Load(Path("export.csv"), PointLoader::kLoadCsv), 100);
    QCOMPARE(loader_->Status(), 0);
    QVector<PclPointDetail> got;
    loader_->GetLastFrameData(got);
    // A failed QCOMPARE leaves the test function, so the loop below cannot index past the end of a
    // shorter result.
    QCOMPARE(got.size(), points.size());
    for (int i = 0; i < points.size(); ++i) {
      const PclPointDetail &a = got[i], &b = points[i];
      QCOMPARE(a.version, b.version);
      QCOMPARE(a.slot_id, b.slot_id);
      QCOMPARE(a.sensor_id, b.sensor_id);
      QCOMPARE(a.reserved, b.reserved);
      QCOMPARE(a.status_code, b.status_code);
      QCOMPARE(a.timestamp_type, b.timestamp_type);
      QCOMPARE(a.data_type, b.data_type);
      QCOMPARE(QByteArray(reinterpret_cast<const char*>(a.timestamp), 8),
               QByteArray(reinterpret_cast<const char*>(b.timestamp), 8));
      QCOMPARE(a.x, b.x);
      QCOMPARE(a.y, b.y);
      QCOMPARE(a.z, b.z);
      QCOMPARE(a.reflectivity, b.reflectivity);
      QCOMPARE(a.tag, b.tag);
      QCOMPARE(a.raw_x, b.raw_x);
      QCOMPARE(a.raw_y, b.raw_y);
      QCOMPARE(a.raw_z, b.raw_z);
      QCOMPARE(a.depth, b.depth);
      QCOMPARE(a.theta, b.theta);
      QCOMPARE(a.phi, b.phi);
    }
    DisplayCloud cloud;
    loader_->GetLastFramePoint(cloud);
    QCOMPARE(int(cloud.size()), points.size());
    // One sample in the middle shows that display points keep the order of the records.
    QCOMPARE(cloud[5].x, points[5].x);
  }

  // The LAS the viewer exports loads back: millimetre positions, reflectivity, device index.
  void exportedLasLoadsBack() {
    QVector<PclPointDetail> points;
    for (int i = 0; i < 500; ++i) {
      PclPointDetail p;
      // The factors give fractions of a millimetre and both signs, so the test covers how the
      // saver rounds as well as what it stores.
      p.x = float(i * 37 % 2001 - 1000) * 0.0123f;
      p.y = float(i * 91 % 1501 - 750) * -0.0371f;
      p.z = float(i % 40) * 0.25f;
      p.reflectivity = uint8_t(i);
      p.device_index = uint8_t(i % 27);
      points.append(p);
    }
    LasSaverImpl saver;
    saver.SetLasFileName(Path("export.las"));
    QCOMPARE(saver.SaveFrameToLas(&points), 1);
    QCOMPARE(Load(Path("export.las"), PointLoader::kLoadLas), 100);
    QVector<PclPointDetail> got;
    loader_->GetLastFrameData(got);
    QCOMPARE(got.size(), points.size());
    for (int i = 0; i < points.size(); ++i) {
      // Coordinates are stored as whole millimetres, cut towards zero. For i = 1, x is -963 *
      // 0.0123 = -11.8449, stored as -11844 and read back as -11.844. The expected value repeats
      // this arithmetic, with the final product in double before it becomes a float.
      QCOMPARE(got[i].x, float(int32_t(points[i].x * 1000.0f) * 0.001));
      QCOMPARE(got[i].y, float(int32_t(points[i].y * 1000.0f) * 0.001));
      QCOMPARE(got[i].z, float(int32_t(points[i].z * 1000.0f) * 0.001));
      QCOMPARE(got[i].reflectivity, points[i].reflectivity);
      QCOMPARE(got[i].device_index, points[i].device_index);
    }
  }

  // The converter's CSV and LAS load back with the recording's timestamps and coordinates.
  void convertedFilesLoadBack_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("csv") << int(kConvertToCsv);
    QTest::newRow("las") << int(kConvertToLas);
  }
  void convertedFilesLoadBack() {
    QFETCH(int, type);
    QVector<cfix::Expect> expect;
    QVector<QByteArray> packages;
    // The three types take different paths through the CSV text: type 3 is written as parts joined
    // by dashes, type 4 may be negative, and type 0 is a plain unsigned number.
    for (int ts_type : {3, 4, 0}) {
      cfix::Header h;
      h.data_type = 2;
      h.ts_type = uint8_t(ts_type);
      // The last four bytes set the top bit, so the stamp is negative as a signed 64-bit number
      // and beyond the signed range as an unsigned one.
      const uint8_t ts[8] = {1, 2, 3, 4, 255, 255, 255, 255};  // tail 4294967295; -1 + ... as signed 64
      std::memcpy(h.ts, ts, 8);
      // The first byte becomes 4, 5 and 1 for the three packages, so stamps that changed places
      // would be noticed.
      h.ts[0] = uint8_t(ts_type + 1);
      packages << cfix::Ver11Package(0, h, ts_type, {}, &expect);
    }
    QVERIFY(cfix::WriteFile(Path("conv.tvk"), cfix::Ver11File(QVector<cfix::Ver11Device>(1), packages)));
    const QString out = Path(type == kConvertToCsv ? "conv.csv" : "conv.las");
    ConverterTask task;
    QSignalSpy error(&task, &ConverterTask::MsgConvertError);
    // The slot is called directly, so the conversion runs on this thread and its result is in the
    // spy when the call returns. The output file can be loaded right after.
    task.MsgStartConvertHandle(type, Path("conv.tvk"), out);
    QCOMPARE(error.size(), 1);
    QCOMPARE(error[0].at(0).toInt(), 0);
    QCOMPARE(Load(out, type == kConvertToCsv ? PointLoader::kLoadCsv : PointLoader::kLoadLas), 100);
    QVector<PclPointDetail> got;
    loader_->GetLastFrameData(got);
    QCOMPARE(got.size(), expect.size());
    for (int i = 0; i < got.size(); ++i) {
      const cfix::Expect& e = expect[i];
      // The CSV branch can compare stamps and allows a small error for the decimal text. The LAS
      // branch checks coordinates, with the same cut to whole millimetres as for an exported file.
      if (type == kConvertToCsv) {
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(got[i].timestamp), 8),
                 QByteArray(reinterpret_cast<const char*>(e.h.ts), 8));
        QCOMPARE(got[i].timestamp_type, e.h.ts_type);
        QVERIFY(qAbs(got[i].x - e.x) <= 1e-6f && qAbs(got[i].z - e.z) <= 1e-6f);
      } else {
        QCOMPARE(got[i].x, float(int32_t(e.x * 1000.0f) * 0.001));
        QCOMPARE(got[i].y, float(int32_t(e.y * 1000.0f) * 0.001));
      }
      QCOMPARE(got[i].reflectivity, e.refl);
    }
  }

  // Result of loading each kind of bad (and borderline) file: the loader's status and the last progress value.
  void badFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("points");
    const QByteArray head = "Version,Slot ID,whatever the header holds\r\n";
    // A full record has 19 fields. The rows below break this by one in either direction.
    const QByteArray line = "5,1,1,0,0x0000001f,0,2,123,1.5,-2,0.25,100,0,1500,-2000,250,0,0,0\r\n";
    QTest::newRow("header only") << "csv" << head << 0 << 0;
    QTest::newRow("empty file") << "csv" << QByteArray() << 0 << 0;
    QTest::newRow("18 fields") << "csv" << head + line + "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n" << 1 << 1;
    // trimmed() takes the line end off, so ",x" becomes a twentieth field of the same line.
    QTest::newRow("20 fields") << "csv" << head + line + line.trimmed() + ",x\r\n" << 1 << 1;
    // An empty line is an error only if a record follows it. Here the first record is kept and the
    // third line is not reached, while the next rows end in blank lines and load fully.
    QTest::newRow("empty line inside") << "csv" << head + line + "\r\n" + line << 1 << 1;
    QTest::newRow("blank line at the end") << "csv" << head + line + line + "\r\n" << 0 << 2;
    QTest::newRow("blank lines at the end") << "csv" << head + line + " \r\n\n\r\n" << 0 << 1;
    QTest::newRow("last line without line end") << "csv" << head + line + line.trimmed() << 0 << 2;
    // left(20) ends inside the record, after its sixth field. The zero byte stops the line there,
    // so it has too few fields and nothing is loaded.
    QTest::newRow("zero byte ends the line") << "csv" << head + line.left(20) + QByteArray(1, '\0') + line << 1 << 0;
    QTest::newRow("over the size limit") << "csv-sparse" << QByteArray() << 2 << 0;
    QTest::newRow("missing file") << "missing" << QByteArray() << 3 << 0;
    QTest::newRow("a folder") << "folder" << QByteArray() << 3 << 0;
    PclPointDetail p;
    p.x = 1.5f;
    p.reflectivity = 100;
    const QByteArray las = LasBytes({p, p});
    // The copies change one header byte each and leave las itself as it was. In a LAS header byte
    // 104 is the point format and byte 25 the minor version. The value 0x82 is format 2 with the
    // top bit set, which marks compressed points.
    QByteArray las3 = las;
    las3[104] = 3;
    QByteArray laz = las;
    laz[104] = char(0x82);
    QByteArray las14 = las;
    las14[25] = 5;
    QTest::newRow("las") << "las" << las << 0 << 2;
    QTest::newRow("las format 3") << "las" << las3 << 1 << 0;
    QTest::newRow("las compressed") << "las" << laz << 1 << 0;
    QTest::newRow("las version 1.5") << "las" << las14 << 1 << 0;
    // One missing byte refuses the whole file, although the first record is complete. This differs
    // from a CSV, which keeps the records before the fault.
    QTest::newRow("las cut short") << "las" << las.left(las.size() - 1) << 1 << 0;
    QTest::newRow("las header cut") << "las" << las.left(100) << 1 << 0;
    // 300 bytes are more than a header needs, so this file is refused for its content and not for
    // its length.
    QTest::newRow("not las") << "las" << QByteArray(300, 'x') << 1 << 0;
    QTest::newRow("las over the size limit") << "las-sparse" << QByteArray() << 2 << 0;
  }
  void badFiles() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(int, points);
    QString path = Path("bad.file");
    // A row that failed left the function before its own cleanup, so a file from it may still be
    // here.
    QFile::remove(path);
    if (kind == "missing") {
      path = Path("no-such-file.csv");
    } else if (kind == "folder") {
      path = dir_.path();
    } else if (kind.endsWith("sparse")) {
      // The file object goes out of scope at the end of this branch, which closes the file before
      // the load opens it.
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      QVERIFY(f.resize(PointLoaderTask::kMaxFileSize + 1));  // sparse: no disk space used
    } else {
      QVERIFY(cfix::WriteFile(path, content));
    }
    const auto type = kind.startsWith("las") ? PointLoader::kLoadLas : PointLoader::kLoadCsv;
    QList<int> percents;
    const int end = Load(path, type, &percents);
    QCOMPARE(end, status == 0 ? 100 : -1);
    QCOMPARE(loader_->Status(), status);
    if (status != 0) QVERIFY(!loader_->LastError().isEmpty());
    QVector<PclPointDetail> got;
    loader_->GetLastFrameData(got);
    DisplayCloud cloud;
    loader_->GetLastFramePoint(cloud);
    // For status 2 and 3 the points are read but not compared. This test makes no promise about
    // them when a file was not read at all.
    if (status == 0 || status == 1) {
      QCOMPARE(got.size(), points);
      QCOMPARE(int(cloud.size()), points);  // records and display points always agree
    }
    QCOMPARE(percents.count(-1) + percents.count(100), 1);  // one end
    // Percentages must rise strictly. The loop stops before the last entry because that may be -1,
    // as in 0, 40, 80, -1.
    for (int i = 1; i + 1 < percents.size(); ++i) QVERIFY(percents[i] > percents[i - 1]);
    QFile::remove(Path("bad.file"));
  }

  void lineFields_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("timestamp");
    QTest::addColumn<uint>("status");
    // Four fields in front, four in the row and eleven behind make the 19 of a full record. The
    // last one is phi, which is why the test expects 11 there.
    const QByteArray pre = "1,2,3,4,";
    const QByteArray post = ",1,2,3,4,5,6,7,8,9,10,11\r\n";
    // Type 3 stores four single bytes and then a 32-bit number, lowest byte first: 20-3-15-8 gives
    // 14 03 0f 08 and 500 gives f4 01 00 00. The explicit length keeps the zero bytes in the
    // expected array.
    QTest::newRow("type 3") << pre + "0xffffffff,3,2,20-3-15-8-500" + post << QByteArray("\x14\x03\x0f\x08\xf4\x01\0\0", 8)
                            << 4294967295u;
    // Without a dash the number goes to the first byte and the rest stay zero. The status is read
    // as hexadecimal even without 0x, so 1f is 31.
    QTest::newRow("type 3 no dash") << pre + "1f,3,2,7" + post << QByteArray("\x07\0\0\0\0\0\0\0", 8) << 31u;
    QTest::newRow("type 4 negative") << pre + "0x0,4,2,-2" + post << QByteArray("\xfe\xff\xff\xff\xff\xff\xff\xff", 8)
                                     << 0u;
    // 18446744073709551614 is 2^64 - 2, the same eight bytes as -2, so both spellings must load
    // alike.
    QTest::newRow("type 4 written unsigned") << pre + "0x0,4,2,18446744073709551614" + post
                                             << QByteArray("\xfe\xff\xff\xff\xff\xff\xff\xff", 8) << 0u;
    // A status that is no number becomes 0 without failing the line, and spaces around the
    // timestamp are ignored.
    QTest::newRow("type 0 large") << pre + "zz,0,2, 18446744073709551615 " + post
                                  << QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff", 8) << 0u;
  }
  void lineFields() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, timestamp);
    QFETCH(uint, status);
    PclPointDetail r;
    QCOMPARE(csv_points::ParseLine(line.constData(), line.size(), &r), 19);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.timestamp), 8), timestamp);
    QCOMPARE(r.status_code, status);
    QCOMPARE(r.phi, 11u);
  }

  // A request while the task is busy is refused (status 4); a load that cannot take the task lock ends
  // with status 255.
  void busy() {
    QVERIFY(cfix::WriteFile(Path("busy.csv"), "head\r\n"));
    // A first load that succeeds shows that the task is idle and the file good, so the refusals
    // below come from the held lock alone.
    QCOMPARE(Load(Path("busy.csv"), PointLoader::kLoadCsv), 100);
    PointLoaderTask* task = loader_->ActiveTask();
    QVERIFY(task);
    QSignalSpy spy(loader_, &PointLoader::MsgLoadPercent);
    // Another thread holds the task lock, as a long read of the points would.
    std::promise<void> locked, release;
    std::thread holder([&] {
      std::lock_guard<std::mutex> lock(*task->TaskLock());
      locked.set_value();
      release.get_future().wait();
    });
    // The test goes on only once the other thread really holds the lock. Without this wait the
    // load could take the lock first and succeed.
    locked.get_future().wait();
    // The first request is accepted even though the lock is held, since the task tries for it
    // later. The second request and the recolouring find that load still pending and are turned
    // away at once.
    QCOMPARE(loader_->LoadFile(Path("busy.csv"), PointLoader::kLoadCsv), 1);
    QCOMPARE(loader_->LoadFile(Path("busy.csv"), PointLoader::kLoadCsv), -1);
    QCOMPARE(loader_->Status(), 4);
    QCOMPARE(loader_->RecomputePoints(), -1);
    const int end = WaitForEnd(spy, nullptr);  // the load waits for the lock: nothing taken
    // The lock is released only after the load has ended, so the -1 comes from the load giving up
    // by itself. The task keeps -4 as its result, which the loader reports as status 255.
    release.set_value();
    holder.join();
    QCOMPARE(end, -1);
    QCOMPARE(loader_->Status(), 255);
    QCOMPARE(task->ResultCode(), -4);
    QCOMPARE(Load(Path("busy.csv"), PointLoader::kLoadCsv), 100);  // free again
  }

  void recolour() {
    QByteArray csv = "header\r\n";
    // Three widely spaced reflectivities, so that colouring by reflectivity gives the first and
    // the last point different colours.
    for (int r : {10, 100, 200}) {
      csv += QByteArray("5,1,1,0,0x0,0,2,0,1,2,3,") + QByteArray::number(r) + ",0,1000,2000,3000,0,0,0\r\n";
    }
    QVERIFY(cfix::WriteFile(Path("colour.csv"), csv));
    QCOMPARE(Load(Path("colour.csv"), PointLoader::kLoadCsv), 100);
    DisplayCloud before;
    loader_->GetLastFramePoint(before);
    QCOMPARE(int(before.size()), 3);
    QVERIFY(before[0].rgba != before[2].rgba);  // reflectivity colours at first
    // Created after the load, so it counts nothing but the updates of the recolourings, one for
    // each accepted request.
    QSignalSpy update(loader_, &PointLoader::MsgUpdateVtkWidget);
    loader_->DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::SOLID_MODE);
    QCOMPARE(loader_->RecomputePoints(), 1);
    // RecomputePoints only starts the work. The new colours may be read once the update signal has
    // arrived.
    TVK_WAIT_COMPARE(update.size(), 1);
    DisplayCloud solid;
    loader_->GetLastFramePoint(solid);
    for (const DisplayPoint& p : solid) QCOMPARE(p.rgba, DisplayPoint::Pack(255, 255, 255, 255));
    loader_->DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::LIDAR_ID_MODE);  // not offered for files: no change
    // The request is accepted and an update is sent even though the mode does not apply. Waiting
    // for the second signal makes the unchanged colour a result and not a read that came too
    // early.
    QCOMPARE(loader_->RecomputePoints(), 1);
    TVK_WAIT_COMPARE(update.size(), 2);
    DisplayCloud after;
    loader_->GetLastFramePoint(after);
    QCOMPARE(after[1].rgba, solid[1].rgba);
    // The loader is shared with the other tests, so the mode goes back to reflectivity and the
    // test waits until that recolouring is done.
    loader_->DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::REFLECTIVITY_MODE);
    QCOMPARE(loader_->RecomputePoints(), 1);
    TVK_WAIT_COMPARE(update.size(), 3);
  }

  // Readers on another thread while loads and recolourings run: each sees a whole load or nothing.
  void concurrentReaders() {
    QByteArray csv = "header\r\n";
    for (int i = 0; i < 3000; ++i) csv += "5,1,1,0,0x0,0,2,0," + QByteArray::number(i) + ",2,3,7,0,1,2,3,0,0,0\r\n";
    QVERIFY(cfix::WriteFile(Path("readers.csv"), csv));
    // The slots are called directly, so loads and recolourings run on this thread and ResultCode()
    // is final when a call returns.
    PointLoaderTaskCsv task;  // driven on this thread
    std::atomic<bool> stop{false};
    std::atomic<int> whole{0}, torn{0};
    std::thread reader([&] {
      while (!stop.load()) {
        QVector<PclPointDetail> data;
        DisplayCloud cloud;
        // A read that returns false is not counted at all. Of the others, 0 or 3000 points is a
        // consistent view, and a size in between would be a load seen halfway.
        if (task.GetLastFrameData(data)) (data.size() == 0 || data.size() == 3000) ? ++whole : ++torn;
        if (task.GetLastFramePoint(cloud)) (cloud.size() == 0 || cloud.size() == 3000) ? ++whole : ++torn;
        // The settings are changed from the reader's thread too, so they are written while the
        // other thread may be recolouring with them.
        task.DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::DEPTH_MODE);
        task.DisplaySettingsSource()->SetDepthRange(0, 50);
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // a display reads once per frame
      }
    });
    // 20 loads, each followed by a read of the reader: loads back to back would keep the task lock nearly
    // always taken, and the reader, starved on a loaded machine, might never read at all. The reader reads on
    // during the next load too. A load that finds the reader holding the points past the task's 50 ms try is
    // refused as busy (its result -4) and done again; any other result is a failure.
    int loaded = 0, refused = 0;
    // Failures are collected here and checked after the join. A QVERIFY inside the loop would
    // leave the function with the thread still joinable, and its destructor would end the program.
    QList<int> other_results;
    bool reader_stalled = false;
    while (loaded < 20 && refused < 20 && other_results.isEmpty() && !reader_stalled) {
      // Counted before the load, so a read made while the load runs also satisfies the wait at the
      // end of the pass.
      const int reads = whole.load() + torn.load();
      task.MsgLoadFileHandle(Path("readers.csv"));
      if (task.ResultCode() == 100)
        ++loaded;
      else if (task.ResultCode() == PointLoaderTask::kResultBusy)
        ++refused;
      else
        other_results << task.ResultCode();
      task.MsgRecomputePointsHandle();
      reader_stalled = !test_support::WaitUntil([&] { return whole.load() + torn.load() > reads; });
    }
    stop.store(true);
    reader.join();
    QVERIFY2(other_results.isEmpty(), qPrintable(QString::number(other_results.value(0))));
    QCOMPARE(torn.load(), 0);
    const QString counts =
        QStringLiteral("%1 loads, %2 refused as busy, %3 reads").arg(loaded).arg(refused).arg(whole.load());
    // A pass ends with at least one more read than it began with. With no torn read, 20 loads
    // therefore mean at least 20 whole reads, and fewer show that the reader stalled or too many
    // loads were refused.
    QVERIFY2(loaded == 20 && whole.load() >= 20, qPrintable(counts));
  }

  // 1,048,577 records: two chunks, returned in file order.
  void chunks() {
    // One record more than a chunk holds, so the last record is alone in the second chunk.
    QVector<PclPointDetail> points(PointLoaderTask::kChunkSize + 1);
    for (int i = 0; i < points.size(); ++i) {
      // x repeats after 100000 records and y goes up by one each time, from 0 to 10. Whole numbers
      // in y pass the cut to millimetres unchanged and can be compared directly.
      points[i].x = float(i % 100000) * 0.001f;
      points[i].y = float(i / 100000);
      points[i].reflectivity = uint8_t(i);
    }
    QVERIFY(cfix::WriteFile(Path("big.las"), LasBytes(points)));
    QList<int> percents;
    QCOMPARE(Load(Path("big.las"), PointLoader::kLoadLas, &percents), 100);
    // At most one signal for each value from 0 to 100, although more than a million records are
    // read.
    QVERIFY(percents.size() <= 101);
    QCOMPARE(loader_->ActiveTask()->ChunkCount(), 2);
    QVector<PclPointDetail> got;
    loader_->GetLastFrameData(got);
    QCOMPARE(got.size(), points.size());
    // The indexes lie on both sides of a step in y (99999 has 0, 100000 has 1) and of the chunk
    // border. There the reflectivity goes from 255 to 0 while y stays 10, so a chunk out of place
    // would show.
    for (int i : {0, 1, 99999, 100000, PointLoaderTask::kChunkSize - 1, PointLoaderTask::kChunkSize}) {
      QCOMPARE(got[i].y, points[i].y);
      QCOMPARE(got[i].reflectivity, points[i].reflectivity);
    }
    // The file is about 27 MB (227 + 26 * 1048577 bytes), so it is removed now and not left until
    // the folder goes.
    QFile::remove(Path("big.las"));
  }
};

QTEST_MAIN(TestPointLoader)
#include "test_point_loader.moc"
