#pragma once
// The extrinsic-parameter tool: one table row per connected sensor (roll, pitch, yaw in degrees; x, y, z in
// metres), edited by typing, by a coarse and a fine dial and by undo and redo over a history of 50 table
// states; every change moves the sensors' calibration clouds in the scene at once. Calibration mode, the
// fills from the live pipeline, the devices and the XML file, saving the file and applying the table to the
// devices and the live pipeline. GUI thread only.

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QVector>
#include <functional>

#include "base/device_defs.h"

class QAction;
class QDial;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QToolBar;
class ComputePclModule;
class ConfigManager;
class DeviceManager;
class LidarObjManager;

// Paints cells without the focus frame around the current cell.
class NoFocusDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ExternalParamWindow : public QMainWindow {
  Q_OBJECT
 public:
  // The devices and the sensor-model view as the tool reaches them; an unset one answers "no devices" or does
  // nothing.
  struct Services {
    std::function<int()> device_count;
    std::function<bool()> is_sampling;
    std::function<int(QMap<QString, LidarExternalParam>&)> read_devices;
    std::function<int(const QMap<QString, LidarExternalParam>&)> write_devices;
    std::function<void(const QMap<QString, LidarExternalParam>&)> update_models;
  };
  // One table state: every row's code and values, in row order.
  using Snapshot = QVector<QPair<QString, LidarExternalParam>>;
  static constexpr int kHistoryCapacity = 50;

  // The registry of devices and the sensor-model registry (either may be null) as the tool reaches them.
  static Services ServicesOf(DeviceManager* devices, LidarObjManager* models);

  // `compute` (may be null) is the live pipeline whose calibration clouds the tool moves; `config` (may be
  // null) keeps the folders of the load and save dialogs.
  ExternalParamWindow(ComputePclModule* compute, ConfigManager* config, Services services);
  ~ExternalParamWindow() override;

  // Number rules of the table.
  static bool IsDigitalStr(const QString& text);
  static QString FloatToString(float value, int decimals);

  void GetTableExtrinsicParams(QMap<QString, LidarExternalParam>& map) const;
  // Ends calibration mode when it is on.
  void FinishCalibration();
  // Reads an extrinsic-parameter file into the table; -1 leaves the table as it was.
  int LoadExtrinsicParamFile(QString path);
  int SaveExtrinsicParamToFile(QString path, QMap<QString, LidarExternalParam> params);
  int InitDeviceCali();
  int FinishDeviceCali();
  QSize sizeHint() const override { return QSize(450, 300); }

  Services& GetServices() { return services_; }
  // The live pipeline.
  void SetComputeModule(ComputePclModule* compute) { compute_ = compute; }

  bool IsCalibrating() const { return calibrating_; }
  int HistorySize() const { return history_.size(); }
  int HistoryPosition() const { return history_position_; }
  const QVector<LidarExternalParam>& CurrentParams() const { return current_params_; }
  const QStringList& GroupList() const { return group_list_; }
  QTableWidget* Table() const { return table_; }
  QDial* CoarseDial() const { return dial_coarse_; }
  QDial* FineDial() const { return dial_fine_; }
  QLabel* CoarseRangeLabel() const { return label_coarse_range_; }
  QLabel* CoarseStepLabel() const { return label_coarse_step_; }
  QLabel* FineRangeLabel() const { return label_fine_range_; }
  QLabel* FineStepLabel() const { return label_fine_step_; }
  QLabel* HelpLabel() const { return label_help_; }
  QPushButton* ApplyButton() const { return button_apply_; }
  QToolBar* ToolBar() const { return toolbar_; }
  QAction* CaliAction() const { return action_cali_; }
  QAction* ClearAction() const { return action_clear_; }
  QAction* RevokeAction() const { return action_revoke_; }
  QAction* RedoAction() const { return action_redo_; }
  QAction* LoadAction() const { return action_load_; }
  QAction* ReadAction() const { return action_read_; }
  QAction* SaveAction() const { return action_save_; }

 signals:
  void MsgCaliStateChanged(bool state);
  void MsgTableExtrinsicChanged();

 public slots:
  void action_cali_control_triggered_handle();
  void action_clear_params_triggered_handle();
  void action_revoke_triggered_handle();
  void action_redo_triggered_handle();
  void action_read_from_device_triggered_handle();
  void action_load_from_file_triggered_handle();
  void action_save_as_triggered_handle();
  void dial_coarse_valueChanged(int value);
  void dial_fine_valueChanged(int value);
  void tablewidget_item_changed(QTableWidgetItem* item);
  void on_tableWidget_itemSelectionChanged();
  void tablewidget_item_selection_changed();
  void on_pushButton_apply_clicked();
  void tablewidget_cell_clicked(int row, int col);

 private:
  enum class Fill { kCalibration, kDevices, kFile };
  enum class DialTexts { kSelection, kEdit };

  void Contructor();
  void UiInit();
  void SetControlsEnabled(bool enabled);
  void EmptyTable();
  void FillTable(const QMap<QString, LidarExternalParam>& map, Fill fill);
  // Row values from the table (a cell that is not a number counts as 0).
  LidarExternalParam RowParam(int row) const;
  Snapshot TableSnapshot() const;
  void WriteRow(int row, const LidarExternalParam& p);
  void UpdateCurrentParam();
  void UpdateParamAndRecompute();
  void ResetDeviceExternal();
  void ArmDials(int column, DialTexts texts);
  void SetDialValues(int coarse, int fine);
  void DialTurned();
  void RestoreHistoryEntry();
  int ShowBox(int icon, const QString& title, const QString& text, int buttons);

  bool calibrating_ = false;
  int history_position_ = 0;
  QVector<LidarExternalParam> current_params_;
  ComputePclModule* compute_ = nullptr;
  ConfigManager* const config_;
  Services services_;
  QStringList group_list_;
  QList<Snapshot> history_;

  // Writes the window makes itself are not taken for edits or turns.
  int item_change_suspended_ = 0;
  int dial_suspended_ = 0;
  int selection_link_suspended_ = 0;

  QTableWidget* table_ = nullptr;
  NoFocusDelegate* delegate_ = nullptr;
  QDial* dial_coarse_ = nullptr;
  QDial* dial_fine_ = nullptr;
  QLabel* label_coarse_range_ = nullptr;
  QLabel* label_coarse_step_ = nullptr;
  QLabel* label_fine_range_ = nullptr;
  QLabel* label_fine_step_ = nullptr;
  QLabel* label_help_ = nullptr;
  QPushButton* button_apply_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QAction* action_cali_ = nullptr;
  QAction* action_clear_ = nullptr;
  QAction* action_revoke_ = nullptr;
  QAction* action_redo_ = nullptr;
  QAction* action_load_ = nullptr;
  QAction* action_read_ = nullptr;
  QAction* action_save_ = nullptr;
  QMetaObject::Connection cell_clicked_;
};
