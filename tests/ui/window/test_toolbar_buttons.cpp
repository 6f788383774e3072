// The buttons of the main window's toolbars as a user meets them: each one tells what it does in its tooltip,
// and the five camera presets have icons that can be told apart at the size the toolbar shows them.
#include <QAction>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>
#include <QTest>

#include "ui/control_center_window.h"
#include "ui/device/device_manager_window.h"
#include "ui/pcl_play_toolbar.h"
#include "ui/pcl_property_toolbar.h"
#include "ui/viewer_mainwindow.h"
#include "ui_viewer_mainwindow.h"
#include "support/wait_until.h"

namespace {

// The toolbar a row of the table names.
QToolBar* ToolbarOf(ViewerMainwindow& window, const QString& name) {
  if (name == QLatin1String("main")) return window.Form()->toolBar_basic_function;
  if (name == QLatin1String("property")) return window.PropertyToolbar();
  if (name == QLatin1String("play")) return window.PlayToolbar();
  if (name == QLatin1String("device panel")) return window.ControlCenter()->DevicePanel()->findChild<QToolBar*>();
  return nullptr;
}

// The icon as the toolbar draws it, on the toolbar's own background.
QImage Drawn(const QIcon& icon, const QSize& size) {
  QImage out(size, QImage::Format_RGB32);
  out.fill(QColor(214, 219, 233));
  QPainter p(&out);
  icon.paint(&p, QRect(QPoint(0, 0), size));
  return out;
}

// Pixels whose colours lie clearly apart (more than 120 in red-green-blue distance): a faint shade of the same
// grey, which a user does not tell apart at a glance, does not count.
int ClearlyDifferentPixels(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int dr = qRed(p) - qRed(q), dg = qGreen(p) - qGreen(q), db = qBlue(p) - qBlue(q);
      if (dr * dr + dg * dg + db * db > 120 * 120) ++n;
    }
  return n;
}

}  // namespace

class TestToolbarButtons : public QObject {
  Q_OBJECT
 private slots:
  void tooltips_data();
  void tooltips();
  void cameraPresetIcons_data();
  void cameraPresetIcons();
};

void TestToolbarButtons::tooltips_data() {
  QTest::addColumn<QString>("toolbar");
  QTest::addColumn<QStringList>("tips");  // every button, left to right
  QTest::newRow("main") << "main"
                        << QStringList{"Open File",       "Open Device Manager", "Tvk Manager", "Device Settings",
                                       "Spreadsheet",     "Extrinsic Calibration", "Lidar Visualizer", "Grid Map",
                                       "Reset Camera",    "Right View",          "Front View",  "Top View",
                                       "Back View"};
  QTest::newRow("property") << "property" << QStringList{"Color Bar"};
  QTest::newRow("play") << "play"
                        << QStringList{"Goto Start", "Seek Back", "Play", "Seek Forward", "Goto End", "Record"};
  QTest::newRow("device panel") << "device panel"
                                << QStringList{"Connect All", "Disconnect All", "Pcl All Visible",
                                               "Pcl All Invisible", "Sort All Devices"};
}

// Each button shows its action's tooltip (the action's own text where no other is given), also the disabled
// buttons of the play toolbar and after the Play button has changed its icon.
void TestToolbarButtons::tooltips() {
  QFETCH(QString, toolbar);
  QFETCH(QStringList, tips);
  ViewerMainwindow window(MainWindowServices::FromCore());
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window, test_support::kStallMs));
  QToolBar* bar = ToolbarOf(window, toolbar);
  QVERIFY(bar != nullptr);
  QStringList shown;
  for (QAction* action : bar->actions()) {
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
    if (button == nullptr) continue;  // separators and the toolbar's form
    QVERIFY2(button->isVisible(), qPrintable(action->text()));
    QCOMPARE(button->toolTip(), action->toolTip());
    shown << button->toolTip();
  }
  QCOMPARE(shown, tips);
  if (toolbar == QLatin1String("play")) {
    window.PlayToolbar()->PlayAction()->setIcon(QIcon(QStringLiteral(":/ORQ View Resource/ic_topbar_medium_stop.png")));
    QCOMPARE(bar->widgetForAction(window.PlayToolbar()->PlayAction())->toolTip(), QString("Play"));
  }
}

void TestToolbarButtons::cameraPresetIcons_data() {
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("second");
  const QStringList presets{"Reset Camera", "Right View", "Front View", "Top View", "Back View"};
  for (int i = 0; i < presets.size(); ++i)
    for (int j = i + 1; j < presets.size(); ++j)
      QTest::newRow(qPrintable(presets[i] + " / " + presets[j])) << presets[i] << presets[j];
}

// Any two presets, drawn at the toolbar's 24 x 24, have at least 40 pixels of clearly different colour (a face
// in another place or another shape; the same cube with a faint shade on another face gives next to none).
void TestToolbarButtons::cameraPresetIcons() {
  QFETCH(QString, first);
  QFETCH(QString, second);
  ViewerMainwindow window(MainWindowServices::FromCore());
  QToolBar* bar = window.Form()->toolBar_basic_function;
  QIcon icons[2];
  for (QAction* action : bar->actions()) {
    if (action->toolTip() == first) icons[0] = action->icon();
    if (action->toolTip() == second) icons[1] = action->icon();
  }
  QVERIFY(!icons[0].isNull() && !icons[1].isNull());
  const int differ = ClearlyDifferentPixels(Drawn(icons[0], bar->iconSize()), Drawn(icons[1], bar->iconSize()));
  QVERIFY2(differ >= 40, qPrintable(QStringLiteral("%1 pixels differ").arg(differ)));
}

QTEST_MAIN(TestToolbarButtons)
#include "test_toolbar_buttons.moc"
