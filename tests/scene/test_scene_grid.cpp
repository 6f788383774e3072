// Grid geometry of the scene, and a check that the scene's public header stays free of PCL/VTK/Eigen.
#include "scene/orq_scene.h"

#if defined(PCL_MAJOR_VERSION) || defined(VTK_MAJOR_VERSION) || defined(EIGEN_WORLD_VERSION) || \
    defined(QVTKOPENGLNATIVEWIDGET_H)
#error "orq_scene.h must not pull in PCL, VTK, Eigen or QVTK headers"
#endif

#include <QTest>

#include "scene/orq_grid_geometry.h"

namespace {
// Builds settings from plain numbers so that a data row can vary them; c0, c1 and c2 are the ring
// counts for 0 to 100 m, 100 to 200 m and beyond 200 m. Values go in unchecked, which lets rows
// pass zero, negative and huge ones.
orq_grid::GridSettings settings(int type, int radius, int c0, int c1, int c2, int range, int size) {
  orq_grid::GridSettings s;
  s.type = type;
  s.max_radius = radius;
  s.count_0_100 = c0;
  s.count_100_200 = c1;
  s.count_200_up = c2;
  s.rec_range = range;
  s.rec_size = size;
  return s;
}

// The data columns hold QVector<int>, and QCOMPARE needs both sides to have the same type.
QVector<int> to_qvector(const std::vector<int>& v) { return QVector<int>(v.begin(), v.end()); }
}  // namespace

class TestSceneGrid : public QObject {
  Q_OBJECT
 private slots:
  void extrinsic_param_is_six_floats() {
    QCOMPARE(sizeof(ExtrinsicParam), 6 * sizeof(float));
    const ExtrinsicParam p;
    QCOMPARE(p.roll + p.pitch + p.yaw + p.x + p.y + p.z, 0.0f);
  }

  void circles_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("c0");
    QTest::addColumn<int>("c1");
    QTest::addColumn<int>("c2");
    QTest::addColumn<QVector<int>>("radii");
    const QVector<int> tens = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    // The counts divide the bands: 100 / 10 gives rings every 10 m, 100 / 2 every 50 m up to 200,
    // and 300 / 3 every 100 m from there.
    QTest::newRow("defaults") << 1 << 500 << 10 << 2 << 3 << (tens + QVector<int>{150, 200, 300, 400, 500});
    QTest::newRow("radius 300") << 1 << 300 << 10 << 2 << 3 << (tens + QVector<int>{150, 200, 300});
    // The last ring is the first one to reach the radius, so 250 still draws the ring at 300.
    QTest::newRow("radius 250 overshoots") << 1 << 250 << 10 << 2 << 3 << (tens + QVector<int>{150, 200, 300});
    QTest::newRow("both, radius 100") << 3 << 100 << 10 << 2 << 3 << tens;
    QTest::newRow("squares only") << 2 << 500 << 10 << 2 << 3 << QVector<int>{};
    QTest::newRow("radius 0") << 1 << 0 << 10 << 2 << 3 << QVector<int>{};
    QTest::newRow("negative radius") << 1 << -50 << 10 << 2 << 3 << QVector<int>{};
    // Counts from a hand-edited configuration: 0 and negatives become 1, too large ones the limit.
    QTest::newRow("counts 0") << 1 << 500 << 0 << 0 << 0 << QVector<int>{100, 200, 500};
    QTest::newRow("counts negative") << 1 << 300 << -4 << -1 << -9 << QVector<int>{100, 200, 500};
    // The limit in this band is one ring per metre, 101 to 200; after that the 100 m step passes
    // 210 at 300.
    QTest::newRow("count above limit") << 1 << 210 << 1 << 1000 << 3 << ([] {
      QVector<int> r{100};
      for (int i = 101; i <= 200; ++i) r << i;
      r << 300;
      return r;
    })();
  }
  void circles() {
    QFETCH(int, type);
    QFETCH(int, radius);
    QFETCH(int, c0);
    QFETCH(int, c1);
    QFETCH(int, c2);
    QFETCH(QVector<int>, radii);
    QCOMPARE(to_qvector(orq_grid::circle_radii(settings(type, radius, c0, c1, c2, 300, 10))), radii);
  }

  void finest_rings_terminate() {
    // The largest counts give 1 m rings everywhere; the largest extent bounds their number.
    const auto radii = orq_grid::circle_radii(settings(1, 1000000, 100000, 100000, 100000, 300, 10));
    // As many rings as the last radius in metres means a spacing of 1 m. Comparing the size first
    // also ends the test before back() is called on an empty vector.
    QCOMPARE(int(radii.size()), orq_grid::kMaxExtent);
    QCOMPARE(radii.back(), orq_grid::kMaxExtent);
  }

  void squares_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("extent");
    QTest::newRow("range 300 size 10") << 2 << 300 << 10 << 30 << 300;
    QTest::newRow("both, range 500") << 3 << 500 << 10 << 50 << 500;
    // Without squares the extent comes from the circle radius, which squares() fixes at 500.
    QTest::newRow("circles only") << 1 << 300 << 10 << 0 << 500;
    QTest::newRow("range below size") << 2 << 5 << 10 << 0 << 5;
    QTest::newRow("range 0") << 2 << 0 << 10 << 0 << 0;
    QTest::newRow("size 0 becomes 1") << 2 << 300 << 0 << 300 << 300;
    QTest::newRow("negative size becomes 1") << 2 << 20 << -7 << 20 << 20;
    QTest::newRow("huge range is capped") << 2 << 2000000000 << 1 << orq_grid::kMaxExtent << orq_grid::kMaxExtent;
    QTest::newRow("unknown type") << 7 << 300 << 10 << 0 << 0;
  }
  void squares() {
    QFETCH(int, type);
    QFETCH(int, range);
    QFETCH(int, size);
    QFETCH(int, steps);
    QFETCH(int, extent);
    const auto s = settings(type, 500, 10, 2, 3, range, size);
    // square_steps gets the raw settings and so must handle a size of 0 itself, whereas extent is
    // given clamped ones.
    QCOMPARE(orq_grid::square_steps(s), steps);
    QCOMPARE(orq_grid::extent(orq_grid::clamped(s)), extent);
  }

  void notes_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("groups");
    QTest::newRow("defaults") << 1 << 500 << 300 << 0 << 5;
    QTest::newRow("radius 300") << 1 << 300 << 300 << 0 << 3;
    // One group for each full 100 m of the configured radius: 250 / 100 is 2, although the
    // outermost ring lies at 300.
    QTest::newRow("radius 250") << 1 << 250 << 300 << 0 << 2;
    QTest::newRow("radius 99") << 1 << 99 << 300 << 0 << 0;
    QTest::newRow("squares 200") << 2 << 500 << 200 << 0 << 2;
    QTest::newRow("both 100/500") << 3 << 100 << 500 << 0 << 5;
    // Five groups is the most, however large the radius.
    QTest::newRow("radius 5000") << 1 << 5000 << 300 << 0 << 5;
    // The defaults row requests 0 and still gets 5, so the argument counts only when the type
    // draws neither circles nor squares.
    QTest::newRow("other type uses argument") << 0 << 500 << 300 << 3 << 3;
    QTest::newRow("other type, negative argument") << 0 << 500 << 300 << -2 << 0;
  }
  void notes() {
    QFETCH(int, type);
    QFETCH(int, radius);
    QFETCH(int, range);
    QFETCH(int, requested);
    QFETCH(int, groups);
    QCOMPARE(orq_grid::note_group_count(settings(type, radius, 10, 2, 3, range, 10), requested), groups);
  }
};

QTEST_APPLESS_MAIN(TestSceneGrid)
#include "test_scene_grid.moc"
