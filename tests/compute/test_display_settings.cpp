// The display settings' holder: snapshots that never change under a concurrent set, palettes that accumulate
// as the colour coder's own does, the file mode that skips the sensor modes, and the reader's pass start.
#include <QTest>
#include <atomic>
#include <thread>

#include "compute/display_settings.h"

namespace {
QVector<QColor> Palette(int n, const QColor& c) { return QVector<QColor>(n, c); }
}  // namespace

class TestDisplaySettings : public QObject {
  Q_OBJECT

 private slots:
  // A pass keeps its snapshot while another thread publishes changes: every value it read stays as it was and
  // each value is whole (a range set in one call, a palette of one colour).
  void snapshotStableUnderConcurrentSet() {
    DisplaySettingsHolder holder;
    constexpr int kPublishes = 20000;
    std::atomic<bool> started{false}, done{false};
    std::thread writer([&] {
      while (!started.load()) std::this_thread::yield();
      for (int i = 1; i <= kPublishes / 4; ++i) {
        holder.SetDepthRange(float(i), float(i) + 100.0f);
        holder.SetLidarIdColors(Palette(LidarColorCoding::kPaletteSize, QColor(i % 256, (i / 256) % 256, 7)));
        holder.SetColorCodingMode(LidarColorCoding::COLOR_CODING_MODE(i % 7));
        holder.SetFilterTag(TagDetail(uint8_t(i & 0x0F)));
      }
      done.store(true);
    });
    int held_over_changes = 0;
    QString fault;  // the first fault seen (checked after the writer has ended)
    bool first = true;
    while ((!done.load() || first) && fault.isEmpty()) {
      const std::shared_ptr<const DisplaySettings> s = holder.Snapshot();
      const DisplaySettings copy = *s;
      if (first) started.store(true);
      first = false;
      // Holds the snapshot over at least two publishes (or to the writer's end).
      while (holder.Version() < s->version + 2 && !done.load()) std::this_thread::yield();
      if (holder.Version() >= s->version + 2) ++held_over_changes;
      const auto note = [&](bool ok, const char* what) {
        if (!ok && fault.isEmpty()) fault = QStringLiteral("version %1: %2").arg(s->version).arg(what);
      };
      note(s->version == copy.version, "version changed");
      note(s->depth_min == copy.depth_min && s->depth_max == copy.depth_max, "depth range changed");
      note(s->depth_max - s->depth_min == (s->version == 0 ? 200.0f : 100.0f), "depth range torn");
      note(s->color_mode == copy.color_mode, "mode changed");
      note(s->tag_filter == copy.tag_filter, "tag filter changed");
      note(s->palette == copy.palette, "palette changed");
      for (int i = 0; i < s->palette.size(); ++i) note(s->palette[i] == s->palette[0], "palette torn");
    }
    started.store(true);
    writer.join();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(held_over_changes > 0);
    QCOMPARE(holder.Version(), uint64_t(kPublishes));
  }

  // Entry i of each palette set replaces entry i; the entries after a short palette stay: a coder made after
  // the sets gets what a coder that saw each set in turn has.
  void paletteEntriesAccumulate() {
    DisplaySettingsHolder holder;
    LidarColorCoding in_turn;
    const QVector<QColor> first = Palette(LidarColorCoding::kPaletteSize, QColor(200, 10, 10));
    const QVector<QColor> second = Palette(3, QColor(10, 10, 200));
    for (const QVector<QColor>& p : {first, second}) {
      holder.SetLidarIdColors(p);
      in_turn.SetLidarIdColors(p);
    }
    LidarColorCoding later;
    holder.Snapshot()->ApplyTo(later);
    for (int i = 0; i < LidarColorCoding::kPaletteSize; ++i) QCOMPARE(later.LidarIdColor(i), in_turn.LidarIdColor(i));
    QCOMPARE(later.LidarIdColor(2), QColor(10, 10, 200));
    QCOMPARE(later.LidarIdColor(3), QColor(200, 10, 10));
    // No palette set: the coder keeps its own.
    LidarColorCoding own, untouched;
    DisplaySettingsHolder().Snapshot()->ApplyTo(own);
    for (int i = 0; i < LidarColorCoding::kPaletteSize; ++i) QCOMPARE(own.LidarIdColor(i), untouched.LidarIdColor(i));
  }

  void fileModeSkipsSensorModes_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("file_mode");
    QTest::newRow("solid") << int(LidarColorCoding::SOLID_MODE) << int(LidarColorCoding::SOLID_MODE);
    QTest::newRow("laser id") << int(LidarColorCoding::LASER_ID_MODE) << int(LidarColorCoding::DEPTH_MODE);
    QTest::newRow("sensor id") << int(LidarColorCoding::LIDAR_ID_MODE) << int(LidarColorCoding::DEPTH_MODE);
    QTest::newRow("none") << int(LidarColorCoding::NONE_MODE) << int(LidarColorCoding::NONE_MODE);
  }
  void fileModeSkipsSensorModes() {
    QFETCH(int, mode);
    QFETCH(int, file_mode);
    DisplaySettingsHolder holder;
    QCOMPARE(int(holder.Snapshot()->file_color_mode), int(LidarColorCoding::REFLECTIVITY_MODE));
    holder.SetColorCodingMode(LidarColorCoding::DEPTH_MODE);
    holder.SetColorCodingMode(LidarColorCoding::COLOR_CODING_MODE(mode));
    QCOMPARE(int(holder.Snapshot()->color_mode), mode);
    QCOMPARE(int(holder.Snapshot()->file_color_mode), file_mode);
  }

  // A reader sees a change at the start of its next pass, once; a pass with no change applies nothing.
  void readerTakesChangesAtPassStart() {
    auto holder = std::make_shared<DisplaySettingsHolder>();
    DisplaySettingsReader reader(holder);
    QVERIFY(reader.Take());  // the first pass gives the coder the settings
    QVERIFY(!reader.Take());
    holder->SetHeightRange(-1.0f, 1.0f);
    QCOMPARE(reader.current().height_max, 15.0f);  // the pass in progress keeps its values
    QVERIFY(reader.Take());
    QCOMPARE(reader.current().height_min, -1.0f);
    QCOMPARE(reader.current().height_max, 1.0f);
    QVERIFY(!reader.Take());
    // Without a holder the reader has defaults of its own.
    DisplaySettingsReader alone;
    QVERIFY(alone.holder() != nullptr);
    QVERIFY(alone.holder() != holder.get());
  }
};

QTEST_GUILESS_MAIN(TestDisplaySettings)
#include "test_display_settings.moc"
