// The viewer executable closed while it records onto a disk that stopped answering (a FUSE mount whose daemon
// is stopped, in the test's private mount namespace, which the viewer shares): it waits a bounded time, then
// says which recording it leaves unfinished and how to keep it, and ends; the recording keeps what the disk
// took. Root, /dev/fuse and bindfs only: skipped with the reason elsewhere.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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

 private slots:
  void closingWhileTheDiskStallsIsBounded();
};

void TestScreenRecordExit::closingWhileTheDiskStallsIsBounded() {
  if (!private_mounts_) QSKIP("needs root for a private mount namespace");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString backing = dir.filePath(QStringLiteral("backing"));
  const QString disk_folder = dir.filePath(QStringLiteral("disk"));
  QVERIFY(QDir().mkpath(backing) && QDir().mkpath(disk_folder));
  test_support::StalledDisk disk;
  const QString why = disk.Mount(backing, disk_folder);
  if (!why.isEmpty()) QSKIP(qPrintable(why));
  const QString recording = dir.filePath(QStringLiteral("moving.tvk"));
  QVERIFY(pbfix::WriteFile(recording, view_area::MovingRecording(kFrames)));

  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.arguments = QStringList{recording};
  options.config[QStringLiteral("path")][QStringLiteral("record_file_path")] = disk_folder;
  QVERIFY2(viewer.StartShown(x, options), qPrintable(viewer.Error()));
  const screen::WindowInfo main = viewer.MainWindow();
  const screen::WidgetEntry scene = viewer.WaitForWidget(QStringLiteral("vtk_widget"));
  QVERIFY2(scene.IsValid(), "the viewer reports no 3D view");
  const QRect view = scene.geometry.adjusted(4, 4, -4, -4);
  SCREEN_TRY_VERIFY(view_area::PointsInMiddle(x.Grab(view)) > kRingPixels, x.Grab(),
                    QStringLiteral("record-exit-no-first-frame"), screen::kWaitMs);

  // Play, then Record: the played frames go into a new recording on the disk.
  QVERIFY(x.Click(view.center()));
  QVERIFY(x.Key(QStringLiteral("space")));
  const screen::WidgetEntry record = viewer.WaitForWidget(QString(), QStringLiteral("Record"));
  QVERIFY(record.IsValid());
  QVERIFY(x.Click(record.Center()));
  QString tmp;
  const auto recorded = [&] {
    const QStringList files = QDir(disk_folder).entryList({QStringLiteral("*.tmp")}, QDir::Files);
    if (files.size() != 1) return false;
    tmp = disk_folder + '/' + files.first();
    return QFileInfo(tmp).size() >= kRecordedBytes;
  };
  QVERIFY2(test_support::WaitUntil(recorded), "the recording does not grow on the disk");

  // The disk stops answering; the user closes the window.
  disk.Stall();
  QVERIFY(x.CloseWindow(main.id));
  // Within the exit's bound (5 s without the recorder's progress) the viewer says what it leaves.
  const screen::WindowInfo box = x.WaitForWindow(QStringLiteral("^Warning!$"), viewer.Pid());
  SCREEN_VERIFY(box.IsValid(), x.Grab(), QStringLiteral("record-exit-no-notice"));
  const screen::WidgetEntry text =
      viewer.WaitForWidget(QStringLiteral("qt_msgbox_label"), QStringLiteral("The recording could not be finished.*"));
  SCREEN_VERIFY(text.IsValid(), x.Grab(), QStringLiteral("record-exit-no-text"));
  QVERIFY2(text.text.contains('"' + tmp + '"'), qPrintable(text.text));
  QVERIFY2(text.text.contains(QStringLiteral("\".tvk\"")), qPrintable(text.text));
  QVERIFY(x.Activate(box.id));
  QVERIFY(x.Key(QStringLiteral("Return")));
  // The viewer ends, though the disk still does not answer: its windows and threads go. (A write that the file
  // system had taken before it stalled keeps the kernel from reaping the process until the disk answers.)
  const qint64 pid = viewer.Pid();
  QVERIFY2(test_support::WaitUntil([pid] { return test_support::ProcessWatch(pid).Look().ended; }),
           "the viewer does not end while the disk stalls");
  QVERIFY(x.FindWindows(QString(), pid).isEmpty());

  // Once the disk answers again, the unfinished recording holds whole frames from the first on.
  disk.Resume();
  QVERIFY2(viewer.Stop(), qPrintable(viewer.Error()));
  TvkVer11File reader;
  QVERIFY(reader.OpenFile(tmp));
  reader.InitFile();
  QVERIFY2(reader.FrameCount() > 0, qPrintable(reader.LastError()));
}

int main(int argc, char** argv) {
  // The mount namespace is refused to a process with threads: before the application exists.
  const bool private_mounts = test_support::PrivateMountNamespace();
  QCoreApplication app(argc, argv);
  TestScreenRecordExit test(private_mounts);
  return QTest::qExec(&test, argc, argv);
}

#include "test_screen_record_exit.moc"
