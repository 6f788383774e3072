// The area pick through the main window, with the viewer's player and area-pick module: a pick made while the
// recording plays says on the status bar why it picked nothing; and opening another recording, clearing,
// choosing another frame window or quitting while a pick reads a large window ends the pick at once, instead of
// waiting until the pick has read the whole window (the GUI thread must never wait for a pick's progress).
//
// "At once" is judged by the pick's own work, not by a clock: a whole pick of the window is made first and the
// processor time its pool threads take is noted; a second pick is then started, and once it has done a
// twentieth of that work the step is taken. The step must return before the pick could have done half of the
// whole pick's work: a step that waits for the pick lets it do the other nineteen twentieths first.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <functional>
#include <numeric>
#include <vector>

#include "app/status_bar_printer.h"
#include "compute/analyze_pcl_module.h"
#include "playback_fixture.h"
#include "recording_road.h"
#include "ui/pcl_play_toolbar.h"
#include "ui/update_point_cloud_handler.h"
#include "ui/viewer_spreed_sheet_window.h"

namespace {

using namespace large_window;  // the window of 60 frames: kDevices, kWindowItem, kWindow, kPackets, kWindowPoints
constexpr int kPlayFrames = 400;              // the small recording: 20 s at 20 frames per second
const char* const kPool = "AnalyzePool";      // the area pick's pool threads

const char* const kCodes[kDevices] = {"PICKROADSENSOR1", "PICKROADSENSOR2", "PICKROADSENSOR3",
                                      "PICKROADSENSOR4", "PICKROADSENSOR5", "PICKROADSENSOR6",
                                      "PICKROADSENSOR7", "PICKROADSENSOR8", "PICKROADSENSOR9"};

// Nine sensors, each frame kPackets packages of 96 points a sensor: a window of 60 frames holds 540 frames.
QByteArray LargeRecording() { return large_window::Recording(kCodes); }

// One sensor, one package a frame.
QByteArray SmallRecording() {
  return pbfix::Ver11Recording({{kCodes[0], "", 0, 6, 0, 0, 0, 0, 0, 0, 0}}, kPlayFrames,
                               [](int f) { return pbfix::Package(0, 2, f); });
}

qint64 PickCpuNs() { return test_support::ThreadsCpuNs({QString::fromLatin1(kPool)}); }

// Processor time of every thread of this process but the calling one (the GUI thread), those that ended
// included, in nanoseconds: what a pick does meanwhile, whether or not its pool threads end with the step.
qint64 OtherThreadsCpuNs() {
  timespec process{}, thread{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
  return (qint64(process.tv_sec) - qint64(thread.tv_sec)) * 1000000000 + (process.tv_nsec - thread.tv_nsec);
}

// Runs the event loop until `done`, as long as the pick's pool threads work on (or wait for a processor).
test_support::WaitResult WhilePicking(const QString& what, const std::function<bool()>& done) {
  test_support::ThreadsWatch watch({QString::fromLatin1(kPool)});
  return test_support::WaitFor(what, done, [&] {
    test_support::Progress p;
    p.count = quint64(PickCpuNs() / 1000000) + watch.Look();
    p.seen = watch.Seen();
    return p;
  });
}

// The main window over the viewer's player and area-pick module, a recording opened from the File menu.
struct PickRoad {
  PickRoad() {
    rc.core.status_bar_printer_ = new StatusBarPrinter;
    AnalyzePclModule::Initialize();
    rc.core.RegisterPickSources();
    window.reset(new ViewerMainwindow(MainWindowServices::FromCore()));
  }
  ~PickRoad() {
    Quit();
    rc.core.status_bar_printer_->Shutdown();
    delete rc.core.status_bar_printer_;
    rc.core.status_bar_printer_ = nullptr;
  }
  // What the viewer does when it quits: the window closes, then the core ends the pick module and the player.
  void Quit() {
    if (window) window->close();
    window.reset();
    AnalyzePclModule::Destroy();
    rc.player.Shutdown();
  }
  bool Open(const QString& recording) { return ShowAndOpenRecording(*window, prompts, watcher, recording); }
  // Opens another recording from the File menu, its indexing dialog kept for the watcher.
  void OpenAnother(const QString& recording) {
    prompts.open_file = recording;
    watcher.OnNext([](QWidget* w) {
      w->setProperty("tvk_keep", true);
      return false;
    });
    window->Actions()->action_menu_open_zub->trigger();
    watcher.OnNext(nullptr);
  }

  RecordingCore rc;
  ScriptedPrompts prompts;
  ModalWatcher watcher;
  std::unique_ptr<ViewerMainwindow> window;
};

}  // namespace

class TestAreaPickRoad : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void pickWhilePlayingSaysWhy();
  void stepDuringPickReturnsAtOnce_data();
  void stepDuringPickReturnsAtOnce();

 private:
  QTemporaryDir dir_;
  QString large_;
  QString small_;
};

void TestAreaPickRoad::initTestCase() {
  QVERIFY(dir_.isValid());
  large_ = dir_.filePath(QStringLiteral("large.tvk"));
  small_ = dir_.filePath(QStringLiteral("small.tvk"));
  QVERIFY(pbfix::WriteFile(large_, LargeRecording()));
  QVERIFY(pbfix::WriteFile(small_, SmallRecording()));
}

// Area selection switched on while paused, then Play, then the rectangle drawn: the pick is refused (the
// window changes under it), and the status bar says why the table stays empty.
void TestAreaPickRoad::pickWhilePlayingSaysWhy() {
  PickRoad road;
  QVERIFY(road.Open(small_));
  UpdatePointCloudHandler* handler = road.window->DisplayHandler();
  TVK_WAIT_VERIFY(handler->ShownPoints() > 0);
  ViewerSpreedSheetWindow* table = road.window->SpreedSheet();
  table->AreaPickButton()->click();
  QVERIFY(table->AreaPickButton()->isChecked());
  road.window->PlayToolbar()->PlayAction()->trigger();
  QVERIFY(road.rc.player.IsPlay());

  AnalyzePclModule* pick = AnalyzePclModule::Instance();
  QSignalSpy finished(pick, &AnalyzePclModule::PickFinished);
  QCOMPARE(pick->PickPoints({0, 1, 2}), 1);  // what the view hands over for the rectangle
  TVK_WAIT_COMPARE(finished.size(), 1);
  QCOMPARE(table->Model()->rowCount(), 0);
  QVERIFY(!table->AreaPickButton()->isChecked());
  TVK_WAIT_COMPARE(road.window->StatusLabel2()->text(),
                   QStringLiteral("  No points picked: pause the playback to pick points"));
  road.window->PlayToolbar()->PlayAction()->trigger();
}

void TestAreaPickRoad::stepDuringPickReturnsAtOnce_data() {
  QTest::addColumn<QString>("step");
  QTest::newRow("File > Open another recording") << QStringLiteral("open");
  QTest::newRow("File > Clear") << QStringLiteral("clear");
  QTest::newRow("another frame window") << QStringLiteral("window");
  QTest::newRow("quit") << QStringLiteral("quit");
}

void TestAreaPickRoad::stepDuringPickReturnsAtOnce() {
  QFETCH(QString, step);
  PickRoad road;
  QVERIFY(road.Open(large_));
  // The first window (of two frames) on display, then the whole window of 60 frames.
  UpdatePointCloudHandler* handler = road.window->DisplayHandler();
  TVK_WAIT_COMPARE(handler->ShownPoints(), kWindowPoints / kWindow * 2);
  TVK_WAIT_VERIFY(!road.rc.player.IsSeeking());
  road.window->PlayToolbar()->FrameTimeCombo()->setCurrentIndex(kWindowItem);
  TVK_WAIT_COMPARE(handler->ShownPoints(), kWindowPoints);
  TVK_WAIT_VERIFY(!road.rc.player.IsSeeking());

  AnalyzePclModule* pick = AnalyzePclModule::Instance();
  QSignalSpy finished(pick, &AnalyzePclModule::PickFinished);
  std::vector<int> every(static_cast<size_t>(kWindowPoints));
  std::iota(every.begin(), every.end(), 0);

  // A whole pick: it takes every shown point, and the processor time it takes is the measure.
  const qint64 before = PickCpuNs();
  QCOMPARE(pick->PickPoints(every), 1);
  test_support::WaitResult picked = WhilePicking(QStringLiteral("the whole pick"), [&] { return finished.size() == 1; });
  QVERIFY2(picked, qPrintable(picked.message));
  const qint64 whole = PickCpuNs() - before;
  QCOMPARE(pick->GetPickedData()->records->size(), kWindowPoints);
  // Its statistics run on the same pool next: they are in before the pick the step meets starts.
  TVK_WAIT_VERIFY(!road.window->SpreedSheet()->MeanEdit()->text().isEmpty());

  // The same pick again, under way.
  const qint64 start = PickCpuNs();
  QCOMPARE(pick->PickPoints(every), 1);
  picked = WhilePicking(QStringLiteral("the second pick under way"), [&] {
    return PickCpuNs() - start >= whole / 20 || finished.size() > 1;
  });
  QVERIFY2(picked, qPrintable(picked.message));
  QVERIFY2(finished.size() == 1, "the second pick ended before the step was taken");

  const qint64 at_step = OtherThreadsCpuNs();
  if (step == QLatin1String("open"))
    road.OpenAnother(small_);
  else if (step == QLatin1String("clear"))
    road.window->Actions()->actionClear->trigger();
  else if (step == QLatin1String("window"))
    road.window->PlayToolbar()->FrameTimeCombo()->setCurrentIndex(0);
  else
    road.Quit();
  const qint64 during = OtherThreadsCpuNs() - at_step;
  QVERIFY2(during < whole / 2,
           qPrintable(QStringLiteral("the step returned after the pick had worked on for %1 ms; a whole pick takes %2 ms")
                          .arg(during / 1000000)
                          .arg(whole / 1000000)));
  if (step == QLatin1String("quit")) return;

  // The pick ended with nothing, and the next one runs.
  TVK_WAIT_COMPARE(finished.size(), 2);
  QVERIFY(pick->GetPickedData()->records->isEmpty());
  QCOMPARE(pick->PickPoints({0}), 1);
  TVK_WAIT_COMPARE(finished.size(), 3);
}

QTEST_MAIN(TestAreaPickRoad)
#include "test_area_pick_road.moc"
