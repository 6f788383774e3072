/*
 * Shows the progress of two long file operations from percent signals and decides when the user
 * may close the window. The base class owns the label, the bar, the refuse_close_ flag and a
 * single-shot silence timer, while the derived dialogs connect to their worker and interpret the
 * percent. Reports go through NoteReport(), which restarts or stops the timer, and a failure
 * clears refuse_close_. GiveUpWaiting() is the other way out, taken on silence, on a destroyed
 * worker or on a null one. The workers are held by QPointer, so the handlers must allow for null.
 */
#include "progress_dialogs.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "base/prompts/plain_text.h"
#include "base/prompts/user_prompts.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"

namespace {
QString pgd_csv_format_text() {
  return QStringLiteral(
      "Expected a .csv file of points: a header line, then one line per point with 19 comma-separated fields: "
      "Version,Slot ID,LiDAR Index,Rsvd,Error Code,Timestamp Type,Data Type,Timestamp,X,Y,Z,Reflectivity,Tag,"
      "Ori_x,Ori_y,Ori_z,Ori_radius,Ori_theta,Ori_phi.");
}

// A reason told on a line of its own reads as a sentence: capital first letter, full stop.
QString pgd_sentence(QString reason) {
  reason = reason.trimmed();
  // The check has to come before reason[0], which needs at least one character. A reason "file is
  // cut" leaves as "File is cut."
  if (reason.isEmpty()) return reason;
  reason[0] = reason[0].toUpper();
  if (!reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!'))) reason += QLatin1Char('.');
  return reason;
}

QString pgd_silence_text(int ms) {
  // Whole seconds only: 30000 gives 30, 1500 gives 1 and anything below 1000 gives 0.
  return QStringLiteral("No progress reported for %1 s, this window can be closed now.").arg(ms / 1000);
}
}  // namespace

// ---- ProgressReportDialog ----

ProgressReportDialog::ProgressReportDialog(const char* object_name, QWidget* parent) : QDialog(parent) {
  // The widgets must exist before a derived constructor or the timer can call GiveUpWaiting(),
  // which writes to label_.
  UiInit(object_name);
  silence_timer_ = new QTimer(this);
  silence_timer_->setSingleShot(true);
  silence_timer_->setInterval(kDefaultSilenceTimeoutMs);
  connect(silence_timer_, &QTimer::timeout, this,
          [this] { GiveUpWaiting(pgd_silence_text(silence_timer_->interval())); });
  // The wait counts from construction, so a worker that never reports at all still releases the
  // window.
  silence_timer_->start();
}

void ProgressReportDialog::UiInit(const char* object_name) {
  if (objectName().isEmpty()) setObjectName(QString::fromLatin1(object_name));
  resize(510, 103);
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  QFont f = font();
  f.setFamily(QStringLiteral("Microsoft YaHei"));
  setFont(f);
  layout_ = new QVBoxLayout(this);
  layout_->setObjectName(QStringLiteral("verticalLayout"));
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("label"));
  label_->setMinimumHeight(30);
  label_->setWordWrap(true);
  plain_text::MakePlain(label_);  // file names and the reasons quoting them
  progress_bar_ = new QProgressBar(this);
  progress_bar_->setObjectName(QStringLiteral("progressBar"));
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(24);
  layout_->addWidget(label_);
  layout_->addWidget(progress_bar_, 1);
  setWindowTitle(QStringLiteral("Dialog"));
  // A dialog window (also when it has a parent) with a close button only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

void ProgressReportDialog::SetSilenceTimeoutMs(int ms) {
  silence_timer_->setInterval(ms);
  // A running wait starts over with the new length; a timer stopped by a terminal report stays
  // stopped.
  if (silence_timer_->isActive()) silence_timer_->start();
}

int ProgressReportDialog::SilenceTimeoutMs() const { return silence_timer_->interval(); }

void ProgressReportDialog::keyPressEvent(QKeyEvent* event) {
  // QDialog answers Escape with reject(), so the key must not reach the base class.
  if (event->key() == Qt::Key_Escape) return;  // swallowed, also after a failure
  QDialog::keyPressEvent(event);
}

// Covers the close button and close(). hide() sends no close event, so a handler can end the
// dialog with it while refuse_close_ is still true.
void ProgressReportDialog::closeEvent(QCloseEvent* event) {
  if (refuse_close_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void ProgressReportDialog::NoteReport(bool terminal) {
  if (terminal)
    silence_timer_->stop();
  else
    silence_timer_->start();
}

void ProgressReportDialog::GiveUpWaiting(const QString& text) {
  // Once closing is allowed the label already tells why, and a worker destroyed later must not
  // overwrite that text.
  if (!refuse_close_) return;
  silence_timer_->stop();
  label_->setText(text);
  refuse_close_ = false;
}

// ---- InitTvkFileDialog ----

InitTvkFileDialog::InitTvkFileDialog(ZubPlayer* player, QWidget* parent)
    : ProgressReportDialog("init_tvk_file_dialog", parent) {
  player_ = player;
  if (player) {
    connect(player, &ZubPlayer::MsgInitFilePercent, this, &InitTvkFileDialog::MsgInitTvkFilePercentHandle);
    // The player is being torn down when this signal comes, so the lambda touches only the dialog.
    // With the dialog as context, the connection ends when the dialog does.
    connect(player, &QObject::destroyed, this,
            [this] { GiveUpWaiting(QStringLiteral("Reading tvk file failed! This file may have been corrupted.")); });
  } else {
    // No report can come without a player, so the window is closable at once instead of after the
    // silence timeout.
    GiveUpWaiting(QStringLiteral("Reading tvk file failed! This file may have been corrupted."));
  }
}

void InitTvkFileDialog::InitFileName() {
  label_->setText(QStringLiteral("Reading %1...").arg(player_ ? plain_text::Shown(player_->FileName()) : QString()));
}

// Below 0 is failure, 0 to 100 is progress and above 100 is the end, so 100 alone does not finish
// this dialog. At the end an empty IndexingText() hides the window; any other text stays up until
// the user closes it.
void InitTvkFileDialog::MsgInitTvkFilePercentHandle(int percent) {
  const QString why = player_ ? plain_text::Shown(player_->IndexingText()) : QString();
  if (percent < 0) {
    NoteReport(true);
    QString text = QStringLiteral("Reading tvk file failed! This file may have been corrupted.");
    if (!why.isEmpty()) text += QStringLiteral("\n") + pgd_sentence(why);
    label_->setText(text);
    progress_bar_->setValue(0);
    refuse_close_ = false;
  } else if (percent <= 100) {
    NoteReport(false);
    InitFileName();
    progress_bar_->setValue(percent);
  } else if (!why.isEmpty()) {
    // A damaged recording opens with what can be read; the window says what is damaged until it is closed.
    NoteReport(true);
    label_->setText(why);
    progress_bar_->setValue(100);
    refuse_close_ = false;
  } else {
    NoteReport(true);
    hide();  // ends exec()
  }
}

// ---- LoadPointFileDialog ----

LoadPointFileDialog::LoadPointFileDialog(PointLoader* loader, QWidget* parent)
    : ProgressReportDialog("load_point_file_dialog", parent) {
  progress_bar_->setValue(0);
  loader_ = loader;
  if (loader) {
    connect(loader, &PointLoader::MsgLoadPercent, this, &LoadPointFileDialog::MsgLoadPointPercentHandle);
    connect(loader, &QObject::destroyed, this,
            [this] { GiveUpWaiting(QStringLiteral("Undefined error, loading file failed!")); });
  } else {
    GiveUpWaiting(QStringLiteral("Undefined error, loading file failed!"));
  }
}

void LoadPointFileDialog::InitFileName() {
  label_->setText(QStringLiteral("Loading %1...").arg(loader_ ? plain_text::Shown(loader_->FileName()) : QString()));
}

// Unlike in the recording dialog, 100 is itself the end here. Below 0 is a failure explained by
// Status(), 0 to 99 is progress, and above 100 is reported as a corrupted file.
void LoadPointFileDialog::MsgLoadPointPercentHandle(int percent) {
  if (percent < 0) {
    NoteReport(true);
    // A vanished loader counts as kStatusOther, so the kStatusTooManyPoints case is reached only
    // with a live loader_ and may dereference it.
    const int status = loader_ ? loader_->Status() : PointLoader::kStatusOther;
    switch (status) {
      case PointLoader::kStatusBadContent:
        label_->setText(QStringLiteral("Invalid file format, loading file failed!\n%1").arg(pgd_csv_format_text()));
        break;
      case PointLoader::kStatusTooLarge: label_->setText(QStringLiteral("File is too big to load!")); break;
      case PointLoader::kStatusOpenFailed: label_->setText(QStringLiteral("Cannot open file, loading file failed!")); break;
      case PointLoader::kStatusBusy: label_->setText(QStringLiteral("File is already loading now!")); break;
      case PointLoader::kStatusTooManyPoints: label_->setText(plain_text::Shown(loader_->LastError())); break;
      case PointLoader::kStatusOther: label_->setText(QStringLiteral("Undefined error, loading file failed!")); break;
      default: break;
    }
    progress_bar_->setValue(0);
    // Has to be cleared before EndWithMessage(), which returns at once on an empty text and leaves
    // the window for the user to close.
    refuse_close_ = false;
    EndWithMessage(QMessageBox::Critical, QStringLiteral("Error!"), label_->text());
  } else if (percent < 100) {
    NoteReport(false);
    InitFileName();
    progress_bar_->setValue(percent);
  } else if (percent == 100) {
    NoteReport(true);
    progress_bar_->setValue(100);
    refuse_close_ = true;
    reject();
    DisplayCloud points;
    if (loader_) loader_->GetLastFramePoint(points);
    if (points.empty())
      Tell(QMessageBox::Information, QStringLiteral("Notice!"),
           QStringLiteral("%1 holds no points.")
               .arg(loader_ ? plain_text::Shown(loader_->FileName()) : QStringLiteral("The file")));
  } else {
    NoteReport(true);
    label_->setText(QStringLiteral("Loading file failed! This file may have been corrupted."));
    progress_bar_->setValue(0);
    refuse_close_ = false;
    EndWithMessage(QMessageBox::Critical, QStringLiteral("Error!"), label_->text());
  }
}

// A failed load ends the progress window and tells why in a message box with a button.
void LoadPointFileDialog::EndWithMessage(int icon, const QString& title, const QString& text) {
  if (text.isEmpty()) return;  // no reason known: the window stays, closable
  hide();
  reject();
  // When the dialog runs in exec(), that call can return only after this handler does, so its
  // caller continues after Tell() has finished.
  Tell(icon, title, text);
}

void LoadPointFileDialog::Tell(int icon, const QString& title, const QString& text) {
  UserPrompts::Current()->Message(parentWidget(), QMessageBox::Icon(icon), title, text);
}
