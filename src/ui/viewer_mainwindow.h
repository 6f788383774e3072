#pragma once
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

#include "actions/action_window.h"
#include "main_window_services.h"

class QAction;
class QCloseEvent;
class QDialog;
class QDockWidget;
class QEvent;
class QLabel;
class QMoveEvent;
class QPushButton;
class QToolBar;
class AboutDialog;
class AdapterMenuActions;
class ClearDataAction;
class OpenFileActions;
class SavePointsActions;
class SceneViewActions;
class ToolWindowActions;
class BackGridPropertyDialog;
class AnnouncementWindow;
class ControlCenterWindow;
class DeviceSettingsDialog;
class ExternalParamWindow;
class LidarVisualizerWidget;
class OptionsDialog;
class OrqScene;
class PclPlayToolbar;
class PclPropertyToolbar;
class ResetDeviceDialog;
class TvkManagerWindow;
class UpdatePointCloudHandler;
class UpdateFirmwareWindow;
class ViewerSpreedSheetWindow;
namespace Ui {
class ORQ_view_mainwindow;
}

// The window's actions, each made from one row of the window's action table (named as their objects).
struct MainActions {
  // Toolbar
  QAction* actionOpen_zub = nullptr;
  QAction* actionOpen_Lidar = nullptr;
  QAction* actionTvk_manager = nullptr;
  QAction* actionSettings = nullptr;
  QAction* actionSpread_sheet = nullptr;
  QAction* action_toolbar_external_tool = nullptr;
  QAction* action_lidar_visualizer = nullptr;
  QAction* actionGrid_map = nullptr;
  QAction* actionReset_camera = nullptr;
  QAction* actionRight_view = nullptr;
  QAction* actionFront_view = nullptr;
  QAction* actionTop_view = nullptr;
  QAction* actionBack_view = nullptr;
  // File menu
  QAction* action_menu_open_zub = nullptr;
  QAction* action_menu_open_csv = nullptr;
  QAction* action_menu_open_lidar = nullptr;
  QAction* action_menu_saveas_las_file = nullptr;
  QAction* action_menu_saveas_csv_file = nullptr;
  QAction* actionClear = nullptr;
  QAction* action_menu_exit = nullptr;
  QAction* action_menu_open_las = nullptr;  // in no menu: disabled and hidden
  // Tools menu
  QAction* actionGrid_Property = nullptr;
  QAction* action_tools_settings = nullptr;
  QAction* actionFirmware_Update = nullptr;
  QAction* action_file_converter = nullptr;
  QAction* actionReset_Tool = nullptr;
  QAction* actionOptions = nullptr;
  // Help menu
  QAction* actionTavik_Viewer_Tutorial = nullptr;
  QAction* actionAbout = nullptr;
};

// The viewer's single top-level window. It builds and wires: the form with menus, toolbar and status bar, the
// property and play toolbars, the five docks (device panel, recording devices, point table, extrinsic tool,
// notification centre) and their toggles, the floating sensor-model square, the 3D scene "Viewer" with its
// display update handler, full view (F11) and the ordered tear-down on close. The commands are action objects
// (ui/actions): opening, saving, clearing, the scene's views, the network-adapter menu, the tool windows; the
// window's slots of those commands forward to them.
class ViewerMainwindow : public QMainWindow, public ActionWindow {
  Q_OBJECT
 public:
  // `services` are what the window and its commands use (MainWindowServices::FromCore() in the viewer).
  explicit ViewerMainwindow(const MainWindowServices& services);
  ~ViewerMainwindow() override;

  // Central container of the 3D view (margins 0); the scene's widget is its only child.
  QWidget* SceneHost() const { return scene_host_; }
  OrqScene* Scene() const { return scene_; }
  UpdatePointCloudHandler* DisplayHandler() const { return display_handler_; }
  PclPropertyToolbar* PropertyToolbar() const { return property_toolbar_; }
  PclPlayToolbar* PlayToolbar() const { return play_toolbar_; }
  UpdateFirmwareWindow* FirmwareWindow() const { return firmware_window_.get(); }
  QWidget* VtkWidget() const { return vtk_widget_; }
  ControlCenterWindow* ControlCenter() const { return control_center_; }
  AnnouncementWindow* NotificationCenter() const { return notification_center_; }
  ExternalParamWindow* ExternalTool() const { return external_tool_; }
  ViewerSpreedSheetWindow* SpreedSheet() const { return spreed_sheet_; }
  TvkManagerWindow* TvkManager() const { return tvk_manager_; }
  BackGridPropertyDialog* GridDialog() const { return grid_dialog_; }
  OptionsDialog* Options() const { return options_dialog_; }
  AboutDialog* About() const { return about_dialog_; }
  ResetDeviceDialog* ResetDialog() const { return reset_dialog_; }
  QLabel* StatusLabel1() const { return status_label1_; }
  QLabel* StatusLabel2() const { return status_label2_; }
  QPushButton* NoticeButton() const { return notice_button_; }
  QList<QAction*> AdapterActions() const;
  QAction* RefreshAdapterAction() const { return refresh_adapter_action_; }
  QDockWidget* SensorModelDock() const { return sensor_model_dock_; }
  LidarVisualizerWidget* SensorModelWidget() const { return sensor_model_widget_; }
  bool IsFullView() const { return full_view_; }
  bool IsGridShown() const;
  bool IsColorBarShown() const;
  int ColorBarIndex() const;
  Ui::ORQ_view_mainwindow* Form() const { return ui_; }
  const MainActions* Actions() const { return &actions_; }

  // Tool windows that draw into the scene (e.g. the grid dialog) are closed before the scene goes away.
  void RegisterSceneHolder(QWidget* window);

  // Says in a box when a configuration file could not be read at start (ConfigManager::ReadError): the
  // defaults are in use and the user's file is not written over. Nothing when every file was read.
  Q_INVOKABLE void ShowConfigReadProblem();
  // Shows the before-use notice unless the configuration's Property "before_use_notice_enable" is false.
  Q_INVOKABLE void InitBeforeUseMessage();
  // Opens a recording named on the command line or handed over by another instance.
  Q_INVOKABLE void OpenTvkFile(QString path);

 public slots:
  // Status-bar text, reached queued from the status-bar printer: index 1 or 2; other indices are ignored.
  void MsgStatusBarDisplayHandle(int index, QString str);

  void action_exit_handle();
  void action_menu_online_lidar_handle();
  // The toolbar's dock toggles: hide a shown dock, or show and raise it.
  void action_toolbar_online_lidar_handle();
  void action_tvk_manager_handle();
  void action_spreed_sheet_handle();
  void action_toolbar_external_tool_handle();
  void action_lidar_visualizer_handle();

  void msg_update_vtkwidget_handle();
  void MsgVtkCursorChangeHandle(int type);
  void MsgPointSizeChangedHandle(int point_size);
  void MsgColorBarChangedHandle(int type, bool visible);
  void MsgFrameWindowSizeChangedHandle(int size);
  void MsgColorBarRangeChangedHandle(int type, float min, float max);
  void MsgNoticeCountChangedHandle(int count);
  void OnNoticeCenterButtonClicked();

  // The docks' visibility: the toggle's icon follows it (also for a dock closed by its close button or tabbed
  // away); hiding the point table clears it and hiding the extrinsic tool ends a calibration, unless the
  // window is minimized.
  void DockDeviceManagerVisibleChangedHandle(bool visible);
  void DockTvkManagerVisibleChangedHandle(bool visible);
  void DockSpreedSheetVisibleChangedHandle(bool visible);
  void DockExternalToolVisibleChangedHandle(bool visible);
  void DockNoticeCenterVisibleChangedHandle(bool visible);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // What the commands use of the window (ActionWindow).
  QWidget* DialogParent() override { return this; }
  bool IsClosed() const override { return closed_; }
  int RunModal(QDialog& dialog) override;
  QMessageBox::StandardButton Message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons = QMessageBox::Yes,
                                      QMessageBox::StandardButton escape = QMessageBox::NoButton) override;
  // Gives the keyboard to the 3D view (and makes the window active), so the window's keys work without a click;
  // nothing while a modal window is open or the user is in another of the viewer's windows.
  void FocusView() override;

  void InitUi();
  // The grid, options, about, device settings and reset dialogs: made once, windows of their own above this one,
  // titled, with the logo and a close button only.
  void InitToolDialogs();
  void InitDocks();
  void InitScene();
  // Makes every action from the action table: object name, text, tooltip, icon, shortcut, its place in a menu
  // or the toolbar, and the window's slot it runs, if any (the commands' actions are wired by their objects).
  void InitActions();
  // Connects the dock table: each toggle and each dock's visibility to its slot.
  void InitDockToggles();
  // The action objects, each handed the actions and widgets it drives and the services it uses.
  void InitCommands();
  // A dock is shown when it is not hidden and no other shown dock lies in front of it in its tab group.
  bool DockShown(const QDockWidget* dock) const;
  // Hides a shown dock, or shows and raises it.
  void ToggleDock(QDockWidget* dock);
  // The toggle and the visibility change of the dock table's row `row`.
  void ToggleDockOfRow(int row);
  void DockVisibilityChanged(int row, bool visible, void (ViewerMainwindow::*on_hidden)() = nullptr);
  // What the point-table and extrinsic-tool docks do when they are hidden.
  void ClearPointTable();
  void FinishCalibration();
  void InitSignals();
  void ToggleFullView();
  void PinSensorModelDock();
  void SetDockToggleIcon(QAction* action, const char* icon);

  const MainWindowServices services_;
  Ui::ORQ_view_mainwindow* ui_ = nullptr;
  MainActions actions_;
  PclPlayToolbar* play_toolbar_ = nullptr;
  PclPropertyToolbar* property_toolbar_ = nullptr;
  QWidget* scene_host_ = nullptr;
  QWidget* vtk_widget_ = nullptr;
  LidarVisualizerWidget* sensor_model_widget_ = nullptr;
  ControlCenterWindow* control_center_ = nullptr;
  AnnouncementWindow* notification_center_ = nullptr;
  ExternalParamWindow* external_tool_ = nullptr;
  ViewerSpreedSheetWindow* spreed_sheet_ = nullptr;
  TvkManagerWindow* tvk_manager_ = nullptr;
  BackGridPropertyDialog* grid_dialog_ = nullptr;  // dialog windows, deleted with the window
  OptionsDialog* options_dialog_ = nullptr;
  AboutDialog* about_dialog_ = nullptr;
  ResetDeviceDialog* reset_dialog_ = nullptr;
  QDockWidget* sensor_model_dock_ = nullptr;
  OrqScene* scene_ = nullptr;
  UpdatePointCloudHandler* display_handler_ = nullptr;
  QLabel* status_label1_ = nullptr;
  QLabel* status_label2_ = nullptr;
  QPushButton* notice_button_ = nullptr;
  QAction* refresh_adapter_action_ = nullptr;
  QList<QPointer<QWidget>> scene_holders_;
  QList<QPointer<QDialog>> running_modals_;
  std::unique_ptr<DeviceSettingsDialog> settings_dialog_;  // made with the window, a dialog window of it
  std::unique_ptr<UpdateFirmwareWindow> firmware_window_;  // parentless, made with the window
  bool closed_ = false;

  // The commands (children of the window).
  OpenFileActions* open_actions_ = nullptr;
  SavePointsActions* save_actions_ = nullptr;
  ClearDataAction* clear_action_ = nullptr;
  SceneViewActions* scene_actions_ = nullptr;
  AdapterMenuActions* adapter_actions_ = nullptr;
  ToolWindowActions* tool_actions_ = nullptr;

  bool full_view_ = false;
  QRect saved_geometry_;
};
