/*
 * Drives the combo boxes and the colour bar action of PclPropertyToolbar and checks what comes
 * out. A colour choice leaves by two roads: the function given to SetColorModeApplier, whose calls
 * are kept as Applied entries, and the MsgColorBarChanged signal, counted by a QSignalSpy. Most
 * tests pass no core; color_modes needs one, since the play mode comes from it. The last test
 * takes a TavikComboBox alone and puts it in a scroll area.
 */
#include <QAction>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QTest>

#include "app/viewer_core.h"
#include "support/modal_watcher.h"
#include "ui/device/tavik_combo_box.h"
#include "ui/pcl_property_toolbar.h"
#include "support/wait_until.h"

namespace {
// One call of the applier, with the mode as an int so that it compares directly with the table's
// int column.
struct Applied {
  int mode;
  int play_mode;
};
}  // namespace

class TestPropertyToolbar : public QObject {
  Q_OBJECT
 private slots:
  void starts_with_reflectivity_one_pixel_and_bar_on() {
    PclPropertyToolbar bar({}, nullptr);
    QCOMPARE(bar.ColorCombo()->currentIndex(), 1);
    QCOMPARE(bar.ColorCombo()->currentText(), QString("Reflectivity"));
    QCOMPARE(bar.PointSizeCombo()->currentText(), QString("1px"));
    QVERIFY(bar.IsColorBarOn());
    QCOMPARE(bar.ColorCombo()->count(), 5);
  }

  // Index 1 has no row: it is selected from the start, so choosing it would be no change.
  void color_modes_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("play_mode");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("bar_enabled");
    QTest::addColumn<bool>("warned");
    QTest::newRow("solid, live") << 0 << 1 << int(LidarColorCoding::SOLID_MODE) << false << false;
    QTest::newRow("lidar id, live") << 2 << 1 << int(LidarColorCoding::LIDAR_ID_MODE) << false << false;
    QTest::newRow("lidar id, playback") << 2 << 2 << int(LidarColorCoding::LIDAR_ID_MODE) << false << false;
    QTest::newRow("lidar id, nothing") << 2 << 0 << int(LidarColorCoding::LIDAR_ID_MODE) << false << false;
    QTest::newRow("lidar id, csv warns") << 2 << 3 << int(LidarColorCoding::LIDAR_ID_MODE) << false << true;
    QTest::newRow("lidar id, las warns") << 2 << 4 << int(LidarColorCoding::LIDAR_ID_MODE) << false << true;
    QTest::newRow("distance, csv") << 3 << 3 << int(LidarColorCoding::DEPTH_MODE) << true << false;
    QTest::newRow("elevation, playback") << 4 << 2 << int(LidarColorCoding::AXIS_Z_MODE) << true << false;
  }
  void color_modes() {
    QFETCH(int, index);
    QFETCH(int, play_mode);
    QFETCH(int, mode);
    QFETCH(bool, bar_enabled);
    QFETCH(bool, warned);
    // Declared before the toolbar that gets its address, so it is destroyed after it.
    ViewerCore core{ViewerCore::Bare{}};
    core.SetPclPlayMode(play_mode);
    PclPropertyToolbar bar({}, &core);
    QList<Applied> applied;
    bar.SetColorModeApplier([&](LidarColorCoding::COLOR_CODING_MODE m, int p) { applied.append({int(m), p}); });
    QSignalSpy bar_spy(&bar, &PclPropertyToolbar::MsgColorBarChanged);
    ModalWatcher watcher;
    if (index == 0) bar.ColorCombo()->setCurrentIndex(4);  // leave index 1 first so 0 is a change
    // Forgets the reports made so far, such as those of the detour over index 4, so the counts
    // below belong to one change.
    applied.clear();
    bar_spy.clear();
    bar.ColorCombo()->setCurrentIndex(index);
    // A warned choice is applied all the same: index 2 with play mode 3 gives one entry
    // {LIDAR_ID_MODE, 3} and one message box.
    QCOMPARE(applied.size(), 1);
    QCOMPARE(applied[0].mode, mode);
    QCOMPARE(applied[0].play_mode, play_mode);
    QCOMPARE(bar.ColorBarAction()->isEnabled(), bar_enabled);
    QCOMPARE(bar_spy.size(), 1);
    QCOMPARE(bar_spy[0][0].toInt(), index);
    // Still true where the action is disabled (index 0 or 2): disabling the action does not switch
    // the bar off.
    QCOMPARE(bar_spy[0][1].toBool(), true);
    QCOMPARE(watcher.seen.size(), warned ? 1 : 0);
    if (warned) {
      QCOMPARE(watcher.seen[0].title, QString("Warning!"));
      QCOMPARE(watcher.seen[0].text,
               QString("The color coding mode based on lidar id is not applicable for .csv file or .las file!"));
    }
  }

  // Bar off with Distance, then Elevation: the elevation mode applies with the bar still hidden; switching
  // the bar on again shows the elevation bar.
  void color_bar_toggle_keeps_choice() {
    PclPropertyToolbar bar({}, nullptr);
    QList<Applied> applied;
    bar.SetColorModeApplier([&](LidarColorCoding::COLOR_CODING_MODE m, int p) { applied.append({int(m), p}); });
    QSignalSpy spy(&bar, &PclPropertyToolbar::MsgColorBarChanged);
    bar.ColorCombo()->setCurrentIndex(3);
    bar.ColorBarAction()->trigger();
    QVERIFY(!bar.IsColorBarOn());
    // Switching off sends index 0, not the selected 3; a new choice while the bar is off sends its
    // real index, 4 below.
    QCOMPARE(spy.last()[0].toInt(), 0);
    QCOMPARE(spy.last()[1].toBool(), false);
    bar.ColorCombo()->setCurrentIndex(4);
    QCOMPARE(spy.last()[0].toInt(), 4);
    QCOMPARE(spy.last()[1].toBool(), false);
    QCOMPARE(applied.last().mode, int(LidarColorCoding::AXIS_Z_MODE));
    bar.ColorBarAction()->trigger();
    QVERIFY(bar.IsColorBarOn());
    QCOMPARE(spy.last()[0].toInt(), 4);
    QCOMPARE(spy.last()[1].toBool(), true);
    // Solid colour: the bar cannot be switched on (disabled action, and nothing emitted for it).
    bar.ColorCombo()->setCurrentIndex(0);
    QVERIFY(!bar.ColorBarAction()->isEnabled());
    // trigger() does nothing on a disabled action, so it is enabled by force to reach the index 0
    // case.
    bar.ColorBarAction()->setEnabled(true);
    bar.ColorBarAction()->trigger();  // off
    // Counted after switching off, so only the switching on is judged.
    const int before = spy.size();
    bar.ColorBarAction()->trigger();  // on again, but index 0 sends nothing
    QCOMPARE(spy.size(), before);
  }

  void point_size_signal() {
    PclPropertyToolbar bar({}, nullptr);
    QSignalSpy spy(&bar, &PclPropertyToolbar::MsgPointSizeChanged);
    // Index 0 comes last because it is the starting choice and would send nothing if set first.
    // The signal carries pixels, index + 1: 4 gives 5.
    for (int i : {4, 2, 0}) bar.PointSizeCombo()->setCurrentIndex(i);
    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy[0][0].toInt(), 5);
    QCOMPARE(spy[1][0].toInt(), 3);
    QCOMPARE(spy[2][0].toInt(), 1);
  }

  // A wheel turn changes nothing and does not reach an enclosing scroll area.
  void wheel_is_ignored() {
    QScrollArea area;
    auto* content = new QWidget;
    // Far taller than the 200 pixel area, so there is room to scroll and a value of 0 at the end
    // means something.
    content->setMinimumHeight(2000);
    auto* layout = new QVBoxLayout(content);
    auto* combo = new TavikComboBox;
    combo->addItems({"a", "b", "c"});
    layout->addWidget(combo);
    area.setWidget(content);
    area.resize(200, 200);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area, test_support::kStallMs));
    const QPoint pos = combo->rect().center();
    // An angle of -120 is one notch down, which would move a plain combo box from "a" to "b".
    QWheelEvent wheel(pos, combo->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    QCOMPARE(combo->currentIndex(), 0);
    // Qt hands a wheel event that is not accepted on to the parent widget, so accepting it is what
    // keeps the area still.
    QVERIFY(wheel.isAccepted());
    QCOMPARE(area.verticalScrollBar()->value(), 0);
  }
};

QTEST_MAIN(TestPropertyToolbar)
#include "test_property_toolbar.moc"
