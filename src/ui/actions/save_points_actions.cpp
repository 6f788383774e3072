/*
 * Writes the points on display to a LAS or CSV file chosen by the user. Both menu actions end in
 * Save, which first turns away requests it cannot serve, then has FillExportBuffer bring the last
 * frame into the saver, asks for a file name and hands the writing to the saver. The outcome comes
 * back through Saved, which also receives a request the saver refused, so success and failure are
 * reported in one place.
 */
#include "save_points_actions.h"

#include <QAction>
#include <QPointer>

#include "action_window.h"
#include "base/play_mode_state.h"
#include "base/prompts/plain_text.h"
#include "base/prompts/user_prompts.h"
#include "compute/compute_pcl_module.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "path_config.h"
#include "pcl_play_toolbar.h"

SavePointsActions::SavePointsActions(ActionWindow& window, QAction* save_las, QAction* save_csv,
                                     PclPlayToolbar* play_toolbar, PlayModeState* play_mode, ZubPlayer* player,
                                     ComputePclModule* compute, PclSaver* saver, ConfigManager* config,
                                     QObject* parent)
    : QObject(parent),
      config_(config),
      window_(window),
      play_toolbar_(play_toolbar),
      play_mode_(play_mode),
      player_(player),
      compute_(compute),
      saver_(saver) {
  connect(save_las, &QAction::triggered, this, &SavePointsActions::SaveAsLas);
  connect(save_csv, &QAction::triggered, this, &SavePointsActions::SaveAsCsv);
}

void SavePointsActions::SaveAsLas() { Save(ExportFormat::kLas); }
void SavePointsActions::SaveAsCsv() { Save(ExportFormat::kCsv); }

// The play mode picks the source. A recording passes even without a player, because the point
// count checked afterwards in Save stops an empty export.
bool SavePointsActions::FillExportBuffer() {
  const int mode = PlayModeState::ModeOf(play_mode_);
  if (mode == PlayModeState::kPlayRecording) {
    if (player_) player_->UpdateLastFrameToSaver();
    return true;
  }
  if (mode == PlayModeState::kPlayLive) {
    // Only a negative result fails here; 0 goes on to the count check in Save.
    if (!compute_ || compute_->UpdateLastFrameDataToSaver() < 0) {
      window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"),
                      QStringLiteral("Invalid sample points, please update first! !"));
      return false;
    }
    return true;
  }
  window_.Message(QMessageBox::Warning, QStringLiteral("Error!"), QStringLiteral("No points to save!"));
  return false;
}

void SavePointsActions::Save(ExportFormat format) {
  // A missing toolbar counts as not playing.
  if (play_toolbar_ && play_toolbar_->IsPlaying()) {
    window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"), QStringLiteral("Please stop playing first!"));
    return;
  }
  // One export at a time: the saver writes one file while the window goes on.
  if (saver_ && saver_->IsExporting()) {
    window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"), ExportRunningText(saver_->ExportPath()));
    return;
  }
  if (!FillExportBuffer()) return;
  // This also stops a null saver, so the code below uses saver_ without a check.
  if (!saver_ || saver_->CurrentDisplaySize() <= 0) {
    window_.Message(QMessageBox::Warning, QStringLiteral("Error!"), QStringLiteral("No points to save!"));
    return;
  }
  QString name = UserPrompts::Current()->SaveFileName(window_.DialogParent(), QStringLiteral("Save as"),
                                                      PathConfigValue(config_, "save_las_file_path"),
                                                      QString::fromLatin1(ExportFormatInfoOf(format).filter));
  // An empty name ends the save without a message.
  if (name.isEmpty()) return;
  // The suffix is settled before the request, so the file asked for and the path reported on a
  // refusal are the same.
  name = WithExportSuffix(name, format);
  if (saver_->IsExporting()) {  // one started from the point table while the dialog was open
    window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"), ExportRunningText(saver_->ExportPath()));
    return;
  }
  // The points shown now are written on the saver's export thread; the result comes when the disk is done.
  QPointer<SavePointsActions> self(this);
  // The callback holds a QPointer, which turns null when this object is deleted, so a late outcome
  // is dropped.
  if (!saver_->RequestExport(format, name, [self](PclSaver::ExportOutcome outcome) {
        if (self) self->Saved(outcome);
      })) {
    // Only the path is filled in; Saved takes the failure branch if the outcome's default result
    // is below 0.
    PclSaver::ExportOutcome refused;
    refused.path = name;
    Saved(refused);
  }
}

void SavePointsActions::Saved(const PclSaver::ExportOutcome& outcome) {
  if (outcome.result < 0) {
    // The saver says why (open or write failure, the system's reason) and what became of the file.
    window_.Message(QMessageBox::Warning, QStringLiteral("Error!"),
                    outcome.error.isEmpty() ? QStringLiteral("Faild to save points!")
                                            : QStringLiteral("Faild to save points!\n") + outcome.error);
    return;
  }
  // The folder is kept only after a successful write, under one key for both formats.
  StorePathConfigFolder(config_, "save_las_file_path", outcome.path);
  window_.Message(QMessageBox::Information, QStringLiteral("Notice!"), QStringLiteral("Save points successfully!"));
}

QString ExportRunningText(const QString& path) {
  return QString("The points are still being saved to \"%1\", please save again when they are saved!")
      .arg(plain_text::Shown(path));
}
