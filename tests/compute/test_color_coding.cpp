/*
 * Checks the colour a LidarColorCoding gives a point in each colouring mode. Qt Test runs a slot
 * once for each row of the slot named like it with _data, and QFETCH reads that row's columns. A
 * test sets the mode and its inputs first, then calls compute_color, which leaves its result in
 * the coder for Rgb and Alpha to read back. That order matters because a later change of mode or
 * id shows only after another compute_color.
 */
#include <QTest>

#include "compute/lidar_color_coding.h"

namespace {
// Leaves out alpha, so colour rows hold whatever compute_color's first argument is; a failed
// compare prints all three channels at once.
QString Rgb(const LidarColorCoding& c) {
  int r, g, b, a;
  c.get_color_result(r, g, b, a);
  return QString("%1,%2,%3").arg(r).arg(g).arg(b);
}
int Alpha(const LidarColorCoding& c) {
  int r, g, b, a;
  c.get_color_result(r, g, b, a);
  return a;
}
}  // namespace

// Each run makes its own coder, since some cases keep the previous colour and a shared coder would
// carry one row's result into the next.
class TestColorCoding : public QObject {
  Q_OBJECT

 private slots:
  // The rows sit on both sides of each band edge. Up to 30 green rises: 29 * 255 / 30 = 246.5, cut
  // to 246. From 30 to 90 blue falls: at 89, 255 - 59 * 255 / 60 = 4.25, cut to 4. At 150 green
  // has already begun to fall, hence 252 and not 255.
  void reflectivity_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("rgb");
    QTest::newRow("0") << 0 << "0,0,255";
    QTest::newRow("29") << 29 << "0,246,255";
    QTest::newRow("30") << 30 << "0,255,255";
    QTest::newRow("89") << 89 << "0,255,4";
    QTest::newRow("90") << 90 << "0,255,0";
    QTest::newRow("149") << 149 << "250,255,0";
    QTest::newRow("150") << 150 << "255,252,0";
    QTest::newRow("255") << 255 << "255,0,0";
    QTest::newRow("-5 held at 0") << -5 << "0,0,255";
    QTest::newRow("300 held at 255") << 300 << "255,0,0";
  }
  void reflectivity() {
    QFETCH(int, value);
    QFETCH(QString, rgb);
    LidarColorCoding c;
    c.set_color_coding_mode(LidarColorCoding::REFLECTIVITY_MODE);
    c.compute_color(true, 1, 2, 3, value, 0);
    QCOMPARE(Rgb(c), rgb);
  }

  // Distance ramp, default range 0..200 m: five bands of 40 m.
  void distance_data() {
    // Halfway through a band the moving channel shows its direction: rising gives 127 (20 m is
    // half of 40), falling gives 128.
    QTest::addColumn<float>("range");
    QTest::addColumn<float>("min");
    QTest::addColumn<QString>("rgb");
    QTest::newRow("0") << 0.0f << 0.0f << "0,0,255";
    QTest::newRow("20") << 20.0f << 0.0f << "0,127,255";
    QTest::newRow("40 cyan") << 40.0f << 0.0f << "0,255,255";
    QTest::newRow("60") << 60.0f << 0.0f << "0,255,128";
    QTest::newRow("80 green") << 80.0f << 0.0f << "0,255,0";
    QTest::newRow("100") << 100.0f << 0.0f << "127,255,0";
    QTest::newRow("120 yellow") << 120.0f << 0.0f << "255,255,0";
    QTest::newRow("140") << 140.0f << 0.0f << "255,128,0";
    QTest::newRow("160 red") << 160.0f << 0.0f << "255,0,0";
    QTest::newRow("180") << 180.0f << 0.0f << "255,0,127";
    QTest::newRow("200 magenta") << 200.0f << 0.0f << "255,0,255";
    QTest::newRow("beyond") << 1000.0f << 0.0f << "255,0,255";
    // 5 m lies under a minimum of 10 m and takes the colour of the ramp's start.
    QTest::newRow("below min") << 5.0f << 10.0f << "0,0,255";
  }
  void distance() {
    QFETCH(float, range);
    QFETCH(float, min);
    QFETCH(QString, rgb);
    LidarColorCoding c;
    c.set_color_coding_mode(LidarColorCoding::DEPTH_MODE);
    c.set_depth_limit(min, 200.0f);
    c.compute_color(true, 0, range, 0, 0, 0);  // range from all three coordinates
    QCOMPARE(Rgb(c), rgb);
  }

  // The distance is sqrt(12 * 12 + 16 * 16) = 20, so the colour must equal the 20 m row above;
  // either axis alone would give less green. No limit is set here, which also pins the default
  // range.
  void distanceFromThreeAxes() {
    LidarColorCoding c;
    c.set_color_coding_mode(LidarColorCoding::DEPTH_MODE);
    c.compute_color(true, 12, 16, 0, 0, 0);  // 20 m
    QCOMPARE(Rgb(c), QString("0,127,255"));
  }

  // Elevation ramp, default range -10..15 m: half range 12.5 m.
  void elevation_data() {
    // The middle is -10 + 12.5 = 2.5. Below it green rises, above it red: 8.75 is 6.25 past the
    // middle, half of 12.5, so red is 127.
    QTest::addColumn<float>("z");
    QTest::addColumn<QString>("rgb");
    QTest::newRow("-10.5") << -10.5f << "0,0,255";
    QTest::newRow("-10") << -10.0f << "0,0,255";
    QTest::newRow("-3.75") << -3.75f << "0,127,255";
    QTest::newRow("2.5 cyan") << 2.5f << "0,255,255";
    QTest::newRow("8.75") << 8.75f << "127,255,255";
    QTest::newRow("15 white") << 15.0f << "255,255,255";
    QTest::newRow("40") << 40.0f << "255,255,255";
  }
  void elevation() {
    QFETCH(float, z);
    QFETCH(QString, rgb);
    LidarColorCoding c;
    c.set_color_coding_mode(LidarColorCoding::AXIS_Z_MODE);
    c.compute_color(true, 100, 100, z, 0, 0);
    QCOMPARE(Rgb(c), rgb);
  }

  void laserId_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("rgb");
    QTest::newRow("0 red") << 0 << "255,0,0";
    QTest::newRow("1 orange") << 1 << "255,128,0";
    QTest::newRow("2 yellow") << 2 << "255,255,0";
    QTest::newRow("3 green") << 3 << "0,255,0";
    QTest::newRow("4 cyan") << 4 << "0,255,255";
    QTest::newRow("5 white") << 5 << "255,255,255";
    // An id outside 0..5 leaves the colour of the call before, which the test makes green with id
    // 3.
    QTest::newRow("6 keeps previous") << 6 << "0,255,0";
    QTest::newRow("-1 keeps previous") << -1 << "0,255,0";
  }
  void laserId() {
    QFETCH(int, id);
    QFETCH(QString, rgb);
    LidarColorCoding c;
    c.set_color_coding_mode(LidarColorCoding::LASER_ID_MODE);
    c.compute_color(true, 0, 0, 0, 0, 3);  // previous colour green
    c.compute_color(true, 0, 0, 0, 0, id);
    QCOMPARE(Rgb(c), rgb);
  }

  void lidarId_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("rgb");
    QTest::newRow("0") << 0 << "255,0,0";
    QTest::newRow("8") << 8 << "74,134,232";
    QTest::newRow("26") << 26 << "255,179,102";
    QTest::newRow("27 becomes 0") << 27 << "255,0,0";
    // Too large an id goes to entry 0 and does not wrap: 30 modulo 27 would pick entry 3, which is
    // cyan.
    QTest::newRow("30 becomes 0") << 30 << "255,0,0";
    QTest::newRow("-1 white") << -1 << "255,255,255";
  }
  void lidarId() {
    QFETCH(int, id);
    QFETCH(QString, rgb);
    LidarColorCoding c;
    c.set_color_coding_mode(LidarColorCoding::LIDAR_ID_MODE);
    c.set_lidar_id(id);
    c.compute_color(true, 0, 0, 0, 0, 0);
    QCOMPARE(Rgb(c), rgb);
    QVERIFY(c.lidar_id() < LidarColorCoding::kPaletteSize);
  }

  // Three colours replace entries 0 to 2 only; entry 3 still has its default cyan.
  void paletteUpdateKeepsRest() {
    LidarColorCoding c;
    c.SetLidarIdColors({QColor(1, 2, 3), QColor(4, 5, 6), QColor(7, 8, 9)});
    c.set_color_coding_mode(LidarColorCoding::LIDAR_ID_MODE);
    c.set_lidar_id(2);
    c.compute_color(true, 0, 0, 0, 0, 0);
    QCOMPARE(Rgb(c), QString("7,8,9"));
    c.set_lidar_id(3);
    c.compute_color(true, 0, 0, 0, 0, 0);
    QCOMPARE(Rgb(c), QString("0,255,255"));
    QCOMPARE(c.LidarIdColor(0), QColor(1, 2, 3));
  }

  // With no colouring the RGB stays as it was, black in a new coder, while alpha still follows the
  // flag: 30 for false, 255 for true.
  void noneMode() {
    LidarColorCoding fresh;
    fresh.set_color_coding_mode(LidarColorCoding::NONE_MODE);
    fresh.compute_color(false, 1, 1, 1, 200, 0);
    QCOMPARE(Rgb(fresh), QString("0,0,0"));
    QCOMPARE(Alpha(fresh), 30);
    LidarColorCoding used;
    used.set_color_coding_mode(LidarColorCoding::REFLECTIVITY_MODE);
    // Reflectivity 90 leaves pure green, the colour that must survive the unknown mode.
    used.compute_color(false, 1, 1, 1, 90, 0);
    used.set_color_coding_mode(LidarColorCoding::COLOR_CODING_MODE(7));  // unknown behaves as none
    used.compute_color(true, 1, 1, 1, 0, 0);
    QCOMPARE(Rgb(used), QString("0,255,0"));
    QCOMPARE(Alpha(used), 255);
  }

  void solidAndAlpha_data() {
    QTest::addColumn<int>("mode");
    for (int m = 0; m <= 6; ++m) QTest::newRow(qPrintable(QString("mode %1").arg(m))) << m;
  }
  void solidAndAlpha() {
    QFETCH(int, mode);
    LidarColorCoding c;
    // A new coder starts in mode 1, which paints white whatever the point.
    QCOMPARE(int(c.color_coding_mode()), 1);
    c.compute_color(true, 0, 0, 0, 0, 0);
    QCOMPARE(Rgb(c), QString("255,255,255"));
    c.set_color_coding_mode(LidarColorCoding::COLOR_CODING_MODE(mode));
    c.compute_color(true, 3, 4, 5, 77, 1);
    QCOMPARE(Alpha(c), 255);
    c.compute_color(false, 3, 4, 5, 77, 1);
    QCOMPARE(Alpha(c), 30);
    // The packed word carries alpha in its top byte.
    QCOMPARE(c.color_word() >> 24, 30u);
  }
};

// The moc include has to follow the class, because the generated code needs its full definition.
QTEST_MAIN(TestColorCoding)
#include "test_color_coding.moc"
