#include "save_points_actions.h"

#include <QAction>

#include "action_window.h"
#include "base/play_mode_state.h"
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

bool SavePointsActions::FillExportBuffer() {
  const int mode = PlayModeState::ModeOf(play_mode_);
  if (mode == PlayModeState::kPlayRecording) {
    if (player_) player_->UpdateLastFrameToSaver();
    return true;
  }
  if (mode == PlayModeState::kPlayLive) {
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
  if (play_toolbar_ && play_toolbar_->IsPlaying()) {
    window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"), QStringLiteral("Please stop playing first!"));
    return;
  }
  if (!FillExportBuffer()) return;
  if (!saver_ || saver_->CurrentDisplaySize() <= 0) {
    window_.Message(QMessageBox::Warning, QStringLiteral("Error!"), QStringLiteral("No points to save!"));
    return;
  }
  QString name = UserPrompts::Current()->SaveFileName(window_.DialogParent(), QStringLiteral("Save as"),
                                                      PathConfigValue(config_, "save_las_file_path"),
                                                      QString::fromLatin1(ExportFormatInfoOf(format).filter));
  if (name.isEmpty()) return;
  name = WithExportSuffix(name, format);
  saver_->SetExportFileName(format, name);
  const int result = saver_->SaveFrame(format);
  if (result < 0) {
    // The saver says why (open or write failure, the system's reason) and what became of the file.
    const QString why = saver_->LastExportError();
    window_.Message(QMessageBox::Warning, QStringLiteral("Error!"),
                    why.isEmpty() ? QStringLiteral("Faild to save points!")
                                  : QStringLiteral("Faild to save points!\n") + why);
    return;
  }
  StorePathConfigFolder(config_, "save_las_file_path", name);
  window_.Message(QMessageBox::Information, QStringLiteral("Notice!"), QStringLiteral("Save points successfully!"));
}
