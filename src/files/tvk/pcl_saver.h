#pragma once
// The system's single point saver: records live or played frames into version 1.1 recordings on the
// recorder thread, and exports the held frames of the last shown window (or the picked points) to CSV or LAS
// on an export thread of its own, which also decodes the window's records, so that neither waits for the
// other's disk and the windows never wait for the decode.

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "compute/pcl_point_detail.h"
#include "compute/point_recorder.h"
#include "files/export_format.h"

class QTimer;
class ThreadMailbox;
class WorkerThread;
class PclSaverImpl;
class SelfAdaptBuffer;

class PclSaver : public QObject, public PointRecorder {
  Q_OBJECT
 public:
  // Starts the recorder thread and, when a ViewerCore exists, registers a shut-down step that finishes
  // a recording still open when the viewer exits.
  PclSaver();
  ~PclSaver() override;

  // --- recording file. Every file operation runs on the recorder thread behind every request made before
  // it, so it always sees a finished file after FinishTvkSaving(). ---
  // The requests of the windows (GUI thread): each returns at once (false when the recorder has stopped;
  // then `done` never runs) and `done` gets the answer on the asking thread, through its event loop, once the
  // recorder has carried the request out; a disk that stalls delays the answer, never the caller. Answers not
  // yet delivered when the recorder shuts down are dropped. All requests of a saver come from one thread.
  // Creates "<record folder>/yyyy-MM-dd hh-mm-ss.tmp" (with "_2", "_3", ... when that name is taken):
  // 1, -2 when the record folder does not exist, -1 when the file cannot be created.
  bool RequestOpen(std::function<void(int result)> done);
  // Withdraws the opens asked whose answers have not come (a start the user stopped, or the exit): their
  // `done` never runs; the recorder makes no file for one it has not begun, and a file it made for one is
  // closed and, holding nothing, removed. False when no open was waiting.
  bool WithdrawOpen();
  // An open was asked and its answer has not come yet.
  bool IsOpenWaiting() const { return !opens_.empty(); }
  // The path and size of the current recording once the requests before this one (its finish) are done: a
  // size of 0 when no such file exists (a recording without frames is removed when it is finished).
  bool RequestFinished(std::function<void(QString path, qint64 size)> done);
  // Renames the recording at `from` (closing it first when it is still open) to `to`: 1, or -1 when `to`
  // exists or the rename fails (`from` stays as it is).
  bool RequestRename(QString from, QString to, std::function<void(int result)> done);
  // Whether `folder` is a folder, looked at on the recorder thread: answered once the disk of the record folder
  // answers (a window shows that folder only then, since showing it reads it on the window's thread).
  bool RequestFolderCheck(QString folder, std::function<void(bool is_folder)> done);
  // Whether anything exists at `path`, looked at on the recorder thread (the naming of a recording asks it
  // before a taken name is chosen).
  bool RequestExists(QString path, std::function<void(bool exists)> done);
  // The same, carried out while the caller waits (bounded): for threads that may wait for the disk (tests,
  // tools), never the windows. RenameTvkFile renames the current recording; TvkFileSize is its size.
  int InitTvkFile();
  int RenameTvkFile(QString path);
  qint64 TvkFileSize();
  void InitTvkSaving();
  void FinishTvkSaving() override;
  // The path of the current recording (".tmp" until named); never waits for the disk.
  QString GetTvkFileName();
  // What finishing the recording at `path` waits for, for the status bar (any thread, never waits): the disk
  // (a write or the close has waited for it kDiskWaitTextMs or more), or the frames still to write, or else its
  // last frames.
  QString FinishingText(const QString& path) const;
  static constexpr int kDiskWaitTextMs = 1000;
  // `path` (by default the current one) with its ".tmp" ending replaced by ".tvk": the name proposed to the
  // user.
  QString ProposedTvkFileName();
  static QString ProposedTvkFileName(QString path);
  // The record folder of the next recording; never waits for the disk.
  void SetTvkSaveFilePath(QString folder);
  QString TvkSaveFilePath() const;
  void SetDeviceIndexList(QList<Tvk11DeviceInfo> list) override;
  // The last frame of a producer that stops recording, built on the recorder thread (see PointRecorder).
  bool RecordLastFrame(std::function<void(PointRecorder*)> last_frame) override;
  void SetFramesToCome(uint64_t frames) override { frames_to_come_.store(frames); }
  void SetRecordStatus(bool status);
  // Why the last recording stopped or could not start (empty when it went well).
  QString LastRecordError() const;

  // --- frame producer (frame-timer or player thread) ---
  void ClearLastFrame() override;
  // Takes every byte of `packets` (device-index byte + raw packet entries) into the frame being built and
  // empties `packets`: its buffer is handed over, not copied, and `packets` gets an empty one of about the
  // same room. Never drops data because the recorder is busy: the lock is only held for pointer swaps.
  void AddCurrentFrameData(SelfAdaptBuffer* packets) override;
  void AddCurrentFrameSlice(std::shared_ptr<const SelfAdaptBuffer> bytes, uint64_t offset, uint64_t length) override;
  // Seals the frame being built and asks the recorder thread to write it (header first for a new file); on the
  // recorder thread itself (RecordLastFrame) it is written, with the frames sealed before it, once the last
  // frame's work has returned. With `wait_for_room`, a producer ahead of the recorder (more than 2 MiB of frames
  // not yet taken) first waits for it, 5 ms at most, or up to 50 ms while more than 16 MiB wait.
  void SaveTvkFrame(bool wait_for_room = true) override;

  // --- export of the shown or picked points to CSV or LAS ---
  // What became of an export.
  struct ExportOutcome {
    int result = -1;  // 1, or -1
    QString path;     // the file written
    // Why it failed, for the user: the system's reason and what became of the file ("... The file holds 120 of
    // the 5000 points." or "... Nothing was saved; the file was removed."); empty after a success.
    QString error;
    bool open_failed = false;  // the file could not be opened: nothing was written
  };
  // The request of the windows (asking thread, the GUI thread): writes `records`, a snapshot that later changes
  // of the caller's data do not reach, in `format` to the file `name` on the export thread, and returns at once.
  // `done` gets the outcome on the asking thread, through its event loop, when the write has ended; a disk that
  // stalls delays the answer, never the caller. One export at a time: false while an export runs
  // (IsExporting()) or once the saver has stopped; `done` then never runs. While the write takes longer than
  // kExportWaitTextMs the status bar says where the points are being saved; a failure is said there too and by
  // MsgExportFailed. The requests share the recorder's asking thread.
  bool RequestExport(ExportFormat format, QString name, QVector<PclPointDetail> records,
                     std::function<void(ExportOutcome outcome)> done);
  // The same for the held window (AddLastDisplayFrameData): its records are decoded on the export thread, then
  // written (none while no window is held). At exit the decode stops between frames as the write does between
  // batches: nothing is written then.
  bool RequestExport(ExportFormat format, QString name, std::function<void(ExportOutcome outcome)> done);
  // An export was requested and its answer has not come yet; the file it writes (asking thread).
  bool IsExporting() const { return !export_path_.isEmpty(); }
  QString ExportPath() const { return export_path_; }
  static constexpr int kExportWaitTextMs = 500;

  // The export buffer: the records of the last shown window as the player or the live pipeline took them out
  // (the frames' packets, not decoded), replacing those held before (null: none); CurrentDisplaySize() is the
  // number of their records, every one of them, shown or filtered out (counted without decoding).
  void AddLastDisplayFrameData(std::shared_ptr<const WindowRecords> window) override;
  void ClearLastDisplayFrameData();
  int CurrentDisplaySize() const;
  // The same export carried out while the caller waits for the disk (and the decode): for threads that may
  // wait (tests, tools, benchmarks), never the windows. SetExportFileName names the file the next SaveFrame in
  // `format` writes; SaveFrame writes the held window's records (or `records`): 1, or -1 with
  // LastExportError().
  void SetExportFileName(ExportFormat format, QString name);
  int SaveFrame(ExportFormat format);
  int SaveFrame(ExportFormat format, const QVector<PclPointDetail>& records);
  // Why the last export failed (ExportOutcome::error); empty after a success.
  QString LastExportError() const { return last_export_error_; }
  // The last export failed because the file could not be opened (nothing was written).
  bool LastExportOpenFailed() const { return last_export_open_failed_; }

  // Finishes the recording (an open one, or one whose naming has not ended, keeps its data under its
  // date-time ".tvk" name), then stops the recorder thread, waiting for it a bounded time: kExitWaitMs while
  // it shows no progress, up to four times that while it writes. An export still running meanwhile goes on
  // for kExportExitMs at most, then stops after the batch it writes, keeping a valid file of the points that
  // reached the disk (or none); its thread is waited for as the recorder's. Called by the core's shut-down and
  // by the destructor; later recording calls do nothing (file operations return -1 or 0), later exports are
  // refused.
  void Shutdown();
  static constexpr int kExitWaitMs = 5000;
  static constexpr int kExportExitMs = 3 * kExitWaitMs;
  // After a Shutdown() whose recorder did not end in time (a disk that does not answer): the recording that
  // may be left unfinished, with its ".tmp" name; empty otherwise.
  QString UnfinishedRecording() const { return unfinished_recording_; }
  // After a Shutdown() that came while a recording waited to be created (Record pressed, its disk not
  // answering): that no recording was made, for the user; empty otherwise.
  QString RecordingNotMadeAtExit() const { return recording_not_made_; }
  // After a Shutdown() during an export that did not end whole (stopped at exit, failed, or left to a disk that
  // did not answer in time): what became of it, for the user; empty otherwise.
  QString ExportLeftAtExit() const { return export_left_at_exit_; }

 signals:
  // Emitted with each request for observers; the requests themselves reach the recorder thread through its
  // own queue, in the order they were made.
  void MsgSaveTvkFrame();
  void MsgInitTvkHeader();
  void MsgFinishTvkSaving();
  void MsgRecordStatusChanged(bool status);
  // A recording stopped because a write failed; what was written before stays readable.
  void MsgRecordFailed(QString reason);
  // An export failed; the reason is also printed to the status bar.
  void MsgExportFailed(QString reason);

 private:
  void constructor();
  // Runs `work` on the recorder thread and waits for it, a bounded time: false when the recorder is not
  // running or did not answer in time (then reported on the status bar as "<what>"). `work` owns what it
  // touches, since it may still run after a caller that stopped waiting has returned.
  bool RunOnRecorder(const char* what, std::function<void()> work);
  bool Post(std::function<void()> job);
  // Runs `work` on the recorder thread behind every request before it, then the answer it returns on the
  // asking thread (the request form of the calls above).
  bool Ask(WorkerThread* thread, std::function<std::function<void()>()> work);
  // The two requests of an export: `records`, or those of `window` (decoded on the export thread) when given.
  bool StartExport(ExportFormat format, QString name, QVector<PclPointDetail> records,
                   std::shared_ptr<const WindowRecords> window, std::function<void(ExportOutcome outcome)> done);
  // Takes the outcome of an export on the asking thread: the last export's error, the status bar, the signal.
  void ReportExport(const ExportOutcome& outcome);
  void ExportAnswered(const ExportOutcome& outcome, const std::function<void(ExportOutcome)>& done);
  void StopExports();

  struct ExportControl;
  // An open asked by the windows, until its answer has come or it is withdrawn.
  struct OpenRequest {
    std::atomic<bool> withdrawn{false};
  };
  std::vector<std::shared_ptr<OpenRequest>> opens_;  // asking thread
  std::shared_ptr<const WindowRecords> last_display_;  // shared with the export that writes it
  WorkerThread* thread_ = nullptr;  // the recorder thread
  WorkerThread* export_thread_ = nullptr;  // made by the first export request
  std::shared_ptr<ExportControl> export_control_;  // shared with the export thread's jobs
  ThreadMailbox* answers_ = nullptr;  // the asking thread's mailbox, made by the first request
  QTimer* export_wait_timer_ = nullptr;  // belongs to the mailbox
  PclSaverImpl* impl_ = nullptr;
  QString export_names_[2];  // of SaveFrame, by ExportFormat
  QString export_path_;  // of the export whose answer has not come yet
  bool export_wait_shown_ = false;  // its waiting text went to the status bar
  QString last_export_error_;
  bool last_export_open_failed_ = false;
  std::atomic<bool> running_{false};  // recorder thread accepting requests
  std::atomic<uint64_t> frames_to_come_{0};
  QString unfinished_recording_;
  QString recording_not_made_;
  QString export_left_at_exit_;
};
