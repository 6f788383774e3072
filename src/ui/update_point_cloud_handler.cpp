#include "update_point_cloud_handler.h"

#include <QMainWindow>
#include <QMap>
#include <QMetaMethod>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include "base/play_mode_state.h"
#include "base/status_sink.h"
#include "base/device_defs.h"
#include "compute/analyze_pcl_module.h"
#include "compute/compute_pcl_module.h"
#include "compute/display_slot_ring.h"
#include "compute/point_computer_manager.h"
#include "files/playback/play_tasker.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"
#include "scene/orq_scene.h"

namespace {
const char* const kLoadPointsId = "Load Points";
constexpr int kOverlayPointSize = 8;

std::string upch_id(const QString& id) { return id.toStdString(); }

}  // namespace

// ---- DisplaySlotLease ----

DisplaySlotLease::DisplaySlotLease(const DisplayFrameSource& source) : source_(source) {
  if (!source_.lease) return;
  std::shared_ptr<DisplayCloud> cloud;
  int slot = -1;
  const int result = source_.lease(cloud, slot, frame_bounds_);
  busy_ = result < 0;
  if (result != 1) return;  // busy or nothing new: nothing leased or to release
  cloud_ = std::move(cloud);
  slot_ = slot;
  leased_ = true;
  const size_t size = cloud_ ? cloud_->size() : 0;
  if (frame_bounds_.size() < 2 || frame_bounds_.back() > size) frame_bounds_ = {0, size};  // one frame
}

void DisplaySlotLease::Release() {
  if (!leased_) return;
  leased_ = false;
  cloud_.reset();
  if (source_.release) source_.release(slot_);
}

// ---- UpdatePointCloudHandler ----

UpdatePointCloudHandler::UpdatePointCloudHandler(const Services& services, OrqScene* scene, QWidget* widget)
    : QObject(nullptr),
      play_mode_(services.play_mode),
      status_(services.status),
      compute_(services.compute),
      analyze_(services.analyze),
      scene_(scene),
      widget_(widget) {
  if (play_mode_) seen_mode_changes_ = play_mode_->PlayModeChanges();
  if (ComputePclModule* compute = compute_) {
    live_source_.lease = [compute](std::shared_ptr<DisplayCloud>& cloud, int& slot, std::vector<size_t>& bounds) {
      return compute->GetLastBaseWindowPointsControl(cloud, slot, &bounds);
    };
    live_source_.release = [compute](int slot) { compute->ReleaseLastBaseWindowPointsControl(slot); };
    live_source_.at_rest = [compute] { compute->ReturnRestingPages(); };
    live_source_.left_out = [compute] { return compute->PointsLeftOut(); };
    live_source_.skipped = [compute] { return compute->Manager()->DisplaySkipped(); };
    connect(compute, &ComputePclModule::MsgUpdatePointFrame, this,
            &UpdatePointCloudHandler::MsgUpdateRealtimePointsBaseFrameHandle);
    connect(compute, &ComputePclModule::MsgUpdateRecomputePoints, this,
            &UpdatePointCloudHandler::MsgUpdateRealtimeRecomputePointsBaseFrameHandle);
    connect(compute, &ComputePclModule::MsgUpdateCalibratingPoints, this,
            &UpdatePointCloudHandler::MsgUpdateCalibratingPointsHandle);
  }
  if (ZubPlayer* player = services.player) {
    playback_source_.lease = [player](std::shared_ptr<DisplayCloud>& cloud, int& slot, std::vector<size_t>& bounds) {
      return player->GetLastBaseWindowPointsControl(cloud, slot, &bounds);
    };
    playback_source_.release = [player](int slot) { player->ReleaseLastBaseWindowControl(slot); };
    playback_source_.at_rest = [player] { player->ReturnRestingPages(); };
    playback_source_.skipped = [player] {
      const PlayTasker* tasker = player->Tasker();
      return tasker ? tasker->DisplaySkipped() : uint64_t(0);
    };
    connect(player, &ZubPlayer::MsgUpdatePointFrame, this,
            &UpdatePointCloudHandler::MsgUpdatePlaybackPointsBaseFrameHandle);
    connect(player, &ZubPlayer::MsgUpdateRecomputePoints, this,
            &UpdatePointCloudHandler::MsgUpdatePlaybackRecomputePointsBaseFrameHandle);
  }
  if (PointLoader* loader = services.loader) {
    loaded_source_ = [loader](DisplayCloud& cloud) { loader->GetLastFramePoint(cloud); };
    connect(loader, &PointLoader::MsgUpdateVtkWidget, this, &UpdatePointCloudHandler::MsgUpdateLoadPointsHandle);
  }
  if (play_mode_)
    connect(play_mode_, &PlayModeState::MsgPclPlayhModeChanged, this,
            &UpdatePointCloudHandler::MsgViewerPlayModeChangedHandle);
  if (AnalyzePclModule* analyze = analyze_)
    connect(analyze, &AnalyzePclModule::PickFinished, this, &UpdatePointCloudHandler::OnPickFinished);
  if (scene_) {
    connect(scene_, &OrqScene::MsgAreaPicked, this, &UpdatePointCloudHandler::AreaPickCallback);
    connect(scene_, &OrqScene::MsgFrameDrawn, this, &UpdatePointCloudHandler::OnFrameDrawn);
    // Frames that came while a frame was drawn in slices join the window at the next turn, for the next frame
    // (even when a render waits already: each frame shown lets the frames that waited in).
    connect(
        scene_, &OrqScene::MsgFramePresented, this,
        [this] {
          if (!adding_.after_frame) return;
          adding_.after_frame = false;
          adding_.presented = true;
          if (!adding_.scheduled) AddSome();
        },
        Qt::QueuedConnection);
    // Once the view is at rest the shown frames live in the scene: their compositions give their pages back.
    connect(scene_, &OrqScene::MsgAtRest, this, [this] {
      for (const DisplayFrameSource* source : {&live_source_, &playback_source_})
        if (source->at_rest) source->at_rest();
    });
  }
  busy_retry_.setSingleShot(true);
  connect(&busy_retry_, &QTimer::timeout, this, [this] {
    if (!adding_.scheduled) AddSome();
  });
  point_size_ = 1;
  window_length_ = 2;
}

// The scene is deleted right after the handler; the clouds stay where they are.
UpdatePointCloudHandler::~UpdatePointCloudHandler() = default;

void UpdatePointCloudHandler::RegisterSpreedWindow(QWidget* window) {
  if (!qobject_cast<QMainWindow*>(window)) return;
  const QMetaObject* meta = window->metaObject();
  if (meta->indexOfSignal("MsgTableExtrinsicChanged()") >= 0)
    connect(window, SIGNAL(MsgTableExtrinsicChanged()), this, SLOT(MsgExternalToolExtrinsicChangedHandle()));
  if (meta->indexOfSignal("MsgCaliStateChanged(bool)") >= 0)
    connect(window, SIGNAL(MsgCaliStateChanged(bool)), this, SLOT(MsgExtrinsicCaliStateChangedHandle(bool)));
  extrinsic_window_ = window;
}

void UpdatePointCloudHandler::AddCloud(const QString& id, const DisplayPoint* points, std::size_t count,
                                       double point_size) {
  if (!scene_) return;
  const std::string sid = upch_id(id);
  scene_->add_point_cloud(sid, points, count);
  scene_->set_point_size(sid, point_size);
  scene_->ClearCloudOutlineFilter(sid);
}

void UpdatePointCloudHandler::CatchUpPlayMode() {
  if (!play_mode_ || play_mode_->PlayModeChanges() == seen_mode_changes_) return;
  seen_mode_changes_ = play_mode_->PlayModeChanges();
  cleared_before_notice_ = true;
  ClearPointClouds();
}

void UpdatePointCloudHandler::TakeFrames(const DisplayFrameSource& source, QList<PointCloudInfo>& list,
                                         Repaint repaint) {
  CatchUpPlayMode();
  if (adding_.source != &source) DropAdding();  // the other source's frames now
  adding_.source = &source;
  adding_.list = &list;
  adding_.repaint = std::max(adding_.repaint, repaint);
  if (adding_.scheduled) return;  // the next turn of the event loop goes on with what waits
  AddSome();
}

// Every frame composed joins the window: a display that fell behind takes all compositions that wait, oldest
// first (announcements that came meanwhile then find nothing new), and a composition of several frames (the
// display was behind by more than the ring's slots) gives a cloud to each. A turn of the event loop adds about
// kAddPointsPerTurn points at most (at least one frame), so a window taken at once (a seek, a display that
// could not lease for a while) keeps the window answering: the rest follows at the next turns, the composition
// leased meanwhile. The number of leases a turn takes is bounded by the ring's size, so a writer faster than
// this cannot hold the GUI thread; what it composes meanwhile comes with its own announcement. While the scene
// draws a frame in slices, new compositions wait in the ring (where frames beyond the window give way) until
// that frame is presented: the next frame draws them, and frames the window would drop before it are not added
// at all.
void UpdatePointCloudHandler::AddSome() {
  if (!adding_.source || !adding_.list) return;
  QList<PointCloudInfo>& list = *adding_.list;
  std::size_t budget = kAddPointsPerTurn;
  bool more = false;
  bool busy = false;
  for (int leases = 0; leases <= DisplaySlotRing::kSlotCount;) {
    if (!adding_.lease) {
      if (leases == DisplaySlotRing::kSlotCount) break;
      if (scene_ && !adding_.presented && scene_->is_drawing_frame()) {
        adding_.after_frame = true;
        break;
      }
      auto lease = std::make_unique<DisplaySlotLease>(*adding_.source);
      ++leases;
      if (!*lease) {  // busy slot or nothing new
        busy = lease->busy();
        break;
      }
      // Frames that the newer frames of this composition push out of the window at once are not drawn.
      const std::size_t frames = lease->frame_bounds().size() - 1;
      adding_.next = frames > std::size_t(window_length_) ? frames - std::size_t(window_length_) : 0;
      adding_.lease = std::move(lease);
      // Frames that gave way in the source, or are left out of this composition, lie between the clouds shown
      // and its frames.
      const uint64_t skipped = adding_.source->skipped ? adding_.source->skipped() : 0;
      const bool gave_way = skipped > skipped_seen_;
      skipped_seen_ = skipped;
      if ((gave_way || adding_.next > 0) && !list.isEmpty()) OpenGap();
      if (scene_) scene_->remove_point_cloud(upch_id(picked_cloud_id_));
    }
    const DisplayCloud* cloud = adding_.lease->cloud().get();
    const std::vector<size_t>& bounds = adding_.lease->frame_bounds();
    const std::size_t frames = bounds.size() - 1;
    for (; adding_.next < frames; ++adding_.next) {
      if (budget == 0) break;
      const std::size_t begin = bounds[adding_.next];
      const int count = int(bounds[adding_.next + 1] - begin);
      const QString id = QString::number(next_cloud_number_);
      ++next_cloud_number_;  // wraps at 2^32
      // The clouds that leave go first: the scene refills their render arrays with the new one.
      while (!list.isEmpty() && list.size() >= window_length_) {
        const PointCloudInfo oldest = list.takeFirst();
        if (scene_) scene_->remove_point_cloud(upch_id(oldest.cloud_id));
        shown_points_ -= oldest.point_count;
      }
      // The scene fills its arrays straight from the leased slot (the one conversion of the display road).
      AddCloud(id, cloud ? cloud->data() + begin : nullptr, std::size_t(count), point_size_);
      shown_points_ += count;
      list.append(PointCloudInfo{QString(), id, count});
      if (gap_frames_left_ > 0 && --gap_frames_left_ == 0) CloseGap();
      budget -= std::min(budget, std::size_t(count));
      adding_.added = true;
    }
    if (adding_.next < frames) {
      more = true;
      break;
    }
    adding_.lease.reset();  // released
  }
  adding_.presented = false;
  if (adding_.added) {
    FollowLeftOut(*adding_.source);
    PrintTotal();
  }
  // What is left follows at the next turn, a composition that stayed locked a little later (or with the next
  // announcement); the repaint asked for waits for them.
  if (more) {
    adding_.scheduled = true;
    QTimer::singleShot(0, this, [this] {
      adding_.scheduled = false;
      AddSome();
    });
    return;
  }
  if (busy) {
    busy_retry_.start(kBusyRetryMs);
    return;
  }
  if (adding_.after_frame) return;  // the repaint asked for follows once the waiting frames are in
  const bool repaint = adding_.repaint == Repaint::kAlways || (adding_.repaint == Repaint::kIfAdded && adding_.added);
  adding_.repaint = Repaint::kNever;
  adding_.added = false;
  if (repaint) emit MsgUpdateVtkWidget();
}

void UpdatePointCloudHandler::OpenGap() {
  gap_frames_left_ = window_length_;
  if (scene_) scene_->hold_frames(true);
}

void UpdatePointCloudHandler::CloseGap() {
  gap_frames_left_ = 0;
  if (scene_) scene_->hold_frames(false);
}

// What was still to be added goes; so does a gap it was to close (the view then shows what it has).
void UpdatePointCloudHandler::DropAdding() {
  busy_retry_.stop();
  CloseGap();
  adding_.lease.reset();
  adding_.after_frame = false;
  adding_.presented = false;
  adding_.source = nullptr;
  adding_.list = nullptr;
  adding_.repaint = Repaint::kNever;
  adding_.added = false;
}

void UpdatePointCloudHandler::FollowLeftOut(const DisplayFrameSource& source) {
  const uint64_t left_out = source.left_out ? source.left_out() : 0;
  if (left_out < left_out_seen_) left_out_growing_.invalidate();  // another source, or its sensors changed
  if (left_out > left_out_seen_) {
    if (!left_out_growing_.isValid() || left_out_growing_.elapsed() > kLeftOutShownMs)
      left_out_spell_start_ = left_out_seen_;
    left_out_growing_.start();
  }
  left_out_seen_ = left_out;
}

// "points: N" counts the points on the screen. While a live source leaves points out of the view (its threads
// fell behind by more than the window lasts) the status bar says how many, until they have been shown again
// for kLeftOutShownMs.
void UpdatePointCloudHandler::PrintTotal() {
  QString text = QStringLiteral("points: %1").arg(shown_points_);
  if (left_out_growing_.isValid() && left_out_growing_.elapsed() <= kLeftOutShownMs)
    text += QStringLiteral(" (the computer is behind: %1 points left out of the view)")
                .arg(left_out_seen_ - left_out_spell_start_);
  StatusSink::Show(status_, 1, text);
}

// A drag at reduced detail draws part of every cloud: the status bar says how many of the points it drew.
void UpdatePointCloudHandler::OnFrameDrawn(qint64 drawn, qint64 points) {
  if (drawn < points)
    StatusSink::Show(status_, 1, QStringLiteral("points: %1 of %2").arg(drawn).arg(points));
  else
    PrintTotal();
}

void UpdatePointCloudHandler::MsgUpdateRealtimePointsBaseFrameHandle() {
  TakeFrames(live_source_, live_clouds_, Repaint::kIfAdded);
}

// A recompute delivers the window's frames with index 1 to N; the view is drawn once, at the last (an earlier
// announcement may have taken the frames that were ready).
void UpdatePointCloudHandler::MsgUpdateRealtimeRecomputePointsBaseFrameHandle(int index) {
  TakeFrames(live_source_, live_clouds_, index == window_length_ ? Repaint::kAlways : Repaint::kNever);
}

void UpdatePointCloudHandler::MsgUpdatePlaybackPointsBaseFrameHandle() {
  TakeFrames(playback_source_, playback_clouds_, Repaint::kIfAdded);
}

void UpdatePointCloudHandler::MsgUpdatePlaybackRecomputePointsBaseFrameHandle(int index) {
  TakeFrames(playback_source_, playback_clouds_, index == window_length_ ? Repaint::kAlways : Repaint::kNever);
}

void UpdatePointCloudHandler::MsgUpdateLoadPointsHandle() {
  CatchUpPlayMode();
  if (scene_ && !loaded_file_.cloud_id.isEmpty()) scene_->remove_point_cloud(upch_id(loaded_file_.cloud_id));
  DisplayCloud cloud;
  if (loaded_source_) loaded_source_(cloud);
  const int n = int(cloud.size());
  loaded_file_ = PointCloudInfo{QString(), QString::fromLatin1(kLoadPointsId), n};
  shown_points_ = n;
  if (scene_) {
    scene_->remove_point_cloud(upch_id(picked_cloud_id_));
    scene_->remove_point_cloud(kLoadPointsId);
  }
  AddCloud(loaded_file_.cloud_id, cloud.data(), cloud.size(), point_size_);
  PrintTotal();
  emit MsgUpdateVtkWidget();
}

void UpdatePointCloudHandler::MsgExtrinsicCaliStateChangedHandle(bool is_calibrating) {
  ComputePclModule* compute = compute_;
  if (is_calibrating) {
    ClearPointClouds();
    calibration_clouds_.clear();
    QMap<QString, LidarExternalParam> params;
    if (compute) compute->GetExtrinsicParams(params);
    std::map<std::string, ExtrinsicParam> extrinsics;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
      calibration_clouds_.append(PointCloudInfo{it.key(), it.key(), 0});
      extrinsics[upch_id(it.key())] = it.value();
    }
    if (scene_) {
      scene_->SetPointCloudExtrinsic(extrinsics);
      scene_->InitFrameUpdateRate(0);
    }
    if (compute) compute->RecomputeCurPcl();
    shown_points_ = 0;
  } else {
    ClearPointClouds();
    if (scene_) scene_->InitFrameUpdateRate(window_length_ >= 10 ? 20 : 0);
    calibration_clouds_.clear();
    shown_points_ = 0;
    if (compute) compute->RecomputeCurPcl();
  }
}

void UpdatePointCloudHandler::MsgUpdateCalibratingPointsHandle(QString lidar_id, int index) {
  DisplayCloud cloud;
  if (index == 1) shown_points_ = 0;
  if (compute_) compute_->GetLidarCalibratingPoints(lidar_id, cloud);
  if (scene_) {
    scene_->remove_point_cloud(upch_id(picked_cloud_id_));
    scene_->remove_point_cloud(upch_id(lidar_id));
  }
  AddCloud(lidar_id, cloud.data(), cloud.size(), point_size_);
  if (scene_) scene_->UpdateCloudExtrinsic(upch_id(lidar_id));
  shown_points_ += int(cloud.size());
  PrintTotal();
  if (index == calibration_clouds_.size()) emit MsgUpdateVtkWidget();
}

void UpdatePointCloudHandler::MsgExternalToolExtrinsicChangedHandle() {
  if (!extrinsic_window_) return;
  QMap<QString, LidarExternalParam> params;
  if (extrinsic_table_reader_) extrinsic_table_reader_(params);
  std::map<std::string, ExtrinsicParam> extrinsics;
  for (auto it = params.cbegin(); it != params.cend(); ++it) extrinsics[upch_id(it.key())] = it.value();
  if (scene_ && extrinsic_table_reader_) scene_->SetPointCloudExtrinsic(extrinsics);
  emit MsgUpdateVtkWidget();
}

void UpdatePointCloudHandler::SetPointSize(int size) {
  if (scene_) {
    for (const QList<PointCloudInfo>* list : {&live_clouds_, &playback_clouds_, &calibration_clouds_})
      for (const PointCloudInfo& info : *list) scene_->set_point_size(upch_id(info.cloud_id), size);
    if (!loaded_file_.cloud_id.isEmpty()) scene_->set_point_size(kLoadPointsId, size);
  }
  point_size_ = size;
  emit MsgUpdateVtkWidget();
}

void UpdatePointCloudHandler::RemoveShownClouds() {
  DropAdding();  // what was still to be added belongs to what goes
  if (!scene_) return;
  for (const QList<PointCloudInfo>* list : {&live_clouds_, &playback_clouds_, &calibration_clouds_})
    for (const PointCloudInfo& info : *list) scene_->remove_point_cloud(upch_id(info.cloud_id));
  if (!loaded_file_.cloud_id.isEmpty()) scene_->remove_point_cloud(upch_id(loaded_file_.cloud_id));
  scene_->remove_point_cloud(upch_id(picked_cloud_id_));
}

void UpdatePointCloudHandler::SetSlidingWindowSize(int window_size) {
  if (scene_) scene_->InitFrameUpdateRate(window_size < 10 ? 0 : 20);
  RemoveShownClouds();
  shown_points_ = 0;
  window_length_ = window_size;
  live_clouds_.clear();
  playback_clouds_.clear();
  calibration_clouds_.clear();
  PrintTotal();
  emit MsgUpdateVtkWidget();
}

// The view empties, and so does the count on the status bar.
void UpdatePointCloudHandler::ClearPointClouds() {
  RemoveShownClouds();
  live_clouds_.clear();
  playback_clouds_.clear();
  calibration_clouds_.clear();
  shown_points_ = 0;
  PrintTotal();
  emit MsgUpdateVtkWidget();
}

void UpdatePointCloudHandler::MsgViewerPlayModeChangedHandle(int mode) {
  Q_UNUSED(mode);
  const quint64 changes = play_mode_ ? play_mode_->PlayModeChanges() : seen_mode_changes_;
  // This change was caught up when the new mode's first frame came: what is shown now belongs to it.
  const bool caught_up = cleared_before_notice_ && changes == seen_mode_changes_;
  cleared_before_notice_ = false;
  seen_mode_changes_ = changes;
  if (!caught_up) ClearPointClouds();
}

void UpdatePointCloudHandler::OnAreaPickClear() {
  if (scene_) scene_->remove_point_cloud(upch_id(picked_cloud_id_));
  emit MsgUpdateVtkWidget();
}

PickedPositions UpdatePointCloudHandler::PickPositions(const OrqAreaPickResult& result, int play_mode) const {
  PickedPositions positions;
  if (result.count <= 0 || result.list_count() == 0) return positions;
  QList<PointCloudInfo> shown;
  switch (play_mode) {
    case PlayModeState::kPlayLive: shown = live_clouds_; break;
    case PlayModeState::kPlayRecording: shown = playback_clouds_; break;
    case PlayModeState::kPlayCsv: shown.append(loaded_file_); break;
    default: return positions;
  }
  // The first index list seen for a cloud id counts; later ones and those of unknown actors are ignored.
  std::unordered_map<std::string, std::size_t> picked;
  for (std::size_t i = 0; i < result.list_count(); ++i) {
    const std::string id = i < result.cloud_ids.size() ? result.cloud_ids[i] : std::string();
    if (id.empty()) continue;
    picked.emplace(id, i);
  }
  // The lists themselves are shared, not copied: the pick works the positions out on its own thread.
  positions.lists = result.indices;
  int64_t offset = 0;
  for (const PointCloudInfo& info : shown) {
    auto it = picked.find(upch_id(info.cloud_id));
    if (it != picked.end()) positions.parts.push_back(PickedPositions::Part{it->second, offset});
    offset += info.point_count;
  }
  return positions;
}

void UpdatePointCloudHandler::AreaPickCallback(const OrqAreaPickResult& result) {
  if (widget_) widget_->setCursor(Qt::ArrowCursor);
  const int mode = PlayModeState::ModeOf(play_mode_);
  if (result.count <= 0 || result.list_count() == 0) return;
  if (mode != PlayModeState::kPlayLive && mode != PlayModeState::kPlayRecording && mode != PlayModeState::kPlayCsv)
    return;
  if (analyze_) analyze_->PickPoints(PickPositions(result, mode));  // refused while another pick runs: ignored
}

void UpdatePointCloudHandler::OnPickFinished() {
  if (!analyze_ || !scene_) return;
  std::shared_ptr<const AnalyzeDataSet> data = analyze_->GetPickedData();
  const std::string id = upch_id(picked_cloud_id_);
  scene_->remove_point_cloud(id);
  // A pick of millions of points is shown a piece at a time, so the window answers meanwhile.
  if (data && data->points)
    scene_->add_point_cloud_in_pieces(id, data->points);
  else
    scene_->add_point_cloud(id, nullptr, 0);
  scene_->set_cloud_point_pickable(id, false);
  scene_->set_point_size(id, kOverlayPointSize);
  scene_->ClearCloudOutlineFilter(id);
  emit MsgUpdateVtkWidget();
}
