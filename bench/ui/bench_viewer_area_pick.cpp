// The point table's area selection over a large window, end to end in the real viewer, as a user meets it: a
// recording of nine sensors (240,000 points/s each) played at a frame window of 60 frames (6.48 million points)
// and paused; the point table's dock opened, its "Area Selection" switched on, and a rectangle dragged with the
// left button over the whole 3D view (or one of a given size in its middle). From the release of the button
// it times the table showing its rows and the statistics showing their values, and meanwhile it keeps opening
// the Help menu with a click and closing it with Escape, as a user does who wants to get on with something
// else: the longest the menu took to be painted on the screen after the click, or the window to be painted
// again where the menu closed, is how long the window stood still (each also timed to the X server's notice of
// the menu mapped or unmapped, which comes before the paint). With --save-as, each viewer first times File >
// Save as > .las file of the paused window: from the click on the entry to the dialog painted on the screen
// (and to its frame mapped). Not a test: one line per run,
//   area pick in viewer: <points> points, table after <s> s, longest GUI wait <ms> ms
// then the least, median and most of each figure over the runs. The view is read from the X server (a private
// Xvfb with a window manager, started here). Pin it to measure a machine of fewer cores (the X server, the
// viewer and its software renderer share those cores):
//   [taskset -c 6,7] build/bench-bin/bench_viewer_area_pick [--sensors 9] [--window 60] [--runs 3] [--picks 1]
//                    [--rect whole|600x450] [--after 3] [--save-as 0] [--perf FILE] [--log FILE]
//                    [viewer executable]
//     --runs 3        viewers started one after the other
//     --picks 1       picks in each viewer, the table cleared between them (0: none, for --save-as alone)
//     --rect whole    the rectangle covers the whole view (default); WxH: a rectangle of W x H pixels in its middle
//     --after 3       seconds the menus are still clicked after the table and the statistics showed
//     --save-as 0     File > Save as > .las file tries in each viewer before its picks (the dialog closed with
//                     Escape after each); 0: none
//     --perf FILE     records the viewer with `perf record -g` from the press of the button to the end of the run
//     --log FILE      writes what the viewer printed to FILE
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <time.h>
#include <unistd.h>

#include "support/screen/screen_image.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "bench_recording.h"
#include "bench_viewer.h"

// Last: it includes Xlib, whose macros must not meet the headers above.
#include "bench_screen_measure.h"

namespace {

using bench_screen_measure::Answer;
using bench_screen_measure::AnswerStats;
using bench_screen_measure::ScreenClicker;
using bench_viewer::Spin;
using bench_viewer::ThreadCpu;

constexpr int kPointsPerFrame = bench_recording::kPacketsPerFrame * bench_recording::kPointsPerPacket;
constexpr int kCeilingMs = 15 * 60 * 1000;  // a pick that has not shown its table by then is reported as such
constexpr int kAnswerMs = 120 * 1000;       // a menu not painted by then counts as not painted

struct Options {
  QString viewer;
  int sensors = 9;
  int window = 60;
  int runs = 3;
  int picks = 1;  // picks per viewer
  QSize rect;  // empty: the whole view
  int after_s = 3;
  int save_as = 0;  // Save as tries per viewer
  QString perf;
  QString log;
};

struct Run {
  qint64 points = -1;      // rows of the table
  double table_s = -1;     // release to the table showing its rows
  double stats_s = -1;     // release to the statistics showing their values
  double longest_ms = -1;  // the longest the screen waited for a paint of a menu opened or closed
  QList<Answer> opens;     // the menu's opens: mapped, painted
  QList<Answer> closes;    // and closes: unmapped, painted over
  double gui_cpu_s = 0;    // processor time of the GUI thread from the release to the end
  QStringList long_waits;  // opens and closes painted over 200 ms after the input: "<ms> ms at <s> s" after the
                           // release
};

// The point table's view in a report: its rows ("N rows") and whether any row is laid out.
bool TableShows(const screen::ScreenWidgets& w, qint64* rows) {
  screen::WidgetEntry table;
  for (const screen::WidgetEntry& e : w.Find(QString()))
    if (e.class_name == QLatin1String("QTableView")) table = e;
  if (!table.IsValid()) return false;
  const QString text = table.text;
  if (!text.endsWith(QLatin1String(" rows"))) return false;
  const qint64 n = text.left(text.size() - 5).toLongLong();
  if (n <= 0) return false;
  for (const screen::WidgetEntry& e : w.Find(QString()))
    if (e.class_name == QLatin1String("QTableViewRow") && e.parent == table.id) {
      *rows = n;
      return true;
    }
  return false;
}

bool Fail(const char* what, screen::ViewerProcess* viewer = nullptr) {
  std::fprintf(stderr, "%s\n", what);
  if (viewer) std::fprintf(stderr, "%s\n", viewer->Output().constData());
  return false;
}

// Selects the area `drawn` with the left button, as a user drags it, from the release of the button until the
// table shows the pick's rows and the statistics their values (and `after` seconds more) clicking the Help
// menu, one click after the other. False when the viewer ends or the table never shows.
bool PickOnce(const Options& o, screen::XScreen& x, screen::ViewerProcess& viewer, const QRect& drawn,
              const screen::WidgetEntry& help, Run* run) {
  ScreenClicker pointer(x.Display());
  if (!pointer.IsValid()) return Fail("the X server has no test extension");
  pointer.MoveTo(drawn.topLeft());
  Spin(100);
  pointer.Button(true);
  for (int i = 1; i <= 8; ++i) {
    Spin(30);
    pointer.MoveTo(drawn.topLeft() + (drawn.bottomRight() - drawn.topLeft()) * i / 8);
  }
  Spin(100);
  const double cpu0 = ThreadCpu(viewer.Pid(), viewer.Pid());
  QElapsedTimer since;
  pointer.Button(false);
  since.start();
  timespec released{};
  clock_gettime(CLOCK_MONOTONIC, &released);

  // The table is in once the window has left area selection by itself and lays out the pick's rows.
  qint64 shown_done_ms = -1;
  pointer.MoveTo(help.Center());
  QRect menu;  // where the menu opened last time
  const auto note = [&](const Answer& a, double at) {
    run->longest_ms = std::max(run->longest_ms, a.paint_ms < 0 ? double(kAnswerMs) : a.paint_ms);
    if (a.paint_ms < 0 || a.paint_ms > 200)
      run->long_waits.append(QStringLiteral("%1 ms at %2 s").arg(a.paint_ms, 0, 'f', 0).arg(at, 0, 'f', 2));
  };
  while (since.elapsed() < kCeilingMs) {
    const screen::ScreenWidgets w = viewer.Widgets();
    qint64 rows = 0;
    if (run->table_s < 0 && !w.First(QStringLiteral("pushButton_area_pick")).checked && TableShows(w, &rows)) {
      run->table_s = since.elapsed() / 1000.0;
      run->points = rows;
    }
    if (run->stats_s < 0 && run->table_s >= 0 && !w.First(QStringLiteral("lineEdit_mean")).text.isEmpty())
      run->stats_s = since.elapsed() / 1000.0;
    if (run->table_s >= 0 && run->stats_s >= 0 && shown_done_ms < 0) shown_done_ms = since.elapsed();
    if (shown_done_ms >= 0 && since.elapsed() - shown_done_ms > o.after_s * 1000) break;
    if (!viewer.IsRunning()) return Fail("the viewer ended", &viewer);
    const double at_s = since.elapsed() / 1000.0;
    pointer.Expect(menu);
    pointer.Click();
    Answer open;
    pointer.WaitForPopup(kAnswerMs, &open);
    run->opens.append(open);
    note(open, at_s);
    if (!open.window) return Fail("no menu after a click", &viewer);
    // Closing the menu with Escape is answered by the window too: it paints again what the menu covered.
    menu = open.rect;
    const double closing_at_s = since.elapsed() / 1000.0;
    pointer.Expect(open.rect);
    pointer.Key(XK_Escape);
    Answer closed;
    pointer.WaitForUnmapped({{open.window, open.rect}}, kAnswerMs, &closed);
    run->closes.append(closed);
    note(closed, closing_at_s);
    Spin(20);
  }
  run->gui_cpu_s = ThreadCpu(viewer.Pid(), viewer.Pid()) - cpu0;
  if (!o.log.isEmpty()) {
    QFile log(o.log);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
      log.write(QStringLiteral("released at %1 ms (monotonic)\n")
                    .arg(double(released.tv_sec) * 1e3 + double(released.tv_nsec) / 1e6, 0, 'f', 1)
                    .toLatin1());
  }
  return run->table_s >= 0;
}

// File > Save as > .las file of the paused window, as a user goes there: a click on File, the pointer onto
// "Save as" (its menu opens), a click on ".las file"; from that click to the dialog painted on the screen (and
// its frame mapped). The dialog is closed with Escape.
bool SaveAsOnce(screen::XScreen& x, screen::ViewerProcess& viewer, Answer* dialog) {
  ScreenClicker pointer(x.Display());
  if (!pointer.IsValid()) return Fail("the X server has no test extension");
  const auto entry = [&](const QString& text) {
    const screen::WidgetEntry e = viewer.WaitForWidget(QString(), text);
    if (!e.IsValid()) Fail(qPrintable(QStringLiteral("the viewer shows no \"%1\"").arg(text)), &viewer);
    return e;
  };
  const screen::WidgetEntry file = entry(QStringLiteral("File"));
  if (!file.IsValid()) return false;
  pointer.MoveTo(file.Center());
  Spin(100);
  Answer menu;
  pointer.Click();
  if (!pointer.WaitForPopup(screen::kWaitMs, &menu)) return Fail("the File menu does not show", &viewer);
  const screen::WidgetEntry save = entry(QStringLiteral("Save as"));
  if (!save.IsValid()) return false;
  pointer.MoveTo(save.Center());
  pointer.Click();
  if (!pointer.WaitForPopup(screen::kWaitMs, &menu)) return Fail("the Save as menu does not show", &viewer);
  const screen::WidgetEntry las = entry(QStringLiteral(".las file"));
  if (!las.IsValid()) return false;
  pointer.MoveTo(las.Center());
  Spin(100);
  pointer.Click();
  if (!pointer.WaitForWindow(kCeilingMs, dialog)) return Fail("no Save as dialog painted", &viewer);
  const screen::WindowInfo shown = x.WaitForWindow(QStringLiteral("^Save as$"), viewer.Pid());
  if (!shown.IsValid()) return Fail(qPrintable(x.WaitError()), &viewer);
  x.KeyTo(shown.id, QStringLiteral("Escape"));
  if (!x.WaitForGone(shown.id)) return Fail("the Save as dialog does not close", &viewer);
  return true;
}

// Switches the point table's area selection on (its dock shown first when it is not); the view's area then,
// once it stands still.
bool AreaSelectionOn(screen::XScreen& x, screen::ViewerProcess& viewer, QRect* view) {
  if (!viewer.Widgets().First(QStringLiteral("pushButton_area_pick")).IsValid()) {
    const screen::WidgetEntry sheet_action = viewer.WaitForWidget(QStringLiteral("actionSpread_sheet"));
    if (!sheet_action.IsValid()) return Fail("no point table button", &viewer);
    x.Click(sheet_action.Center());
  }
  const screen::WidgetEntry pick = viewer.WaitForWidget(QStringLiteral("pushButton_area_pick"));
  if (!pick.IsValid()) return Fail("no Area Selection button", &viewer);
  x.Click(pick.Center());
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < 30000;) {
    if (!t.isValid()) t.start();
    if (viewer.Widgets().First(QStringLiteral("pushButton_area_pick")).checked) break;
    Spin(100);
  }
  if (!viewer.Widgets().First(QStringLiteral("pushButton_area_pick")).checked)
    return Fail("area selection does not switch on", &viewer);
  // The dock took room from the view: where it lies now, once it stands still.
  *view = viewer.WaitForWidget(QStringLiteral("vtk_widget")).geometry.adjusted(4, 4, -4, -4);
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < 60000;) {
    if (!t.isValid()) t.start();
    const QImage before = x.Grab(*view);
    Spin(700);
    if (screen::Unchanged(before, x.Grab(*view))) break;
  }
  return true;
}

// One viewer: the recording shown paused at a full window, then `picks` picks one after the other (the table
// cleared between them with its Clear button).
bool OneViewer(const Options& o, const QString& recording, screen::XScreen& x, QList<Run>* runs,
               QList<Answer>* save_as) {
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.executable = o.viewer;
  options.arguments = QStringList{recording};
  screen::WidgetEntry scene;
  if (!bench_viewer::StartWithView(x, viewer, options, &scene)) return false;
  x.WaitWhileActive([&] { return x.FindWindows(QString(), viewer.Pid()).size() == 1; });
  QString text;
  const int item = bench_viewer::FrameTimeItem(o.window, &text);
  if (item < 0 || !bench_viewer::ChooseFrameTime(x, viewer, item, text))
    return Fail("cannot choose the frame window", &viewer);
  const screen::WidgetEntry help = viewer.WaitForWidget(QString(), QStringLiteral("Help"));
  if (!help.IsValid()) return Fail("the viewer reports no Help menu", &viewer);

  // Played until the window is full, then paused (played again should the recording have begun anew, with its
  // window not yet full, by the time the pause came).
  const qint64 window_points = qint64(o.sensors) * o.window * kPointsPerFrame;
  const QString full = QStringLiteral("points: %1").arg(window_points);
  x.Click(scene.Center());
  bool paused_full = false;
  for (int attempt = 0; attempt < 3 && !paused_full; ++attempt) {
    x.Key(QStringLiteral("space"));
    if (!viewer.WaitForWidget(QStringLiteral("statusLabel1"), full, 120000).IsValid())
      return Fail("the window does not fill", &viewer);
    x.Key(QStringLiteral("space"));
    QString time_shown;
    for (QElapsedTimer t; !t.isValid() || t.elapsed() < 60000;) {  // paused: the time label stands still
      if (!t.isValid()) t.start();
      Spin(1000);
      const QString now = viewer.Widgets().First(QStringLiteral("label_time")).text;
      if (now == time_shown) break;
      time_shown = now;
    }
    paused_full = viewer.Widgets().First(QStringLiteral("statusLabel1")).text == full;
  }
  if (!paused_full) return Fail("the window is not full when paused", &viewer);
  for (int i = 0; i < o.save_as; ++i) {
    Answer dialog;
    if (!SaveAsOnce(x, viewer, &dialog)) return false;
    save_as->append(dialog);
    std::printf("save as in viewer: dialog painted %.0f ms after the click (frame mapped after %.0f ms)\n",
                dialog.paint_ms, dialog.map_ms);
    std::fflush(stdout);
    Spin(1000);
  }

  if (o.picks == 0) {  // Save as alone
    viewer.Stop();
    return true;
  }
  QProcess perf;
  for (int p = 0; p < o.picks; ++p) {
    if (p > 0) {
      const screen::WidgetEntry clear = viewer.WaitForWidget(QStringLiteral("pushButton_clear_data"));
      if (!clear.IsValid()) return Fail("no Clear button", &viewer);
      x.Click(clear.Center());
      for (QElapsedTimer t; !t.isValid() || t.elapsed() < 60000;) {
        if (!t.isValid()) t.start();
        qint64 rows = 0;
        if (!TableShows(viewer.Widgets(), &rows)) break;
        Spin(100);
      }
    }
    QRect view;
    if (!AreaSelectionOn(x, viewer, &view)) return false;
    QRect drawn = view.adjusted(2, 2, -2, -2);
    if (!o.rect.isEmpty()) {
      drawn = QRect(QPoint(0, 0), o.rect.boundedTo(view.size()));
      drawn.moveCenter(view.center());
    }
    if (p == 0 && !o.perf.isEmpty()) {
      perf.start(QStringLiteral("perf"), {QStringLiteral("record"), QStringLiteral("-g"), QStringLiteral("-o"),
                                          o.perf, QStringLiteral("-p"), QString::number(viewer.Pid())});
      perf.waitForStarted();
      Spin(1000);
    }
    Run run;
    const bool ok = PickOnce(o, x, viewer, drawn, help, &run);
    runs->append(run);
    if (!ok) break;
  }
  if (perf.state() != QProcess::NotRunning) {
    perf.terminate();  // SIGTERM: perf writes its file and ends
    perf.waitForFinished(60000);
  }
  viewer.Stop();
  if (!o.log.isEmpty()) {
    QFile log(o.log);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) log.write(viewer.Output());
  }
  return !runs->isEmpty() && runs->last().table_s >= 0;
}

QString Spread(QList<double> v, int precision) {
  std::sort(v.begin(), v.end());
  if (v.isEmpty()) return QStringLiteral("-");
  return QStringLiteral("%1 / %2 / %3")
      .arg(v.first(), 0, 'f', precision)
      .arg(v.at(v.size() / 2), 0, 'f', precision)
      .arg(v.last(), 0, 'f', precision);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("viewer"), QStringLiteral("viewer executable"));
  const QCommandLineOption sensors_opt(QStringLiteral("sensors"), QStringLiteral("sensors"), QStringLiteral("n"),
                                       QStringLiteral("9"));
  const QCommandLineOption window_opt(QStringLiteral("window"), QStringLiteral("frame window: 2, 4, 10, 20 or 60"),
                                      QStringLiteral("n"), QStringLiteral("60"));
  const QCommandLineOption runs_opt(QStringLiteral("runs"), QStringLiteral("runs"), QStringLiteral("n"),
                                    QStringLiteral("3"));
  const QCommandLineOption picks_opt(QStringLiteral("picks"), QStringLiteral("picks per viewer"), QStringLiteral("n"),
                                     QStringLiteral("1"));
  const QCommandLineOption rect_opt(QStringLiteral("rect"), QStringLiteral("whole, or WxH pixels"),
                                    QStringLiteral("rect"), QStringLiteral("whole"));
  const QCommandLineOption after_opt(QStringLiteral("after"), QStringLiteral("seconds of clicks after the table"),
                                     QStringLiteral("s"), QStringLiteral("3"));
  const QCommandLineOption save_as_opt(QStringLiteral("save-as"), QStringLiteral("Save as tries per viewer"),
                                       QStringLiteral("n"), QStringLiteral("0"));
  const QCommandLineOption perf_opt(QStringLiteral("perf"), QStringLiteral("perf record output"),
                                    QStringLiteral("file"));
  const QCommandLineOption log_opt(QStringLiteral("log"), QStringLiteral("the viewer's output"), QStringLiteral("file"));
  parser.addOptions({sensors_opt, window_opt, runs_opt, picks_opt, rect_opt, after_opt, save_as_opt, perf_opt, log_opt});
  parser.addHelpOption();
  parser.process(app);
  Options o;
  o.viewer = bench_viewer::ViewersOrDefault(parser.positionalArguments()).first();
  o.sensors = std::clamp(parser.value(sensors_opt).toInt(), 1, 9);
  o.window = parser.value(window_opt).toInt();
  o.runs = std::max(1, parser.value(runs_opt).toInt());
  o.picks = std::max(0, parser.value(picks_opt).toInt());
  o.after_s = std::max(0, parser.value(after_opt).toInt());
  o.save_as = std::max(0, parser.value(save_as_opt).toInt());
  o.perf = parser.value(perf_opt);
  o.log = parser.value(log_opt);
  const QString rect = parser.value(rect_opt);
  if (rect != QLatin1String("whole")) {
    const QStringList wh = rect.split(QLatin1Char('x'));
    o.rect = QSize(wh.value(0).toInt(), wh.value(1).toInt());
    if (o.rect.isEmpty()) {
      std::fprintf(stderr, "--rect: whole or WxH\n");
      return 1;
    }
  }
  QString unused;
  if (bench_viewer::FrameTimeItem(o.window, &unused) < 0) {
    std::fprintf(stderr, "--window: 2, 4, 10, 20 or 60\n");
    return 1;
  }

  // Enough frames to fill the window, and some to spare while it is paused.
  QTemporaryDir dir;
  const QString recording = dir.filePath(QStringLiteral("pick.tvk"));
  if (!bench_recording::Write(recording, o.sensors, o.window + 100)) {
    std::fprintf(stderr, "cannot write the recording\n");
    return 1;
  }
  screen::XScreen x;
  if (!x.Start()) {
    std::fprintf(stderr, "%s\n", qPrintable(x.Error()));
    return 1;
  }
  QList<double> table, stats, longest, points;
  QList<Answer> opens, closes, save_as;
  for (int r = 0; r < o.runs; ++r) {
    QList<Run> runs;
    const bool ok = OneViewer(o, recording, x, &runs, &save_as);
    for (int p = 0; p < runs.size(); ++p) {
      const Run& run = runs.at(p);
      if (run.table_s < 0) {
        std::printf("area pick in viewer: no table within %d s\n", kCeilingMs / 1000);
        return 1;
      }
      std::printf("area pick in viewer: %lld points, table after %.2f s, longest GUI wait %.0f ms\n",
                  static_cast<long long>(run.points), run.table_s, run.longest_ms);
      std::printf("  %s pick of its viewer; statistics after %.2f s; GUI thread busy %.2f s\n", p == 0 ? "first" : "a later",
                  run.stats_s, run.gui_cpu_s);
      std::printf("  %d menu opens: painted %s ms, mapped %s ms; closes: painted over %s ms, unmapped %s ms "
                  "(min/median/max)\n",
                  int(run.opens.size()), qPrintable(AnswerStats(run.opens, true)),
                  qPrintable(AnswerStats(run.opens, false)), qPrintable(AnswerStats(run.closes, true)),
                  qPrintable(AnswerStats(run.closes, false)));
      if (!run.long_waits.isEmpty())
        std::printf("  painted over 200 ms after the input: %s\n", qPrintable(run.long_waits.join(QStringLiteral(", "))));
      opens += run.opens;
      closes += run.closes;
      std::fflush(stdout);
      table.append(run.table_s);
      stats.append(run.stats_s);
      longest.append(run.longest_ms);
      points.append(double(run.points));
    }
    if (!ok) return 1;
  }
  if (!table.isEmpty())
    std::printf("min / median / max over %d picks: points %s; table %s s; statistics %s s; longest GUI wait %s ms\n",
                int(table.size()), qPrintable(Spread(points, 0)), qPrintable(Spread(table, 2)),
                qPrintable(Spread(stats, 2)), qPrintable(Spread(longest, 0)));
  if (!opens.isEmpty())
    std::printf("over every click: menu opens painted %s ms, mapped %s ms; closes painted over %s ms, unmapped %s ms\n",
              qPrintable(AnswerStats(opens, true)), qPrintable(AnswerStats(opens, false)),
              qPrintable(AnswerStats(closes, true)), qPrintable(AnswerStats(closes, false)));
  if (!save_as.isEmpty())
    std::printf("save as over %d tries: dialog painted %s ms, frame mapped %s ms after the click\n",
                int(save_as.size()), qPrintable(AnswerStats(save_as, true)), qPrintable(AnswerStats(save_as, false)));
  return 0;
}
