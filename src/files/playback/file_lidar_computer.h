#pragma once
// Per-device computation of a played recording: decodes each frame's packages of the device (one job on the
// device's worker thread, see FileLidar) into a window of the device's last N frames, from which the play
// tasker takes display points and point records; a frame closed for re-recording hands its packages over.

#include <QByteArray>
#include <QObject>
#include <QVector>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "compute/display_point.h"
#include "compute/display_settings.h"
#include "compute/lidar_color_coding.h"
#include "compute/pcl_point_detail.h"
#include "compute/point_frame_window.h"
#include "compute/point_packet_decoder.h"
#include "compute/ray_converter.h"

class PointRecorder;

// One frame's packages for one device, in order: places in shared byte arrays (a played frame's bytes are
// shared, not copied).
class FramePackages {
 public:
  struct Package {
    int part;  // index into parts
    int offset;
    int length;
  };
  // A package at `offset` of `bytes`, which is shared; a place outside `bytes` is refused (said, skipped).
  void Share(const QByteArray& bytes, int offset, int length);
  void Clear();
  bool IsEmpty() const { return packages_.empty(); }
  int Count() const { return int(packages_.size()); }
  template <typename F>
  void ForEach(F&& f) const {
    for (const Package& p : packages_)
      f(reinterpret_cast<const uint8_t*>(parts_[p.part].constData()) + p.offset, p.length);
  }

 private:
  QVector<QByteArray> parts_;
  std::vector<Package> packages_;
};

// The played device's side of the one frame window (compute/point_frame_window.h): its packages enter the
// window the live packets enter (decoded into the frame being filled, kept as packets, recorded only when a
// close hands the frame to a recorder); only where they come from (a recording's frame) and who closes the
// frame (the player) differ.
class FileLidarComputer : public QObject {
  Q_OBJECT
 public:
  // Closes the working frame (waits for the frame lock): its points become the newest finished frame and the
  // working node moves one step on. With a saver the frame's packages go to its AddCurrentFrameData; they
  // are dropped either way.
  void UpdateFramePoints(PointRecorder* saver);
  // Throws the working frame and its re-recording bytes away (a frame that will be read again).
  void DiscardWorkingFrame();

  // Window of n >= 1 frames: relinks the ring when n differs from the size in use, makes the first node the
  // working node and empties every node. False for n < 1.
  bool SetFrameWindowSize(int n);
  int FrameWindowSize() const { return window_size_.load(); }
  void ClearData();
  void SetExtrinsicParam(const ExternalDeviation& param);

  // Settings read by the next decoding pass.
  void SetVisible(bool visible) { window_.SetPointsEnabled(visible); }
  bool IsVisible() const { return window_.PointsEnabled(); }
  void SetHighLight(bool on) { highlight_.store(on); }
  bool IsHighLight() const { return highlight_.load(); }
  // The display settings (colour mode, ranges, palette, tag filter) this device reads: one snapshot per pass,
  // taken under the pass lock, so they never change in the middle of a pass.
  DisplaySettingsHolder* DisplaySettingsSource() const { return display_.holder(); }

  // Getters (window frame k: 0 oldest .. N-1 newest). They append to the caller's container, and append
  // nothing while the device is hidden.
  void GetLastFrameData(QVector<PclPointDetail>& details) { window_.GetLastFrameData(details); }
  void GetLastFramePcl(DisplayCloud& cloud) { window_.GetLastFramePoints(cloud); }
  void GetWindowFrameData(int k, QVector<PclPointDetail>& details) { window_.GetWindowFrameData(k, details); }
  void GetWindowFramePoint(int k, DisplayCloud& cloud) { window_.GetWindowFramePoint(k, cloud); }
  void GetUnfilteredFrameData(int k, QVector<PclPointDetail>& details) { window_.GetUnfilteredFrameData(k, details); }

  int device_index() const { return device_index_; }
  // A copy of the packages the next frame close would hand to a recorder.
  QByteArray PendingRecordBytes() { return window_.PendingRecordingBytes(); }
  PointFrameWindow& window() { return window_; }

  // One pass over packages (worker thread; public for tests and benchmarks).
  virtual void ComputeRawData(const uint8_t* data, int length) = 0;
  // Worker thread: decodes one frame's packages in order into the working frame (with `close_after`, then
  // closes it: UpdateFramePoints without a recorder), then reports MsgAllDataComputeFinished (also for a frame
  // without packages).
  void ComputeFrame(const FramePackages& frame, bool close_after = false);

 signals:
  void MsgAllDataComputeFinished();

 protected:
  // `display` null: display settings of its own.
  FileLidarComputer(int device_index, std::shared_ptr<DisplaySettingsHolder> display);

  // Pass lock held, start of a pass: takes the display settings' snapshot (the coder follows a change).
  void TakeDisplaySettings();
  // Decoder settings for one pass (after TakeDisplaySettings).
  PointDecodeSettings PassSettings(bool apply_transform) const;

  const int device_index_;
  std::atomic<bool> highlight_{true};
  std::atomic<int> window_size_{0};

  // The window waits for its locks (a pass is never thrown away because a getter or a frame close held one).
  PointFrameWindow window_{PointFrameWindow::LockWaits::kWait};
  // Guarded by pass_lock_ (taken before the window's frame lock): the converter, the colour coder, the
  // decoder and the display settings' snapshot.
  std::mutex pass_lock_;
  RayConverter converter_;
  LidarColorCoding coder_;
  PointPacketDecoder decoder_;
  DisplaySettingsReader display_;
};

// Version 1.1 packages: decoded by data type with the shared packet decoders.
class TvkVer11LidarComputer : public FileLidarComputer {
  Q_OBJECT
 public:
  TvkVer11LidarComputer(const QString& serial, int device_index, int extrinsic_flag,
                        std::shared_ptr<DisplaySettingsHolder> display = nullptr);
  void ComputeRawData(const uint8_t* data, int length) override;
  bool ApplyExtrinsic() const { return apply_extrinsic_; }

 private:
  const bool apply_extrinsic_;
};

// Version 1.0 and "zub_V1.0" packages: 1319 bytes, 100 points of three floats (metres) and a reflectivity
// byte. Re-recorded as data type 0 packages (millimetres).
class TvkVer10LidarComputer : public FileLidarComputer {
  Q_OBJECT
 public:
  static constexpr int kPackageSize = 1319;
  static constexpr int kPoints = 100;

  TvkVer10LidarComputer(const QString& serial, int device_index,
                        std::shared_ptr<DisplaySettingsHolder> display = nullptr);
  void ComputeRawData(const uint8_t* data, int length) override;
  // Points skipped because a coordinate was not finite (worker thread's count; read when idle).
  int64_t skipped_points() const { return skipped_points_.load(); }

 private:
  std::atomic<int64_t> skipped_points_{0};
};
