#include "pcl_play_toolbar.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QTimer>

#include "base/play_mode_state.h"
#include "base/status_sink.h"
#include "base/prompts/plain_text.h"
#include "base/prompts/user_prompts.h"
#include "compute/compute_pcl_module.h"
#include "device/device_manager.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "sample_result_dialog.h"
#include "ui_pcl_play_toolbar.h"

namespace {
const char kPlayToolbarIconPrefix[] = ":/ORQ View Resource/";
const char kPlayToolbarLogo[] = ":/ORQ View Resource/TAVIK_PC_logo@256px.png";

QIcon PlayToolbarIcon(const char* file) { return QIcon(QString(kPlayToolbarIconPrefix) + file); }

// The combos of the bar ignore the mouse wheel, so scrolling over the toolbar never changes the window or speed.
class PlayToolbarWheelBlocker : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Wheel) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

const char kPlayToolbarComboStyle[] =
    "QComboBox{border: 1px solid gray; border-radius:1px; padding: 1px 2px 1px 2px; min-width: 4em;  "
    "font-family:Microsoft YaHei}QComboBox::drop-down{subcontrol-origin:padding; subcontrol-position: top right; "
    "width: 20px; border-left-width: 0px; border-top-right-radius: 1px; border-bottom-right-radius: "
    "1px}QComboBox::down-arrow{image:url(:/ORQ View Resource/combobox-down-arrow2.png)}";
const char kPlayToolbarLabelStyle[] = "QLabel{ font-family:Microsoft YaHei}";
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Tables

int PclPlayToolbar::FrameWindowOfIndex(int index) {
  static const int kWindows[] = {2, 4, 10, 20, 60};
  return index >= 0 && index < 5 ? kWindows[index] : 0;
}

bool PclPlayToolbar::SpeedOfIndex(int index, float& speed) {
  static const float kSpeeds[] = {0.5f, 1.0f, 2.0f, 4.0f};
  if (index < 0 || index >= 4) return false;
  speed = kSpeeds[index];
  return true;
}

QString PclPlayToolbar::FrameTimeText(qint64 frame) {
  if (frame < 0) frame = 0;
  const qint64 hours = frame / 72000;
  const qint64 minutes = (frame / 1200) % 60;
  const qint64 seconds = (frame / 20) % 60;
  return QString("%1:%2:%3")
      .arg(hours, 2, 10, QChar('0'))
      .arg(minutes, 2, 10, QChar('0'))
      .arg(seconds, 2, 10, QChar('0'));
}

// ---------------------------------------------------------------------------------------------------------
// Construction

PclPlayToolbar::PclPlayToolbar(const Services& services)
    : QToolBar(nullptr),
      play_mode_(services.play_mode),
      status_(services.status),
      device_manager_(services.devices),
      compute_module_(services.compute),
      player_(services.player),
      saver_(services.saver) {
  // Dialogs belong to the window that holds the toolbar: they stay above it.
  dialogs_.sample_result = [this](const QList<QString>& failed) {
    StartSampleResultDialog dialog(std::make_shared<RegistrySampleResultSource>(device_manager_), window());
    dialog.SetFailedDeviceList(failed);
    dialog.exec();
  };
  Constructor();
  UiInit();
  SignalInit();
  frame_time_ms_ = 100;
  play_speed_ = 1.0f;
}

PclPlayToolbar::~PclPlayToolbar() { delete ui_; }

void PclPlayToolbar::Constructor() {
  if (play_mode_)
    connect(play_mode_, &PlayModeState::MsgPclPlayhModeChanged, this, &PclPlayToolbar::MsgPclPlayModeChanged);
  if (player_) {
    connect(player_, &ZubPlayer::MsgInitFilePercent, this, &PclPlayToolbar::MsgInitZubFilePercentHandle);
    connect(player_, &ZubPlayer::MsgFrameChagned, this, &PclPlayToolbar::MsgFrameChangedHandle);
    connect(player_, &ZubPlayer::MsgPlayFinished, this, &PclPlayToolbar::MsgTvkPlayFinishedHandle);
  }
  if (device_manager_) {
    connect(device_manager_, &DeviceManager::MsgNeedStopSampling, this, &PclPlayToolbar::MsgNeedStopSamplingHandle);
    connect(device_manager_, &DeviceManager::MsgDeviceChanged, this, &PclPlayToolbar::MsgDeviceChangedHandle);
  }
  if (saver_) {
    // Reported from the recorder thread; handled here once the GUI thread gets to it.
    connect(saver_, &PclSaver::MsgRecordFailed, this, &PclPlayToolbar::MsgRecordFailedHandle, Qt::QueuedConnection);
  }
  frame_window_ = 2;
}

void PclPlayToolbar::UiInit() {
  form_ = new QWidget(this);
  ui_ = new Ui::play_toolbar_widget;
  ui_->setupUi(form_);

  setStyleSheet("QToolBar{background-color:rgba(214,219,233,255)}");
  setIconSize(QSize(24, 24));
  setMinimumWidth(880);

  auto* wheel_blocker = new PlayToolbarWheelBlocker(this);
  for (QComboBox* combo : {ui_->comboBox_frame_time, ui_->comboBox_frame_speed}) {
    combo->setStyleSheet(kPlayToolbarComboStyle);
    combo->setFocusPolicy(Qt::StrongFocus);
    combo->installEventFilter(wheel_blocker);
  }
  for (QLabel* label : {ui_->label, ui_->label_2, ui_->label_time, ui_->label_speed_reached})
    label->setStyleSheet(kPlayToolbarLabelStyle);
  // Empty but while a recording plays below the chosen speed. Its room is kept: a label that came and went
  // would lay the window out anew, the 3D view with it, while frames are drawn.
  ui_->label_speed_reached->setFixedWidth(
      ui_->label_speed_reached->fontMetrics().horizontalAdvance(QStringLiteral("plays at 0.00x")) + 8);

  ui_->comboBox_frame_speed->addItems({"0.5x", "1.0x", "2.0x", "4.0x"});
  ui_->comboBox_frame_speed->setCurrentIndex(1);
  ui_->comboBox_frame_time->addItems({"100ms", "200ms", "500ms", "1000ms", "3000ms"});
  ui_->comboBox_frame_time->setCurrentIndex(0);
  ui_->comboBox_frame_time->setEnabled(false);
  ui_->comboBox_frame_speed->setEnabled(false);
  ui_->horizontalSlider_frame_slider->setEnabled(false);

  action_goto_start_ = new QAction(PlayToolbarIcon("ic_topbar_medium_origin.png"), "Goto Start", this);
  action_seek_back_ = new QAction(PlayToolbarIcon("ic_topbar_medium_fastreverse.png"), "Seek Back", this);
  action_seek_back_->setShortcut(QKeySequence(Qt::Key_Left));
  action_play_ = new QAction(PlayToolbarIcon("ic_topbar_medium_play.png"), "Play", this);
  action_play_->setShortcut(QKeySequence(Qt::Key_Space));
  action_seek_forward_ = new QAction(PlayToolbarIcon("ic_topbar_medium_fastforward.png"), "Seek Forward", this);
  action_seek_forward_->setShortcut(QKeySequence(Qt::Key_Right));
  action_goto_end_ = new QAction(PlayToolbarIcon("ic_topbar_medium_end.png"), "Goto End", this);
  action_record_ = new QAction(PlayToolbarIcon("ic_topbar_medium_video_off.png"), "Record", this);
  for (QAction* a : {action_goto_start_, action_seek_back_, action_play_, action_seek_forward_, action_goto_end_,
                     action_record_}) {
    a->setEnabled(false);
    addAction(a);
  }
  addWidget(form_);
}

void PclPlayToolbar::SignalInit() {
  connect(action_goto_start_, &QAction::triggered, this, &PclPlayToolbar::ActionGotoStartHandle);
  connect(action_seek_back_, &QAction::triggered, this, &PclPlayToolbar::ActionSeekBackHandle);
  connect(action_play_, &QAction::triggered, this, &PclPlayToolbar::ActionPlayHandle);
  connect(action_seek_forward_, &QAction::triggered, this, &PclPlayToolbar::ActionSeekForwareHandle);
  connect(action_goto_end_, &QAction::triggered, this, &PclPlayToolbar::ActionGotoEndHandle);
  connect(action_record_, &QAction::triggered, this, &PclPlayToolbar::ActionRecordHandle);
  connect(ui_->comboBox_frame_speed, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &PclPlayToolbar::ComboboxFrameSpeedIndexChanged);
  connect(ui_->comboBox_frame_time, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &PclPlayToolbar::ComboboxFrameTimeIndexChanged);
  ConnectSliderValue();
  speed_check_ = new QTimer(this);
  speed_check_->setInterval(kSpeedCheckMs);
  connect(speed_check_, &QTimer::timeout, this, &PclPlayToolbar::UpdateSpeedReached);
  speed_check_->start();
  connect(ui_->horizontalSlider_frame_slider, &QSlider::sliderPressed, this, &PclPlayToolbar::PlaySliderBarPressed);
  connect(ui_->horizontalSlider_frame_slider, &QSlider::sliderReleased, this, &PclPlayToolbar::PlaySliderBarReleased);
}

QComboBox* PclPlayToolbar::FrameTimeCombo() const { return ui_->comboBox_frame_time; }
QComboBox* PclPlayToolbar::SpeedCombo() const { return ui_->comboBox_frame_speed; }
QSlider* PclPlayToolbar::FrameSlider() const { return ui_->horizontalSlider_frame_slider; }
QLabel* PclPlayToolbar::TimeLabel() const { return ui_->label_time; }
QLabel* PclPlayToolbar::SpeedReachedLabel() const { return ui_->label_speed_reached; }

// ---------------------------------------------------------------------------------------------------------
// Helpers

int PclPlayToolbar::PlayMode() const {
  return PlayModeState::ModeOf(play_mode_);
}

void PclPlayToolbar::SetPlayIcon(bool playing) {
  action_play_->setIcon(PlayToolbarIcon(playing ? "ic_topbar_medium_stop.png" : "ic_topbar_medium_play.png"));
}

void PclPlayToolbar::SetRecordIcon(bool recording) {
  action_record_->setIcon(
      PlayToolbarIcon(recording ? "ic_topbar_medium_video_on.png" : "ic_topbar_medium_video_off.png"));
}

QMessageBox::StandardButton PclPlayToolbar::Message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                                    QMessageBox::StandardButtons buttons) {
  // Boxes belong to the window that holds the toolbar: they stay above it.
  return UserPrompts::Current()->Message(window(), icon, title, text, buttons);
}

void PclPlayToolbar::SetControlsEnabled(bool play_record, bool seek, bool frame_time, bool speed, bool slider) {
  action_play_->setEnabled(play_record);
  action_record_->setEnabled(play_record);
  for (QAction* a : {action_goto_start_, action_seek_back_, action_seek_forward_, action_goto_end_})
    a->setEnabled(seek);
  ui_->comboBox_frame_time->setEnabled(frame_time);
  ui_->comboBox_frame_speed->setEnabled(speed);
  ui_->horizontalSlider_frame_slider->setEnabled(slider);
}

void PclPlayToolbar::ConnectSliderValue() {
  if (slider_value_connection_) return;
  slider_value_connection_ = connect(ui_->horizontalSlider_frame_slider, &QSlider::valueChanged, this,
                                     &PclPlayToolbar::PlaySliderBarValueChanged);
}

void PclPlayToolbar::DisconnectSliderValue() {
  if (slider_value_connection_) disconnect(slider_value_connection_);
  slider_value_connection_ = QMetaObject::Connection();
}

void PclPlayToolbar::SetSliderQuietly(int value) {
  seek_on_change_ = false;
  ui_->horizontalSlider_frame_slider->setValue(value);
  seek_on_change_ = true;
}

void PclPlayToolbar::UpdateTimeLabel() {
  const QString total = QString("%1:%2:%3")
                            .arg(total_hours_, 2, 10, QChar('0'))
                            .arg(total_minutes_, 2, 10, QChar('0'))
                            .arg(total_seconds_, 2, 10, QChar('0'));
  ui_->label_time->setText(
      QString("%1/%2").arg(FrameTimeText(ui_->horizontalSlider_frame_slider->value()), total));
}

void PclPlayToolbar::RunProgressDialog(ProgressKind kind) {
  if (!dialogs_.make_progress_dialog) return;
  QDialog* dialog = dialogs_.make_progress_dialog(kind);
  if (!dialog) return;
  dialog->setWindowTitle("Tavik");
  dialog->setWindowIcon(QIcon(kPlayToolbarLogo));
  dialog->exec();
  delete dialog;
}

// ---------------------------------------------------------------------------------------------------------
// Play

void PclPlayToolbar::SetPlayStatus(bool play_status) {
  if (play_status != is_playing_) ActionPlayHandle();
}

void PclPlayToolbar::ActionPlayHandle() {
  if (is_calibrating_) {
    Message(QMessageBox::Warning, "Warning", "Please stop calibrating first!", QMessageBox::Yes);
    return;
  }
  const int mode = PlayMode();
  if (mode == PlayModeState::kPlayLive) {
    if (is_playing_) {
      if (compute_module_) compute_module_->StopSample();
      QList<QString> ignored;
      if (device_manager_) device_manager_->SetSampleStatus(false, ignored);
      SetPlayIcon(false);
      is_playing_ = false;
      if (is_recording_) ActionRecordHandle();
    } else {
      if (!device_manager_) return;
      QList<QString> failed;
      if (device_manager_->SetSampleStatus(true, failed) < 0) {
        // The device manager has stopped every device again; nothing here changes.
        if (dialogs_.sample_result) dialogs_.sample_result(failed);
        return;
      }
      if (compute_module_) compute_module_->StartSample();
      SetPlayIcon(true);
      is_playing_ = true;
    }
  } else if (mode == PlayModeState::kPlayRecording) {
    if (is_playing_) {
      if (player_) player_->StopPlay();
      SetPlayIcon(false);
      is_playing_ = false;
      if (is_recording_) ActionRecordHandle();
    } else {
      if (player_) player_->StartPlay();
      SetPlayIcon(true);
      is_playing_ = true;
    }
  }
}

void PclPlayToolbar::MsgNeedStopSamplingHandle() {
  if (is_playing_) ActionPlayHandle();
}

void PclPlayToolbar::MsgTvkPlayFinishedHandle() {
  if (is_playing_) ActionPlayHandle();
}

void PclPlayToolbar::MsgDeviceChangedHandle() {
  if (device_manager_ && device_manager_->DeviceCount() == 0) {
    action_play_->setEnabled(false);
    action_record_->setEnabled(false);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Record

void PclPlayToolbar::ActionRecordHandle() {
  // Pressed again while the start waits for the disk to create the recording: the start is cancelled.
  if (record_wait_ == RecordWait::kOpen) {
    CancelStart();
    return;
  }
  // A stop waiting for the recorder (a stop request may also come from a box's own event loop): the press
  // changes nothing; the waiting text says what the recording waits for.
  if (record_wait_ != RecordWait::kNone) {
    if (!record_wait_text_.isEmpty()) {
      StatusSink::Show(status_, 2, record_wait_text_);
      record_wait_shown_ = true;
    }
    return;
  }
  if (is_recording_) {
    StopRecordingFrames();
    FinishAndNameRecording();
  } else {
    StartRecording();
  }
}

void PclPlayToolbar::WaitForRecorder(const QString& text, std::function<QString()> text_now) {
  record_wait_text_ = text;
  record_wait_text_now_ = std::move(text_now);
  if (!record_wait_timer_) {
    record_wait_timer_ = new QTimer(this);
    record_wait_timer_->setSingleShot(true);
    connect(record_wait_timer_, &QTimer::timeout, this, [this] {
      if (record_wait_text_now_) {
        record_wait_text_ = record_wait_text_now_();
        record_wait_timer_->start(500);  // what it waits for moves on
      }
      StatusSink::Show(status_, 2, record_wait_text_);
      record_wait_shown_ = true;
    });
  }
  // A disk that answers at once never shows it.
  record_wait_timer_->start(500);
}

void PclPlayToolbar::WaitEnded() {
  if (record_wait_timer_) record_wait_timer_->stop();
  record_wait_text_now_ = nullptr;
}

void PclPlayToolbar::StartRecording() {
  record_wait_shown_ = false;
  AskToOpenRecording(false);
}

void PclPlayToolbar::AskToOpenRecording(bool retry) {
  record_wait_ = RecordWait::kOpen;
  QPointer<PclPlayToolbar> self(this);
  const bool asked = saver_ && saver_->RequestOpen([self, retry](int result) {
    if (self) self->RecordingOpened(result, retry);
  });
  if (!asked) {
    RecordingOpened(-1, retry);
    return;
  }
  WaitForRecorder(
      QString("  Record: waiting for the disk to create the recording in \"%1\"").arg(saver_->TvkSaveFilePath()));
}

void PclPlayToolbar::CancelStart() {
  WaitEnded();
  // The recorder makes no file for the start, or removes the empty one it made; its answer never comes.
  if (saver_) saver_->WithdrawOpen();
  record_wait_ = RecordWait::kNone;
  record_wait_shown_ = false;
  StatusSink::Show(status_, 2,
                   "  Record: cancelled before it began (the disk had not created the recording); nothing was "
                   "recorded");
}

void PclPlayToolbar::RecordingOpened(int result, bool retry) {
  WaitEnded();
  record_wait_ = RecordWait::kNone;
  if (record_wait_shown_ && result < 0) StatusSink::Show(status_, 2, " ");
  if (result == -2 && !retry) {
    if (Message(QMessageBox::Information, "Notice!", "Record file path does not exist! Please choose a path!",
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
      return;
    }
    const QString folder = UserPrompts::Current()->ExistingDirectory(window(), "Choose record file path", QString());
    if (folder.isEmpty()) return;
    emit MsgRecordFilePathChanged(folder);
    // The recorder takes the chosen folder itself: the retry below must not depend on who listens.
    saver_->SetTvkSaveFilePath(folder);
    AskToOpenRecording(true);
    return;
  }
  if (result < 0) {
    Message(QMessageBox::Critical, "Error!", "Cannot open file!", QMessageBox::Yes);
    return;
  }
  recording_from_live_ = PlayMode() == PlayModeState::kPlayLive;
  if (recording_from_live_) {
    if (compute_module_) compute_module_->SetRecordEnable(true);
  } else if (player_) {
    player_->SetRecordEnable(true);
  }
  saver_->SetRecordStatus(true);
  is_recording_ = true;
  SetRecordIcon(true);
}

void PclPlayToolbar::StopRecordingFrames() {
  // The source that was started is the one stopped, even when the play mode has changed since.
  if (recording_from_live_) {
    if (compute_module_) compute_module_->SetRecordEnable(false);
  } else if (player_) {
    player_->SetRecordEnable(false);
  }
  // Asks the recorder to close the file (and drop it when empty) whatever the source did; finishing twice
  // is harmless, and the requests below queue behind it on the recorder thread.
  if (saver_) saver_->FinishTvkSaving();
}

void PclPlayToolbar::FinishAndNameRecording() {
  record_wait_ = RecordWait::kFinish;
  record_wait_shown_ = false;
  // Answered on the recorder thread behind the finish: the size is that of the closed file.
  QPointer<PclPlayToolbar> self(this);
  const bool asked = saver_ && saver_->RequestFinished([self](QString path, qint64 size) {
    if (self) self->RecordingFinished(path, size);
  });
  if (!asked) {
    EndRecording(QString());
    return;
  }
  // What the finish waits for: the disk, or the frames still to write (their count moving on).
  PclSaver* saver = saver_;
  const QString path = saver_->GetTvkFileName();
  WaitForRecorder(saver->FinishingText(path), [saver, path] { return saver->FinishingText(path); });
}

void PclPlayToolbar::RecordingFinished(const QString& path, qint64 size) {
  WaitEnded();
  // The disk has answered: no waiting text stays up while the user names the recording.
  if (record_wait_shown_) StatusSink::Show(status_, 2, " ");
  if (size <= 0) {
    EndRecording(QString());
    return;
  }
  // Only the recording's own ".tmp" ending becomes ".tvk": a folder named "x.tmp" stays as it is.
  const QString proposal = PclSaver::ProposedTvkFileName(path);
  // The record folder's disk may stop answering while the user types: the dialog reads nothing on the disk
  // itself; whether a name is taken, the recorder looks.
  PathExistsCheck exists;
  if (saver_) {
    QPointer<PclSaver> saver(saver_);
    exists = [saver](const QString& name, std::function<void(bool)> answer) {
      if (saver) saver->RequestExists(name, std::move(answer));
    };
  }
  QString answer = UserPrompts::Current()->FileNameOffDisk(this, "File Name", proposal, ".tvk", exists);
  // A name typed without the recording extension gets it, so that File > Open lists the recording.
  if (!answer.isEmpty() && !answer.endsWith(QLatin1String(".tvk"))) answer += QLatin1String(".tvk");
  if (answer.isEmpty()) {
    Message(QMessageBox::Warning, "Warning!",
            "Filename is empty, the .tvk file will be named by current date and time!", QMessageBox::Yes);
    AskToRename(path, proposal, QString());
  } else {
    AskToRename(path, answer, proposal);
  }
}

void PclPlayToolbar::AskToRename(const QString& from, const QString& to, const QString& fallback) {
  // The name chosen is kept: the rename runs when the recorder gets to it, however long the disk takes.
  QPointer<PclPlayToolbar> self(this);
  const bool asked = saver_ && saver_->RequestRename(from, to, [self, from, to, fallback](int result) {
    if (self) self->RecordingRenamed(from, to, result, fallback);
  });
  if (!asked) {
    EndRecording(QString());
    return;
  }
  WaitForRecorder(QString("  Record: waiting for the disk to name the recording \"%1\"").arg(to));
}

void PclPlayToolbar::RecordingRenamed(const QString& from, const QString& to, int result, const QString& fallback) {
  WaitEnded();
  if (result < 0 && !fallback.isEmpty()) {
    Message(QMessageBox::Warning, "Warning!",
            "Cannot open rename file, the .tvk file will be named by current date and time!", QMessageBox::Yes);
    AskToRename(from, fallback, QString());
    return;
  }
  EndRecording(result < 0 ? from : to);
}

void PclPlayToolbar::EndRecording(const QString& saved_as) {
  WaitEnded();
  // After a wait that the user was told of, where the recording is now.
  if (record_wait_shown_) {
    StatusSink::Show(status_, 2,
                     saved_as.isEmpty() ? QString(" ") : QString("  Record: saved as \"%1\"").arg(saved_as));
  }
  record_wait_ = RecordWait::kNone;
  record_wait_shown_ = false;
  if (saver_) saver_->SetRecordStatus(false);
  is_recording_ = false;
  SetRecordIcon(false);
}

void PclPlayToolbar::MsgRecordFailedHandle(QString reason) {
  if (!is_recording_ || record_wait_ != RecordWait::kNone) return;
  // A stop request reaching us in the box's own event loop is part of this stop.
  record_wait_ = RecordWait::kFinish;
  record_wait_text_.clear();
  StopRecordingFrames();
  Message(QMessageBox::Critical, "Error!",
          QString("Recording stopped: %1\nThe frames recorded before the failure are kept.")
              .arg(plain_text::Shown(reason)),
          QMessageBox::Yes);
  FinishAndNameRecording();
}

// ---------------------------------------------------------------------------------------------------------
// Seeking

void PclPlayToolbar::ActionGotoStartHandle() {
  if (PlayMode() != PlayModeState::kPlayRecording) return;
  ui_->horizontalSlider_frame_slider->setValue(0);
}

void PclPlayToolbar::ActionGotoEndHandle() {
  if (PlayMode() != PlayModeState::kPlayRecording || !player_) return;
  ui_->horizontalSlider_frame_slider->setValue(player_->GetTotalFrameCount() - frame_window_);
}

void PclPlayToolbar::ActionSeekBackHandle() {
  if (PlayMode() != PlayModeState::kPlayRecording) return;
  QSlider* slider = ui_->horizontalSlider_frame_slider;
  const int value = slider->value();
  slider->setValue(value - frame_window_ <= 0 ? 0 : value - frame_window_);
}

void PclPlayToolbar::ActionSeekForwareHandle() {
  if (PlayMode() != PlayModeState::kPlayRecording || !player_) return;
  QSlider* slider = ui_->horizontalSlider_frame_slider;
  const int value = slider->value();
  if (value + frame_window_ > player_->GetTotalFrameCount()) return;
  slider->setValue(value + frame_window_);
}

void PclPlayToolbar::PlaySliderBarPressed() {
  if (PlayMode() == PlayModeState::kPlayRecording && is_playing_ && player_) player_->StopPlay();
  slider_released_ = false;
}

void PclPlayToolbar::PlaySliderBarValueChanged(int value) {
  if (seek_on_change_ && player_) {
    if (slider_released_) {
      player_->MoveToFrame(value, false);
    } else if (qAbs(value - player_->GetCurrentFrameIndex()) >= frame_window_) {
      player_->MoveToFrame(value, false);
    }
  }
  UpdateTimeLabel();
}

void PclPlayToolbar::PlaySliderBarReleased() {
  if (PlayMode() == PlayModeState::kPlayRecording && player_) {
    QSlider* slider = ui_->horizontalSlider_frame_slider;
    int target = slider->value();
    if (target + frame_window_ > slider->maximum()) target = slider->maximum() - frame_window_ - 1;
    if (target < 0) target = 0;
    player_->MoveToFrame(target, true);
    if (is_playing_) player_->StartPlay();
  }
  slider_released_ = true;
}

void PclPlayToolbar::MsgFrameChangedHandle(int index) {
  SetSliderQuietly(index);
}

// ---------------------------------------------------------------------------------------------------------
// Frame time and speed

void PclPlayToolbar::ComboboxFrameTimeIndexChanged(int index) {
  const int window = FrameWindowOfIndex(index);
  if (window <= 0) return;
  const int mode = PlayMode();
  if (mode == PlayModeState::kPlayLive) {
    frame_window_ = window;
    // The display takes the new window first: it lets go of a composition it was still adding (a slot of the
    // pipeline it holds across turns of the event loop), which the pipeline's emptying of its slots would
    // otherwise wait for on this very thread.
    emit MsgFrameWindowSizeChanged(window);
    if (compute_module_) compute_module_->SetFrameWindowSize(window);
  } else if (mode == PlayModeState::kPlayRecording) {
    if (player_) player_->SetFrameWindowSize(window);
    frame_time_ms_ = window * 50;
    frame_window_ = window;
    ui_->horizontalSlider_frame_slider->setPageStep(window);
    ui_->horizontalSlider_frame_slider->setSingleStep(window);
    emit MsgFrameWindowSizeChanged(window);
    if (player_) player_->RecomputePcl();
  }
}

void PclPlayToolbar::ComboboxFrameSpeedIndexChanged(int index) {
  float speed = 1.0f;
  if (!SpeedOfIndex(index, speed)) return;
  if (player_) player_->SetPlaySpeed(speed);
  play_speed_ = speed;
  UpdateSpeedReached();
}

// The chosen speed is the one played unless the player says otherwise: then the speed it reaches is shown
// beside the list, while it lasts.
void PclPlayToolbar::UpdateSpeedReached() {
  QLabel* label = ui_->label_speed_reached;
  const float reached = player_ && PlayMode() == PlayModeState::kPlayRecording && player_->IsPlay()
                            ? player_->SpeedReached()
                            : 0.0f;
  const bool slower = reached > 0.0f && double(reached) < kSpeedShownBelow * double(play_speed_);
  const QString text = slower ? QStringLiteral("plays at %1x").arg(double(reached), 0, 'f', 2) : QString();
  if (label->text() != text) label->setText(text);
}

// ---------------------------------------------------------------------------------------------------------
// Opened recording and play modes

void PclPlayToolbar::MsgInitZubFilePercentHandle(int percent) {
  if (percent == -1) {
    SetControlsEnabled(false, false, false, false, false);
  } else if (percent == 101) {
    const int count = player_ ? player_->GetTotalFrameCount() : 0;
    total_frames_ = count > 0 ? count : 0;
    DisconnectSliderValue();
    ui_->horizontalSlider_frame_slider->setMaximum(int(total_frames_));
    ui_->horizontalSlider_frame_slider->setValue(0);
    total_hours_ = int(total_frames_ / 72000);
    total_minutes_ = int((total_frames_ / 1200) % 60);
    total_seconds_ = int((total_frames_ / 20) % 60);
    UpdateTimeLabel();
    ConnectSliderValue();
    if (player_) {
      player_->SetFrameWindowSize(frame_time_ms_ / 50);
      player_->SetPlaySpeed(play_speed_);
      player_->MoveToFrame(0, false);
    }
  }
}

void PclPlayToolbar::MsgPclPlayModeChanged(int mode) {
  switch (mode) {
    case PlayModeState::kPlayLive:
      InitOnlineMode();
      break;
    case PlayModeState::kPlayRecording:
      InitZubFileMode();
      break;
    case PlayModeState::kPlayCsv:
      InitCsvMode();
      break;
    default:
      break;
  }
}

void PclPlayToolbar::ResetTimeline() {
  DisconnectSliderValue();
  ui_->horizontalSlider_frame_slider->setRange(0, 0);
  ConnectSliderValue();
  total_frames_ = 0;
  total_hours_ = total_minutes_ = total_seconds_ = 0;
  ui_->label_time->setText("00:00:00/00:00:00");
}

void PclPlayToolbar::InitOnlineMode() {
  SetControlsEnabled(true, false, true, false, false);
  ResetTimeline();
  StatusSink::Show(status_, 2, QString());
  if (player_) player_->ClearData();
  if (compute_module_) compute_module_->SetFrameWindowSize(frame_window_);
}

void PclPlayToolbar::InitZubFileMode() {
  SetControlsEnabled(true, true, true, true, true);
  // Nothing of an earlier file stays on the bar: the new recording's length comes with its frame list.
  ResetTimeline();
  if (player_) {
    player_->SetFrameWindowSize(frame_time_ms_ / 50);
    player_->SetPlaySpeed(play_speed_);
    player_->InitFileDetail();
  }
  RunProgressDialog(ProgressKind::kIndexRecording);
}

void PclPlayToolbar::InitCsvMode() {
  SetControlsEnabled(false, false, false, false, false);
  ResetTimeline();
  RunProgressDialog(ProgressKind::kLoadPointFile);
}
