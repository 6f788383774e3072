// The viewer executable recording onto a disk that stopped answering (a FUSE mount whose daemon is stopped, in
// the test's private mount namespace, which the viewer shares). Closed while it records: it waits a bounded
// time, then says which recording it leaves unfinished and how to keep it, and ends; the recording keeps what
// the disk took. Naming a recording while the disk stalls: typing the name never waits for the disk. Closed
// while Record waits for the disk to create the recording: it says that no recording was made. Root, /dev/fuse
// and bindfs only: skipped with the reason elsewhere.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "files/tvk/tvk_ver11_file.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/small_disk.h"
#include "support/stalled_disk.h"
#include "support/wait_until.h"
#include "view_area.h"

namespace {
constexpr int kFrames = 2400;  // two minutes at 20 frames per second: it plays on while the test records
constexpr int kRingPixels = 200;
constexpr qint64 kRecordedBytes = 256 << 10;  // some frames of the played recording have reached the disk
}  // namespace

class TestScreenRecordExit : public QObject {
  Q_OBJECT
 public:
  explicit TestScreenRecordExit(bool private_mounts) : private_mounts_(private_mounts) {}

 private:
  const bool private_mounts_;

  // What one test runs: the viewer on its screen, the stalled-disk stand-in under its record folder.
  struct Session {
    QTemporaryDir dir;
    test_support::StalledDisk disk;
    screen::XScreen x;
    screen::ViewerProcess viewer;
  };
  // The played recording, the viewer on a screen with its record folder on the stalled-disk stand-in, the 3D
  // view showing the recording's first frame; Play pressed. Fills the members below; false with skip_ set when
  // no stalled disk can be made here.
  bool StartPlaying(Session& s);
  // Clicks the Record action of the play toolbar.
  bool ClickRecord(screen::XScreen& x, screen::ViewerProcess& viewer);
  // The one ".tmp" recording of the record folder once it holds kRecordedBytes; empty when it does not come.
  QString WaitForRecordingOnDisk();
  QString disk_folder_;
  QString skip_;

 private slots:
  void closingWhileTheDiskStallsIsBounded();
  void namingWhileTheDiskStallsLeavesTheWindowAnswering();
  void closingWhileTheStartWaitsSaysNoRecordingWasMade();
  void recordAgainWhileTheStartWaitsCancelsIt();
};

bool TestScreenRecordExit::StartPlaying(Session& s) {
  QTemporaryDir& dir = s.dir;
  test_support::StalledDisk& disk = s.disk;
  screen::XScreen& x = s.x;
  screen::ViewerProcess& viewer = s.viewer;
  skip_.clear();
  if (!private_mounts_) {
    skip_ = QStringLiteral("needs root for a private mount namespace");
    return false;
  }
  if (!dir.isValid()) return false;
  const QString backing = dir.filePath(QStringLiteral("backing"));
  disk_folder_ = dir.filePath(QStringLiteral("disk"));
  if (!QDir().mkpath(backing) || !QDir().mkpath(disk_folder_)) return false;
  skip_ = disk.Mount(backing, disk_folder_);
  if (!skip_.isEmpty()) return false;
  const QString recording = dir.filePath(QStringLiteral("moving.tvk"));
  if (!pbfix::WriteFile(recording, view_area::MovingRecording(kFrames))) return false;

  if (!x.Start()) {
    qWarning("%s", qPrintable(x.Error()));
    return false;
  }
  screen::ViewerOptions options;
  options.arguments = QStringList{recording};
  options.config[QStringLiteral("path")][QStringLiteral("record_file_path")] = disk_folder_;
  if (!viewer.StartShown(x, options)) {
    qWarning("%s", qPrintable(viewer.Error()));
    return false;
  }
  const screen::WidgetEntry scene = viewer.WaitForWidget(QStringLiteral("vtk_widget"));
  if (!scene.IsValid()) {
    qWarning("the viewer reports no 3D view");
    return false;
  }
  const QRect view = scene.geometry.adjusted(4, 4, -4, -4);
  if (!test_support::WaitUntil([&] { return view_area::PointsInMiddle(x.Grab(view)) > kRingPixels; })) {
    qWarning("the first frame is not shown: %s",
             qPrintable(screen::Keep(x.Grab(), QStringLiteral("record-exit-no-first-frame"))));
    return false;
  }
  return x.Click(view.center()) && x.Key(QStringLiteral("space"));
}

bool TestScreenRecordExit::ClickRecord(screen::XScreen& x, screen::ViewerProcess& viewer) {
  const screen::WidgetEntry record = viewer.WaitForWidget(QString(), QStringLiteral("Record"));
  return record.IsValid() && x.Click(record.Center());
}

QString TestScreenRecordExit::WaitForRecordingOnDisk() {
  QString tmp;
  const auto recorded = [&] {
    const QStringList files = QDir(disk_folder_).entryList({QStringLiteral("*.tmp")}, QDir::Files);
    if (files.size() != 1) return false;
    tmp = disk_folder_ + '/' + files.first();
    return QFileInfo(tmp).size() >= kRecordedBytes;
  };
  return test_support::WaitUntil(recorded) ? tmp : QString();
}

void TestScreenRecordExit::closingWhileTheDiskStallsIsBounded() {
  Session s;
  const bool playing = StartPlaying(s);
  if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
  QVERIFY(playing);
  const screen::WindowInfo main = s.viewer.MainWindow();

  // Record: the played frames go into a new recording on the disk.
  QVERIFY(ClickRecord(s.x, s.viewer));
  const QString tmp = WaitForRecordingOnDisk();
  QVERIFY2(!tmp.isEmpty(), "the recording does not grow on the disk");

  // The disk stops answering; the user closes the window.
  s.disk.Stall();
  QVERIFY(s.x.CloseWindow(main.id));
  // Within the exit's bound (5 s without the recorder's progress) the viewer says what it leaves.
  const screen::WindowInfo box = s.x.WaitForWindow(QStringLiteral("^Warning!$"), s.viewer.Pid());
  SCREEN_VERIFY(box.IsValid(), s.x.Grab(), QStringLiteral("record-exit-no-notice"));
  const screen::WidgetEntry text = s.viewer.WaitForWidget(QStringLiteral("qt_msgbox_label"),
                                                          QStringLiteral("The recording could not be finished.*"));
  SCREEN_VERIFY(text.IsValid(), s.x.Grab(), QStringLiteral("record-exit-no-text"));
  QVERIFY2(text.text.contains('"' + tmp + '"'), qPrintable(text.text));
  QVERIFY2(text.text.contains(QStringLiteral("\".tvk\"")), qPrintable(text.text));
  QVERIFY(s.x.Activate(box.id));
  QVERIFY(s.x.Key(QStringLiteral("Return")));
  // The viewer ends, though the disk still does not answer: its windows and threads go. (A write that the file
  // system had taken before it stalled keeps the kernel from reaping the process until the disk answers.)
  const qint64 pid = s.viewer.Pid();
  QVERIFY2(test_support::WaitUntil([pid] { return test_support::ProcessWatch(pid).Look().ended; }),
           "the viewer does not end while the disk stalls");
  QVERIFY(s.x.FindWindows(QString(), pid).isEmpty());

  // Once the disk answers again, the unfinished recording holds whole frames from the first on.
  s.disk.Resume();
  QVERIFY2(s.viewer.Stop(), qPrintable(s.viewer.Error()));
  TvkVer11File reader;
  QVERIFY(reader.OpenFile(tmp));
  reader.InitFile();
  QVERIFY2(reader.FrameCount() > 0, qPrintable(reader.LastError()));
}

void TestScreenRecordExit::namingWhileTheDiskStallsLeavesTheWindowAnswering() {
  Session s;
  const bool playing = StartPlaying(s);
  if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
  QVERIFY(playing);
  QVERIFY(ClickRecord(s.x, s.viewer));
  const QString tmp = WaitForRecordingOnDisk();
  QVERIFY2(!tmp.isEmpty(), "the recording does not grow on the disk");

  // Record again: the recording stops and, the disk answering, the viewer asks for its name.
  QVERIFY(ClickRecord(s.x, s.viewer));
  const screen::WindowInfo naming = s.x.WaitForWindow(QStringLiteral("^File Name$"), s.viewer.Pid());
  SCREEN_VERIFY(naming.IsValid(), s.x.Grab(), QStringLiteral("naming-no-dialog"));
  SCREEN_VERIFY(s.viewer.WaitForWidget(QStringLiteral("fileNameEdit")).IsValid(), s.x.Grab(),
                QStringLiteral("naming-no-name-field"));

  // The disk stops answering while the dialog is open; the user types a new name. Each key is handled and the
  // window goes on (its widget report, made on the window's thread, shows the name typed) while the disk still
  // does not answer.
  s.disk.Stall();
  QVERIFY(s.x.Activate(naming.id));
  QVERIFY(s.x.KeyTo(naming.id, QStringLiteral("ctrl+a")));
  QVERIFY(s.x.Type(QStringLiteral("n")));
  SCREEN_VERIFY(s.viewer.WaitForWidget(QStringLiteral("fileNameEdit"), QStringLiteral("n")).IsValid(), s.x.Grab(),
                QStringLiteral("naming-typing-waits-for-the-disk"));
  QVERIFY(s.x.Type(QStringLiteral("ew take")));
  SCREEN_VERIFY(s.viewer.WaitForWidget(QStringLiteral("fileNameEdit"), QStringLiteral("new take")).IsValid(),
                s.x.Grab(), QStringLiteral("naming-typing-waits-for-the-disk-2"));

  // Chosen: the window closes and says that the name waits for the disk.
  QVERIFY(s.x.Key(QStringLiteral("Return")));
  const QString named = disk_folder_ + QStringLiteral("/new take.tvk");
  const screen::WidgetEntry waiting = s.viewer.WaitForWidget(
      QStringLiteral("statusLabel2"),
      QRegularExpression::escape(QStringLiteral("  Record: waiting for the disk to name the recording \"%1\"")
                                     .arg(named)));
  SCREEN_VERIFY(waiting.IsValid(), s.x.Grab(), QStringLiteral("naming-no-waiting-text"));
  QVERIFY(s.x.FindWindows(QStringLiteral("^File Name$"), s.viewer.Pid()).isEmpty());

  // The disk answers: the recording has the name typed, and holds whole frames.
  s.disk.Resume();
  const screen::WidgetEntry saved = s.viewer.WaitForWidget(
      QStringLiteral("statusLabel2"),
      QRegularExpression::escape(QStringLiteral("  Record: saved as \"%1\"").arg(named)));
  SCREEN_VERIFY(saved.IsValid(), s.x.Grab(), QStringLiteral("naming-not-saved"));
  QCOMPARE(QDir(disk_folder_).entryList(QDir::Files), QStringList{QStringLiteral("new take.tvk")});
  TvkVer11File reader;
  QVERIFY(reader.OpenFile(named));
  reader.InitFile();
  QVERIFY2(reader.FrameCount() > 0, qPrintable(reader.LastError()));
  QVERIFY2(s.viewer.Stop(), qPrintable(s.viewer.Error()));
}

void TestScreenRecordExit::closingWhileTheStartWaitsSaysNoRecordingWasMade() {
  Session s;
  const bool playing = StartPlaying(s);
  if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
  QVERIFY(playing);
  const screen::WindowInfo main = s.viewer.MainWindow();

  // The disk does not answer when Record is pressed: the recording waits to be created, and the window says so.
  s.disk.Stall();
  QVERIFY(ClickRecord(s.x, s.viewer));
  const screen::WidgetEntry waiting = s.viewer.WaitForWidget(
      QStringLiteral("statusLabel2"),
      QRegularExpression::escape(
          QStringLiteral("  Record: waiting for the disk to create the recording in \"%1\"").arg(disk_folder_)));
  SCREEN_VERIFY(waiting.IsValid(), s.x.Grab(), QStringLiteral("start-no-waiting-text"));

  // The user closes the window: within the exit's bound the viewer says that no recording was made, and ends.
  QElapsedTimer closing;
  closing.start();
  QVERIFY(s.x.CloseWindow(main.id));
  const screen::WindowInfo box = s.x.WaitForWindow(QStringLiteral("^Warning!$"), s.viewer.Pid());
  SCREEN_VERIFY(box.IsValid(), s.x.Grab(), QStringLiteral("start-exit-no-notice"));
  qInfo("the notice showed %lld ms after the close", closing.elapsed());
  const screen::WidgetEntry text =
      s.viewer.WaitForWidget(QStringLiteral("qt_msgbox_label"), QStringLiteral("No recording was made.*"));
  SCREEN_VERIFY(text.IsValid(), s.x.Grab(), QStringLiteral("start-exit-no-text"));
  QVERIFY2(text.text.contains('"' + disk_folder_ + '"'), qPrintable(text.text));
  QVERIFY(s.x.Activate(box.id));
  QVERIFY(s.x.Key(QStringLiteral("Return")));
  const qint64 pid = s.viewer.Pid();
  QVERIFY2(test_support::WaitUntil([pid] { return test_support::ProcessWatch(pid).Look().ended; }),
           "the viewer does not end while the disk stalls");

  // Once the disk answers again, nothing was left on it.
  s.disk.Resume();
  QVERIFY2(s.viewer.Stop(), qPrintable(s.viewer.Error()));
  QCOMPARE(QDir(disk_folder_).entryList(QDir::Files), QStringList());
}

void TestScreenRecordExit::recordAgainWhileTheStartWaitsCancelsIt() {
  Session s;
  const bool playing = StartPlaying(s);
  if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
  QVERIFY(playing);

  // Record while the disk does not answer: the recording waits to be created.
  s.disk.Stall();
  QVERIFY(ClickRecord(s.x, s.viewer));
  const QString waiting =
      QStringLiteral("  Record: waiting for the disk to create the recording in \"%1\"").arg(disk_folder_);
  SCREEN_VERIFY(s.viewer.WaitForWidget(QStringLiteral("statusLabel2"), QRegularExpression::escape(waiting)).IsValid(),
                s.x.Grab(), QStringLiteral("cancel-no-waiting-text"));
  // Record again: the start is cancelled at once, and the status bar says so.
  QElapsedTimer pressed;
  pressed.start();
  QVERIFY(ClickRecord(s.x, s.viewer));
  const QString cancelled = QStringLiteral(
      "  Record: cancelled before it began (the disk had not created the recording); nothing was recorded");
  SCREEN_VERIFY(s.viewer.WaitForWidget(QStringLiteral("statusLabel2"), QRegularExpression::escape(cancelled)).IsValid(),
                s.x.Grab(), QStringLiteral("cancel-not-said"));
  qInfo("the cancel was reported %lld ms after the press (the widget report is made every 250 ms)", pressed.elapsed());

  // The disk answers: nothing is recorded for the cancelled start. The next Record records (its recording is
  // made behind the cancelled one, so by then the cancelled start has come to its end).
  s.disk.Resume();
  QVERIFY(ClickRecord(s.x, s.viewer));
  const QString tmp = WaitForRecordingOnDisk();
  QVERIFY2(!tmp.isEmpty(), "the next recording does not grow on the disk");
  QCOMPARE(QDir(disk_folder_).entryList(QDir::Files), QStringList{QFileInfo(tmp).fileName()});
  QVERIFY2(s.viewer.Stop(), qPrintable(s.viewer.Error()));
}

int main(int argc, char** argv) {
  // The mount namespace is refused to a process with threads: before the application exists.
  const bool private_mounts = test_support::PrivateMountNamespace();
  QCoreApplication app(argc, argv);
  TestScreenRecordExit test(private_mounts);
  return QTest::qExec(&test, argc, argv);
}

#include "test_screen_record_exit.moc"
