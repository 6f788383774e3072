// The toolbar's Open File while the folders its chooser remembers lie on a disk that stopped answering (a FUSE
// mount whose daemon is stopped, in the test's private mount namespace, which the viewer shares): the folder
// the viewer opened its last file from, and the folder Qt's chooser memory (QtProject.conf) last visited. The
// chooser comes all the same, and the point file typed into it is opened. Root, /dev/fuse and bindfs only: skipped
// with the reason elsewhere.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/small_disk.h"
#include "support/stalled_disk.h"

class TestScreenChooserStalledDisk : public QObject {
  Q_OBJECT
 public:
  explicit TestScreenChooserStalledDisk(bool private_mounts) : private_mounts_(private_mounts) {}

 private:
  const bool private_mounts_;

 private slots:
  void openFileWhileRememberedFoldersStall();
};

void TestScreenChooserStalledDisk::openFileWhileRememberedFoldersStall() {
  if (!private_mounts_) QSKIP("needs root for a private mount namespace");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The mount lies a folder deeper than anything the chooser lists here: a chooser that lists a folder holding
  // a mount point which does not answer waits for its listing when it closes (Qt's own way).
  const QString backing = dir.filePath(QStringLiteral("mounts/backing"));
  const QString disk_folder = dir.filePath(QStringLiteral("mounts/disk"));
  const QString memory = dir.filePath(QStringLiteral("config-home"));
  QVERIFY(QDir().mkpath(backing + QStringLiteral("/recordings")) && QDir().mkpath(disk_folder) &&
          QDir().mkpath(memory) && QDir().mkpath(dir.filePath(QStringLiteral("files"))));
  test_support::StalledDisk disk;
  const QString why = disk.Mount(backing, disk_folder);
  if (!why.isEmpty()) QSKIP(qPrintable(why));
  const QString remembered = disk_folder + QStringLiteral("/recordings");
  // Qt's chooser memory, as another program of the user (or an earlier chooser) left it.
  {
    QFile conf(memory + QStringLiteral("/QtProject.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[FileDialog]\nhistory=file://" + QFile::encodeName(remembered) + "\nlastVisited=file://" +
               QFile::encodeName(remembered) + "\nshortcuts=file:, file://" + QFile::encodeName(QDir::homePath()) +
               "\n");
  }
  // A point file of the viewer's CSV form: a header line, then one line of 19 fields per point.
  const QString points = dir.filePath(QStringLiteral("files/points.csv"));
  {
    QFile f(points);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("Version,Slot ID,LiDAR Index,Rsvd,Error Code,Timestamp Type,Data Type,Timestamp,X,Y,Z,Reflectivity,Tag,"
            "Ori_x,Ori_y,Ori_z,Ori_radius,Ori_theta,Ori_phi\n");
    for (int i = 0; i < 100; ++i)
      f.write(QStringLiteral("5,0,1,0,0x00000000,0,2,%1,%2.000,1.000,0.500,100,0,%3,1000,500,0,0,0\n")
                  .arg(i)
                  .arg(i)
                  .arg(i * 1000)
                  .toLatin1());
  }

  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.config[QStringLiteral("path")][QStringLiteral("open_tvk_file_path")] = remembered;
  options.environment[QStringLiteral("XDG_CONFIG_HOME")] = memory;
  QVERIFY2(viewer.StartShown(x, options), qPrintable(viewer.Error()));
  const screen::WidgetEntry open = viewer.WaitForWidget(QStringLiteral("actionOpen_zub"));
  QVERIFY2(open.IsValid(), "the viewer reports no Open File button");

  // The disk stops answering; the user clicks Open File.
  disk.Stall();
  QVERIFY(x.Click(open.Center()));
  const screen::WindowInfo chooser = x.WaitForWindow(QStringLiteral("^Open File$"), viewer.Pid());
  SCREEN_VERIFY(chooser.IsValid(), x.Grab(), QStringLiteral("chooser-stalled-no-chooser"));
  QVERIFY(x.Activate(chooser.id));
  QVERIFY(x.Type(points));
  QVERIFY(x.Key(QStringLiteral("Return")));
  QVERIFY(x.WaitForGone(chooser.id));
  // The file is opened: its name stands in the status bar.
  SCREEN_VERIFY(viewer.WaitForWidget(QStringLiteral("statusLabel2"), QStringLiteral(".*points\\.csv.*")).IsValid(),
                x.Grab(), QStringLiteral("chooser-stalled-file-not-loaded"));

  disk.Resume();
  QVERIFY2(viewer.Stop(), qPrintable(viewer.Error()));
}

int main(int argc, char** argv) {
  // The mount namespace is refused to a process with threads: before the application exists.
  const bool private_mounts = test_support::PrivateMountNamespace();
  QCoreApplication app(argc, argv);
  TestScreenChooserStalledDisk test(private_mounts);
  return QTest::qExec(&test, argc, argv);
}

#include "test_screen_chooser_stalled_disk.moc"
