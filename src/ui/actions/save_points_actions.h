#pragma once
// File > Save as: the shown points exported to a LAS or a CSV file.
#include <QObject>

#include "files/export_format.h"
#include "files/tvk/pcl_saver.h"

class ActionWindow;
class ComputePclModule;
class ConfigManager;
class PclPlayToolbar;
class PlayModeState;
class QAction;
class ZubPlayer;

class SavePointsActions : public QObject {
  Q_OBJECT
 public:
  SavePointsActions(ActionWindow& window, QAction* save_las, QAction* save_csv, PclPlayToolbar* play_toolbar,
                    PlayModeState* play_mode, ZubPlayer* player, ComputePclModule* compute, PclSaver* saver,
                    ConfigManager* config, QObject* parent);

 public slots:
  void SaveAsLas();
  void SaveAsCsv();

 private:
  // Asks the saver to write the shown points; the boxes follow when the write has ended.
  void Save(ExportFormat format);
  void Saved(const PclSaver::ExportOutcome& outcome);
  // Fills the saver's export buffer from what feeds the display; false (with its message) when nothing can.
  bool FillExportBuffer();

  ConfigManager* config_;  // the start folder of the file dialog (may be null)
  ActionWindow& window_;
  PclPlayToolbar* play_toolbar_;
  PlayModeState* play_mode_;  // what feeds the display decides what is saved
  ZubPlayer* player_;
  ComputePclModule* compute_;
  PclSaver* saver_;
};

// The refusal of an export asked while the points are still being saved to `path` (both windows that save).
QString ExportRunningText(const QString& path);
