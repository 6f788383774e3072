#pragma once
// Loading of point files (the viewer's CSV point file and the LAS files it writes) on the loader thread.
// PointLoader is the entry point on the GUI thread; the tasks read a file into records and a coloured
// display cloud and report progress 0..99, then 100, or -1 with a result code.

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVector>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/worker_qthread.h"
#include "compute/display_point.h"
#include "compute/display_settings.h"
#include "compute/lidar_color_coding.h"
#include "compute/pcl_point_detail.h"

class QFile;
class QThread;

class PointLoaderTask : public QObject {
  Q_OBJECT
 public:
  static constexpr int kChunkSize = 1048576;         // records per chunk
  static constexpr qint64 kMaxFileSize = 524288000;  // larger files are refused unopened
  enum Result { kResultNone = 0, kResultDone = 100, kResultBadContent = -1, kResultTooLarge = -2,
                kResultOpenFailed = -3, kResultBusy = -4, kResultTooManyPoints = -5 };
  // Longest line of a CSV point file accepted (a line of the viewer's own files is under 400 bytes).
  static constexpr int kMaxLineLength = 64 * 1024;

  ~PointLoaderTask() override;

  bool IsBusy() const { return busy_.load(); }
  // Marks the task busy from the moment a request is queued until its handler ends.
  void SetBusy(bool busy) { busy_.store(busy); }
  int ResultCode() const { return result_code_.load(); }
  // Why the last load failed (empty after success); valid after the progress value -1.
  QString LastError() const;

  // The display settings the task colours by (any thread; null: defaults of its own). A load or recolouring
  // takes their snapshot as it starts; files are coloured by the last mode chosen that files offer.
  void SetDisplaySettings(std::shared_ptr<DisplaySettingsHolder> display);
  std::shared_ptr<DisplaySettingsHolder> DisplaySettingsSource() const;

  // Any thread. Each waits at most 50 ms for a running load or recolouring and does nothing then.
  // Replaces `cloud` with the display points; returns false when busy.
  bool GetLastFramePoint(DisplayCloud& cloud);
  // Replaces `details` with every loaded record in file order; returns false when busy.
  bool GetLastFrameData(QVector<PclPointDetail>& details);
  // Number of chunks of the last load (tests).
  int ChunkCount();
  // Records taken by the load or recolouring under way, or by the last one (any thread): its progress.
  uint64_t RecordsTaken() const { return records_taken_.load(std::memory_order_relaxed); }
  // Bytes read from the file at a time (4 MiB; tests and fuzzing make it small so that lines and records
  // span reads). At least 64.
  void SetReadBlockSize(qint64 bytes) { block_size_ = std::max<qint64>(bytes, 64); }
  // The task lock that loads, recolourings and the getters take (tests hold it to make the task busy).
  std::mutex* TaskLock() { return &task_lock_; }

 public slots:
  void MsgLoadFileHandle(QString filename);
  void MsgRecomputePointsHandle();

 signals:
  void MsgLoadPercent(int percent);
  void MsgRecomputeFinished();

 protected:
  explicit PointLoaderTask(QObject* parent);
  // Reads the opened file; returns kResultDone or a negative result with the reason set by Fail().
  virtual int ReadPoints(QFile& file, qint64 size) = 0;
  // Colours one record, appends it and its display point. False (nothing appended) when the display point
  // limit is reached: the caller fails the load with kResultTooManyPoints.
  bool AppendRecord(const PclPointDetail& rec);
  // Colours one record and appends its display point to the cloud.
  void ShowRecord(const PclPointDetail& rec);
  int TooManyPoints();
  // Reports the rise of the whole percentage (0..99) of `pos` in `size`.
  void ReportProgress(qint64 pos, qint64 size);
  int Fail(int code, const QString& reason);
  void ReserveFor(qint64 expected_records);

 private:
  void ApplyColorSettings();
  void Finish(int result);

  std::atomic<bool> busy_{false};
  std::atomic<int> result_code_{kResultNone};
  std::atomic<uint64_t> records_taken_{0};
  std::unique_ptr<LidarColorCoding> coder_;
  QVector<QVector<PclPointDetail>> chunks_;
  QVector<PclPointDetail> current_;
  DisplayCloud cloud_;
  // Tries the task lock for up to 50 ms.
  bool TryLockTask();

  std::mutex task_lock_;
  mutable std::mutex info_lock_;  // guards the display settings' holder and the error text
  std::shared_ptr<DisplaySettingsHolder> display_;
  QString last_error_;
  int last_percent_ = -1;

 protected:
  qint64 block_size_ = 4 << 20;
};

// The viewer's CSV point file: one header line, then 19 comma-separated fields per line.
class PointLoaderTaskCsv : public PointLoaderTask {
  Q_OBJECT
 public:
  explicit PointLoaderTaskCsv(QObject* parent = nullptr) : PointLoaderTask(parent) {}

 protected:
  int ReadPoints(QFile& file, qint64 size) override;
};

// LAS 1.x files of point data format 2 (those the viewer writes); anything else is refused with -1.
class PointLoaderTaskLas : public PointLoaderTask {
  Q_OBJECT
 public:
  explicit PointLoaderTaskLas(QObject* parent = nullptr) : PointLoaderTask(parent) {}

 protected:
  int ReadPoints(QFile& file, qint64 size) override;
};

class PointLoader : public QObject {
  Q_OBJECT
 public:
  enum LoadFileType { kLoadNone = 0, kLoadCsv = 1, kLoadLas = 2 };
  // Status codes read by the load progress dialog.
  enum Status { kStatusOk = 0, kStatusBadContent = 1, kStatusTooLarge = 2, kStatusOpenFailed = 3, kStatusBusy = 4,
                kStatusTooManyPoints = 5, kStatusOther = 255 };

  // `own_thread` false keeps the tasks on the caller's thread (queued calls then run from its event loop).
  explicit PointLoader(QObject* parent = nullptr, bool own_thread = true);
  ~PointLoader() override;
  static PointLoader* Instance();
  // Becomes the instance and starts the loader thread with both tasks (nothing when an instance exists).
  void Constructor();

  // Starts loading `filename` with the task of `type`. 1 when started; -1 when the active task is busy
  // (status 4) or the type is unknown. Progress and the end arrive by MsgLoadPercent.
  int LoadFile(QString filename, LoadFileType type);
  // Recolours the loaded points with the current colour settings; -1 when busy (status 4) or nothing loaded.
  int RecomputePoints();
  // Asks the display to fetch the points again (MsgUpdateVtkWidget) when no load is running.
  void UpdatePoints();
  // Any thread: the display points and the records of the last load (nothing when busy or no task).
  void GetLastFramePoint(DisplayCloud& cloud);
  void GetLastFrameData(QVector<PclPointDetail>& details);

  // The display settings both tasks colour by: the loader's own until it is handed the viewer's one. PointSources
  // changes them; the caller then calls RecomputePoints() to recolour.
  void SetDisplaySettings(std::shared_ptr<DisplaySettingsHolder> display);
  const std::shared_ptr<DisplaySettingsHolder>& DisplaySettingsSource() const { return display_; }

  int Status() const { return status_; }
  QString FileName() const { return file_name_; }
  // The reason of the last failed load, for the progress dialog.
  QString LastError() const;
  PointLoaderTask* ActiveTask() const { return active_task_.load(); }

 signals:
  void MsgUpdateVtkWidget();
  void MsgLoadPercent(int percent);
  void MsgLoadPointsFromFile(QString filename);
  void MsgRecomputePoints();

 private slots:
  void MsgLoadPercentHandle(int percent);

 private:
  static PointLoader* instance_;
  bool own_thread_ = true;
  int status_ = kStatusOk;
  QString file_name_;
  std::shared_ptr<DisplaySettingsHolder> display_ = std::make_shared<DisplaySettingsHolder>();
  std::unique_ptr<WorkerQThread> thread_;  // the loader thread (own_thread only); the tasks stay the loader's
  // Changed by LoadFile on the GUI thread; the getters read it from any thread (both tasks live as long as the
  // loader).
  std::atomic<PointLoaderTask*> active_task_{nullptr};
  PointLoaderTaskCsv* csv_task_ = nullptr;
  PointLoaderTaskLas* las_task_ = nullptr;
  QVector<QMetaObject::Connection> task_connections_;
};
