// The tool windows of the viewer executable as a user meets them, on an X screen with a window manager inside
// the private network namespace: the toolbar's Tvk Manager, Spreadsheet and Extrinsic buttons bring their docks
// onto the screen (and take them off again), and Tools > Options, Grid Property, Reset Tool and Help > About
// open their windows above the main window, drawn and closed as a user closes them. Everything is found from
// the viewer's widget report, clicked with the X pointer and judged from screenshots of the X server.
#include <QTest>

#include "support/screen/screen_image.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"

namespace {
constexpr int kDrawnPixels = 200;  // a tool window's icons, labels and frames cover thousands of pixels
}  // namespace

class TestScreenToolWindows : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void docksAndDialogs();

 private:
  // The entry reported under `name` (and `text`) once it is enabled and its window placed; invalid when none.
  screen::WidgetEntry Placed(const QString& name, const QString& text = QString());
  bool ClickWidget(const QString& name, const QString& text = QString());
  // The toolbar button `action` shows the dock holding `tool` (a window of the viewer's own): it appears where
  // the screen showed something else, is drawn, and the same button takes it away again.
  void DockToggles(const QString& action, const QString& tool);
  // The menu `menu`'s entry `action` opens a window titled `title`: above the main window, belonging to it,
  // drawn; the title bar's close button closes it.
  void DialogOpens(const QString& menu, const QString& action, const QString& title);

  screen::XScreen* x_ = nullptr;
  screen::ViewerProcess* viewer_ = nullptr;
  screen::WindowInfo main_;
};

void TestScreenToolWindows::initTestCase() {
  if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
}

screen::WidgetEntry TestScreenToolWindows::Placed(const QString& name, const QString& text) {
  screen::WidgetEntry e;
  test_support::WaitUntil([&] {
    const screen::ScreenWidgets w = viewer_->Widgets();
    e = w.First(name, text);
    return e.IsValid() && e.enabled && viewer_->IsPlaced(w, e);
  });
  return e;
}

bool TestScreenToolWindows::ClickWidget(const QString& name, const QString& text) {
  const screen::WidgetEntry e = Placed(name, text);
  return e.IsValid() && e.enabled && x_->Click(e.Center());
}

void TestScreenToolWindows::DockToggles(const QString& action, const QString& tool) {
  QVERIFY2(!viewer_->Widgets().First(tool).IsValid(), qPrintable(tool + " shown before its button"));
  QVERIFY2(ClickWidget(action), qPrintable(action));
  const screen::WidgetEntry shown = Placed(tool);
  SCREEN_VERIFY(shown.IsValid(), x_->Grab(), tool + "-not-shown");
  // Drawn where it lies: its toolbar, labels and table frame stand out of its background.
  SCREEN_VERIFY(test_support::WaitUntil(
                    [&] { return screen::NonBlankPixels(x_->Grab(shown.geometry)) > kDrawnPixels; }),
                x_->Grab(), tool + "-blank");
  const QImage drawn = x_->Grab(shown.geometry);
  // The same button hides it: the place shows something else.
  QVERIFY2(ClickWidget(action), qPrintable(action));
  SCREEN_VERIFY(test_support::WaitUntil([&] { return !viewer_->Widgets().First(tool).IsValid(); }), x_->Grab(),
                tool + "-not-hidden");
  SCREEN_VERIFY(test_support::WaitUntil([&] { return screen::Changed(x_->Grab(shown.geometry), drawn, 100); }),
                x_->Grab(), tool + "-still-there");
}

void TestScreenToolWindows::DialogOpens(const QString& menu, const QString& action, const QString& title) {
  QVERIFY2(ClickWidget(QString(), menu), qPrintable(menu));
  SCREEN_VERIFY(ClickWidget(action), x_->Grab(), action + "-no-entry");
  const screen::WindowInfo dialog = x_->WaitForWindow("^" + title + "$", viewer_->Pid());
  SCREEN_VERIFY(dialog.IsValid(), x_->Grab(), action + "-no-window");
  QCOMPARE(dialog.transient_for, main_.id);
  QVERIFY(x_->WaitForAbove(dialog.id, main_.id));
  SCREEN_VERIFY(test_support::WaitUntil([&] {
                  return screen::NonBlankPixels(x_->GrabWindow(dialog.id)) > kDrawnPixels;
                }),
                x_->Grab(), action + "-blank");
  QVERIFY(x_->CloseWindow(dialog.id));
  QVERIFY(x_->WaitForGone(dialog.id));
}

void TestScreenToolWindows::docksAndDialogs() {
  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  screen::ViewerProcess viewer;
  x_ = &x;
  viewer_ = &viewer;
  QVERIFY2(viewer.StartShown(x), qPrintable(viewer.Error()));
  main_ = viewer.MainWindow();
  QVERIFY2(viewer.WaitForWidget(QStringLiteral("vtk_widget")).IsValid(), "the viewer reports no 3D view");

  const struct {
    const char* action;
    const char* tool;
  } docks[] = {{"actionTvk_manager", "tvk_manager_window"},
               {"actionSpread_sheet", "viewer_spreed_sheet_window"},
               {"action_toolbar_external_tool", "external_param_tool_window"}};
  for (const auto& d : docks) {
    DockToggles(QString::fromLatin1(d.action), QString::fromLatin1(d.tool));
    if (QTest::currentTestFailed()) return;
  }
  const struct {
    const char* menu;
    const char* action;
    const char* title;
  } dialogs[] = {{"Tools", "actionOptions", "Options"},
                 {"Tools", "actionGrid_Property", "Grid Property"},
                 {"Tools", "actionReset_Tool", "Reset"},
                 {"Help", "actionAbout", "Tavik"}};
  for (const auto& d : dialogs) {
    DialogOpens(QString::fromLatin1(d.menu), QString::fromLatin1(d.action), QString::fromLatin1(d.title));
    if (QTest::currentTestFailed()) return;
  }

  QVERIFY(viewer.Stop());
  x_ = nullptr;
  viewer_ = nullptr;
}

QTEST_GUILESS_MAIN(TestScreenToolWindows)
#include "test_screen_tool_windows.moc"
