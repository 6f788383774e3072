// Message boxes of the viewer executable belong to the main window that raised them: under a window manager
// the box stays above the main window when the user clicks the main window (stacking read from the X server).
#include <QTest>

#include "support/screen/screen_image.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"

namespace {
constexpr int kSettleMs = 1000;  // the window manager's answer to a click
}  // namespace

class TestScreenDialogs : public QObject {
  Q_OBJECT
 private slots:
  void messageBoxStaysAboveItsWindow();
};

void TestScreenDialogs::messageBoxStaysAboveItsWindow() {
  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  screen::ViewerProcess viewer;
  QVERIFY2(viewer.StartShown(x), qPrintable(viewer.Error()));
  const screen::WindowInfo main = viewer.MainWindow();
  const screen::WidgetEntry scene = viewer.WaitForWidget(QStringLiteral("vtk_widget"));
  QVERIFY2(scene.IsValid(), "the viewer reports no 3D view");

  // Help > User Manual: the copied viewer has no manual beside it, so a warning says it is missing.
  const screen::WidgetEntry help = viewer.WaitForWidget(QString(), QStringLiteral("Help"));
  QVERIFY(help.IsValid());
  QVERIFY(x.Click(help.Center()));
  const screen::WidgetEntry manual = viewer.WaitForWidget(QString(), QStringLiteral("User Manual"));
  SCREEN_VERIFY(manual.IsValid(), x.Grab(), QStringLiteral("dialogs-no-menu"));
  QVERIFY(x.Click(manual.Center()));
  const screen::WindowInfo box = x.WaitForWindow(QStringLiteral("^Warning!$"), viewer.Pid());
  SCREEN_VERIFY(box.IsValid(), x.Grab(), QStringLiteral("dialogs-no-box"));
  QCOMPARE(box.transient_for, main.id);
  QVERIFY(x.WaitForAbove(box.id, main.id));

  // A click on the main window (its 3D view) raises the window and its box together: the box stays on top.
  QVERIFY(x.Click(scene.geometry.center()));
  QTest::qWait(kSettleMs);
  SCREEN_VERIFY(x.IsAbove(box.id, main.id), x.Grab(), QStringLiteral("dialogs-box-below"));

  // The box answers as a user answers it; the window is usable again and closes normally.
  QVERIFY(x.Activate(box.id));
  QVERIFY(x.Key(QStringLiteral("Escape")));
  QVERIFY(x.WaitForGone(box.id));
  QVERIFY(viewer.Stop());
}

QTEST_GUILESS_MAIN(TestScreenDialogs)
#include "test_screen_dialogs.moc"
