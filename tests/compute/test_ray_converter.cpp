/*
 * Checks the rotation, offset and inverse of RayConverter against points worked by hand and
 * against a rotation built separately in double precision. The usual path is to set deviations on
 * a fresh converter, transform a point and compare the result with a tolerance that leaves room
 * for float rounding. Further cases pin what survives a second set of deviations or a matrix
 * reset, and that PosRotate accumulates into its output.
 */
#include <QTest>
#include <cmath>

#include "compute/ray_converter.h"

namespace {
// Angles are in degrees; the offsets default to zero so that a row can state a pure rotation.
ExternalDeviation Deviation(float roll, float pitch, float yaw, float x = 0, float y = 0, float z = 0) {
  ExternalDeviation d;
  d.roll = roll, d.pitch = pitch, d.yaw = yaw, d.x = x, d.y = y, d.z = z;
  return d;
}
SpaceCoordinate Point(float x, float y, float z) {
  SpaceCoordinate p;
  p.x = x, p.y = y, p.z = z;
  return p;
}
// Rz(yaw) * Ry(pitch) * Rx(roll) built in double precision from elementary rotations.
void ReferenceRotation(double roll, double pitch, double yaw, double out[3][3]) {
  const double r = roll * M_PI / 180, p = pitch * M_PI / 180, y = yaw * M_PI / 180;
  const double rz[3][3] = {{cos(y), -sin(y), 0}, {sin(y), cos(y), 0}, {0, 0, 1}};
  const double ry[3][3] = {{cos(p), 0, sin(p)}, {0, 1, 0}, {-sin(p), 0, cos(p)}};
  const double rx[3][3] = {{1, 0, 0}, {0, cos(r), -sin(r)}, {0, sin(r), cos(r)}};
  double t[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) t[i][j] += rz[i][k] * ry[k][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The caller passes an uninitialised array, so each element is cleared before the products
      // are summed into it.
      out[i][j] = 0;
      for (int k = 0; k < 3; ++k) out[i][j] += t[i][k] * rx[k][j];
    }
}
}  // namespace

// QTest stores column values in QVariant, so addColumn and QFETCH need both structs registered as
// metatypes, at global scope and before their first use.
Q_DECLARE_METATYPE(ExternalDeviation)
Q_DECLARE_METATYPE(SpaceCoordinate)

class TestRayConverter : public QObject {
  Q_OBJECT

 private slots:
  void newConverterIsIdentity() {
    RayConverter c;
    QCOMPARE(int(c.rotate_matrix().size()), 9);
    QCOMPARE(int(c.inverse_matrix().size()), 9);
    const SpaceCoordinate q = c.external_transform(Point(1.25f, -3.5f, 7.0f));
    QCOMPARE(q.x, 1.25f);
    QCOMPARE(q.y, -3.5f);
    QCOMPARE(q.z, 7.0f);
  }

  void worked_data() {
    QTest::addColumn<ExternalDeviation>("d");
    QTest::addColumn<SpaceCoordinate>("in");
    QTest::addColumn<SpaceCoordinate>("out");
    QTest::newRow("zero") << Deviation(0, 0, 0) << Point(1, 2, 3) << Point(1, 2, 3);
    QTest::newRow("yaw 90") << Deviation(0, 0, 90) << Point(1, 0, 0) << Point(0, 1, 0);
    QTest::newRow("roll 90") << Deviation(90, 0, 0) << Point(0, 1, 0) << Point(0, 0, 1);
    QTest::newRow("pitch 90") << Deviation(0, 90, 0) << Point(1, 0, 0) << Point(0, 0, -1);
    // Tells the order of rotations: roll first takes y to z, which yaw leaves alone. Yaw first
    // would give (-1, 0, 0).
    QTest::newRow("roll 90 yaw 90, y") << Deviation(90, 0, 90) << Point(0, 1, 0) << Point(0, 0, 1);
    // Roll takes z to -y, then yaw takes -y to x.
    QTest::newRow("roll 90 yaw 90, z") << Deviation(90, 0, 90) << Point(0, 0, 1) << Point(1, 0, 0);
    QTest::newRow("translation") << Deviation(0, 0, 0, 1, 2, 3) << Point(0.5f, 0.25f, -4) << Point(1.5f, 2.25f, -1);
    // The offset is added after the rotation: 1 turns to -1, and -1 + 10 = 9. Adding it first
    // would give -11.
    QTest::newRow("yaw 180 and offset") << Deviation(0, 0, 180, 10, 0, 0) << Point(1, 0, 0) << Point(9, 0, 0);
  }
  void worked() {
    QFETCH(ExternalDeviation, d);
    QFETCH(SpaceCoordinate, in);
    QFETCH(SpaceCoordinate, out);
    RayConverter c;
    c.set_external_deviations(d);
    const SpaceCoordinate q = c.external_transform(in);
    // An absolute tolerance, because QCOMPARE on floats is relative and would reject a tiny
    // residue where 0 is expected.
    QVERIFY2(std::fabs(q.x - out.x) < 1e-6f && std::fabs(q.y - out.y) < 1e-6f && std::fabs(q.z - out.z) < 1e-6f,
             qPrintable(QString("%1 %2 %3").arg(double(q.x)).arg(double(q.y)).arg(double(q.z))));
  }

  void yawResidue() {
    // the single-precision angle leaves a residue of about 7.5e-8 instead of 0
    RayConverter c;
    c.set_external_deviations(Deviation(0, 0, 90));
    const SpaceCoordinate q = c.external_transform(Point(1, 0, 0));
    QVERIFY(q.x > 7.0e-8f && q.x < 8.0e-8f);
    QCOMPARE(q.y, 1.0f);
  }

  void translationIsExact() {
    RayConverter c;
    c.set_external_deviations(Deviation(0, 0, 0, 1, 2, 3));
    const SpaceCoordinate q = c.external_transform(Point(0, 0, 0));
    QCOMPARE(q.x, 1.0f);
    QCOMPARE(q.y, 2.0f);
    QCOMPARE(q.z, 3.0f);
  }

  // All three angles at once against Rz * Ry * Rx in double precision; the inverse undoes it.
  void generalOrder() {
    const float roll = 12.5f, pitch = -33.0f, yaw = 71.25f;
    RayConverter c;
    // Three unequal angles, none a multiple of 90, so that a swapped order or a wrong sign cannot
    // cancel out.
    c.set_external_deviations(Deviation(roll, pitch, yaw, 0.5f, -1.0f, 2.0f));
    double ref[3][3];
    ReferenceRotation(roll, pitch, yaw, ref);
    // The nine values are stored row by row: index 5 is row 1, column 2.
    for (int i = 0; i < 9; ++i) QVERIFY(std::fabs(c.rotate_matrix()[i] - ref[i / 3][i % 3]) < 2e-6);
    const SpaceCoordinate p = Point(3.0f, -4.0f, 5.5f);
    const SpaceCoordinate q = c.external_transform(p);
    const double ex = ref[0][0] * 3 + ref[0][1] * -4 + ref[0][2] * 5.5 + 0.5;
    const double ez = ref[2][0] * 3 + ref[2][1] * -4 + ref[2][2] * 5.5 + 2.0;
    QVERIFY(std::fabs(q.x - ex) < 1e-5);
    QVERIFY(std::fabs(q.z - ez) < 1e-5);
    // The way back has to take the offset off before turning, since the way out added it last.
    const SpaceCoordinate back = c.inverse_external_transform(q);
    QVERIFY(std::fabs(back.x - p.x) < 1e-5f && std::fabs(back.y - p.y) < 1e-5f && std::fabs(back.z - p.z) < 1e-5f);
    float x, y, z;
    c.external_transform(p.x, p.y, p.z, x, y, z);
    QCOMPARE(x, q.x);
    QCOMPARE(z, q.z);
  }

  void newDeviationsReplaceOld() {
    RayConverter c;
    c.set_external_deviations(Deviation(90, 0, 0, 5, 5, 5));
    c.set_external_deviations(Deviation(0, 0, 90));
    // A leftover roll of 90 would move this point off the z axis, and a leftover offset would add
    // 5 to each coordinate.
    const SpaceCoordinate q = c.external_transform(Point(0, 0, 1));
    QVERIFY(std::fabs(q.x) < 1e-6f && std::fabs(q.y) < 1e-6f);
    QCOMPARE(q.z, 1.0f);
    QCOMPARE(c.get_external_deviations().yaw, 90.0f);
    QCOMPARE(c.get_external_deviations().x, 0.0f);
  }

  void resetKeepsFixedCopy() {
    RayConverter c;
    c.set_external_deviations(Deviation(0, 0, 180));
    c.reset_external_rotate_matrix();
    QCOMPARE(c.rotate_matrix()[0], 1.0f);
    // The reset shows in rotate_matrix(), yet points still turn by 180 degrees, so x = 1 comes out
    // near -1.
    QVERIFY(c.external_transform(Point(1, 0, 0)).x < -0.99f);  // the per-point copy is unchanged
  }

  void posRotateAdds() {
    float m[3][3] = {{1, 2, 3}, {0, 1, 0}, {0, 0, 2}};
    float v[3] = {1, 1, 1};
    float out[3] = {10, 10, 10};
    // The product is added to what out already holds, so callers must initialise it: row 0 gives 1
    // + 2 + 3 = 6, and 10 + 6 = 16.
    RayConverter::PosRotate(m, v, out);
    QCOMPARE(out[0], 16.0f);
    QCOMPARE(out[1], 11.0f);
    QCOMPARE(out[2], 12.0f);
  }
};

QTEST_MAIN(TestRayConverter)
#include "test_ray_converter.moc"
