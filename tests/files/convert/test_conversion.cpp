// Whole-recording conversion to CSV and LAS: golden files of every layout and data type, progress values
// and the result code of every failure.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

#include "convert_fixture.h"
#include "files/convert/convert_operator.h"
#include "files/convert/file_converter_manager.h"
#include <QRandomGenerator>
#include <cmath>
#include <typeinfo>

#include "support/wait_until.h"

namespace {

struct Run {
  QList<int> percents;
  QList<int> codes;
  const std::type_info* task = nullptr;  // the class of the conversion task that ran
};

Run Convert(int type, const QString& src, const QString& dst, uint64_t limit = 4294967295ull) {
  ConverterTask task;
  task.SetPointLimit(limit);
  QSignalSpy percent(&task, &ConverterTask::MsgConvertPercent);
  QSignalSpy error(&task, &ConverterTask::MsgConvertError);
  task.MsgStartConvertHandle(type, src, dst);
  Run r;
  for (const auto& a : percent) r.percents << a.at(0).toInt();
  for (const auto& a : error) r.codes << a.at(0).toInt();
  if (const ConvertOperator* op = task.Operator()) r.task = &typeid(*op);
  return r;
}

QByteArray CsvHeader() {
  return "Version,Slot ID,LiDAR Index,Rsvd,Error Code,Timestamp Type,     Data Type,Timestamp,X,Y,Z,Reflectivity,Tag,"
         "Ori_x,Ori_y,Ori_z,Ori_radius,Ori_theta,Ori_phi\r\n";
}

template <typename T>
T At(const QByteArray& b, int pos) {
  T v;
  std::memcpy(&v, b.constData() + pos, sizeof(T));
  return v;
}

// Checks a LAS file against the expected returns: header fields, every record, bounds of the records.
void CheckLas(const QByteArray& las, const QVector<cfix::Expect>& expect) {
  QVERIFY(las.size() >= 227);
  QCOMPARE(las.left(4), QByteArray("LASF"));
  QCOMPARE(int(uint8_t(las[24])), 1);
  QCOMPARE(int(uint8_t(las[25])), 2);
  QCOMPARE(int(At<uint16_t>(las, 94)), 227);
  QCOMPARE(At<uint32_t>(las, 96), 227u);
  QCOMPARE(At<uint32_t>(las, 100), 0u);
  QCOMPARE(int(uint8_t(las[104])), 2);
  QCOMPARE(int(At<uint16_t>(las, 105)), 26);
  QCOMPARE(At<uint32_t>(las, 107), uint32_t(expect.size()));
  for (int a = 0; a < 3; ++a) {
    QCOMPARE(At<double>(las, 131 + 8 * a), 0.001);
    QCOMPARE(At<double>(las, 155 + 8 * a), 0.0);
  }
  QCOMPARE(las.size(), 227 + 26 * expect.size());
  int32_t mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
  for (int i = 0; i < expect.size(); ++i) {
    int32_t xyz[3];
    const QByteArray want = cfix::LasRecord(expect[i], xyz);
    if (las.mid(227 + 26 * i, 26) != want) QFAIL(qPrintable(QString("record %1 differs").arg(i)));
    for (int a = 0; a < 3; ++a) {
      if (i == 0 || xyz[a] < mn[a]) mn[a] = xyz[a];
      if (i == 0 || xyz[a] > mx[a]) mx[a] = xyz[a];
    }
  }
  for (int a = 0; a < 3; ++a) {
    QCOMPARE(At<double>(las, 179 + 16 * a), mx[a] * 0.001);
    QCOMPARE(At<double>(las, 187 + 16 * a), mn[a] * 0.001);
  }
}

void CheckCsv(const QByteArray& csv, const QVector<cfix::Expect>& expect, bool ver11) {
  const QList<QByteArray> lines = csv.split('\n');
  QCOMPARE(lines.size(), expect.size() + 2);  // header, lines, the empty rest after the last line end
  QCOMPARE(lines[0] + "\n", CsvHeader());
  for (int i = 0; i < expect.size(); ++i) QCOMPARE(lines[i + 1] + "\n", cfix::CsvLine(expect[i], ver11));
  QVERIFY(lines.last().isEmpty());
}

// A version 1.1 recording with one package of every data type 0..8 over three frames, two devices (the
// second shifted, with its extrinsic flag off), varied headers, and a package of an unknown device.
QByteArray AllTypesVer11(QVector<cfix::Expect>* expect) {
  QVector<cfix::Ver11Device> devices(2);
  devices[0].index = 0;
  devices[1].index = 5;
  devices[1].extrinsic_flag = 0;
  devices[1].shift = {1.0f, -2.0f, 0.5f};
  QVector<QByteArray> frames(3);
  for (int t = 0; t <= 8; ++t) {
    cfix::Header h;
    h.data_type = uint8_t(t);
    h.slot = uint8_t(t);
    h.status = t == 2 ? 31u : 0xFFFFFFFFu - uint32_t(t);
    h.ts_type = uint8_t(t % 3 == 0 ? 3 : (t % 3 == 1 ? 4 : 0));
    const uint8_t ts3[8] = {1, 2, 3, 4, 255, 255, 255, 255};
    const uint8_t ts4[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // negative as signed
    const uint8_t ts0[8] = {1, 0, 0, 0, 0, 0, 0, 0xF0};                        // above 2^63
    std::memcpy(h.ts, h.ts_type == 3 ? ts3 : (h.ts_type == 4 ? ts4 : ts0), 8);
    const int device = t % 2;
    frames[t / 3].append(cfix::Ver11Package(uint8_t(device), h, t * 11, devices[device].shift, expect));
    if (t == 4) {  // a package whose device index has no record is skipped
      QVector<cfix::Expect> ignored;
      frames[1].append(cfix::Ver11Package(7, h, 1, {}, &ignored));
    }
  }
  return cfix::Ver11File(devices, frames);
}

QByteArray TwoFramesVer10(QVector<cfix::Expect>* expect) {
  cfix::Header h;
  h.status = 0x1F;
  h.ts_type = 3;
  const uint8_t ts[8] = {20, 3, 15, 8, 0xF4, 0x01, 0, 0};
  std::memcpy(h.ts, ts, 8);
  QVector<QVector<QByteArray>> frames(2);
  frames[0] << cfix::Ver10Package(0, h, 3, expect) << cfix::Ver10Package(1, h, 9, expect);
  h.ts_type = 0;
  frames[1] << cfix::Ver10Package(0, h, 5, expect);
  return cfix::Ver10File(2, frames);
}

}  // namespace

class TestConversion : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir dir_;
  QString Path(const QString& name) const { return dir_.filePath(name); }

 private slots:
  void golden_data() {
    QTest::addColumn<int>("layout");  // 1 version 1.0, 2 version 1.1
    QTest::addColumn<int>("type");
    QTest::newRow("v10-csv") << 1 << int(kConvertToCsv);
    QTest::newRow("v10-las") << 1 << int(kConvertToLas);
    QTest::newRow("v11-csv") << 2 << int(kConvertToCsv);
    QTest::newRow("v11-las") << 2 << int(kConvertToLas);
  }
  void golden() {
    QFETCH(int, layout);
    QFETCH(int, type);
    QVector<cfix::Expect> expect;
    const QByteArray rec = layout == 1 ? TwoFramesVer10(&expect) : AllTypesVer11(&expect);
    const QString src = Path(QString("golden%1.tvk").arg(layout));
    const QString dst = Path(QString("golden%1.%2").arg(layout).arg(type == kConvertToCsv ? "csv" : "las"));
    QVERIFY(cfix::WriteFile(src, rec));
    const Run r = Convert(type, src, dst);
    QCOMPARE(r.codes, QList<int>{0});
    QCOMPARE(r.percents.last(), 100);
    // The task of the target format and the recording's version.
    const std::type_info& task = type == kConvertToCsv
                                     ? (layout == 1 ? typeid(TvkToCsvTaskTvk10) : typeid(TvkToCsvTaskTvk11))
                                     : (layout == 1 ? typeid(TvkToLasTaskTvk10) : typeid(TvkToLasTaskTvk11));
    QVERIFY(r.task && *r.task == task);
    if (layout == 2) QCOMPARE(expect.size(), 100 + 100 + 96 + 96 + 96 + 96 + 90 + 90);
    const QByteArray out = cfix::ReadFile(dst);
    if (type == kConvertToCsv) CheckCsv(out, expect, layout == 2);
    else CheckLas(out, expect);
    QCOMPARE(cfix::ReadFile(src), rec);  // the source is never changed
  }

  // Examples of single columns.
  void csvColumns() {
    QVector<cfix::Expect> expect;
    cfix::Header h;
    h.data_type = 3;
    h.ts_type = 3;
    const uint8_t ts[8] = {1, 2, 3, 4, 255, 255, 255, 255};
    std::memcpy(h.ts, ts, 8);
    QVector<cfix::Ver11Device> dev(1);
    const QByteArray rec = cfix::Ver11File(dev, {cfix::Ver11Package(0, h, 0, {}, &expect)});
    QVERIFY(cfix::WriteFile(Path("cols.tvk"), rec));
    QCOMPARE(Convert(kConvertToCsv, Path("cols.tvk"), Path("cols.csv")).codes, QList<int>{0});
    const QList<QByteArray> lines = cfix::ReadFile(Path("cols.csv")).split('\n');
    // The 32-bit tail of a type-3 timestamp is unsigned, so the text splits back into five parts.
    QVERIFY(lines[1].contains(",1-2-3-4-4294967295,"));
    QVERIFY(lines[1].endsWith(",0,0,0,500,0,0\r"));
  }

  // The CSV coordinates are exactly what printf's "%f" makes of the single-precision values, and the whole
  // numbers what "%u" makes of them.
  void fixedNotationMatchesPrintf() {
    QRandomGenerator rng(12345);
    PclPointDetail header;
    char line[512], want[64];
    for (int i = 0; i < 200000; ++i) {
      uint32_t bits = rng.generate();
      if (i % 4 == 0) bits &= 0xBFFFFFFFu;  // more values of ordinary size
      float f;
      std::memcpy(&f, &bits, 4);
      if (std::isnan(f)) continue;
      if (i % 3 == 0) f = float(int(rng.bounded(2000001)) - 1000000) / 1000.0f;
      if (i == 1) f = -0.0f;
      if (i == 2) f = 2.5e-7f;  // rounds to 0.000000 under a minus sign
      if (i == 3) f = -2.5e-7f;
      ConvertSource::Point pt{f, 0, 0, 0, 0, 0, 0};
      const int n = TvkToCsvTask::FormatLine(header, pt, false, line);
      const QByteArray got = QByteArray(line, n).split(',').at(8);
      std::snprintf(want, sizeof(want), "%f", double(f));
      if (got != QByteArray(want)) QFAIL(qPrintable(QString("%1 written as %2, printf gives %3").arg(double(f)).arg(QString(got), want)));
      // The whole-number columns: unsigned 32-bit depth of every magnitude, 16-bit angles.
      const uint32_t depth = rng.generate() >> rng.bounded(32);
      const uint16_t theta = uint16_t(rng.generate() >> rng.bounded(16, 32)), phi = uint16_t(i);
      ConvertSource::Point sp{0, 0, 0, depth, theta, phi, uint8_t(i)};
      const int m = TvkToCsvTask::FormatLine(header, sp, true, line);
      const QList<QByteArray> cols = QByteArray(line, m - 2).split(',');
      std::snprintf(want, sizeof(want), "%u,%u,%u,%u", unsigned(uint8_t(i)), depth, unsigned(theta), unsigned(phi));
      const QByteArray got_ints = cols.at(11) + ',' + cols.at(16) + ',' + cols.at(17) + ',' + cols.at(18);
      if (got_ints != QByteArray(want)) QFAIL(qPrintable(QString("%1 written, printf gives %2").arg(QString(got_ints), want)));
    }
  }

  // Whole lines at the edges of every number column, against the printf forms the lines are made of.
  void csvLineEdgeValues_data() {
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("z");
    QTest::addColumn<int>("reflectivity");
    QTest::addColumn<bool>("spherical");
    QTest::addColumn<uint>("depth");
    QTest::addColumn<int>("theta");
    QTest::addColumn<int>("phi");
    QTest::newRow("zeros and negative zero") << 0.0f << -0.0f << 0.0f << 0 << false << 0u << 0 << 0;
    QTest::newRow("round up into the next whole") << 0.9999996f << -9.9999996f << 99.9999996f << 255 << false << 0u << 0 << 0;
    QTest::newRow("millimetre edges") << 0.0015f << -0.0015f << -0.0009f << 9 << false << 0u << 0 << 0;
    QTest::newRow("large") << 2147483.5f << -2147483.5f << 123456.789f << 10 << false << 0u << 0 << 0;
    QTest::newRow("beyond int32 millimetres") << 3.0e9f << -3.0e9f << 1.0e12f << 99 << false << 0u << 0 << 0;
    QTest::newRow("huge") << 3.0e38f << -1.0e20f << 1.0e-30f << 100 << false << 0u << 0 << 0;
    QTest::newRow("spherical edges") << 1.5f << -2.25f << 0.125f << 1 << true << 4294967295u << 65535 << 9;
    QTest::newRow("digit counts 8 and 9") << -99999.99f << 10000.0f << 100000.0f << 10 << false << 0u << 0 << 0;
    QTest::newRow("spherical digit counts 8") << 9.5f << 10.5f << 99.5f << 99 << true << 99999999u << 9999 << 10;
    QTest::newRow("spherical digit counts 9") << 0.0f << 0.0f << 0.0f << 0 << true << 100000000u << 10000 << 9;
    QTest::newRow("spherical small") << 0.0f << 0.0f << 0.0f << 0 << true << 10u << 100 << 1000;
  }
  void csvLineEdgeValues() {
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, z);
    QFETCH(int, reflectivity);
    QFETCH(bool, spherical);
    QFETCH(uint, depth);
    QFETCH(int, theta);
    QFETCH(int, phi);
    // Millimetres: the single-precision product truncated toward zero, held to the int32 range.
    auto mm = [](float m) {
      const float p = m * 1000.0f;
      if (p >= 2147483648.0f) return INT32_MAX;
      if (p <= -2147483648.0f) return INT32_MIN;
      return int32_t(p);
    };
    struct Head {
      uint8_t ts_type;
      uint8_t ts[8];
      uint32_t status;
    };
    const Head heads[] = {{0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0u},
                          {3, {0, 255, 9, 10, 0, 0, 0, 0x80}, 0xFFFFFFFFu},
                          {4, {0, 0, 0, 0, 0, 0, 0, 0x80}, 0xABCDEFu},
                          {1, {0, 0, 0, 0, 0, 0, 0, 0}, 1u}};
    for (const Head& hd : heads) {
      PclPointDetail h;
      h.version = 255;
      h.slot_id = 9;
      h.sensor_id = 200;
      h.reserved = 7;
      h.status_code = hd.status;
      h.timestamp_type = hd.ts_type;
      h.data_type = spherical ? 5 : 2;
      std::memcpy(h.timestamp, hd.ts, 8);
      char want[512];
      int n = std::snprintf(want, sizeof(want), "%d,%d,%d,%d,0x%08X,%d,%d,", 255, 9, 200, 7, hd.status,
                            int(hd.ts_type), int(h.data_type));
      if (hd.ts_type == 3) {
        uint32_t tail;
        std::memcpy(&tail, hd.ts + 4, 4);
        n += std::snprintf(want + n, sizeof(want) - n, "%d-%d-%d-%d-%u,", hd.ts[0], hd.ts[1], hd.ts[2], hd.ts[3], tail);
      } else if (hd.ts_type == 4) {
        long long v;
        std::memcpy(&v, hd.ts, 8);
        n += std::snprintf(want + n, sizeof(want) - n, "%lld,", v);
      } else {
        unsigned long long v;
        std::memcpy(&v, hd.ts, 8);
        n += std::snprintf(want + n, sizeof(want) - n, "%llu,", v);
      }
      n += std::snprintf(want + n, sizeof(want) - n, "%f,%f,%f,%d,%d,%d,%d,%d,%u,%u,%u\r\n", double(x), double(y),
                         double(z), reflectivity, 0, spherical ? 0 : mm(x), spherical ? 0 : mm(y),
                         spherical ? 0 : mm(z), spherical ? depth : 0u, spherical ? unsigned(theta) : 0u,
                         spherical ? unsigned(phi) : 0u);
      ConvertSource::Point pt{x, y, z, depth, uint16_t(theta), uint16_t(phi), uint8_t(reflectivity)};
      char line[TvkToCsvTask::kMaxLineLength];
      const int got = TvkToCsvTask::FormatLine(h, pt, spherical, line);
      QVERIFY(got <= TvkToCsvTask::kMaxLineLength);
      QCOMPARE(QByteArray(line, got), QByteArray(want, n));
    }
  }

  // A recording of many frames, formatted in parallel and written in batches: the file holds exactly the
  // header and the lines (or records) of every return, in order.
  void manyFramesAcrossBatches() {
    QVector<cfix::Expect> expect;
    QVector<QByteArray> frames;
    for (int f = 0; f < 8; ++f) {
      QByteArray frame;
      for (int i = 0; frame.size() < 48 * 1024; ++i) {
        cfix::Header h;
        h.data_type = uint8_t((f + i) % 9);
        h.slot = uint8_t(f % 10);
        h.ts_type = uint8_t(i % 5);
        h.ts[0] = uint8_t(f);
        h.ts[7] = uint8_t(i);
        frame += cfix::Ver11Package(0, h, f * 7 + i, {}, &expect);
      }
      frames << frame;
    }
    QVERIFY(cfix::WriteFile(Path("many.tvk"), cfix::Ver11File(QVector<cfix::Ver11Device>(1), frames)));
    QCOMPARE(Convert(kConvertToCsv, Path("many.tvk"), Path("many.csv")).codes, QList<int>{0});
    CheckCsv(cfix::ReadFile(Path("many.csv")), expect, true);
    QCOMPARE(Convert(kConvertToLas, Path("many.tvk"), Path("many.las")).codes, QList<int>{0});
    CheckLas(cfix::ReadFile(Path("many.las")), expect);
  }

  void progress() {
    QVector<cfix::Expect> expect;
    QVERIFY(cfix::WriteFile(Path("four.tvk"), cfix::OnePackageFrames(4, 2, &expect)));
    const Run r = Convert(kConvertToLas, Path("four.tvk"), Path("four.las"));
    QCOMPARE(r.percents, (QList<int>{25, 50, 75, 100}));
    QCOMPARE(r.codes, QList<int>{0});
    CheckLas(cfix::ReadFile(Path("four.las")), expect);
  }

  // A frame of more than one read piece: packages cut at piece edges are decoded whole, in order.
  void frameAcrossPieces_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("csv") << int(kConvertToCsv);
    QTest::newRow("las") << int(kConvertToLas);
  }
  void frameAcrossPieces() {
    QFETCH(int, type);
    QVector<cfix::Expect> expect;
    QByteArray big;
    for (int i = 0; big.size() < 3 * (1 << 20) + 5000; ++i) {
      cfix::Header h;
      h.data_type = uint8_t(i % 9);
      big += cfix::Ver11Package(0, h, i % 200, {}, &expect);
    }
    cfix::Header h;
    h.data_type = 3;
    const QByteArray small = cfix::Ver11Package(0, h, 7, {}, &expect);
    QVERIFY(cfix::WriteFile(Path("big.tvk"), cfix::Ver11File(QVector<cfix::Ver11Device>(1), {big, small})));
    const Run r = Convert(type, Path("big.tvk"), Path("big.out"));
    QCOMPARE(r.codes, QList<int>{0});
    QCOMPARE(r.percents, (QList<int>{50, 100}));
    if (type == kConvertToCsv) CheckCsv(cfix::ReadFile(Path("big.out")), expect, true);
    else CheckLas(cfix::ReadFile(Path("big.out")), expect);
  }

  // Frames are read in pieces of several frames: small frames that fill more than one piece, with a damaged
  // one among them, and a frame larger than a piece between small ones. Every return is converted in order and
  // the progress is reported frame by frame.
  void piecesOfManyFrames_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("large");  // one frame larger than a piece among the small ones
    QTest::newRow("small frames csv") << int(kConvertToCsv) << false;
    QTest::newRow("small frames las") << int(kConvertToLas) << false;
    QTest::newRow("large frame csv") << int(kConvertToCsv) << true;
    QTest::newRow("large frame las") << int(kConvertToLas) << true;
  }
  void piecesOfManyFrames() {
    QFETCH(int, type);
    QFETCH(bool, large);
    QVector<cfix::Expect> expect;
    QVector<QByteArray> frames;
    int64_t bytes = 0;
    const int damaged = large ? -1 : 150;
    for (int f = 0; bytes < ConvertSource::kPieceSize + 100000 || frames.size() < 300; ++f) {
      const int packages = large && f == 3 ? int(ConvertSource::kPieceSize / 979) + 3 : 9;  // 979: the shorter package
      QByteArray frame;
      QVector<cfix::Expect> returns;
      for (int i = 0; i < packages; ++i) {
        cfix::Header h;
        h.data_type = uint8_t(i % 2 == 0 ? 2 : 3);
        h.ts[0] = uint8_t(f);
        frame += cfix::Ver11Package(0, h, f * 11 + i, {}, &returns);
      }
      if (f != damaged) expect += returns;
      bytes += 24 + frame.size();
      frames << frame;
    }
    QByteArray rec = cfix::Ver11File(QVector<cfix::Ver11Device>(1), frames);
    if (damaged >= 0) {
      // Frame `damaged` names a wrong offset as its own: it is listed as damaged and converted empty.
      int64_t at = 29 + 59;
      for (int f = 0; f < damaged; ++f) at += 24 + frames[f].size();
      std::memset(rec.data() + at, 0, 8);
    }
    QVERIFY(cfix::WriteFile(Path("pieces.tvk"), rec));
    const Run r = Convert(type, Path("pieces.tvk"), Path("pieces.out"));
    QCOMPARE(r.codes, QList<int>{damaged >= 0 ? 4 : 0});
    QList<int> percents;
    const int n = frames.size();
    for (int i = 0; i < n; ++i) {
      const int p = i * 100 / n;
      if (p > (percents.isEmpty() ? 0 : percents.last())) percents << p;
    }
    percents << (damaged >= 0 ? -1 : 100);
    QCOMPARE(r.percents, percents);
    if (type == kConvertToCsv) CheckCsv(cfix::ReadFile(Path("pieces.out")), expect, true);
    else CheckLas(cfix::ReadFile(Path("pieces.out")), expect);
  }

  // A package of an unknown data type ends its frame's walk (its length is unknown); later frames convert.
  void unknownDataTypeEndsFrame() {
    QVector<cfix::Expect> expect, lost;
    cfix::Header h;
    h.data_type = 2;
    QByteArray first = cfix::Ver11Package(0, h, 1, {}, &expect);
    QByteArray junk = cfix::Ver11Package(0, h, 2, {}, &lost);
    junk[10] = 9;
    first += junk + cfix::Ver11Package(0, h, 3, {}, &lost);
    const QByteArray second = cfix::Ver11Package(0, h, 4, {}, &expect);
    QVERIFY(cfix::WriteFile(Path("junk.tvk"), cfix::Ver11File(QVector<cfix::Ver11Device>(1), {first, second})));
    QCOMPARE(Convert(kConvertToLas, Path("junk.tvk"), Path("junk.las")).codes, QList<int>{0});
    CheckLas(cfix::ReadFile(Path("junk.las")), expect);
  }

  void emptyRecording_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::newRow("csv") << int(kConvertToCsv) << 155;
    QTest::newRow("las") << int(kConvertToLas) << 227;
  }
  void emptyRecording() {
    QFETCH(int, type);
    QFETCH(int, size);
    QVERIFY(cfix::WriteFile(Path("empty.tvk"), cfix::Ver11File(QVector<cfix::Ver11Device>(1), {})));
    const Run r = Convert(type, Path("empty.tvk"), Path("empty.out"));
    QCOMPARE(r.percents, QList<int>{100});
    QCOMPARE(r.codes, QList<int>{0});
    const QByteArray out = cfix::ReadFile(Path("empty.out"));
    QCOMPARE(out.size(), size);
    if (type == kConvertToLas) CheckLas(out, {});
  }

  // Every failure: its result code, its progress values and what the target holds afterwards.
  void failures_data() {
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<QList<int>>("percents");
    const QList<int> none;
    const QList<int> minus{-1};
    for (int type : {int(kConvertToCsv), int(kConvertToLas)}) {
      const char* t = type == kConvertToCsv ? "csv" : "las";
      QTest::newRow(qPrintable(QString("missing-source-%1").arg(t))) << "missing" << type << 1 << none;
      QTest::newRow(qPrintable(QString("not-a-recording-%1").arg(t))) << "garbage" << type << 3 << none;
      QTest::newRow(qPrintable(QString("version-1.2-%1").arg(t))) << "v12" << type << 3 << none;
      QTest::newRow(qPrintable(QString("zub-%1").arg(t))) << "zub" << type << 3 << none;
      QTest::newRow(qPrintable(QString("records-cut-%1").arg(t))) << "cut" << type << 3 << none;
      QTest::newRow(qPrintable(QString("no-target-folder-%1").arg(t))) << "nofolder" << type << 2 << minus;
      QTest::newRow(qPrintable(QString("target-is-source-%1").arg(t))) << "same" << type << 2 << minus;
      QTest::newRow(qPrintable(QString("target-is-source-by-link-%1").arg(t))) << "link" << type << 2 << minus;
      QTest::newRow(qPrintable(QString("write-error-%1").arg(t))) << "full" << type << 2 << minus;
      QTest::newRow(qPrintable(QString("damaged-frame-%1").arg(t))) << "damaged" << type << 4 << QList<int>{33, 66, -1};
      QTest::newRow(qPrintable(QString("damaged-middle-frame-%1").arg(t)))
          << "damaged-middle" << type << 4 << QList<int>{25, 50, 75, -1};
      QTest::newRow(qPrintable(QString("cut-in-last-frame-%1").arg(t))) << "cut-last" << type << 4 << QList<int>{50, -1};
    }
  }
  void failures() {
    QFETCH(QString, case_name);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(QList<int>, percents);
    QString src = Path(case_name + ".tvk");
    QString dst = Path(case_name + (type == kConvertToCsv ? ".csv" : ".las"));
    QFile::remove(src);
    QFile::remove(dst);
    QVector<cfix::Expect> expect, later;
    QByteArray rec;
    cfix::Header h;
    h.data_type = 2;
    const QByteArray good = cfix::Ver11File(QVector<cfix::Ver11Device>(1), {cfix::Ver11Package(0, h, 1, {}, &later)});
    if (case_name == "garbage") {
      rec = "this is not a recording at all";
    } else if (case_name == "v12") {
      rec = good;
      rec[17] = 2;
    } else if (case_name == "zub") {
      rec = QByteArray("zub_V1.0") + QByteArray(100, '\0');
    } else if (case_name == "cut") {
      rec = good.left(29 + 30);
    } else if (case_name == "damaged") {
      // Frames 0 and 1 are fine; frame 2's entry says it starts at offset 0.
      QVector<QByteArray> frames;
      for (int i = 0; i < 3; ++i) frames << cfix::Ver11Package(0, h, i, {}, i < 2 ? &expect : &later);
      rec = cfix::Ver11File(QVector<cfix::Ver11Device>(1), frames);
      const int third = 29 + 59 + 2 * (24 + 1363);
      std::memset(rec.data() + third, 0, 8);
    } else if (case_name == "damaged-middle") {
      // Frame 1's entry says it starts at offset 0; the chain of next offsets reaches frames 2 and 3.
      QVector<QByteArray> frames;
      for (int i = 0; i < 4; ++i) frames << cfix::Ver11Package(0, h, i, {}, i != 1 ? &expect : &later);
      rec = cfix::Ver11File(QVector<cfix::Ver11Device>(1), frames);
      std::memset(rec.data() + 29 + 59 + (24 + 1363), 0, 8);
    } else if (case_name == "cut-last") {
      // The file ends inside frame 2: frames 0 and 1 are converted.
      QVector<QByteArray> frames;
      for (int i = 0; i < 3; ++i) frames << cfix::Ver11Package(0, h, i, {}, i < 2 ? &expect : &later);
      rec = cfix::Ver11File(QVector<cfix::Ver11Device>(1), frames);
      rec.chop(100);
    } else if (case_name != "missing") {
      rec = good;
    }
    if (!rec.isEmpty()) QVERIFY(cfix::WriteFile(src, rec));
    if (case_name == "nofolder") dst = Path("no/such/folder/out");
    if (case_name == "same") dst = dir_.path() + "/./" + case_name + ".tvk";
    if (case_name == "link") {
      dst = Path("link-to-source");
      QFile::remove(dst);
      QVERIFY(::link(QFile::encodeName(src).constData(), QFile::encodeName(dst).constData()) == 0);
    }
    if (case_name == "full") dst = "/dev/full";
    const Run r = Convert(type, src, dst);
    QCOMPARE(r.codes, QList<int>{code});
    QCOMPARE(r.percents, percents);
    if (!rec.isEmpty()) QCOMPARE(cfix::ReadFile(src), rec);  // the source is never changed
    if (case_name.startsWith("damaged") || case_name == "cut-last") {
      // Every frame but the damaged one is in the file, and a LAS file is valid for them.
      const QByteArray out = cfix::ReadFile(dst);
      if (type == kConvertToCsv) CheckCsv(out, expect, true);
      else CheckLas(out, expect);
    }
  }

  // The damage text tells how many frames were converted and how many the broken chain left unreachable.
  void damageTellsWhatWasConverted_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("damaged");  // the frame whose header is damaged, from 0
    QTest::addColumn<bool>("point_back");  // its next offset points back (else: its own offset is wrong)
    QTest::addColumn<int>("chop");     // bytes cut off the end of the file
    QTest::addColumn<QString>("text");
    QTest::newRow("chain broken after 3 frames")
        << 107 << 3 << true << 0
        << "Frame 4 is damaged (its next-frame offset points back to 0). 3 of 107 frames were converted; frame 4 "
           "and the 103 frames behind it could not be reached.";
    QTest::newRow("nothing converted")
        << 107 << 0 << true << 0
        << "Frame 1 is damaged (its next-frame offset points back to 0). 0 of 107 frames were converted; frame 1 "
           "and the 106 frames behind it could not be reached.";
    QTest::newRow("one frame behind") << 3 << 1 << true << 0
                                      << "Frame 2 is damaged (its next-frame offset points back to 0). 1 of 3 "
                                         "frames was converted; frame 2 and the frame behind it could not be reached.";
    QTest::newRow("damaged frame skipped")
        << 4 << 1 << false << 0
        << "Frame 2 is damaged (its header names offset 0 as its own, not 1475). 3 of 4 frames were converted; 1 "
           "was damaged.";
    QTest::newRow("last frame cut") << 3 << -1 << false << 100
                                    << "Frame 3 is damaged (it runs past the end of the file). 2 of 3 frames were "
                                       "converted; frame 3 could not be read.";
  }
  void damageTellsWhatWasConverted() {
    QFETCH(int, frames);
    QFETCH(int, damaged);
    QFETCH(bool, point_back);
    QFETCH(int, chop);
    QFETCH(QString, text);
    QVector<cfix::Expect> expect;
    QByteArray rec = cfix::OnePackageFrames(frames, 2, &expect);
    // Frame k starts at 29 + 59 + k * (24 + 1363): its current offset, then its next offset (8 bytes each).
    if (damaged >= 0) std::memset(rec.data() + 88 + damaged * 1387 + (point_back ? 8 : 0), 0, 8);
    rec.chop(chop);
    const QString src = Path("damage-text.tvk");
    QVERIFY(cfix::WriteFile(src, rec));
    ConverterTask task;
    QSignalSpy error(&task, &ConverterTask::MsgConvertError);
    task.MsgStartConvertHandle(kConvertToCsv, src, Path("damage-text.csv"));
    QCOMPARE(error.size(), 1);
    QCOMPARE(error[0].at(0).toInt(), 4);
    QCOMPARE(task.LastError(), src + ": " + text);
  }

  // A stop request ends the run after the current piece with code 6 and a valid target.
  void stopped() {
    QVector<cfix::Expect> expect;
    QVERIFY(cfix::WriteFile(Path("stop.tvk"), TwoFramesVer10(&expect)));
    TvkToLasTaskTvk10 task;
    std::atomic<bool> stop{true};
    task.SetStopFlag(&stop);
    task.SetSrcFileName(Path("stop.tvk"));
    task.SetDstFileName(Path("stop.las"));
    QSignalSpy percent(&task, &ConvertOperator::MsgConvertPercent);
    task.Convert();
    QCOMPARE(task.ResultCode(), 6);
    QCOMPARE(percent.size(), 0);
    CheckLas(cfix::ReadFile(Path("stop.las")), {});
  }

  // The LAS point limit: the file ends at the limit with a header that counts it.
  void pointLimit() {
    QVector<cfix::Expect> expect;
    QVERIFY(cfix::WriteFile(Path("limit.tvk"), cfix::OnePackageFrames(3, 0, &expect)));
    const Run r = Convert(kConvertToLas, Path("limit.tvk"), Path("limit.las"), 150);
    QCOMPARE(r.codes, QList<int>{5});
    QCOMPARE(r.percents, QList<int>{-1});
    CheckLas(cfix::ReadFile(Path("limit.las")), expect.mid(0, 150));
  }

  // Runs through the manager: queued on the converter thread, each request with its own settings.
  // The limit is reached in the second of many frames, while the later ones are still being read and
  // formatted: the run ends with the limit's code, the file holds exactly the records up to it, and the
  // chunks in flight are not written.
  void pointLimitWithManyPiecesInFlight_data() {
    QTest::addColumn<int>("workers");
    QTest::newRow("one worker") << 1;
    QTest::newRow("two workers") << 2;
    QTest::newRow("four workers") << 4;
  }
  void pointLimitWithManyPiecesInFlight() {
    QFETCH(int, workers);
    QVector<cfix::Expect> expect;
    QVERIFY(cfix::WriteFile(Path("limit-many.tvk"), cfix::OnePackageFrames(60, 0, &expect)));
    TvkToLasTaskTvk11 task;
    task.SetWorkerCount(workers);
    task.SetPointLimit(150);
    task.SetSrcFileName(Path("limit-many.tvk"));
    task.SetDstFileName(Path("limit-many.las"));
    task.Convert();
    QCOMPARE(task.ResultCode(), 5);
    CheckLas(cfix::ReadFile(Path("limit-many.las")), expect.mid(0, 150));
  }

  void managerRunsRequestsInOrder() {
    if (cfix::kThreadSanitizer) QSKIP("Qt's cross-thread event delivery is not instrumented");
    QVector<cfix::Expect> expect;
    QVERIFY(cfix::WriteFile(Path("m.tvk"), TwoFramesVer10(&expect)));
    FileConverterManager manager;
    QSignalSpy error(&manager, &FileConverterManager::MsgConvertError);
    manager.SetConvertType(kConvertToLas);
    manager.SetSrcFileName(Path("m.tvk"));
    manager.SetDstFileName(Path("m.las"));
    manager.StartConvert();
    manager.SetConvertType(kConvertToCsv);  // after the request: does not change the first run
    manager.SetDstFileName(Path("m.csv"));
    manager.StartConvert();
    TVK_WAIT_COMPARE(error.size(), 2);
    QCOMPARE(error[0].at(0).toInt(), 0);
    QCOMPARE(error[1].at(0).toInt(), 0);
    CheckLas(cfix::ReadFile(Path("m.las")), expect);
    CheckCsv(cfix::ReadFile(Path("m.csv")), expect, false);
    QVERIFY(!manager.IsConverting());
  }
};

QTEST_MAIN(TestConversion)
#include "test_conversion.moc"
