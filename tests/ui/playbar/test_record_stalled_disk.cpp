// Recording onto a disk that stops answering (a FUSE mount whose daemon is stopped): stopping, naming and
// choosing the record folder return at once, the naming follows when the disk answers again and keeps the
// name chosen meanwhile, the recording is whole; the core's exit waits a bounded time and says which recording
// it leaves unfinished. Root, /dev/fuse and bindfs only: skipped with the reason elsewhere.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "app/viewer_core.h"
#include "base/config_manager.h"
#include "base/self_adapt_buffer.h"
#include "base/status_sink.h"
#include "compute/compute_pcl_module.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "files/tvk/tvk_ver11_file.h"
#include "support/modal_watcher.h"
#include "support/prompts/scripted_prompts.h"
#include "support/small_disk.h"
#include "support/stalled_disk.h"
#include "support/wait_until.h"
#include "ui/options_dialog.h"
#include "ui/pcl_play_toolbar.h"

namespace {

// How long a call of the GUI thread may take before the disk is let go so that the test can end: far above
// what a call that does not wait for the disk takes on a loaded machine, far below the recorder's own bounds.
constexpr int kCallCeilingMs = 10000;
// The exit's own bound: PclSaver::kExitWaitMs without progress, four times that while the recorder still
// writes (a write the disk took just as it stalled); far below the 240 s a recorder call could take before.
constexpr int kExitCeilingMs = 4 * PclSaver::kExitWaitMs + 10000;

// One package of `seed`: device-index byte 0 and a few bytes of packet.
QByteArray Package(uint8_t seed) {
  QByteArray package(40, '\0');
  for (int i = 1; i < package.size(); ++i) package[i] = char((i * 7 + seed) & 0xFF);
  return package;
}

// The recorded device of the header (a reader refuses a recording of no device).
QList<Tvk11DeviceInfo> OneDevice() {
  Tvk11DeviceInfo device;
  std::memset(&device, 0, sizeof(device));
  qstrncpy(device.broadcast_code, "3MYRT0000000001", sizeof(device.broadcast_code));
  device.device_type = 7;
  return {device};
}

void FeedFrame(PclSaver& saver, uint8_t seed) {
  const QByteArray package = Package(seed);
  SelfAdaptBuffer buffer;
  buffer.InputData(reinterpret_cast<const uint8_t*>(package.constData()), uint64_t(package.size()));
  saver.ClearLastFrame();
  saver.AddCurrentFrameData(&buffer);
  saver.SaveTvkFrame();
}

// The packages of each frame of the recording at `path`; empty when it cannot be read whole.
QList<QByteArray> FramesOf(const QString& path) {
  QList<QByteArray> frames;
  TvkVer11File reader;
  if (!reader.OpenFile(path)) return frames;
  reader.InitFile();
  for (int i = 0; i < reader.FrameCount(); ++i) {
    QByteArray frame;
    if (reader.ReadFrame(unsigned(i), frame) != 1) return {};
    frames.append(frame.mid(24));
  }
  return frames;
}

// One stretch of the GUI thread that must not wait for the stalled disk.
class Watchdog : public test_support::StallWatchdog {
 public:
  explicit Watchdog(test_support::StalledDisk& disk, int ceiling_ms = kCallCeilingMs)
      : StallWatchdog(disk, ceiling_ms) {}
};

// The recorder thread sits in a call to the file system (the stalled disk holds it), not in its idle wait for
// work (a futex) and not running.
bool RecorderWaitsForTheDisk() {
  constexpr int kFutex = 202;  // x86-64
  const QDir tasks("/proc/self/task");
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid) + "/comm");
    QFile call(tasks.filePath(tid) + "/syscall");
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "PclSaver") continue;
    if (!call.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> fields = call.readAll().trimmed().split(' ');
    bool number = false;
    const int nr = fields.value(0).toInt(&number);
    if (number && nr != kFutex) return true;
  }
  return false;
}

// The status-bar texts the toolbar shows, in order.
class StatusTexts : public StatusSink {
 public:
  void ShowStatusText(int label, const QString& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_ << QString("%1|%2").arg(label).arg(text);
  }
  bool Contains(const QString& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const QString& t : texts_)
      if (t.contains(part)) return true;
    return false;
  }
  QString Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.isEmpty() ? QString() : texts_.last();
  }

 private:
  mutable std::mutex mutex_;
  QStringList texts_;
};

// Lets the disk go before the objects declared ahead of it are destroyed, so that a failed check never leaves
// them waiting for it.
class ResumeOnExit {
 public:
  explicit ResumeOnExit(test_support::StalledDisk& disk) : disk_(disk) {}
  ~ResumeOnExit() { disk_.Resume(); }
  ResumeOnExit(const ResumeOnExit&) = delete;
  ResumeOnExit& operator=(const ResumeOnExit&) = delete;

 private:
  test_support::StalledDisk& disk_;
};

// The play toolbar in live mode over a bare core with the recorder, the live pipeline and the player, its
// status texts caught. The disk is let go before the recorder goes.
struct ToolbarRig {
  explicit ToolbarRig(test_support::StalledDisk& disk) : resume(disk) {
    core.saver_ = &saver;
    core.compute_module_ = &compute;
    core.player_ = &player;
    bar = std::make_unique<PclPlayToolbar>(
        PclPlayToolbar::Services{&core, &status, nullptr, &compute, &player, &saver});
    core.SetPclPlayMode(ViewerCore::kPlayLive);
  }
  ViewerCore core{ViewerCore::Bare{}};
  PclSaver saver;
  ComputePclModule compute{nullptr, &saver};
  ZubPlayer player;
  StatusTexts status;
  ResumeOnExit resume;
  std::unique_ptr<PclPlayToolbar> bar;
};

}  // namespace

class TestRecordStalledDisk : public QObject {
  Q_OBJECT
 public:
  explicit TestRecordStalledDisk(bool private_mounts) : private_mounts_(private_mounts) {}

 private:
  // Mounts a stalled-disk stand-in over a folder of `dir`: its mount point, or skips the test.
  bool MountDisk(test_support::StalledDisk& disk, const QTemporaryDir& dir, QString& mount_point, QString& backing) {
    if (!private_mounts_) return false;
    backing = dir.filePath("backing");
    mount_point = dir.filePath("disk");
    if (!QDir().mkpath(backing) || !QDir().mkpath(mount_point)) return false;
    const QString why = disk.Mount(backing, mount_point);
    if (!why.isEmpty()) {
      why_not_ = why;
      return false;
    }
    return true;
  }
  QString SkipReason() const {
    if (!private_mounts_) return "needs root for a private mount namespace";
    return why_not_.isEmpty() ? QString("the stalled disk could not be made") : why_not_;
  }

  const bool private_mounts_;
  QString why_not_;

 private slots:
  // Record onto the disk, stall it, stop: the stop returns at once and says what it waits for; the Record
  // action and the record folder answer meanwhile; the naming dialog comes when the disk answers, a rename
  // stalled in its turn keeps the name chosen, and the recording holds every frame.
  void stopAndNamingDoNotWaitForTheDisk() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    test_support::StalledDisk disk;
    QString mount_point, backing;
    if (!MountDisk(disk, dir, mount_point, backing)) QSKIP(qPrintable(SkipReason()));
    const QString folder = mount_point + "/records";
    QVERIFY(QDir().mkpath(folder));

    ToolbarRig rig(disk);
    ViewerCore& core = rig.core;
    PclSaver& saver = rig.saver;
    StatusTexts& status = rig.status;
    std::unique_ptr<PclPlayToolbar>& bar = rig.bar;
    ConfigManager config(dir.filePath("config"));
    config.SetPathConfig("record_file_path", folder);
    OptionsDialog options(&config, {}, &saver, &core);
    QCOMPARE(saver.TvkSaveFilePath(), folder);

    ScriptedPrompts prompts;
    const QString other_folder = dir.filePath("other");
    QVERIFY(QDir().mkpath(other_folder));
    const QString chosen = folder + "/my take.tvk";
    QStringList proposals;
    QStringList folder_starts;  // where the folder chooser started
    std::unique_ptr<Watchdog> naming_watch;
    prompts.choose = [&](const ScriptedPrompts::Asked& asked) {
      if (asked.kind == ScriptedPrompts::Kind::kDirectory) {
        folder_starts << asked.dir;
        return other_folder;
      }
      proposals << asked.dir;
      // The disk stalls again while the user types: the rename of the chosen name waits for it, the window
      // does not.
      disk.Stall();
      naming_watch.reset(new Watchdog(disk));
      return chosen;
    };

    bar->RecordAction()->trigger();
    TVK_WAIT_VERIFY(bar->IsRecording());
    const QString tmp = saver.GetTvkFileName();
    QVERIFY2(tmp.startsWith(folder + "/") && tmp.endsWith(".tmp"), qPrintable(tmp));
    saver.SetDeviceIndexList(OneDevice());  // no device here: the live pipeline handed an empty list
    constexpr int kFrames = 6;
    for (int i = 0; i < kFrames / 2; ++i) FeedFrame(saver, uint8_t(i));
    disk.Stall();
    for (int i = kFrames / 2; i < kFrames; ++i) FeedFrame(saver, uint8_t(i));

    {
      Watchdog watch(disk);
      bar->RecordAction()->trigger();
      QVERIFY2(watch.End(), "stopping the recording waited for the stalled disk");
    }
    QVERIFY(bar->IsRecordWaiting());
    // The window goes on and says what the recording waits for; no name is asked before the file is finished.
    TVK_WAIT_VERIFY(status.Contains("waiting for the disk to finish \"" + tmp + "\""));
    QVERIFY(proposals.isEmpty());
    {
      Watchdog watch(disk);
      bar->RecordAction()->trigger();  // changes nothing while the stop waits
      options.ChangeRecordPathButton()->click();
      // A real chooser reads the folder it starts at on this thread: not the one on the stalled disk.
      TVK_WAIT_VERIFY(!folder_starts.isEmpty());
      QVERIFY2(watch.End(), "the Record action or choosing the record folder waited for the stalled disk");
    }
    QVERIFY2(!folder_starts.first().startsWith(mount_point), qPrintable(folder_starts.first()));
    QCOMPARE(options.RecordFilePath(), other_folder);
    QCOMPARE(saver.TvkSaveFilePath(), other_folder);
    QVERIFY(bar->IsRecordWaiting());
    QVERIFY(proposals.isEmpty());

    // The disk answers: the dialog proposes the recording's own name; the rename of the name chosen waits for
    // the disk stalled again, and the window says so.
    disk.Resume();
    TVK_WAIT_VERIFY(!proposals.isEmpty());
    QCOMPARE(proposals, QStringList{tmp.left(tmp.size() - 4) + ".tvk"});
    TVK_WAIT_VERIFY(status.Contains("waiting for the disk to name the recording \"" + chosen + "\""));
    QVERIFY(naming_watch);
    QVERIFY2(naming_watch->End(), "naming the recording waited for the stalled disk");
    QVERIFY(bar->IsRecording());
    disk.Resume();
    TVK_WAIT_VERIFY(!bar->IsRecording() && !bar->IsRecordWaiting());
    QCOMPARE(status.Last(), "2|  Record: saved as \"" + chosen + "\"");
    QVERIFY(prompts.Boxes().isEmpty());

    // Named as chosen, every frame whole, no ".tmp" left.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"my take.tvk"});
    const QList<QByteArray> frames = FramesOf(chosen);
    QCOMPARE(frames.size(), kFrames);
    for (int i = 0; i < kFrames; ++i) QVERIFY2(frames[i] == Package(uint8_t(i)), qPrintable(QString::number(i)));

    bar.reset();
    core.Shutdown();
    QVERIFY(saver.UnfinishedRecording().isEmpty());
  }

  // Record pressed while the disk does not answer: the start waits for the recorder; Record pressed again
  // cancels it at once and the status bar says so. When the disk answers, no recording begins and no file is
  // left; the next Record records as always.
  void stopWhileTheStartWaitsCancelsIt() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    test_support::StalledDisk disk;
    QString mount_point, backing;
    if (!MountDisk(disk, dir, mount_point, backing)) QSKIP(qPrintable(SkipReason()));

    ToolbarRig rig(disk);
    PclSaver& saver = rig.saver;
    StatusTexts& status = rig.status;
    std::unique_ptr<PclPlayToolbar>& bar = rig.bar;
    saver.SetTvkSaveFilePath(mount_point);
    ScriptedPrompts prompts;
    prompts.save_file = mount_point + "/second.tvk";

    disk.Stall();
    {
      Watchdog watch(disk);
      bar->RecordAction()->trigger();
      QVERIFY(bar->IsRecordWaiting());
      TVK_WAIT_VERIFY(RecorderWaitsForTheDisk());
      TVK_WAIT_VERIFY(status.Contains("  Record: waiting for the disk to create the recording in \"" + mount_point +
                                      "\""));
      // Stop, while the recorder still waits for the disk.
      bar->RecordAction()->trigger();
      QVERIFY2(watch.End(), "cancelling the start waited for the stalled disk");
    }
    QVERIFY2(!bar->IsRecordWaiting() && !bar->IsRecording(), "Record pressed again did not cancel the waiting start");
    QCOMPARE(status.Last(),
             QString("2|  Record: cancelled before it began (the disk had not created the recording); nothing was "
                     "recorded"));
    QVERIFY(!saver.IsOpenWaiting());

    // The disk answers: the recorder catches up (a request behind the start is answered), no recording begins
    // and nothing is left on the disk.
    disk.Resume();
    bool answered = false;
    QVERIFY(saver.RequestFolderCheck(mount_point, [&answered](bool) { answered = true; }));
    TVK_WAIT_VERIFY(answered);
    QVERIFY(!bar->IsRecording() && !bar->IsRecordWaiting());
    QCOMPARE(QDir(mount_point).entryList(QDir::Files), QStringList());
    QVERIFY(prompts.asked.isEmpty());

    // The next Record records, and its stop names the recording as always.
    bar->RecordAction()->trigger();
    TVK_WAIT_VERIFY(bar->IsRecording());
    saver.SetDeviceIndexList(OneDevice());
    FeedFrame(saver, 1);
    bar->RecordAction()->trigger();
    TVK_WAIT_VERIFY(!bar->IsRecording() && !bar->IsRecordWaiting());
    QCOMPARE(QDir(mount_point).entryList(QDir::Files), QStringList{"second.tvk"});
    QCOMPARE(FramesOf(mount_point + "/second.tvk").size(), 1);
    QVERIFY(prompts.Boxes().isEmpty());
  }

  // The core's shut-down while a recording waits to be created on a stalled disk ends within its bound and says
  // that no recording was made; the disk answering later leaves nothing behind.
  void exitWhileTheStartWaitsSaysNoRecordingWasMade() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    test_support::StalledDisk disk;
    QString mount_point, backing;
    if (!MountDisk(disk, dir, mount_point, backing)) QSKIP(qPrintable(SkipReason()));

    {
      ViewerCore core{ViewerCore::Bare{}};
      auto saver = std::make_unique<PclSaver>();
      ResumeOnExit resume(disk);
      core.saver_ = saver.get();
      saver->SetTvkSaveFilePath(mount_point);
      disk.Stall();
      bool answered = false;
      QVERIFY(saver->RequestOpen([&answered](int) { answered = true; }));
      QVERIFY(saver->IsOpenWaiting());
      // The recorder has begun to create the recording and waits for the disk.
      TVK_WAIT_VERIFY(RecorderWaitsForTheDisk());
      {
        Watchdog watch(disk, kExitCeilingMs);
        core.Shutdown();
        QVERIFY2(watch.End(), "the exit waited for the stalled disk");
      }
      const QString told = saver->RecordingNotMadeAtExit();
      QVERIFY2(told.startsWith("No recording was made") && told.contains('"' + mount_point + '"'), qPrintable(told));
      QVERIFY(saver->UnfinishedRecording().isEmpty());
      disk.Resume();
      saver.reset();  // waits for the recorder left running
      QVERIFY(!answered);
    }
    QCOMPARE(QDir(mount_point).entryList(QDir::Files), QStringList());
  }

  // A file dialog asked to start at a folder whose disk does not answer starts at the home folder instead, at
  // once: it never reads that folder on the window's thread. Once the disk answers, it starts there.
  void fileDialogsDoNotStartOnAStalledDisk() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    test_support::StalledDisk disk;
    QString mount_point, backing;
    if (!MountDisk(disk, dir, mount_point, backing)) QSKIP(qPrintable(SkipReason()));

    ModalWatcher watcher;  // rejects the file dialogs as soon as they run
    DialogPrompts dialogs;
    disk.Stall();
    {
      Watchdog watch(disk);
      QCOMPARE(DialogPrompts::StartFolder(mount_point), QDir::homePath());
      QCOMPARE(DialogPrompts::StartFolder(mount_point + "/points.csv"), QDir::homePath() + "/points.csv");
      QCOMPARE(dialogs.OpenFileName(nullptr, "Open File", mount_point, "(*.tvk)"), QString());
      QCOMPARE(dialogs.SaveFileName(nullptr, "Save as", mount_point + "/points.csv", "*.csv"), QString());
      QCOMPARE(dialogs.ExistingDirectory(nullptr, "Choose record file path", mount_point), QString());
      QVERIFY2(watch.End(), "a file dialog read its start folder on the stalled disk");
    }
    QCOMPARE(watcher.seen.size(), 3);
    disk.Resume();
    QCOMPARE(DialogPrompts::StartFolder(mount_point), mount_point);
  }

  // The core's shut-down with a recording open on a stalled disk ends within its bound and names the recording
  // it leaves unfinished; once the disk answers, the recorder still finishes it and nothing recorded is lost.
  void exitWithAStalledDiskIsBounded() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    test_support::StalledDisk disk;
    QString mount_point, backing;
    if (!MountDisk(disk, dir, mount_point, backing)) QSKIP(qPrintable(SkipReason()));

    QString tmp;
    QString named;
    {
      ViewerCore core{ViewerCore::Bare{}};
      auto saver = std::make_unique<PclSaver>();
      core.saver_ = saver.get();
      saver->SetTvkSaveFilePath(mount_point);
      saver->SetDeviceIndexList(OneDevice());
      QCOMPARE(saver->InitTvkFile(), 1);
      tmp = saver->GetTvkFileName();
      named = tmp.left(tmp.size() - 4) + ".tvk";
      constexpr int kFrames = 4;
      for (int i = 0; i < kFrames; ++i) FeedFrame(*saver, uint8_t(i));
      disk.Stall();
      FeedFrame(*saver, uint8_t(kFrames));
      {
        Watchdog watch(disk, kExitCeilingMs);
        core.Shutdown();
        QVERIFY2(watch.End(), "the exit waited for the stalled disk");
      }
      QCOMPARE(saver->UnfinishedRecording(), tmp);
      // The recorder left running still finishes the recording once the disk answers (in the viewer the
      // process has ended by then; the file holds what the disk took).
      disk.Resume();
      TVK_WAIT_VERIFY(QFileInfo::exists(named));
      saver.reset();
    }
    QCOMPARE(QDir(mount_point).entryList(QDir::Files), QStringList{QFileInfo(named).fileName()});
    const QList<QByteArray> frames = FramesOf(named);
    QCOMPARE(frames.size(), 5);
    for (int i = 0; i < frames.size(); ++i) QVERIFY(frames[i] == Package(uint8_t(i)));
  }
};

int main(int argc, char** argv) {
  // The mount namespace is refused to a process with threads: before the application exists.
  const bool private_mounts = test_support::PrivateMountNamespace();
  QApplication app(argc, argv);
  TestRecordStalledDisk test(private_mounts);
  return QTest::qExec(&test, argc, argv);
}

#include "test_record_stalled_disk.moc"
