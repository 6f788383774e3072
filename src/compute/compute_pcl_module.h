#pragma once
// The live point pipeline's single entry point: owns the frame assembly (PointComputerManager) and the frame
// timer, and offers every live-pipeline operation to the GUI thread.

#include <QColor>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/device_defs.h"
#include "compute/display_point.h"
#include "compute/display_settings.h"
#include "compute/lidar_color_coding.h"
#include "compute/pcl_point_detail.h"
#include "compute/point_frame_window.h"

class LidarProxyManager;
class PointRecorder;
class PointComputerManager;
class PointFrameTimer;
class ThreadMailbox;

class ComputePclModule : public QObject {
  Q_OBJECT

 public:
  // A leased display slot, released when the lease object goes (the display handler's safe form):
  //   ComputePclModule::SlotLease lease(module);
  //   if (lease) { use *lease.cloud(); }
  class SlotLease {
   public:
    explicit SlotLease(ComputePclModule* module);
    ~SlotLease() { Release(); }
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;
    explicit operator bool() const { return index_ >= 0; }
    const std::shared_ptr<DisplayCloud>& cloud() const { return cloud_; }
    // Where the composition's frames lie in the cloud: frame i is [frame_bounds()[i], frame_bounds()[i + 1]).
    const std::vector<size_t>& frame_bounds() const { return frame_bounds_; }
    int index() const { return index_; }
    void Release();

   private:
    ComputePclModule* module_;
    std::shared_ptr<DisplayCloud> cloud_;
    std::vector<size_t> frame_bounds_;
    int index_ = -1;
  };

  // `node_reserve`: initial capacity of each frame container (default as in the viewer; tests pass less).
  // `display`: the display settings the live computers read (null: the module makes its own).
  ComputePclModule(LidarProxyManager* proxies, PointRecorder* saver, int node_reserve = 90000,
                   std::shared_ptr<DisplaySettingsHolder> display = nullptr);
  ~ComputePclModule() override;

  static ComputePclModule* Instance();

  // Stops the frame timer and every compute thread, each within `timeout_ms` (a warning names a late one). A
  // frame timer still in a tick then is waited for further while its tick moves on (kLateStopStallMs without
  // progress ends that wait), so that what the core frees after this step (proxies, devices, the recorder) is
  // not freed under it; late compute threads no longer reach their proxies. The core's shut-down runs it.
  static constexpr int kLateStopStallMs = 5000;
  void Shutdown(int timeout_ms = 3000);
  // True once Shutdown() saw the frame-timer thread end.
  bool FrameTimerEnded() const { return timer_ended_; }

  bool IsCalibrating() const;
  void StartSample();
  void StopSample();
  bool IsSampling() const;
  void SetRecordEnable(bool enable);
  void SetFrameWindowSize(int n);
  int FrameWindowSize() const;
  void RecomputeCurPcl();
  void GenerateCaliPcl();
  void ClearData();
  void SetLidarPointEnable(QString code, bool enable);
  // The display settings of the live pipeline (the core hands the same holder to the player and the loader).
  // PointSources::ChangeDisplaySettings changes them; the caller then recomputes what is shown.
  const std::shared_ptr<DisplaySettingsHolder>& DisplaySettingsSource() const { return display_; }
  // Display lease: 1 with the slot's cloud and index (release it with ReleaseLastBaseWindowPointsControl on
  // every path) and, with `frame_bounds`, where its frames lie in the cloud (DisplaySlotRing::Lease); 0 when
  // nothing was composed since the last lease, -1 when the slot is busy (nothing to draw for this signal either
  // way).
  int GetLastBaseWindowPointsControl(std::shared_ptr<DisplayCloud>& cloud, int& index,
                                     std::vector<size_t>* frame_bounds = nullptr);
  void ReleaseLastBaseWindowPointsControl(int index);
  // The display is at rest: the compositions it has shown and the frame storage not in use give their pages back.
  void ReturnRestingPages();
  // Points recorded but left out of the display so far (a compute thread fell behind by more than the window).
  uint64_t PointsLeftOut() const;
  void GetLastBaseWindowPoints(DisplayCloud& cloud);
  int GetLastWindowData(QVector<PclPointDetail>& records);
  void GetLastWindowPoints(DisplayCloud& cloud);
  // The area pick's walk over the window (any thread): PointComputerManager::ReadWindow.
  bool ReadWindow(const TakenFrameSink& take, const std::function<bool()>& stopped);
  void GetLidarCalibratingPoints(QString code, DisplayCloud& cloud);
  void SetCaliState(bool state);
  void SetExtrinsicParam(QString code, LidarExternalParam param);
  int GetExtrinsicParam(QString code, LidarExternalParam& out);
  void GetExtrinsicParams(QMap<QString, LidarExternalParam>& out);
  void GetExtrinsicParams(QMap<int, LidarExternalParam>& out);
  void UpdateLastExtrinsicParam();
  int UpdateLastFrameDataToSaver();
  void GetVisibleLidarList(QStringList& codes);
  void SetCaliColorCodingChosenList(QStringList codes, bool enable);
  void SetHighLightList(QStringList codes);

  PointComputerManager* Manager() const { return manager_; }
  PointFrameTimer* FrameTimer() const { return timer_; }
  // Frame ticks announced to the GUI thread, and ticks folded into an announcement still pending.
  uint64_t FramesAnnounced() const { return frames_announced_.load(); }
  uint64_t FramesCoalesced() const { return frames_coalesced_.load(); }

 signals:
  void MsgUpdatePointFrame();
  void MsgUpdateRecomputePoints(int index);
  void MsgUpdateCalibratingPoints(QString lidar_id, int index);
  void MsgInitFrameTimer();
  void MsgSetSampleStatus(bool status);
  void MsgChangeIntegralTime(int msc);
  void MsgUpdateVtkWidget();
  void MsgShowText(QString str);

 private:
  void Constructor();
  // Frame-timer thread: announce the tick to the GUI thread unless an announcement is still pending.
  void OnFrameTick();
  void OnTimerTick();

  // The frame-timer thread reaches this module only through the gate, which the destructor closes.
  struct TickGate;
  std::shared_ptr<TickGate> gate_;
  std::shared_ptr<DisplaySettingsHolder> display_;
  PointComputerManager* manager_ = nullptr;
  PointFrameTimer* timer_ = nullptr;
  bool timer_ended_ = false;
  ThreadMailbox* mailbox_ = nullptr;  // frame-timer thread -> GUI thread
  std::atomic<bool> frame_pending_{false};
  std::atomic<bool> timeout_pending_{false};
  std::atomic<uint64_t> frames_announced_{0};
  std::atomic<uint64_t> frames_coalesced_{0};
  bool shut_down_ = false;

  static ComputePclModule* instance_;
};
