#pragma once
// The system's single recording player: checks and opens recordings, runs the play tasker of the recording's
// version on the player thread and offers the windows one facade for playback (indexing, play and pause,
// speed, seeking and recomputing, the display-cloud lease, colours, filters, visibility and highlight,
// re-recording, export of the current window and the list of recorded devices).

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "base/worker_qthread.h"
#include <memory>

#include "compute/display_point.h"
#include "compute/display_settings.h"
#include "compute/lidar_color_coding.h"
#include "compute/pcl_point_detail.h"
#include "compute/point_frame_window.h"

class PlayTasker;
class QThread;

class ZubPlayer : public QObject {
  Q_OBJECT
 public:
  // The first player becomes the instance; when a ViewerCore exists it registers a shut-down step that stops
  // the player thread.
  explicit ZubPlayer(QObject* parent = nullptr);
  ~ZubPlayer() override;

  static ZubPlayer* Instance();

  // --- checking and opening (GUI thread) ---
  // What CheckFileType found (its int values are the function's results).
  enum class FileCheck : int { kUnreadable = -2, kInvalidType = -1, kRecording = 1 };
  // -2 when the file cannot be opened, -1 for an unknown signature or version, 1 for a playable recording
  // (FileCheck). Nothing of the recording already loaded changes.
  int CheckFileType(QString path);
  // Opens the recording in a new tasker; only when that succeeds does it replace the one loaded before (whose
  // player thread is stopped and waited for). False: the old recording stays loaded and playable.
  bool OpenFile(QString path);
  // Indexes the opened recording on the player thread; progress comes back through MsgInitFilePercent
  // (1..100, then 101 with MsgTvkLidarChanged, or -1).
  void InitFileDetail();
  // After the last indexing: why it failed (-1), or what is damaged in the recording (101; it then names the
  // first damaged frame and the frames that can be played). Empty for a sound recording.
  QString IndexingText() const { return indexing_text_; }

  // --- play toolbar ---
  bool IsPlay() const { return playing_.load(); }
  bool IsSeeking() const { return seeking_.load(); }
  // The speed play reached lately (PlayTasker::SpeedReached): 0 while not measured.
  float SpeedReached() const;
  void StartPlay();
  void StopPlay();
  // One frame every int(50 / times) ms. Refused (false, nothing changes) when times is not above 0.
  bool SetPlaySpeed(float times);
  // Ignored without a recording and for n < 1. Asked while a seek runs, it takes effect when that seek ends (the
  // seek computes the window it began with).
  void SetFrameWindowSize(int n);
  int FrameWindowSize() const { return window_size_.load(); }
  void SetPlayTimerState(bool on);
  // Recomputes the window [index, index + window size - 1] frame by frame; ignored while a seek runs unless
  // `force`. To show the window ending at frame k, seek to k - window size + 1.
  void MoveToFrame(int index, bool force);
  // Recomputes the window on display with the current settings; asked while a seek runs, once that seek ends.
  void RecomputePcl();
  int GetCurrentFrameIndex();  // first frame of the window on display; -1 without a recording
  int GetTotalFrameCount();    // -1 without a recording
  void SetRecordEnable(bool enable);

  // --- settings (options dialog, property toolbar; then RecomputePcl) ---
  // The display settings the recorded devices read. The player has its own until it is handed the viewer's one
  // (before a recording is opened: the devices of a recording keep the holder they were made with).
  void SetDisplaySettings(std::shared_ptr<DisplaySettingsHolder> display);
  const std::shared_ptr<DisplaySettingsHolder>& DisplaySettingsSource() const { return display_; }
  void ClearData();

  // --- display handler ---
  // 1 with the slot's cloud (shared, not a copy), its index and, with `frame_bounds`, where its frames lie in
  // the cloud (DisplaySlotRing::Lease); the slot stays locked until released. 0 when nothing was composed since the last lease;
  // -1 when the slot is busy or there is no recording.
  int GetLastBaseWindowPointsControl(std::shared_ptr<DisplayCloud>& cloud, int& slot,
                                     std::vector<size_t>* frame_bounds = nullptr);
  void ReleaseLastBaseWindowControl(int slot);
  // The display is at rest: the compositions it has shown and the frame storage not in use give their pages back.
  void ReturnRestingPages();

  // --- point table, statistics, export ---
  // Replace the container's content with the current window (oldest frame first, devices in index order):
  // record i describes point i. Any thread (the area pick reads them on its pool); a recording opened
  // meanwhile waits until they are done with the tasker.
  void GetLastWindowPoints(DisplayCloud& cloud);
  void GetLastWindowData(QVector<PclPointDetail>& details);
  // The area pick's walk over the window on display (any thread): hands `take` every device frame in the order
  // above, each taken out under the locks (its records decoded when `take` asks, with none held): the GUI
  // thread never waits for more than one frame's copy. False when the window changed meanwhile (another
  // recording or none, a new window size, a seek or recompute, cleared, played), a frame could not be taken,
  // or `stopped` returned true (asked before every frame): what was handed is then not the window. `parts`:
  // what is taken of each frame.
  bool ReadWindow(const TakenFrameSink& take, const std::function<bool()>& stopped = nullptr,
                  TakenFrame::Parts parts = TakenFrame::Parts::kPointsAndRecords);
  // How often the window on display changed so far, in the sense of ReadWindow (any thread).
  uint64_t WindowChanges() const { return window_changes_.load(); }
  // Hands the saver the frames of the window on display as ReadWindow takes them, their records not decoded
  // (the export decodes them on its own thread): what the GUI thread does is copy each frame's packets. A window
  // that cannot be read whole hands an empty one (nothing to save).
  void UpdateLastFrameToSaver();

  // --- recording-device tree, sensor-model view ---
  void GetDeviceInfoList(QList<Tvk11DeviceInfo>& list);
  bool IsVisible(int index);
  void SetLidarPclVisible(int index, bool visible);
  void SetHighLightLidarList(QStringList serials);

  QString FileName() const { return file_name_; }
  int FormatVersion() const { return format_version_; }
  PlayTasker* Tasker() const { return tasker_; }

  // Stops the player thread (bounded wait); the loaded recording is closed. Called by the core's shut-down.
  void Shutdown();

 signals:
  void MsgSetPlayState(bool is_play);
  void MsgInitFile();
  void MsgChangePlaySpeed(float times);
  void MsgSetPlayTimerState(bool is_play);
  // A seek: the window of `count` frames from `first`, the seek's number.
  void MsgRecomputeWindow(int first, int count, int seek);
  void MsgUpdatePointFrame();
  void MsgUpdateRecomputePoints(int index);
  void MsgInitFilePercent(int percent);
  void MsgFrameChagned(int index);
  void MsgPlayFinished();
  void MsgTvkLidarChanged();
  // A frame reached in play or in a seek shows nothing (damaged, or beyond the display point limit).
  void MsgFrameRefused(int frame_index, QString reason);

 private slots:
  void MsgUpdatePclHandle();
  void MsgRecoputeFrameFinishedHandle(int frame_index, int seek);
  void MsgRecomputeFrameFailedHandle(int frame_index, int seek);
  void MsgFrameChangedHandle(int frame);
  void MsgInitFilePercentHandle(int percent);

 private:
  void Constructor();
  // Stops the player thread and lets the current tasker be deleted as it ends.
  bool StopTasker();
  void InstallTasker(PlayTasker* tasker);
  PlayTasker* MakeTasker(int format_version);
  // The window size and the recompute asked while a seek ran, once it has ended (the last size asked counts).
  void RunAskedDuringSeek();
  // Forgets them (a new recording, a new seek chain).
  void ForgetAskedDuringSeek();

  std::atomic<bool> playing_{false};
  std::atomic<bool> seeking_{false};
  std::atomic<bool> play_timer_state_{false};
  std::atomic<int> window_size_{2};
  int seek_recomputed_ = 0;
  int seek_window_size_ = 0;
  int seek_expected_frame_ = 0;
  int seek_number_ = 0;  // the running seek's (reports of one a newer seek replaced are not counted)
  int window_after_seek_ = 0;        // a window size asked while a seek ran (0: none)
  bool recompute_after_seek_ = false;  // a recompute asked while a seek ran
  std::shared_ptr<DisplaySettingsHolder> display_ = std::make_shared<DisplaySettingsHolder>();
  QString file_name_;
  int format_version_ = 0;
  QString indexing_text_;
  QString checked_path_;
  int checked_version_ = 0;
  std::unique_ptr<WorkerQThread> thread_;  // the player thread, on the instance only
  PlayTasker* tasker_ = nullptr;  // changed on the GUI thread only, under tasker_change_
  std::mutex tasker_change_;      // readers of the window on other threads hold it while they use the tasker
  // Counts the changes of the window on display (GUI thread): a gathering that sees it move stops.
  std::atomic<uint64_t> window_changes_{0};

  static ZubPlayer* instance_;
};
