#pragma once
// The one object that puts points into the 3D scene: live and played frames as a sliding window of the last
// N clouds, the points of a loaded point file, one cloud per sensor while calibrating, and the picked-points
// overlay. Lives and runs on the GUI thread.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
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
// cloud, its index and where the cloud's frames lie (frame i from bounds[i] to bounds[i + 1], as
// DisplaySlotRing::Lease gives them; a source that leaves `frame_bounds` empty hands out one frame, the whole
// cloud); 0 when nothing new was composed (the view keeps what it shows) or -1 when the slot is busy, both with
// nothing leased.
struct DisplayFrameSource {
  std::function<int(std::shared_ptr<DisplayCloud>& cloud, int& slot, std::vector<size_t>& frame_bounds)> lease;
  std::function<void(int slot)> release;
  // The display is at rest: the source may give back the compositions it has shown (optional).
  std::function<void()> at_rest;
  // Points the source has left out of the display so far because it fell behind (optional): the status bar
  // says so while the count grows.
  std::function<uint64_t()> left_out;
  // Frames the source has given way so far before the display took them (DisplaySlotRing::DisplaySkipped;
  // optional): a composition leased after some gave way follows a gap in the frames shown.
  std::function<uint64_t()> skipped;
};

// A leased display slot, released when the object goes, whatever path leaves the scope.
class DisplaySlotLease {
 public:
  explicit DisplaySlotLease(const DisplayFrameSource& source);
  ~DisplaySlotLease() { Release(); }
  DisplaySlotLease(const DisplaySlotLease&) = delete;
  DisplaySlotLease& operator=(const DisplaySlotLease&) = delete;
  explicit operator bool() const { return leased_; }
  // Nothing was leased because the composition waiting stayed locked (not because nothing new was composed).
  bool busy() const { return busy_; }
  const std::shared_ptr<DisplayCloud>& cloud() const { return cloud_; }
  // Where the cloud's frames lie, oldest first: frame i from bounds[i] to bounds[i + 1] (at least one frame).
  const std::vector<size_t>& frame_bounds() const { return frame_bounds_; }
  void Release();

 private:
  const DisplayFrameSource& source_;
  std::shared_ptr<DisplayCloud> cloud_;
  std::vector<size_t> frame_bounds_;
  int slot_ = -1;
  bool leased_ = false;
  bool busy_ = false;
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
  void SetLiveSource(DisplayFrameSource source) {
    DropAdding();
    live_source_ = std::move(source);
  }
  void SetPlaybackSource(DisplayFrameSource source) {
    DropAdding();
    playback_source_ = std::move(source);
  }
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
  // How long after the last points were left out the status bar still says so.
  static constexpr int kLeftOutShownMs = 2000;
  // Points of frames a turn of the event loop adds to the scene at most (at least one frame): a window of
  // millions of points taken at once is added over several turns, so a click waits for one of them only.
  static constexpr std::size_t kAddPointsPerTurn = 100000;
  // A composition that stayed locked (its writer still filling it on a starved machine) is leased again this
  // much later, whether or not another announcement comes: no composition is left waiting for good.
  static constexpr int kBusyRetryMs = 50;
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
  // When the view is drawn after frames were taken: never, when any frame was added, or in any case.
  enum class Repaint { kNever, kIfAdded, kAlways };
  // Adds every waiting frame of `source` (the compositions leased in turn, oldest first, each frame of them as a
  // cloud of its own) to `list`, kAddPointsPerTurn points a turn of the event loop (AddSome); then repaints as
  // `repaint` (and every announcement meanwhile) asks.
  void TakeFrames(const DisplayFrameSource& source, QList<PointCloudInfo>& list, Repaint repaint);
  void AddSome();
  // Forgets what was still to be added (its lease released).
  void DropAdding();
  // Adds a cloud under `id` (point size, outline filter); the scene fills its render arrays from the points.
  void AddCloud(const QString& id, const DisplayPoint* points, std::size_t count, double point_size);
  void RemoveShownClouds();
  void PrintTotal();
  // Follows the points `source` leaves out (DisplayFrameSource::left_out) after it added frames.
  void FollowLeftOut(const DisplayFrameSource& source);
  // Frames missing between the clouds shown and the ones being added: until the window has been refilled past
  // them, the scene holds its frames back (a picture would show the gap as a dark part of the window).
  void OpenGap();
  void CloseGap();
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
  // Points left out by the source of the frames shown: the count last seen, the count when the current spell
  // of leaving points out began, and when the count last grew (invalid: no spell).
  uint64_t left_out_seen_ = 0;
  uint64_t left_out_spell_start_ = 0;
  QElapsedTimer left_out_growing_;
  quint64 seen_mode_changes_ = 0;   // the play-mode changes the view was cleared for
  bool cleared_before_notice_ = false;  // the last change was caught up from a frame, its notice is still due

  // Frames still to add before the window shown has no gap (OpenGap), and the source's count of frames given
  // way as of the last lease.
  int gap_frames_left_ = 0;
  uint64_t skipped_seen_ = 0;

  DisplayFrameSource live_source_;
  DisplayFrameSource playback_source_;
  std::function<void(DisplayCloud&)> loaded_source_;
  std::function<void(QMap<QString, LidarExternalParam>&)> extrinsic_table_reader_;

  // The frames being added over several turns of the event loop: from which source into which list, the
  // composition whose frames are being added (leased until done) and its next frame, whether the next turn is
  // due, whether frames were added and what repaint was asked for since the last repaint. Last: its lease
  // ends before the sources go.
  struct Adding {
    const DisplayFrameSource* source = nullptr;
    QList<PointCloudInfo>* list = nullptr;
    std::unique_ptr<DisplaySlotLease> lease;
    std::size_t next = 0;
    bool scheduled = false;
    bool after_frame = false;  // new compositions wait for the frame being drawn (MsgFramePresented)
    bool presented = false;    // a frame was just shown: what waited is taken even if a render waits
    bool added = false;
    Repaint repaint = Repaint::kNever;
  };
  Adding adding_;
  // Leases again a composition that stayed locked (kBusyRetryMs).
  QTimer busy_retry_;
};
