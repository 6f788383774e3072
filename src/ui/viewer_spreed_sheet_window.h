#pragma once
// The point table: starts area picking in the 3D scene, lists the picked points in a sortable table with
// selectable groups of columns, shows the mean, standard deviation, maximum and minimum of one chosen
// quantity, saves the picked points as CSV or LAS and clears the table. GUI thread only.

#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QVector>
#include <functional>

#include "compute/analyze_pcl_module.h"
#include "files/export_format.h"
#include "files/tvk/pcl_saver.h"
#include "spreedsheet_model.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class AnalyzePclModule;
class ComputePclModule;
class DeviceManager;
class PclSaver;
class PlayModeState;
class StatusSink;
class ZubPlayer;

class ViewerSpreedSheetWindow : public QMainWindow {
  Q_OBJECT
 public:
  // The cursor of the 3D view it asks for (the `mode` of MsgChangeVtkCursorMode): area picking or not.
  enum class CursorMode : int { kArrow = 0, kAreaPick = 1 };
  // The column groups, in the order their columns are appended.
  enum ColumnGroup : int {
    kGroupPointIndex = 0,
    kGroupVersion,
    kGroupSlotId,
    kGroupLidarIndex,
    kGroupRsvd,
    kGroupErrorCode,
    kGroupTimestampType,
    kGroupDataType,
    kGroupTimestamp,
    kGroupReflectivity,
    kGroupTag,
    kGroupPos,
    kGroupOriXyz,
    kGroupOriSpherical,
    kGroupCount
  };

  // What the area-pick button asks before picking starts; an unset question answers "nothing feeds the
  // display" or "no".
  struct State {
    std::function<int()> play_mode;
    std::function<bool()> is_sampling;
    std::function<bool()> is_calibrating;
    std::function<bool()> is_playing;
  };
  // The questions answered by the play mode, the registry of devices, the live pipeline and the player (any
  // of them may be null).
  static State StateOf(const PlayModeState* play_mode, DeviceManager* devices, ComputePclModule* compute,
                       ZubPlayer* player);

  // `state` guards the area pick, `saver` (may be null) exports the picked points, `analyze` (may be null) is
  // the area-pick service, `status` (may be null) the status bar that says why a pick picked nothing.
  ViewerSpreedSheetWindow(State state, PclSaver* saver, AnalyzePclModule* analyze, StatusSink* status = nullptr);
  ~ViewerSpreedSheetWindow() override;

  // Leaves area picking (when on) and clears the table.
  void ClearData();
  QSize sizeHint() const override { return QSize(450, 300); }

  State& GetState() { return state_; }
  // The exporter.
  void SetSaver(PclSaver* saver) { saver_ = saver; }

  SpreedsheetItemModel* Model() const { return model_; }
  QTableView* TableView() const { return table_view_; }
  QPushButton* AreaPickButton() const { return button_area_pick_; }
  QPushButton* SaveAsButton() const { return button_save_as_; }
  QPushButton* HeaderButton() const { return button_header_; }
  QPushButton* ClearButton() const { return button_clear_; }
  QComboBox* StatisticCombo() const { return combo_statistic_; }
  QLineEdit* MeanEdit() const { return edit_mean_; }
  QLineEdit* StdEdit() const { return edit_std_; }
  QLineEdit* MaxEdit() const { return edit_max_; }
  QLineEdit* MinEdit() const { return edit_min_; }
  QAction* ColumnAction(int group) const { return column_actions_.value(group); }
  QAction* SaveCsvAction() const { return action_save_csv_; }
  QAction* SaveLasAction() const { return action_save_las_; }
  const analyze_pcl::StatisticMap& Statistics() const { return statistics_; }
  // Keeps the statistics of an analysis and shows the chosen item's values (the analysis's callback).
  void SetStatistics(const analyze_pcl::StatisticMap& map);
  // Column width for a header text in the table view's font.
  int ColumnWidthFor(const QString& header_text) const;

 signals:
  void MsgChangeVtkCursorMode(int mode);
  void DataClear();

 public slots:
  void MsgAreaPickFinishedHandle();
  void OnComoboxStatisticItemIndexChanged(int index);
  void ActionSaveasCsvHandle();
  void ActionSaveasLasHandle();

 private slots:
  void on_pushButton_area_pick_clicked();
  void on_pushButton_clear_data_clicked();
  void on_pushButton_header_enable_clicked() {}
  void OnTableViewHeaderClicked(int) {}

 private:
  void UiInit();
  void UpdateHeader();
  // Asks the saver to write the picked points; the boxes follow when the write has ended.
  void SaveAs(ExportFormat format);
  void Saved(ExportFormat format, const PclSaver::ExportOutcome& outcome);
  // Refuses the pick: unchecks the button and shows the warning.
  void RefusePick(const QString& text);
  void ShowBox(int icon, const QString& title, const QString& text);

  SpreedsheetItemModel* model_ = nullptr;
  QTableView* table_view_ = nullptr;
  QPushButton* button_area_pick_ = nullptr;
  QPushButton* button_save_as_ = nullptr;
  QPushButton* button_header_ = nullptr;
  QPushButton* button_clear_ = nullptr;
  QComboBox* combo_statistic_ = nullptr;
  QLineEdit* edit_mean_ = nullptr;
  QLineEdit* edit_std_ = nullptr;
  QLineEdit* edit_max_ = nullptr;
  QLineEdit* edit_min_ = nullptr;
  QMenu* menu_columns_ = nullptr;
  QMenu* menu_save_ = nullptr;
  QVector<QAction*> column_actions_;
  QAction* action_save_las_ = nullptr;
  QAction* action_save_csv_ = nullptr;
  bool column_flags_[kGroupCount] = {true,  false, false, false, false, false, false,
                                     false, false, true,  true,  true,  false, false};
  analyze_pcl::StatisticMap statistics_;
  State state_;
  PclSaver* saver_ = nullptr;
  AnalyzePclModule* const analyze_;
  StatusSink* const status_;
};
