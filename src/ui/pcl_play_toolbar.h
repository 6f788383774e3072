#pragma once
// The transport bar of the main window: live sampling, playback, seeking, frame window, play speed, the
// playback time and recording with its naming flow. Follows the play mode it is handed. GUI thread only.

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QToolBar>
#include <functional>

class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QSlider;
class QTimer;
class DeviceManager;
class ComputePclModule;
class ZubPlayer;
class PclSaver;
class PlayModeState;
class StatusSink;
namespace Ui {
class play_toolbar_widget;
}

class PclPlayToolbar : public QToolBar {
  Q_OBJECT
 public:
  // The long operations whose modal progress dialog the toolbar runs when the play mode changes.
  enum class ProgressKind { kIndexRecording, kLoadPointFile };

  // The toolbar's own modal dialogs (its boxes and file choices go through the user prompts); the first
  // defaults to the real dialog, tests replace them.
  struct Dialogs {
    // Runs the sample-result dialog with the broadcast codes of the devices that refused to start.
    std::function<void(const QList<QString>& failed)> sample_result;
    // Creates the progress dialog of a long operation (the main window gives the indexing and loading
    // dialogs); the toolbar sets its title and icon, runs exec() and deletes it. Unset or null: no dialog,
    // the operation runs on without one.
    std::function<QDialog*(ProgressKind kind)> make_progress_dialog;
  };

  // Frame window (frames of 50 ms) of each frame-time combo index; 0 for an unknown index.
  static int FrameWindowOfIndex(int index);
  // Play speed of each speed combo index; false for an unknown index.
  static bool SpeedOfIndex(int index, float& speed);
  // "hh:mm:ss" of a frame index at 20 frames per second (hours take three digits from 100 hours on).
  static QString FrameTimeText(qint64 frame);

  // What the toolbar drives and follows; any of them may be null.
  struct Services {
    const PlayModeState* play_mode = nullptr;  // what feeds the display, and its changes
    StatusSink* status = nullptr;              // the status-bar texts
    DeviceManager* devices = nullptr;          // live sampling
    ComputePclModule* compute = nullptr;       // the live frame window, calibration, recording from live
    ZubPlayer* player = nullptr;               // playback
    PclSaver* saver = nullptr;                 // recording
  };

  explicit PclPlayToolbar(const Services& services);
  ~PclPlayToolbar() override;

  Dialogs& GetDialogs() { return dialogs_; }

  // Runs the Play action once when the request differs from the playing flag.
  void SetPlayStatus(bool play_status);
  // Live sampling (mode 1) or playback (mode 2) runs.
  bool IsPlaying() const { return is_playing_; }
  bool IsCalibrating() const { return is_calibrating_; }
  // Recording runs: from the recorder's answer that the file is created until the stopped recording is named.
  bool IsRecording() const { return is_recording_; }
  // A start or a stop of recording waits for the recorder's answer (for a slow or stalled disk: the window
  // does not wait, the next step comes with the answer). Record pressed while a start waits cancels it.
  bool IsRecordWaiting() const { return record_wait_ != RecordWait::kNone; }
  int FrameWindow() const { return frame_window_; }
  int FrameTimeMs() const { return frame_time_ms_; }
  float PlaySpeed() const { return play_speed_; }

  // The controls, for the main window's shortcuts and for tests.
  QAction* GotoStartAction() const { return action_goto_start_; }
  QAction* SeekBackAction() const { return action_seek_back_; }
  QAction* PlayAction() const { return action_play_; }
  QAction* SeekForwardAction() const { return action_seek_forward_; }
  QAction* GotoEndAction() const { return action_goto_end_; }
  QAction* RecordAction() const { return action_record_; }
  QComboBox* FrameTimeCombo() const;
  QComboBox* SpeedCombo() const;
  QSlider* FrameSlider() const;
  QLabel* TimeLabel() const;
  // "plays at 0.72x" beside the speed list while a recording plays measurably below the chosen speed (empty
  // otherwise).
  QLabel* SpeedReachedLabel() const;
  // A recording that plays below this share of the chosen speed says so.
  static constexpr double kSpeedShownBelow = 0.95;
  static constexpr int kSpeedCheckMs = 500;

 signals:
  // The frame window was chosen from the frame-time combo in live or playback mode.
  void MsgFrameWindowSizeChanged(int size);
  // The user chose a new record folder; connect it directly so the folder is in place when the emit returns.
  void MsgRecordFilePathChanged(QString file_path);

 public slots:
  void MsgCaliStateChangedHandle(bool state) { is_calibrating_ = state; }

  void ActionGotoStartHandle();
  void ActionSeekBackHandle();
  void ActionPlayHandle();
  void ActionSeekForwareHandle();
  void ActionGotoEndHandle();
  void ActionRecordHandle();

  void MsgInitZubFilePercentHandle(int percent);
  void MsgFrameChangedHandle(int index);
  void MsgTvkPlayFinishedHandle();
  void MsgPclPlayModeChanged(int mode);
  void MsgNeedStopSamplingHandle();
  void MsgDeviceChangedHandle();
  // A write of the recorder failed: recording stops, the reason is shown and what was written is kept.
  void MsgRecordFailedHandle(QString reason);

 private slots:
  void ComboboxFrameSpeedIndexChanged(int index);
  void ComboboxFrameTimeIndexChanged(int index);
  void PlaySliderBarValueChanged(int value);
  void PlaySliderBarPressed();
  void PlaySliderBarReleased();

 private:
  void Constructor();
  void UiInit();
  void SignalInit();
  void InitOnlineMode();
  void InitZubFileMode();
  void InitCsvMode();
  void SetControlsEnabled(bool play_record, bool seek, bool frame_time, bool speed, bool slider);
  void RunProgressDialog(ProgressKind kind);
  // Moves the slider without the value-changed reaction (and so without a seek).
  void SetSliderQuietly(int value);
  void ConnectSliderValue();
  void DisconnectSliderValue();
  void UpdateTimeLabel();
  // Shows or hides the speed reached (every kSpeedCheckMs).
  void UpdateSpeedReached();
  // Slider, length and time label of no recording: "00:00:00/00:00:00".
  void ResetTimeline();
  int PlayMode() const;
  void SetPlayIcon(bool playing);
  void SetRecordIcon(bool recording);
  // Record start and stop. Each step that needs the recorder asks it and goes on when it answers.
  void StartRecording();
  // Asks the recorder to create the file; `retry` after the user chose a folder.
  void AskToOpenRecording(bool retry);
  void RecordingOpened(int result, bool retry);
  // Record pressed again while the recorder has not yet created the file: nothing is recorded.
  void CancelStart();
  // Stops the frames of the current source and asks the recorder to finish the file.
  void StopRecordingFrames();
  // Asks for the finished file, then names it (RecordingFinished) and clears the recording flag.
  void FinishAndNameRecording();
  void RecordingFinished(const QString& path, qint64 size);
  // Asks the recorder to rename `from` to `to`; when that fails and `fallback` is given, says so and names
  // it `fallback`.
  void AskToRename(const QString& from, const QString& to, const QString& fallback);
  void RecordingRenamed(const QString& from, const QString& to, int result, const QString& fallback);
  void EndRecording(const QString& saved_as);
  // Shows `text` on the status bar when the recorder has not answered within a moment; WaitEnded() stops it.
  // With `text_now`, the text is asked anew and shown again every moment while the wait lasts.
  void WaitForRecorder(const QString& text, std::function<QString()> text_now = {});
  void WaitEnded();
  QMessageBox::StandardButton Message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons);

  Ui::play_toolbar_widget* ui_ = nullptr;
  QWidget* form_ = nullptr;
  QAction* action_goto_start_ = nullptr;
  QAction* action_seek_back_ = nullptr;
  QAction* action_play_ = nullptr;
  QAction* action_seek_forward_ = nullptr;
  QAction* action_goto_end_ = nullptr;
  QAction* action_record_ = nullptr;
  QMetaObject::Connection slider_value_connection_;
  QTimer* speed_check_ = nullptr;

  int frame_window_ = 2;
  int total_hours_ = 0;
  int total_minutes_ = 0;
  int total_seconds_ = 0;
  qint64 total_frames_ = 0;
  int frame_time_ms_ = 100;
  float play_speed_ = 1.0f;
  bool is_playing_ = false;
  bool is_recording_ = false;
  bool recording_from_live_ = false;  // source whose frames the running recording takes
  bool is_calibrating_ = false;
  bool slider_released_ = true;
  bool seek_on_change_ = true;
  // Which answer of the recorder the recording waits for.
  enum class RecordWait { kNone, kOpen, kFinish };
  RecordWait record_wait_ = RecordWait::kNone;
  QTimer* record_wait_timer_ = nullptr;
  QString record_wait_text_;
  std::function<QString()> record_wait_text_now_;
  bool record_wait_shown_ = false;  // the waiting text went to the status bar during this start or stop

  const PlayModeState* play_mode_ = nullptr;
  StatusSink* status_ = nullptr;
  DeviceManager* device_manager_ = nullptr;
  ComputePclModule* compute_module_ = nullptr;
  ZubPlayer* player_ = nullptr;
  PclSaver* saver_ = nullptr;
  Dialogs dialogs_;
};
