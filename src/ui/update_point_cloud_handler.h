#pragma once
// The one object that puts points into the 3D scene: live and played frames as a sliding window of the last
// N clouds, the points of a loaded point file, one cloud per sensor while calibrating, and the picked-points
// overlay. Lives and runs on the GUI thread.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/device_defs.h"
#include "compute/analyze_pcl_module.h"
#include "compute/display_point.h"
#include "scene/orq_scene_types.h"

class AnalyzePclModule;
class ComputePclModule;
class OrqScene;
class PlayModeState;
class PointLoader;
class StatusSink;
class ZubPlayer;
template <class Key, class T>
class QMap;
class QWidget;

// One cloud the handler has put into the scene.
struct PointCloudInfo {
  QString lidar_code;  // broadcast code of a calibration cloud, empty otherwise
  QString cloud_id;    // id in the scene
  int point_count = 0;
};

// The display-slot lease pair of one point producer (live pipeline, player). `lease` returns 1 with the slot's
// cloud and index; 0 when nothing new was composed (the view keeps what it shows) or -1 when the slot is busy,
// both with nothing leased.
struct DisplayFrameSource {
  std::function<int(std::shared_ptr<DisplayCloud>& cloud, int& slot)> lease;
  std::function<void(int slot)> release;
  // The display is at rest: the source may give back the compositions it has shown (optional).
  std::function<void()> at_rest;
};

// A leased display slot, released when the object goes, whatever path leaves the scope.
class DisplaySlotLease {
 public:
  explicit DisplaySlotLease(const DisplayFrameSource& source);
  ~DisplaySlotLease() { Release(); }
  DisplaySlotLease(const DisplaySlotLease&) = delete;
  DisplaySlotLease& operator=(const DisplaySlotLease&) = delete;
  explicit operator bool() const { return leased_; }
  const std::shared_ptr<DisplayCloud>& cloud() const { return cloud_; }
  void Release();

 private:
  const DisplayFrameSource& source_;
  std::shared_ptr<DisplayCloud> cloud_;
  int slot_ = -1;
  bool leased_ = false;
};

class UpdatePointCloudHandler : public QObject {
  Q_OBJECT
 public:
  // What the handler draws from and follows; any of them may be null.
  struct Services {
    const PlayModeState* play_mode = nullptr;  // what feeds the display, and its changes
    StatusSink* status = nullptr;              // the point count on status-bar label 1
    ComputePclModule* compute = nullptr;       // live frames and calibration clouds
    ZubPlayer* player = nullptr;               // playback frames
    PointLoader* loader = nullptr;             // a loaded point file
    AnalyzePclModule* analyze = nullptr;       // area picks
  };

  // Connects to the services it is given and to the scene's area picks. `widget` (may be null) gets the arrow
  // cursor after a pick.
  UpdatePointCloudHandler(const Services& services, OrqScene* scene, QWidget* widget = nullptr);
  ~UpdatePointCloudHandler() override;

  // Registers the extrinsic-parameter window (a QMainWindow with MsgTableExtrinsicChanged() and
  // MsgCaliStateChanged(bool)); anything else registers nothing.
  void RegisterSpreedWindow(QWidget* window);
  void SetPointSize(int size);
  void SetSlidingWindowSize(int window_size);
  void ClearPointClouds();

  // Where frames are leased from; by default the live pipeline and the player it was given.
  void SetLiveSource(DisplayFrameSource source) { live_source_ = std::move(source); }
  void SetPlaybackSource(DisplayFrameSource source) { playback_source_ = std::move(source); }
  // Where a loaded point file is read from; by default the point loader.
  void SetLoadedPointsSource(std::function<void(DisplayCloud&)> source) { loaded_source_ = std::move(source); }

  // Reads the extrinsic tool's table (its GetTableExtrinsicParams); set with the tool's window.
  void SetExtrinsicTableReader(std::function<void(QMap<QString, LidarExternalParam>&)> reader) {
    extrinsic_table_reader_ = std::move(reader);
  }

  // State, for the main window and tests.
  int PointSize() const { return point_size_; }
  int WindowLength() const { return window_length_; }
  int ShownPoints() const { return shown_points_; }
  uint32_t NextCloudNumber() const { return next_cloud_number_; }
  const QList<PointCloudInfo>& LiveClouds() const { return live_clouds_; }
  const QList<PointCloudInfo>& PlaybackClouds() const { return playback_clouds_; }
  const QList<PointCloudInfo>& CalibrationClouds() const { return calibration_clouds_; }
  const PointCloudInfo& LoadedFile() const { return loaded_file_; }
  // Positions in the shown clouds laid end to end (oldest first) of an area pick in `play_mode`: its index
  // lists (shared) and where each list's cloud starts.
  PickedPositions PickPositions(const OrqAreaPickResult& result, int play_mode) const;

 signals:
  void MsgUpdateVtkWidget();

 public slots:
  void OnAreaPickClear();

 private slots:
  void MsgUpdateRealtimePointsBaseFrameHandle();
  void MsgUpdateRealtimeRecomputePointsBaseFrameHandle(int index);
  void MsgUpdateCalibratingPointsHandle(QString lidar_id, int index);
  void MsgUpdatePlaybackPointsBaseFrameHandle();
  void MsgUpdatePlaybackRecomputePointsBaseFrameHandle(int index);
  void MsgUpdateLoadPointsHandle();
  void MsgViewerPlayModeChangedHandle(int mode);
  void OnPickFinished();
  void MsgExternalToolExtrinsicChangedHandle();
  void MsgExtrinsicCaliStateChangedHandle(bool is_calibrating);
  void AreaPickCallback(const OrqAreaPickResult& result);
  void OnFrameDrawn(qint64 drawn, qint64 points);

 private:
  // Adds every waiting frame (leased in turn, oldest first) to `list`; false when nothing was leased (slot busy,
  // or nothing new).
  bool AddFrame(const DisplayFrameSource& source, QList<PointCloudInfo>& list);
  // Adds a cloud under `id` (point size, outline filter); the scene fills its render arrays from the points.
  void AddCloud(const QString& id, const DisplayPoint* points, std::size_t count, double point_size);
  void RemoveShownClouds();
  void PrintTotal();
  // Clears the view once per change of the play mode, at the first moment the handler learns of it: its notice,
  // or a frame of the new mode that came first (the play toolbar runs the new file's progress dialog inside that
  // notice, and its first frames are shown meanwhile; a late notice must not take them away).
  void CatchUpPlayMode();

  const PlayModeState* play_mode_;
  StatusSink* status_;
  ComputePclModule* compute_;
  AnalyzePclModule* analyze_;
  OrqScene* scene_;
  QPointer<QWidget> widget_;
  QList<PointCloudInfo> live_clouds_;
  QList<PointCloudInfo> playback_clouds_;
  QList<PointCloudInfo> calibration_clouds_;
  PointCloudInfo loaded_file_;
  QString picked_cloud_id_;
  int point_size_ = 1;
  int window_length_ = 2;
  int shown_points_ = 0;
  uint32_t next_cloud_number_ = 0;
  QPointer<QWidget> extrinsic_window_;
  quint64 seen_mode_changes_ = 0;   // the play-mode changes the view was cleared for
  bool cleared_before_notice_ = false;  // the last change was caught up from a frame, its notice is still due

  DisplayFrameSource live_source_;
  DisplayFrameSource playback_source_;
  std::function<void(DisplayCloud&)> loaded_source_;
  std::function<void(QMap<QString, LidarExternalParam>&)> extrinsic_table_reader_;
};
