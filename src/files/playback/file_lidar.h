#pragma once
// Handle of one recorded device during playback: owns the device's worker thread and its computer.

#include <QObject>
#include <QString>
#include <QVector>
#include <future>
#include <memory>

#include "base/worker_qthread.h"

#include "compute/display_point.h"
#include "compute/display_settings.h"
#include "compute/lidar_color_coding.h"
#include "compute/pcl_point_detail.h"
#include "compute/ray_converter.h"

class FileLidarComputer;
class PclSaver;
class QThread;

class FileLidar : public QObject {
  Q_OBJECT
 public:
  // 1: version 1.0 and "zub_V1.0" recordings; 2: version 1.1.
  enum FileLidarType { kTvkVer10 = 1, kTvkVer11 = 2 };

  // Makes the computer for `type`, moves it to a worker thread of its own and starts that thread. A version
  // 1.1 device takes the record's extrinsic parameters; version 1.0 devices keep the zero extrinsic. The computer
  // reads `display` (the player's display settings; null: defaults of its own).
  FileLidar(const Tvk11DeviceInfo& info, FileLidarType type, std::shared_ptr<DisplaySettingsHolder> display = nullptr,
            QObject* parent = nullptr);
  // Quits the worker thread and waits for it (bounded); the computer is deleted as the thread ends.
  ~FileLidar() override;

  const QString& Serial() const { return serial_; }
  const Tvk11DeviceInfo& Info() const { return info_; }
  FileLidarType Type() const { return type_; }

  // Reaches the computer's MsgSetComputeStateHandle queued, behind every package put in before it.
  void SetComputeState(bool is_compute);
  int InputRawData(const uint8_t* data, int length);
  void UpdateFramePoints(PclSaver* saver);
  void DiscardWorkingFrame();
  void SetFrameWindowSize(int n);
  void ClearData();
  void SetExtrinsicParam(const ExternalDeviation& param);
  void SetVisible(bool visible);
  bool IsVisible() const;
  void SetHighLight(bool on);
  void GetLastFrameData(QVector<PclPointDetail>& details);
  void GetLastFramePcl(DisplayCloud& cloud);
  void GetWindowFrameData(int k, QVector<PclPointDetail>& details);
  void GetWindowFramePoints(int k, DisplayCloud& cloud);
  void GetUnfilteredFrameData(int k, QVector<PclPointDetail>& details);

  FileLidarComputer* Computer() const { return computer_; }

 signals:
  void MsgSetComputeState(bool is_compute);
  void MsgAllDataComputeFinished();

 private:
  void Constructor(std::shared_ptr<DisplaySettingsHolder> display);

  QString serial_;
  FileLidarType type_;
  Tvk11DeviceInfo info_;
  // The worker thread; the computer is deleted on it as it ends, the hand-over the destructor waits for.
  WorkerQThread thread_;
  FileLidarComputer* computer_ = nullptr;
};
