#pragma once
// The system's single point saver: records live or played frames into version 1.1 recordings on the
// recorder thread, and exports the held records of the last shown window to CSV or LAS.

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <functional>

#include "compute/pcl_point_detail.h"
#include "compute/point_recorder.h"
#include "files/export_format.h"

class ThreadMailbox;
class WorkerThread;
class PclSaverImpl;
class CsvSaverImpl;
class LasSaverImpl;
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
  // The path and size of the current recording once the requests before this one (its finish) are done: a
  // size of 0 when no such file exists (a recording without frames is removed when it is finished).
  bool RequestFinished(std::function<void(QString path, qint64 size)> done);
  // Renames the recording at `from` (closing it first when it is still open) to `to`: 1, or -1 when `to`
  // exists or the rename fails (`from` stays as it is).
  bool RequestRename(QString from, QString to, std::function<void(int result)> done);
  // Whether `folder` is a folder, looked at on the recorder thread: answered once the disk of the record folder
  // answers (a window shows that folder only then, since showing it reads it on the window's thread).
  bool RequestFolderCheck(QString folder, std::function<void(bool is_folder)> done);
  // The same, carried out while the caller waits (bounded): for threads that may wait for the disk (tests,
  // tools), never the windows. RenameTvkFile renames the current recording; TvkFileSize is its size.
  int InitTvkFile();
  int RenameTvkFile(QString path);
  qint64 TvkFileSize();
  void InitTvkSaving();
  void FinishTvkSaving() override;
  // The path of the current recording (".tmp" until named); never waits for the disk.
  QString GetTvkFileName();
  // `path` (by default the current one) with its ".tmp" ending replaced by ".tvk": the name proposed to the
  // user.
  QString ProposedTvkFileName();
  static QString ProposedTvkFileName(QString path);
  // The record folder of the next recording; never waits for the disk.
  void SetTvkSaveFilePath(QString folder);
  QString TvkSaveFilePath() const;
  void SetDeviceIndexList(QList<Tvk11DeviceInfo> list) override;
  void SetRecordStatus(bool status);
  // Why the last recording stopped or could not start (empty when it went well).
  QString LastRecordError() const;

  // --- frame producer (frame-timer or player thread) ---
  void ClearLastFrame() override;
  // Takes every byte of `packets` (device-index byte + raw packet entries) into the frame being built and
  // empties `packets`: its buffer is handed over, not copied, and `packets` gets an empty one of about the
  // same room. Never drops data because the recorder is busy: the lock is only held for pointer swaps.
  void AddCurrentFrameData(SelfAdaptBuffer* packets) override;
  // Seals the frame being built and asks the recorder thread to write it (header first for a new file).
  // A producer ahead of the recorder (more than 2 MiB of frames not yet taken) first waits for it, 5 ms at
  // most, or up to 50 ms while more than 16 MiB wait.
  void SaveTvkFrame() override;

  // --- export (GUI thread) ---
  void AddLastDisplayFrameData(QVector<PclPointDetail> records) override;
  void ClearLastDisplayFrameData();
  int CurrentDisplaySize() const;
  // The file the next export in `format` writes.
  void SetExportFileName(ExportFormat format, QString name);
  // Writes the last display frame (or `records`) in `format` to the file named for it: 1, or -1 with
  // LastExportError().
  int SaveFrame(ExportFormat format);
  int SaveFrame(ExportFormat format, const QVector<PclPointDetail>& records);
  // Why the last export failed, for the user: the system's reason and what became of the file ("... The
  // file holds the first 120 of 5000 points." or "... Nothing was saved; the file was removed."); empty after
  // a success.
  QString LastExportError() const { return last_export_error_; }
  // The last export failed because the file could not be opened (nothing was written).
  bool LastExportOpenFailed() const { return last_export_open_failed_; }

  // Finishes the recording (an open one, or one whose naming has not ended, keeps its data under its
  // date-time ".tvk" name), then stops the recorder thread, waiting for it a bounded time: kExitWaitMs while
  // it shows no progress, up to four times that while it writes. Called by the core's shut-down and by the
  // destructor; later recording calls do nothing (file operations return -1 or 0).
  void Shutdown();
  static constexpr int kExitWaitMs = 5000;
  // After a Shutdown() whose recorder did not end in time (a disk that does not answer): the recording that
  // may be left unfinished, with its ".tmp" name; empty otherwise.
  QString UnfinishedRecording() const { return unfinished_recording_; }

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
  bool Ask(std::function<std::function<void()>()> work);
  int ExportResult(int result, const QString& error, bool open_failed, bool removed, qint64 kept, qint64 total);

  QVector<PclPointDetail> last_display_records_;
  WorkerThread* thread_ = nullptr;  // the recorder thread
  ThreadMailbox* answers_ = nullptr;  // the asking thread's mailbox, made by the first request
  PclSaverImpl* impl_ = nullptr;
  LasSaverImpl* las_saver_ = nullptr;
  CsvSaverImpl* csv_saver_ = nullptr;
  QString last_export_error_;
  bool last_export_open_failed_ = false;
  std::atomic<bool> running_{false};  // recorder thread accepting requests
  QString unfinished_recording_;
};
