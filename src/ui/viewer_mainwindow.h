#pragma once
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QCloseEvent;
class QDialog;
class QDockWidget;
class QEvent;
class QLabel;
class QMoveEvent;
class QPushButton;
class QToolBar;
class AboutDialog;
class BackGridPropertyDialog;
class AnnouncementWindow;
class ControlCenterWindow;
class DeviceSettingsDialog;
class ExternalParamWindow;
class FileConverterDialog;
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

// The viewer's single top-level window: form with menus, toolbar and status bar, the property toolbar, the
// five docks (device panel, recording devices, point table, extrinsic tool, notification centre), the
// floating sensor-model square, the 3D scene "Viewer" with its display update handler, the network-adapter
// menu, full view (F11) and the ordered tear-down on close.
class ViewerMainwindow : public QMainWindow {
  Q_OBJECT
 public:
  ViewerMainwindow();
  ~ViewerMainwindow() override;  // out of line: deletes the file converter dialog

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
  QList<QAction*> AdapterActions() const { return adapter_actions_; }
  QAction* RefreshAdapterAction() const { return refresh_adapter_action_; }
  QDockWidget* SensorModelDock() const { return sensor_model_dock_; }
  LidarVisualizerWidget* SensorModelWidget() const { return sensor_model_widget_; }
  bool IsFullView() const { return full_view_; }
  bool IsGridShown() const { return grid_shown_; }
  bool IsColorBarShown() const { return color_bar_shown_; }
  int ColorBarIndex() const { return color_bar_index_; }
  Ui::ORQ_view_mainwindow* Form() const { return ui_; }
  const MainActions* Actions() const { return &actions_; }

  // Tool windows that draw into the scene (e.g. the grid dialog) are closed before the scene goes away.
  void RegisterSceneHolder(QWidget* window);

  // Shows the before-use notice unless the configuration's Property "before_use_notice_enable" is false.
  Q_INVOKABLE void InitBeforeUseMessage();
  // Opens a recording named on the command line or handed over by another instance.
  Q_INVOKABLE void OpenTvkFile(QString path);

 public slots:
  // Status-bar text, reached queued from the status-bar printer: index 1 or 2; other indices are ignored.
  void MsgStatusBarDisplayHandle(int index, QString str);

  void action_toolbar_zub_file_handle();
  void action_menu_zub_file_handle();
  void action_menu_open_csv_handle();
  void action_menu_open_las_handle();
  void action_menu_save_as_las_handle();
  void action_menu_save_as_csv_handle();
  void action_clear_handle();
  void action_exit_handle();
  void action_menu_online_lidar_handle();
  void action_lidar_visualizer_handle();
  void action_grid_map_handle();
  void action_right_view_handle();
  void action_front_view_handle();
  void action_top_view_handle();
  void action_back_view_handle();
  void action_reset_camera_handle();
  void action_about_handle();
  void action_grid_property_handle();
  void action_firmware_update_handle();
  void action_options_handle();
  void action_file_converter_tool_handle();
  void action_settings_handle();
  void action_menu_tools_settings_handle();
  void action_reset_tool_handle();
  void action_tavik_viewer_tutorial_handle();
  void action_network_adapter_handle();
  void action_refresh_network_adapter_handle();

  void msg_update_vtkwidget_handle();
  void MsgVtkCursorChangeHandle(int type);
  void MsgPointSizeChangedHandle(int point_size);
  void MsgColorBarChangedHandle(int type, bool visible);
  void MsgFrameWindowSizeChangedHandle(int size);
  void MsgColorBarRangeChangedHandle(int type, float min, float max);
  void MsgNoticeCountChangedHandle(int count);
  void OnNoticeCenterButtonClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs a modal box or dialog of this window; it ends when the window closes.
  int RunModal(QDialog& dialog);
  // A message box over this window (one Yes button by default), asked through the user prompts; the window's
  // close ends it. Returns the button pressed (NoButton once the window is closed).
  QMessageBox::StandardButton Message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons = QMessageBox::Yes,
                                      QMessageBox::StandardButton escape = QMessageBox::NoButton);
  void InitUi();
  // The grid, options, about, device settings and reset dialogs: made once, windows of their own above this one,
  // titled, with the logo and a close button only.
  void InitToolDialogs();
  void InitDocks();
  void InitScene();
  // Makes every action from the action table: object name, text, tooltip, icon, shortcut, its place in a menu
  // or the toolbar, and what it runs (a slot or a dock's toggle).
  void InitActions();
  // The docks the toolbar toggles: the toggle and its icons follow the dock's own visibility.
  void InitDockToggles();
  // A dock is shown when it is not hidden and no other shown dock lies in front of it in its tab group.
  bool DockShown(const QDockWidget* dock) const;
  // Hides a shown dock, or shows and raises it.
  void ToggleDock(QDockWidget* dock);
  // What the point-table and extrinsic-tool docks do when they are hidden.
  void ClearPointTable();
  void FinishCalibration();
  void InitSignals();
  void network_adapter_init();
  void ToggleFullView();
  // Gives the keyboard to the 3D view (and makes the window active), so the window's keys work without a click;
  // nothing while a modal window is open or the user is in another of the viewer's windows.
  void FocusView();
  void PinSensorModelDock();
  void RenderScene();
  // The recording commands after the file name was accepted: checked, opened, and only then the tree emptied
  // (and, for `clear_live_data`, the live data cleared).
  void OpenRecordingChecked(const QString& path, bool clear_live_data);
  // Loads a CSV point file (toolbar and menu); `store_folder` keeps its folder as the next start folder,
  // `clear_data` clears the live and playback data once the load has started.
  void LoadCsvFile(const QString& path, bool store_folder, bool clear_data);
  // False (with "Open file failed!") when the file cannot be opened for reading.
  bool FileReadable(const QString& path);
  // Clears the live and the playback data.
  void ClearShownData();
  void SaveShownPoints(bool las);
  // Stops sampling or playback (the play toolbar's SetPlayStatus(false)).
  void StopPlaying();
  bool IsPlayingOrSampling() const;
  bool InterlockLiveDevices();
  void SetDockToggleIcon(QAction* action, const char* icon);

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
  QActionGroup* adapter_group_ = nullptr;
  QList<QAction*> adapter_actions_;
  QList<QPointer<QWidget>> scene_holders_;
  QList<QPointer<QDialog>> running_modals_;
  std::unique_ptr<FileConverterDialog> file_converter_dialog_;  // made on first use
  std::unique_ptr<DeviceSettingsDialog> settings_dialog_;       // made with the window, a dialog window of it
  std::unique_ptr<UpdateFirmwareWindow> firmware_window_;      // parentless, made with the window
  bool closed_ = false;

  bool grid_shown_ = true;
  bool color_bar_shown_ = true;
  int color_bar_index_ = 1;
  bool full_view_ = false;
  QRect saved_geometry_;
};
