#pragma once
// Opening files: a recording from the File menu, the toolbar or the command line, a CSV point file from the
// toolbar or the File menu, and a LAS point file (its action stays disabled and hidden).
#include <QObject>
#include <QString>

class ActionWindow;
class ComputePclModule;
class ConfigManager;
class PclPlayToolbar;
class PlayModeState;
class PointLoader;
class QAction;
class QDockWidget;
class StatusSink;
class TvkManagerWindow;
class ZubPlayer;

class OpenFileActions : public QObject {
  Q_OBJECT
 public:
  // The actions it runs on, and the widgets an open changes.
  struct Widgets {
    QAction* menu_open_recording = nullptr;  // File > Open > "Open .tvk File"
    QAction* toolbar_open = nullptr;         // the toolbar's "Open File" (recording or CSV)
    QAction* menu_open_csv = nullptr;
    QAction* menu_open_las = nullptr;
    QAction* tvk_manager_toggle = nullptr;  // its icon follows the recording-device dock
    QDockWidget* tvk_manager_dock = nullptr;
    QDockWidget* device_dock = nullptr;
    PclPlayToolbar* play_toolbar = nullptr;
    TvkManagerWindow* tvk_manager = nullptr;
  };
  // `play_mode` is set by an open and guards the live interlock; `status` gets the cleared point count.
  OpenFileActions(ActionWindow& window, const Widgets& widgets, PlayModeState* play_mode, StatusSink* status,
                  ZubPlayer* player, ComputePclModule* compute, PointLoader* loader, ConfigManager* config,
                  QObject* parent);

 public slots:
  void OpenRecordingFromMenu();
  void OpenFromToolbar();
  void OpenCsvFromMenu();
  void OpenLasFromMenu();
  // A recording named on the command line or handed over by another instance.
  void OpenRecording(const QString& path);

 private:
  // Refused (with its message) while live devices feed the display.
  bool InterlockLiveDevices();
  void StopPlaying();
  // The recording commands after the file name was accepted: checked, opened, and only then the tree emptied
  // (and, for `clear_live_data`, the live data cleared).
  void OpenRecordingChecked(const QString& path, bool clear_live_data);
  // Loads a CSV point file; `store_folder` keeps its folder as the next start folder, `clear_data` clears the
  // live and playback data once the load has started.
  void LoadCsvFile(const QString& path, bool store_folder, bool clear_data);
  // False (with "Open file failed!") when the file cannot be opened for reading.
  bool FileReadable(const QString& path);
  void ClearShownData();
  void SetPlayMode(int mode);
  void SetTvkManagerIcon(const char* icon);

  ConfigManager* config_;  // the start folders of the file dialogs (may be null)
  ActionWindow& window_;
  Widgets widgets_;
  PlayModeState* play_mode_;
  StatusSink* status_;
  ZubPlayer* player_;
  ComputePclModule* compute_;
  PointLoader* loader_;
};
