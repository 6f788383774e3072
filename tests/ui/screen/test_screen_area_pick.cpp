// The point table's area selection as a user meets it, on an X screen with a window manager: the viewer shows
// a paused recording, or a loaded CSV point file, holding two patches of points apart from each other (a small
// blue one, reflectivity 0, and a larger red one, reflectivity 255); the user switches area selection on in the
// point table, draws a rectangle with the mouse around the blue patch where the screen shows it, and the table
// lists the blue patch's points, each at its position among the shown points, and nothing of the red patch.
// The table's rows are read from the viewer's widget report, the patches from screenshots of the X server.
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "support/screen/screen_image.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "view_area.h"

namespace {

constexpr int kFrames = 1200;          // one minute at 20 frames per second: it plays on while the test watches
constexpr int kPointsPerFrame = 96;    // one package of data type 2
constexpr int kPatchFirst = 40;        // the blue patch: points 40..45 of every frame, or lines 40..45 of the file
constexpr int kPatchPoints = 6;
constexpr int kShownFrames = 2;        // the play toolbar's frame window at start
constexpr int kMargin = 8;
constexpr int kStillMs = 500;             // pixels between the blue patch and the rectangle drawn around it
const char* const kMinuteRecording = "00:00:00/00:01:00";

struct Point {
  int x_mm, y_mm, z_mm;
  int reflectivity;
};

// Point i of every frame (or line i of the point file): the blue patch is a 2 x 3 grid a little above and to
// one side of the sensor's axis, the red points a 10 x 9 grid below and to the other side.
Point PointAt(int i) {
  if (i >= kPatchFirst && i < kPatchFirst + kPatchPoints) {
    const int k = i - kPatchFirst;
    return {10000, 2000 + (k % 2) * 300, 1000 + (k / 2) * 300, 0};
  }
  return {10000, -3000 + (i % 10) * 200, -1500 + (i / 10) * 120, 255};
}

bool InPatch(int i) { return i >= kPatchFirst && i < kPatchFirst + kPatchPoints; }

QByteArray StillRecording() {
  const QVector<pbfix::Device> devices = {{"SCREENSENSOR001", "", 0, 6, 0, 0, 0, 0, 0, 0, 0}};
  return pbfix::Ver11Recording(devices, kFrames, [](int f) {
    QByteArray b = pbfix::Package(0, 2, f);
    for (int i = 0; i < kPointsPerFrame; ++i) {
      const Point p = PointAt(i);
      const int at = 19 + i * pbfix::kPointSize[2];
      pbfix::PutU32(b, at, uint32_t(p.x_mm));
      pbfix::PutU32(b, at + 4, uint32_t(p.y_mm));
      pbfix::PutU32(b, at + 8, uint32_t(p.z_mm));
      b[at + 12] = char(p.reflectivity);
      b[at + 13] = 0;
    }
    return b;
  });
}

// The viewer's CSV point file: a header line, then one line of 19 fields per point.
QByteArray PointFile() {
  QByteArray csv("Version,Slot ID,LiDAR Index,Rsvd,Error Code,Timestamp Type,Data Type,Timestamp,X,Y,Z,"
                 "Reflectivity,Tag,Ori_x,Ori_y,Ori_z,Ori_radius,Ori_theta,Ori_phi\n");
  for (int i = 0; i < kPointsPerFrame; ++i) {
    const Point p = PointAt(i);
    csv += QStringLiteral("5,0,1,0,0x00000000,0,2,%1,%2,%3,%4,%5,0,%6,%7,%8,0,0,0\n")
               .arg(i)
               .arg(p.x_mm / 1000.0, 0, 'f', 3)
               .arg(p.y_mm / 1000.0, 0, 'f', 3)
               .arg(p.z_mm / 1000.0, 0, 'f', 3)
               .arg(p.reflectivity)
               .arg(p.x_mm)
               .arg(p.y_mm)
               .arg(p.z_mm)
               .toLatin1();
  }
  return csv;
}

// Pixels of the 3D view that show a point of the blue patch, and of the red points. The view's middle only:
// the colour bar (right) and the axes marker (bottom left) hold both colours.
struct Patches {
  QRect blue;
  QRect red;
  int blue_pixels = 0;
  int red_pixels = 0;
};

Patches FindPatches(const QImage& view) {
  const QImage img = view.convertToFormat(QImage::Format_RGB32);
  const QRect middle(img.width() / 5, img.height() / 5, img.width() * 3 / 5, img.height() * 3 / 5);
  Patches p;
  for (int y = middle.top(); y <= middle.bottom(); ++y)
    for (int x = middle.left(); x <= middle.right(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (qBlue(c) >= 150 && qRed(c) < 90 && qGreen(c) < 90) {
        p.blue |= QRect(x, y, 1, 1);
        ++p.blue_pixels;
      } else if (qRed(c) >= 150 && qGreen(c) < 90 && qBlue(c) < 90) {
        p.red |= QRect(x, y, 1, 1);
        ++p.red_pixels;
      }
    }
  return p;
}

// One row of the point table with its default columns "Idx", "Reflectivity", "Tag", "X", "Y", "Z".
struct Row {
  int idx = -1;
  int reflectivity = -1;
  double x = 0, y = 0, z = 0;
};

bool ParseRow(const QString& text, Row* row) {
  const QStringList cells = text.split(QStringLiteral(" | "));
  if (cells.size() != 6) return false;
  bool ok[5];
  row->idx = cells[0].toInt(&ok[0]);
  row->reflectivity = cells[1].toInt(&ok[1]);
  row->x = cells[3].toDouble(&ok[2]);
  row->y = cells[4].toDouble(&ok[3]);
  row->z = cells[5].toDouble(&ok[4]);
  return std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; });
}

}  // namespace

class TestScreenAreaPick : public QObject {
  Q_OBJECT
 private slots:
  void pickListsThePatch_data();
  void pickListsThePatch();
  void cleanup();

 private:
  screen::WidgetEntry Shown(const QString& name, const QString& text = QString()) const;
  // The point table's view and the rows it shows, from one widget report (the view invalid when not shown).
  screen::WidgetEntry TableShown(QList<screen::WidgetEntry>* rows) const;
  screen::WidgetEntry Placed(const QString& name, const QString& text = QString());
  bool Until(const std::function<bool()>& done) const { return x_->WaitWhileActive(done); }
  bool ClickWidget(const QString& name, const QString& text = QString());
  // Shows the recording paused after a moment of play, or the point file loaded.
  void ShowRecordingPaused();
  void LoadPointFile(const QString& file);
  // Draws a rectangle from `from` to `to` with the left button held, as a user does.
  bool Drag(const QPoint& from, const QPoint& to);

  QTemporaryDir dir_;
  std::unique_ptr<screen::XScreen> x_;
  std::unique_ptr<screen::ViewerProcess> viewer_;
};

screen::WidgetEntry TestScreenAreaPick::Shown(const QString& name, const QString& text) const {
  const screen::ScreenWidgets w = viewer_->Widgets();
  const screen::WidgetEntry e = w.First(name, text);
  // While a dock area is laid out anew Qt parks a dock off the screen for a moment: not where a user sees it.
  const bool seen = e.IsValid() && viewer_->IsPlaced(w, e) && QRect(QPoint(0, 0), x_->Size()).intersects(e.geometry);
  return seen ? e : screen::WidgetEntry();
}

screen::WidgetEntry TestScreenAreaPick::TableShown(QList<screen::WidgetEntry>* rows) const {
  rows->clear();
  const screen::ScreenWidgets w = viewer_->Widgets();
  const screen::WidgetEntry sheet = w.First(QStringLiteral("viewer_spreed_sheet_window"));
  if (!sheet.IsValid() || !viewer_->IsPlaced(w, sheet)) return screen::WidgetEntry();
  screen::WidgetEntry table;
  for (const screen::WidgetEntry& e : w.Find(QString()))
    if (e.class_name == QLatin1String("QTableView") && w.IsInside(e, sheet)) table = e;
  if (!table.IsValid()) return table;
  for (const screen::WidgetEntry& e : w.Find(QString()))
    if (e.class_name == QLatin1String("QTableViewRow") && e.parent == table.id) rows->append(e);
  return table;
}

screen::WidgetEntry TestScreenAreaPick::Placed(const QString& name, const QString& text) {
  screen::WidgetEntry e;
  Until([&] { return (e = Shown(name, text)).IsValid(); });
  return e;
}

bool TestScreenAreaPick::ClickWidget(const QString& name, const QString& text) {
  screen::WidgetEntry e;
  Until([&] { return (e = Shown(name, text)).IsValid() && e.enabled; });
  return e.IsValid() && e.enabled && x_->Click(e.Center());
}

bool TestScreenAreaPick::Drag(const QPoint& from, const QPoint& to) {
  auto xdo = [this](const QStringList& args) { return x_->Tool(QStringLiteral("xdotool"), args); };
  if (!xdo({"mousemove", QString::number(from.x()), QString::number(from.y())}) || !xdo({"mousedown", "1"}))
    return false;
  for (int i = 1; i <= 4; ++i) {
    const QPoint p = from + (to - from) * i / 4;
    if (!xdo({"mousemove", QString::number(p.x()), QString::number(p.y())})) return false;
  }
  return xdo({"mouseup", "1"});
}

void TestScreenAreaPick::ShowRecordingPaused() {
  // Indexed under its progress window, then its first frames shown.
  SCREEN_VERIFY(Placed(QStringLiteral("label_time"), QString::fromLatin1(kMinuteRecording)).IsValid(), x_->Grab(),
                QStringLiteral("area-pick-recording-not-ready"));
  QVERIFY(Until([&] { return x_->FindWindows(QString(), viewer_->Pid()).size() == 1; }));
  // Space plays (the time moves on), Space again pauses.
  const screen::WidgetEntry scene = Placed(QStringLiteral("vtk_widget"));
  QVERIFY(x_->Click(scene.Center()));
  QVERIFY(x_->Key(QStringLiteral("space")));
  SCREEN_VERIFY(Until([&] {
                  const screen::WidgetEntry time = Shown(QStringLiteral("label_time"));
                  return time.IsValid() && time.text != QString::fromLatin1(kMinuteRecording);
                }),
                x_->Grab(), QStringLiteral("area-pick-not-playing"));
  // Paused: the keys reach the viewer in order, so the table's area selection below meets a paused recording
  // (it is refused while the recording plays).
  QVERIFY(x_->Key(QStringLiteral("space")));
}

void TestScreenAreaPick::LoadPointFile(const QString& file) {
  // The toolbar's Open File, the point file typed into the file window, Return.
  QVERIFY(ClickWidget(QStringLiteral("actionOpen_zub")));
  const screen::WindowInfo chooser = x_->WaitForWindow(QStringLiteral("^Open File$"), viewer_->Pid());
  SCREEN_VERIFY(chooser.IsValid(), x_->Grab(), QStringLiteral("area-pick-no-chooser"));
  QVERIFY(x_->Activate(chooser.id));
  QVERIFY(x_->Type(file));
  QVERIFY(x_->Key(QStringLiteral("Return")));
  QVERIFY(x_->WaitForGone(chooser.id));
  // The load's progress window closes by itself; the file's name stands in the status bar.
  SCREEN_VERIFY(Placed(QStringLiteral("statusLabel2"), QStringLiteral(".*points\\.csv.*")).IsValid(), x_->Grab(),
                QStringLiteral("area-pick-file-not-loaded"));
  QVERIFY(Until([&] { return x_->FindWindows(QString(), viewer_->Pid()).size() == 1; }));
}

void TestScreenAreaPick::pickListsThePatch_data() {
  QTest::addColumn<bool>("point_file");
  QTest::addColumn<int>("copies");  // how often each point of the patch is shown: once per shown frame
  QTest::newRow("paused recording") << false << kShownFrames;
  QTest::newRow("loaded point file") << true << 1;
}

void TestScreenAreaPick::pickListsThePatch() {
  QFETCH(bool, point_file);
  QFETCH(int, copies);
  QVERIFY(dir_.isValid());
  const QString recording = dir_.filePath(QStringLiteral("still.tvk"));
  const QString points = dir_.filePath(QStringLiteral("points.csv"));
  QVERIFY(pbfix::WriteFile(recording, StillRecording()));
  QVERIFY(pbfix::WriteFile(points, PointFile()));

  viewer_.reset();
  x_.reset(new screen::XScreen);
  QVERIFY2(x_->Start(), qPrintable(x_->Error()));
  viewer_.reset(new screen::ViewerProcess);
  screen::ViewerOptions options;
  if (!point_file) options.arguments = QStringList{recording};
  QVERIFY2(viewer_->StartShown(*x_, options), qPrintable(viewer_->Error()));
  if (point_file)
    LoadPointFile(points);
  else
    ShowRecordingPaused();
  if (QTest::currentTestFailed()) return;

  // Both patches on the screen, apart.
  const screen::WidgetEntry scene = Placed(QStringLiteral("vtk_widget"));
  QVERIFY(scene.IsValid());
  const QRect view = scene.geometry.adjusted(4, 4, -4, -4);
  Patches patches;
  SCREEN_VERIFY(Until([&] {
                  patches = FindPatches(x_->Grab(view));
                  return patches.blue_pixels > 0 && patches.red_pixels > 0;
                }),
                x_->Grab(), QStringLiteral("area-pick-no-patches"));
  const QRect band = patches.blue.adjusted(-kMargin, -kMargin, kMargin, kMargin);
  SCREEN_VERIFY(!band.intersects(patches.red), x_->Grab(view), QStringLiteral("area-pick-patches-overlap"));

  // The point table's dock, area selection on, the rectangle around the blue patch.
  QVERIFY(ClickWidget(QStringLiteral("actionSpread_sheet")));
  SCREEN_VERIFY(Placed(QStringLiteral("viewer_spreed_sheet_window")).IsValid(), x_->Grab(),
                QStringLiteral("area-pick-no-table"));
  QVERIFY(ClickWidget(QStringLiteral("pushButton_area_pick")));
  SCREEN_VERIFY(Until([&] { return Shown(QStringLiteral("pushButton_area_pick")).checked; }), x_->Grab(),
                QStringLiteral("area-pick-refused"));
  // The dock took room from the view: find the patch anew where the screen shows it now, once the view is
  // drawn anew and stands still.
  const QRect view_now = Placed(QStringLiteral("vtk_widget")).geometry.adjusted(4, 4, -4, -4);
  QImage settled;
  QTRY_VERIFY_WITH_TIMEOUT(view_area::StillFor(*x_, view_now, kStillMs, &settled), screen::kWaitMs);
  SCREEN_VERIFY(Until([&] {
                  patches = FindPatches(x_->Grab(view_now));
                  return patches.blue_pixels > 0 && patches.red_pixels > 0;
                }),
                x_->Grab(), QStringLiteral("area-pick-no-patches-beside-table"));
  const QRect drawn = patches.blue.adjusted(-kMargin, -kMargin, kMargin, kMargin);
  SCREEN_VERIFY(!drawn.intersects(patches.red), x_->Grab(view_now), QStringLiteral("area-pick-patches-overlap"));
  QVERIFY(Drag(view_now.topLeft() + drawn.topLeft(), view_now.topLeft() + drawn.bottomRight()));

  // The pick is in when the table leaves area selection by itself.
  SCREEN_VERIFY(Until([&] {
                  const screen::WidgetEntry button = Shown(QStringLiteral("pushButton_area_pick"));
                  return button.IsValid() && !button.checked;
                }),
                x_->Grab(), QStringLiteral("area-pick-no-pick"));
  const int expected = kPatchPoints * copies;
  QList<screen::WidgetEntry> rows;
  screen::WidgetEntry table;
  // The table is filled as the selection ends; its rows are laid out with it.
  Until([&] {
    table = TableShown(&rows);
    return table.IsValid() && table.text == QStringLiteral("%1 rows").arg(expected) && rows.size() == expected;
  });
  SCREEN_VERIFY(table.IsValid(), x_->Grab(), QStringLiteral("area-pick-no-table-view"));
  QVERIFY2(table.text == QStringLiteral("%1 rows").arg(expected),
           qPrintable(QStringLiteral("the point table holds %1, not the %2 shown points of the patch")
                          .arg(table.text)
                          .arg(expected)));
  QCOMPARE(rows.size(), expected);
  QVector<int> seen;
  for (const screen::WidgetEntry& e : rows) {
    Row row;
    QVERIFY2(ParseRow(e.text, &row), qPrintable(e.text));
    const int frame = row.idx / kPointsPerFrame;
    const int i = row.idx % kPointsPerFrame;
    QVERIFY2(frame < copies && InPatch(i), qPrintable(QStringLiteral("row of point %1: ").arg(row.idx) + e.text));
    const Point p = PointAt(i);
    QCOMPARE(row.reflectivity, p.reflectivity);
    QVERIFY2(std::abs(row.x - p.x_mm / 1000.0) < 1e-3 && std::abs(row.y - p.y_mm / 1000.0) < 1e-3 &&
                 std::abs(row.z - p.z_mm / 1000.0) < 1e-3,
             qPrintable(e.text));
    seen.append(row.idx);
  }
  std::sort(seen.begin(), seen.end());
  QVector<int> all;
  for (int frame = 0; frame < copies; ++frame)
    for (int i = kPatchFirst; i < kPatchFirst + kPatchPoints; ++i) all.append(frame * kPointsPerFrame + i);
  QCOMPARE(seen, all);

  QVERIFY(viewer_->Stop());
}

void TestScreenAreaPick::cleanup() {
  // The viewer watched by its screen ends first.
  viewer_.reset();
  x_.reset();
}

QTEST_GUILESS_MAIN(TestScreenAreaPick)
#include "test_screen_area_pick.moc"
