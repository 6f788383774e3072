/*
 * Opens recordings, CSV files and LAS files from the menu, the toolbar or a given path. Each
 * command first refuses while live devices play, then stops playback, and only then looks at the
 * path. Recordings go through OpenRecordingChecked and CSV files through LoadCsvFile, while the
 * LAS command does its own loading. Shown data is cleared only after the file has passed its
 * checks, and the play mode is switched after that. The window may close during a message or a
 * mode change, which is why IsClosed is asked again before the widgets are touched.
 */
#include "open_file_actions.h"

#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QIcon>

#include "action_window.h"
#include "base/play_mode_state.h"
#include "base/prompts/user_prompts.h"
#include "base/status_sink.h"
#include "compute/compute_pcl_module.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"
#include "path_config.h"
#include "pcl_play_toolbar.h"
#include "tvk_manager_window.h"

OpenFileActions::OpenFileActions(ActionWindow& window, const Widgets& widgets, PlayModeState* play_mode,
                                 StatusSink* status, ZubPlayer* player, ComputePclModule* compute, PointLoader* loader,
                                 ConfigManager* config, QObject* parent)
    : QObject(parent),
      config_(config),
      window_(window),
      widgets_(widgets),
      play_mode_(play_mode),
      status_(status),
      player_(player),
      compute_(compute),
      loader_(loader) {
  connect(widgets_.menu_open_recording, &QAction::triggered, this, &OpenFileActions::OpenRecordingFromMenu);
  connect(widgets_.toolbar_open, &QAction::triggered, this, &OpenFileActions::OpenFromToolbar);
  connect(widgets_.menu_open_csv, &QAction::triggered, this, &OpenFileActions::OpenCsvFromMenu);
  connect(widgets_.menu_open_las, &QAction::triggered, this, &OpenFileActions::OpenLasFromMenu);
}

// True means the command must stop; the user has been told by then. Callers ask this before
// StopPlaying, so a refused command leaves the playback state alone.
bool OpenFileActions::InterlockLiveDevices() {
  if (PlayModeState::ModeOf(play_mode_) != PlayModeState::kPlayLive) return false;
  window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"), QStringLiteral("Please disconnet all devices first!"));
  return true;
}

// Runs before the file chooser opens, so playback stays stopped even when the user then cancels.
void OpenFileActions::StopPlaying() {
  if (widgets_.play_toolbar) widgets_.play_toolbar->SetPlayStatus(false);
}

void OpenFileActions::SetPlayMode(int mode) {
  if (play_mode_) play_mode_->SetPclPlayMode(mode);
}

void OpenFileActions::SetTvkManagerIcon(const char* icon) {
  widgets_.tvk_manager_toggle->setIcon(QIcon(ViewerResource(icon)));
}

// Used by the CSV and LAS paths once the loader has not turned the file away as busy; calling it
// earlier would lose the shown data for a load that never starts.
void OpenFileActions::ClearShownData() {
  if (compute_) compute_->ClearData();
  if (player_) player_->ClearData();
}

// Only tests that the file can be opened, not what is in it. The QFile closes itself on return, so
// the loader opens the path afresh.
bool OpenFileActions::FileReadable(const QString& path) {
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) return true;
  window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Open file failed!"));
  return false;
}

// Common end of the three ways to open a recording. OpenRecording passes clear_live_data as true;
// the menu and the toolbar pass false and so leave the compute module's data in place.
void OpenFileActions::OpenRecordingChecked(const QString& path, bool clear_live_data) {
  if (!player_) {
    window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Open file failed!"));
    return;
  }
  switch (ZubPlayer::FileCheck(player_->CheckFileType(path))) {
    case ZubPlayer::FileCheck::kUnreadable:
      window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Open file failed!"));
      return;
    case ZubPlayer::FileCheck::kInvalidType:
      window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid File Type!"));
      return;
    case ZubPlayer::FileCheck::kRecording:
      break;
  }
  // A recording that fails its check or its opening leaves the loaded one, its data and its device tree.
  if (!player_->OpenFile(path)) {
    window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Open file failed!"));
    return;
  }
  // Past the last failure return, so the old device tree can go.
  widgets_.tvk_manager->ClearTvkDevice();
  if (clear_live_data && compute_) compute_->ClearData();
  SetPlayMode(PlayModeState::kPlayRecording);
  if (window_.IsClosed()) return;
  // Stored only after a successful open, so a failed file does not move the folder in which the
  // next chooser starts. The choosers here all read this same key.
  StorePathConfigFolder(config_, "open_tvk_file_path", path);
  widgets_.tvk_manager_dock->show();
  widgets_.tvk_manager_dock->raise();
  SetTvkManagerIcon("ic_topbar_list_activate.png");
  window_.FocusView();
}

// The two callers pass opposite flags: the toolbar stores the folder and keeps the loaded data
// (true, false), the menu clears the data and does not store the folder (false, true).
void OpenFileActions::LoadCsvFile(const QString& path, bool store_folder, bool clear_data) {
  if (!loader_) {
    window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Open file failed!"));
    return;
  }
  // A file that cannot be read leaves what is loaded as it is.
  if (!FileReadable(path)) return;
  // Only a negative result together with the busy status stops here, before anything shown is
  // changed. A load that fails for another reason goes on and is caught by the status check after
  // the mode change.
  if (loader_->LoadFile(path, PointLoader::kLoadCsv) < 0 && loader_->Status() == PointLoader::kStatusBusy) {
    window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"), QStringLiteral("File is already loading now!"));
    return;
  }
  if (clear_data) ClearShownData();
  // The play toolbar answers the mode change with the load progress dialog, made in this same pass so it
  // hears every report of the load; the points are fetched once it has closed.
  SetPlayMode(PlayModeState::kPlayCsv);
  if (window_.IsClosed()) return;
  widgets_.tvk_manager_dock->hide();
  SetTvkManagerIcon("ic_topbar_list_nor.png");
  // The load has ended under its progress dialog. One that failed leaves nothing loaded: the window looks as
  // with nothing open (device panel shown, play bar off, no time, no file named), not as for a point file.
  if (loader_->Status() != PointLoader::kStatusOk) {
    // This is a second mode change, so the window has to be checked for closing once more before
    // its docks are used.
    SetPlayMode(PlayModeState::kPlayNothing);
    if (window_.IsClosed()) return;
    StatusSink::Show(status_, 1, QStringLiteral("points: 0"));
    StatusSink::Show(status_, 2, QString());
    widgets_.device_dock->show();
    window_.FocusView();
    return;
  }
  if (store_folder) StorePathConfigFolder(config_, "open_tvk_file_path", path);
  loader_->UpdatePoints();
  widgets_.device_dock->hide();
  window_.FocusView();
}

// Takes a path from the caller, so there is no chooser and no test of the name; CheckFileType
// decides. An empty path still stops playback, since that happens before the path is looked at.
void OpenFileActions::OpenRecording(const QString& path) {
  if (window_.IsClosed()) return;
  if (InterlockLiveDevices()) return;
  StopPlaying();
  if (path.isEmpty()) return;
  OpenRecordingChecked(path, true);
}

void OpenFileActions::OpenRecordingFromMenu() {
  if (InterlockLiveDevices()) return;
  StopPlaying();
  const QString path =
      UserPrompts::Current()->OpenFileName(window_.DialogParent(), QStringLiteral("Open File"),
                                           PathConfigValue(config_, "open_tvk_file_path"), QStringLiteral("(*.tvk)"));
  if (path.isEmpty()) return;
  if (!path.contains(QStringLiteral(".tvk"))) {
    window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid File!"));
    return;
  }
  // The name has only been compared with the extension so far; the player still has to accept the
  // file.
  OpenRecordingChecked(path, false);
}

void OpenFileActions::OpenFromToolbar() {
  if (InterlockLiveDevices()) return;
  StopPlaying();
  const QString path =
      UserPrompts::Current()->OpenFileName(window_.DialogParent(), QStringLiteral("Open File"),
                                           PathConfigValue(config_, "open_tvk_file_path"), QStringLiteral("(*.tvk *.csv)"));
  if (path.isEmpty()) return;
  // The extension picks the loader here, as this chooser offers both kinds; a name with neither
  // ends in the error message.
  if (path.contains(QStringLiteral(".tvk")))
    OpenRecordingChecked(path, false);
  else if (path.contains(QStringLiteral(".csv")))
    LoadCsvFile(path, true, false);
  else
    window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid File!"));
}

void OpenFileActions::OpenCsvFromMenu() {
  if (InterlockLiveDevices()) return;
  StopPlaying();
  const QString path =
      UserPrompts::Current()->OpenFileName(window_.DialogParent(), QStringLiteral("Open Csv File"),
                                           PathConfigValue(config_, "open_tvk_file_path"), QStringLiteral("(*.csv)"));
  if (path.isEmpty()) return;
  if (!path.contains(QStringLiteral(".csv"))) {
    window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid File!"));
    return;
  }
  LoadCsvFile(path, false, true);
}

void OpenFileActions::OpenLasFromMenu() {
  if (InterlockLiveDevices()) return;
  StopPlaying();
  const QString path = UserPrompts::Current()->OpenFileName(window_.DialogParent(), QStringLiteral("Open File"),
                                                            PathConfigValue(config_, "open_tvk_file_path"), QString());
  if (path.isEmpty()) return;
  if (!path.contains(QStringLiteral(".las"))) {
    window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid File!"));
    return;
  }
  if (!loader_) return;
  if (!FileReadable(path)) return;
  // Same rule as for CSV files: a busy loader ends the command with the shown data, play mode and
  // docks untouched.
  if (loader_->LoadFile(path, PointLoader::kLoadLas) < 0 && loader_->Status() == PointLoader::kStatusBusy) {
    window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"), QStringLiteral("File is already loading now!"));
    return;
  }
  // The old data goes before the mode changes, so whatever answers the new mode does not find the
  // previous file's points in these two modules.
  ClearShownData();
  SetPlayMode(PlayModeState::kPlayLas);
  widgets_.tvk_manager_dock->hide();
  SetTvkManagerIcon("ic_topbar_list_nor.png");
}
