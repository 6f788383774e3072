// The viewer executable closed while a hub is connected and it records onto a disk that stopped answering (a
// FUSE mount whose daemon is stopped, in the test's private mount namespace, which the viewer shares), inside
// the private network namespace with a simulated hub. The exit's notice of the unfinished recording stays up as
// long as the user leaves it: the viewer's windows, whose timers read the devices, are gone before the devices
// are, so nothing run while the notice is up reaches a device manager torn down; once the notice is answered
// the viewer ends cleanly. Root, /dev/fuse and bindfs only: skipped with the reason elsewhere.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>

#include "connect_row.h"
#include "base/device_defs.h"
#include "sim_hub.h"
#include "sim_network.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/small_disk.h"
#include "support/stalled_disk.h"
#include "support/wait_until.h"

namespace {
const char kHubCode[] = "EXITHUB00000001";
constexpr int kChildren = 9;
constexpr double kPacketsPerSecond = 450;  // 50 packets a second for each attached sensor
constexpr qint64 kRecordedBytes = 64 << 10;  // some frames of the hub have reached the disk
// How long the notice is left up: several turns of the settings windows' one-second state refresh.
constexpr int kNoticeUpMs = 3500;
}  // namespace

class TestScreenExitHub : public QObject {
  Q_OBJECT
 public:
  explicit TestScreenExitHub(bool private_mounts) : private_mounts_(private_mounts) {}

 private:
  const bool private_mounts_;

 private slots:
  void exitNoticeWithAHubConnectedEndsCleanly();
};

void TestScreenExitHub::exitNoticeWithAHubConnectedEndsCleanly() {
  if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  if (!private_mounts_) QSKIP("needs root for a private mount namespace");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString backing = dir.filePath(QStringLiteral("backing"));
  const QString disk_folder = dir.filePath(QStringLiteral("disk"));
  QVERIFY(QDir().mkpath(backing) && QDir().mkpath(disk_folder));
  test_support::StalledDisk disk;
  const QString why = disk.Mount(backing, disk_folder);
  if (!why.isEmpty()) QSKIP(qPrintable(why));

  // A hub with nine attached sensors that stream while sampled.
  tavik_sim::SimRunner sim;
  tavik_sim::SimSensorConfig hub;
  hub.code = QString::fromLatin1(kHubCode);
  hub.address = QHostAddress(QStringLiteral("192.0.2.12"));
  hub.device_type = int8_t(kLidarTypeHub);
  hub.packets_per_second = kPacketsPerSecond;
  QVector<tavik_sim::SimHubSlot> children;
  for (int slot = 1; slot <= kChildren; ++slot) {
    tavik_sim::SimHubSlot child;
    child.slot = uint8_t(slot);
    child.code = QStringLiteral("EXITCHILD00000%1").arg(slot);
    child.lidar_type = uint8_t(kLidarTypeCorra);
    children.append(child);
  }
  sim.Network()->AddHub(hub, children);
  sim.Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 200);
  QVERIFY(sim.Start());

  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.config[QStringLiteral("path")][QStringLiteral("record_file_path")] = disk_folder;
  QVERIFY2(viewer.StartShown(x, options), qPrintable(viewer.Error()));
  const screen::WindowInfo main = viewer.MainWindow();

  // The user lists the hubs, connects the hub, samples and records.
  const screen::WidgetEntry hubs = viewer.WaitForWidget(QStringLiteral("radioButton_hub"));
  QVERIFY(hubs.IsValid());
  QVERIFY(x.Click(hubs.Center()));
  const QString code = QString::fromLatin1(kHubCode);
  SCREEN_VERIFY(viewer.WaitForWidget(QStringLiteral("label_device_id"), code).IsValid(), x.Grab(),
                QStringLiteral("exit-hub-no-row"));
  SCREEN_VERIFY(connect_row::ConnectFromRow(x, viewer, code), x.Grab(), QStringLiteral("exit-hub-no-connect"));
  const screen::WidgetEntry play = viewer.WaitForWidget(QString(), QStringLiteral("Play"));
  QVERIFY(play.IsValid());
  QVERIFY(x.Click(play.Center()));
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

  // The disk stops answering; the user closes the window. The viewer says which recording it leaves.
  disk.Stall();
  QVERIFY(x.CloseWindow(main.id));
  const screen::WindowInfo box = x.WaitForWindow(QStringLiteral("^Warning!$"), viewer.Pid());
  SCREEN_VERIFY(box.IsValid(), x.Grab(), QStringLiteral("exit-hub-no-notice"));
  SCREEN_VERIFY(viewer
                    .WaitForWidget(QStringLiteral("qt_msgbox_label"),
                                   QStringLiteral("The recording could not be finished.*"))
                    .IsValid(),
                x.Grab(), QStringLiteral("exit-hub-no-text"));

  // The user reads the notice for a while: the viewer stays as it is.
  const qint64 pid = viewer.Pid();
  QElapsedTimer up;
  up.start();
  while (up.elapsed() < kNoticeUpMs) {
    QVERIFY2(screen::ProcessRunning(pid), qPrintable(QStringLiteral("the viewer ended %1 ms after its notice showed, "
                                                                    "before it was answered:\n%2")
                                                         .arg(up.elapsed())
                                                         .arg(QString::fromLocal8Bit(viewer.Output().right(2000)))));
    QTest::qWait(50);
  }
  QVERIFY2(!x.FindWindows(QStringLiteral("^Warning!$"), pid).isEmpty(), "the notice went before it was answered");

  // Answered, the viewer ends, cleanly, though the disk still does not answer.
  QVERIFY(x.Activate(box.id));
  QVERIFY(x.Key(QStringLiteral("Return")));
  QVERIFY2(test_support::WaitUntil([pid] { return test_support::ProcessWatch(pid).Look().ended; }),
           "the viewer does not end while the disk stalls");
  disk.Resume();
  QVERIFY2(viewer.Stop(), qPrintable(QStringLiteral("the viewer did not end cleanly: %1\n%2")
                                         .arg(viewer.Error(), QString::fromLocal8Bit(viewer.Output().right(2000)))));
}

int main(int argc, char** argv) {
  // The mount namespace is refused to a process with threads: before the application exists.
  const bool private_mounts = test_support::PrivateMountNamespace();
  QCoreApplication app(argc, argv);
  TestScreenExitHub test(private_mounts);
  return QTest::qExec(&test, argc, argv);
}

#include "test_screen_exit_hub.moc"
