#pragma once
// Handle of one recorded device during playback: owns the device's worker thread and its computer. Each frame
// reaches the worker as one posted job holding the frame's packages for this device (the frame's bytes are
// shared, not copied); the worker decodes them and reports.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>
#include <memory>

#include "base/worker_thread.h"
#include "compute/display_point.h"
#include "compute/display_settings.h"
#include "compute/lidar_color_coding.h"
#include "compute/pcl_point_detail.h"
#include "compute/ray_converter.h"
#include "file_lidar_computer.h"

class PointRecorder;

class FileLidar : public QObject {
  Q_OBJECT
 public:
  // 1: version 1.0 and "zub_V1.0" recordings; 2: version 1.1.
  enum FileLidarType { kTvkVer10 = 1, kTvkVer11 = 2 };

  // Makes the computer for `type` and starts the device's worker thread. A version 1.1 device takes the
  // record's extrinsic parameters; version 1.0 devices keep the zero extrinsic. The computer reads `display`
  // (the player's display settings; null: defaults of its own).
  FileLidar(const Tvk11DeviceInfo& info, FileLidarType type, std::shared_ptr<DisplaySettingsHolder> display = nullptr,
            QObject* parent = nullptr);
  // Ends the worker thread (bounded; a frame still queued is dropped) and deletes the computer; a worker that
  // does not end in time deletes it as its last act.
  ~FileLidar() override;

  const QString& Serial() const { return serial_; }
  const Tvk11DeviceInfo& Info() const { return info_; }
  FileLidarType Type() const { return type_; }

  // One frame's hand-over (owner thread): true begins it, the frame's packages follow, false posts them to the
  // worker as one job, which decodes them in order (with `close_after`, then closes the frame, as
  // UpdateFramePoints without a recorder does) and then reports MsgAllDataComputeFinished (also for a frame
  // without packages). Jobs run in the order they were posted. Emits MsgSetComputeState either way.
  void SetComputeState(bool is_compute, bool close_after = false);
  // A package at `offset` of `frame` (the job shares the frame's bytes).
  void InputFramePackage(const QByteArray& frame, int offset, int length);

  void UpdateFramePoints(PointRecorder* saver);
  void DiscardWorkingFrame();
  void SetFrameWindowSize(int n);
  void ClearData();
  void SetVisible(bool visible);
  bool IsVisible() const;
  void SetHighLight(bool on);
  void GetLastFrameData(QVector<PclPointDetail>& details);
  void GetLastFramePcl(DisplayCloud& cloud);
  void GetWindowFrameData(int k, QVector<PclPointDetail>& details);
  void GetWindowFramePoints(int k, DisplayCloud& cloud);
  // Window frame k taken out for a reader that walks the window (PointFrameWindow::TakeWindowFrame).
  bool TakeWindowFrame(int k, TakenFrame& frame);
  // Display points held in the window's frames.
  uint64_t WindowPointCount();

  // The display is at rest (GUI thread): the worker, as a job of its own, gives back the pages of the window's
  // frame storage not in use and the free top of its heap arena.
  void ReturnRestingPages();

  FileLidarComputer* Computer() const { return computer_; }

 signals:
  void MsgSetComputeState(bool is_compute);
  void MsgAllDataComputeFinished();

 private:
  QString serial_;
  FileLidarType type_;
  Tvk11DeviceInfo info_;
  FileLidarComputer* computer_ = nullptr;
  FramePackages job_;  // the frame being handed over (owner thread)
  WorkerThread thread_;  // last: ends before the members its jobs use go
};
