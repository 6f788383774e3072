// Message boxes of the viewer executable belong to the main window that raised them: under a window manager
// the box stays above the main window when the user clicks the main window (stacking read from the X server).
#include <QtTest>

#include "support/screen/screen_image.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "view_area.h"

namespace {
// The "Help" menu of the menu bar, in the main window's coordinates.
const QPoint kHelpMenu(233, 10);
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
  QVERIFY2(viewer.Start(x), qPrintable(viewer.Error()));
  const screen::WindowInfo main = viewer.WaitForMainWindow();
  QVERIFY2(main.IsValid(), qPrintable(viewer.Error() + QLatin1Char('\n') + viewer.Output()));
  QRect view;
  QTRY_VERIFY2_WITH_TIMEOUT(view_area::FindOnScreen(x, main.id, &view),
                            qPrintable(screen::Keep(x.Grab(), QStringLiteral("dialogs-no-view"))), screen::kWaitMs);

  // Help > User Manual: no manual is installed, so the viewer asks whether to download it.
  const int windows_before = x.Stacking().size();
  QVERIFY(x.ClickWindow(main.id, kHelpMenu));
  QTRY_VERIFY_WITH_TIMEOUT(x.Stacking().size() > windows_before, screen::kWaitMs);  // the menu is open
  QVERIFY(x.Key(QStringLiteral("Down")));
  QVERIFY(x.Key(QStringLiteral("Return")));
  const screen::WindowInfo box = x.WaitForWindow(QStringLiteral("^Warning!$"), viewer.Pid());
  QVERIFY2(box.IsValid(), qPrintable(screen::Keep(x.Grab(), QStringLiteral("dialogs-no-box"))));
  QCOMPARE(box.transient_for, main.id);
  QVERIFY(x.WaitForAbove(box.id, main.id));

  // A click on the main window (its 3D view) raises the window and its box together: the box stays on top.
  QVERIFY(x.Click(view.center()));
  QTest::qWait(kSettleMs);
  QVERIFY2(x.IsAbove(box.id, main.id), qPrintable(screen::Keep(x.Grab(), QStringLiteral("dialogs-box-below"))));

  // The box answers as a user answers it; the window is usable again and closes normally.
  QVERIFY(x.Activate(box.id));
  QVERIFY(x.Key(QStringLiteral("Escape")));
  QVERIFY(x.WaitForGone(box.id));
  QVERIFY(viewer.Stop());
}

QTEST_GUILESS_MAIN(TestScreenDialogs)
#include "test_screen_dialogs.moc"
