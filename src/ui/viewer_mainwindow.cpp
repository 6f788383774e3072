#include "viewer_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMoveEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>

#include "about_dialog.h"
#include "actions/adapter_menu_actions.h"
#include "actions/clear_data_action.h"
#include "actions/open_file_actions.h"
#include "actions/save_points_actions.h"
#include "actions/scene_view_actions.h"
#include "actions/tool_window_actions.h"
#include "back_grid_property_dialog.h"
#include "base/config_manager.h"
#include "base/core_services.h"
#include "base/prompts/plain_text.h"
#include "base/prompts/user_prompts.h"
#include "cloud/widgets/announcement_window.h"
#include "compute/analyze_pcl_module.h"
#include "compute/compute_pcl_module.h"
#include "control_center_window.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/lidar_proxy_manager.h"
#include "device/network_adapter_info_manager.h"
#include "external_param_tool_window.h"
#include "firmware/update_firmware_window.h"
#include "lidar_visualizer/lidar_obj_manager.h"
#include "lidar_visualizer/lidar_visualizer_widget.h"
#include "options_dialog.h"
#include "pcl_play_toolbar.h"
#include "pcl_property_toolbar.h"
#include "progress_dialogs.h"
#include "reset_device_dialog.h"
#include "scene/orq_scene.h"
#include "tavik_before_use_dialog.h"
#include "tvk_manager_window.h"
#include "ui/device/device_settings_dialog.h"
#include "ui/file_converter_dialog.h"
#include "ui_viewer_mainwindow.h"
#include "update_point_cloud_handler.h"
#include "viewer_spreed_sheet_window.h"

namespace {
const char* const kMainWindowStyle = "QMainWindow{background-color:rgb(214,219,233)}";
const char* const kMenuBarStyle =
    "QMenuBar{background-color:rgba(214,219,233,255)}"
    "QMenuBar::item:selected{background-color:rgb(229,243,255); border:1px solid rgba(155,167,183,100)}"
    "QMenuBar::item:pressed{background-color:rgba(234,240,255,255); color:black;"
    " border:1px solid rgb(155,167,183); border-bottom:0px}";
const char* const kMenuStyle =
    "QMenu{background-color:rgb(234,240,255); border:1px solid rgb(155,167,183)}"
    "QMenu::item{border:2px solid transparent; margin:2px; padding-left:30px; padding-right:30px; color:black}"
    "QMenu::item:selected{background-color:rgb(144,200,246)}"
    "QMenu::separator{height:1px; background:rgb(155,167,183); margin-left:30px; margin-right:5px}"
    "QMenu::indicator{width:15px; height:15px}"
    "QMenu::indicator:unchecked{image:url(:/ORQ View Resource/no.png)}"
    "QMenu::indicator:checked{image:url(:/ORQ View Resource/ic_checked.png)}"
    "QMenu::right-arrow{width:10px; height:10px}";
const char* const kToolBarStyle =
    "QToolBar{border: 0px; background-color:rgba(214,219,233,255)}"
    "QToolBar::separator{width:1px; background:rgb(142,155,188);margin-top:2px; margin-bottom:2px; spacing: 1px}";
const char* const kPlainToolBarStyle = "QToolBar{border: 0px; background-color:rgba(214,219,233,255)}";
const char* const kLabelStyle = "QLabel{border: 0px; color:rgba(255,255,255,255)}";
const char* const kStatusBarStyle = "QStatusBar{color: white; background-color:#7d7dff}QStatusBar::item{border:0px}";
const char* const kDockStyle =
    "QDockWidget{border: 1px solid rgb(142,155,188);}QDockWidget::title{text-align: left; "
    "background:rgba(255,255,255,150); padding-left: 5px; border: 1px solid rgb(142,155,188); border-bottom: 0px}";

QString vmw_notice_style(const char* image) {
  return QStringLiteral(
             "QPushButton{border:0px; background:transparent; min-width:20px; max-width:20px; min-height:20px;"
             " max-height:20px; margin-bottom:2px; margin-right:15px; border-image:url(%1)}")
      .arg(ViewerResource(image));
}

// Watches the viewer's windows: when one that has the keyboard (a dialog, a message box, a progress window)
// is hidden, `closed` runs once the events of that pass are handled.
class ClosedWindowWatch : public QObject {
 public:
  ClosedWindowWatch(QObject* parent, std::function<void()> closed) : QObject(parent), closed_(std::move(closed)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
      auto* window = static_cast<QWidget*>(watched);
      if (window->isWindow() && window == QApplication::activeWindow())
        QTimer::singleShot(0, this, [this] { closed_(); });
    }
    return false;
  }

 private:
  std::function<void()> closed_;
};
}  // namespace

ViewerMainwindow::ViewerMainwindow(const MainWindowServices& services)
    : QMainWindow(nullptr), services_(services), ui_(new Ui::ORQ_view_mainwindow) {
  InitUi();
  InitDocks();
  InitScene();
  InitActions();
  InitCommands();
  InitSignals();
  // Last: route the status-bar printer's texts to this window.
  if (services_.core) services_.core->AttachStatusBarWindow(this);
  // The keyboard comes back to the 3D view whenever a window of the viewer that had it closes.
  qApp->installEventFilter(new ClosedWindowWatch(this, [this] { FocusView(); }));
}

void ViewerMainwindow::FocusView() {
  if (closed_ || !vtk_widget_ || !isVisible() || isMinimized()) return;
  // A modal window still open, or another window of the viewer the user went to, keeps the keyboard.
  if (QApplication::activeModalWidget() != nullptr) return;
  const QWidget* active = QApplication::activeWindow();
  if (active != nullptr && active != this) return;
  activateWindow();
  vtk_widget_->setFocus(Qt::ActiveWindowFocusReason);
}

ViewerMainwindow::~ViewerMainwindow() {
  // The docks hide as the base class deletes them; their visibility slots must not reach the form then.
  for (QDockWidget* dock : {ui_->dockWidget_device_manager, ui_->dockWidget_tvk_manager, ui_->dockWidget_spreed_sheet,
                            ui_->dockWidget_external_tool, ui_->dockWidget_notification_center})
    disconnect(dock, nullptr, this, nullptr);
  // Normally gone with the close; a window destroyed without being closed tears down in the same order.
  delete display_handler_;
  display_handler_ = nullptr;
  delete scene_;
  scene_ = nullptr;
  delete ui_;
  // The dialogs go with the window (the reset dialog's client ends its threads).
  delete grid_dialog_;
  delete options_dialog_;
  delete about_dialog_;
  delete reset_dialog_;
}

void ViewerMainwindow::InitUi() {
  ui_->setupUi(this);
  setStyleSheet(QString::fromLatin1(kMainWindowStyle));
  ui_->menuBar->setStyleSheet(QString::fromLatin1(kMenuBarStyle));
  for (QMenu* menu : {ui_->menuFile, ui_->menuTools, ui_->menuNet_Adapter, ui_->menuAbout})
    menu->setStyleSheet(QString::fromLatin1(kMenuStyle));

  refresh_adapter_action_ = new QAction(QStringLiteral("Refresh Adapter    "), this);
  ui_->menuNet_Adapter->addAction(refresh_adapter_action_);
  ui_->menuNet_Adapter->addSeparator();

  play_toolbar_ = new PclPlayToolbar({services_.core, services_.core, services_.devices,
                                      services_.compute, services_.player,
                                      services_.saver});
  property_toolbar_ = new PclPropertyToolbar({services_.compute, services_.player, services_.loader}, services_.core);
  // The toolbar runs the indexing and loading dialogs when the play mode changes; they end with the window.
  play_toolbar_->GetDialogs().make_progress_dialog = [this](PclPlayToolbar::ProgressKind kind) -> QDialog* {
    if (closed_) return nullptr;
    QDialog* dialog = nullptr;
    if (kind == PclPlayToolbar::ProgressKind::kIndexRecording)
      dialog = new InitTvkFileDialog(services_.player, this);
    else
      dialog = new LoadPointFileDialog(services_.loader, this);
    running_modals_.removeAll(QPointer<QDialog>());
    running_modals_.append(QPointer<QDialog>(dialog));
    return dialog;
  };
  // The device settings dialog follows the device list from the start, also while it is closed.
  settings_dialog_.reset(
      new DeviceSettingsDialog({services_.devices, services_.proxies}));
  // The firmware window: parentless, titled, hidden until its action shows it; its download page is a setting.
  if (services_.devices != nullptr && services_.firmware != nullptr) {
    firmware_window_.reset(new UpdateFirmwareWindow(services_.devices, services_.firmware));
    firmware_window_->setWindowTitle(QStringLiteral("Firmware Upgrade"));
    firmware_window_->setWindowIcon(QIcon(ViewerResource("TAVIK_PC_logo@256px.png")));
    QVariant url;
    if (ConfigManager* config = services_.config)
      if (config->GetPropertySetting(QStringLiteral("firmware_download_url"), url) == 1)
        firmware_window_->SetDownloadUrl(QUrl(url.toString()));
    firmware_window_->hide();
  }
  // The grid, options (which also sets the record folder up), about, device settings and reset dialogs.
  InitToolDialogs();

  // The sensor-model view, shown in the floating sensor-model dock.
  sensor_model_widget_ = new LidarVisualizerWidget(this);

  ui_->toolBar_basic_function->setStyleSheet(QString::fromLatin1(kToolBarStyle));
  property_toolbar_->setStyleSheet(QString::fromLatin1(kPlainToolBarStyle));
  play_toolbar_->setStyleSheet(QString::fromLatin1(kPlainToolBarStyle));
  addToolBar(Qt::TopToolBarArea, property_toolbar_);
  addToolBarBreak(Qt::TopToolBarArea);
  addToolBar(Qt::TopToolBarArea, play_toolbar_);
  setContextMenuPolicy(Qt::NoContextMenu);

  status_label1_ = new QLabel(this);
  status_label2_ = new QLabel(this);
  status_label1_->setObjectName(QStringLiteral("statusLabel1"));
  status_label2_->setObjectName(QStringLiteral("statusLabel2"));
  notice_button_ = new QPushButton(QString(), this);
  notice_button_->setObjectName(QStringLiteral("noticeButton"));
  for (QLabel* label : {status_label1_, status_label2_}) {
    plain_text::MakePlain(label);  // status texts quote file names and paths
    label->setStyleSheet(QString::fromLatin1(kLabelStyle));
    label->setMinimumWidth(200);
    ui_->statusbar->addWidget(label);
  }
  // The plain bell until the notification centre counts a card: no red dot with nothing behind it.
  notice_button_->setStyleSheet(vmw_notice_style("ic_notice.png"));
  ui_->statusbar->addPermanentWidget(notice_button_);
  ui_->statusbar->setStyleSheet(QString::fromLatin1(kStatusBarStyle));
  notice_button_->installEventFilter(this);
  notice_button_->setCursor(Qt::PointingHandCursor);
  connect(notice_button_, &QPushButton::clicked, this, &ViewerMainwindow::OnNoticeCenterButtonClicked);
  status_label1_->setText(QStringLiteral("Ready..."));
}

void ViewerMainwindow::InitToolDialogs() {
  grid_dialog_ = new BackGridPropertyDialog(services_.config);
  options_dialog_ = new OptionsDialog(services_.config, {services_.compute, services_.player, services_.loader},
                                      services_.saver, services_.core);
  about_dialog_ = new AboutDialog();
  // The reset dialog's own client opens the multicast reset channel: only in a viewer whose core runs
  // the device layer (a window made without it opens no socket).
  reset_dialog_ = new ResetDeviceDialog(services_.devices ? ResetDeviceDialog::kOwnClient : ResetDeviceDialog::kNoClient,
                                        [this] { return ResetDeviceDialog::SelectedAdapterIp(services_.adapters); });
  const struct {
    QDialog* dialog;
    const char* title;
  } dialogs[] = {{grid_dialog_, "Grid Property"}, {options_dialog_, "Options"}, {about_dialog_, "Tavik"},
                 {settings_dialog_.get(), "Settings"}, {reset_dialog_, "Reset"}};
  // Each is a window of its own with a close button only, kept above this window by the window manager.
  for (const auto& d : dialogs) {
    d.dialog->setParent(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    d.dialog->setWindowIcon(QIcon(ViewerResource("TAVIK_PC_logo@256px.png")));
    d.dialog->setWindowTitle(QString::fromLatin1(d.title));
  }
  options_dialog_->hide();
  about_dialog_->hide();
}

void ViewerMainwindow::InitDocks() {
  setDockNestingEnabled(true);
  QDockWidget* device = ui_->dockWidget_device_manager;
  QDockWidget* tvk = ui_->dockWidget_tvk_manager;
  QDockWidget* sheet = ui_->dockWidget_spreed_sheet;
  QDockWidget* external = ui_->dockWidget_external_tool;
  QDockWidget* notice = ui_->dockWidget_notification_center;
  for (QDockWidget* dock : {sheet, device, external, tvk, notice}) removeDockWidget(dock);
  addDockWidget(Qt::LeftDockWidgetArea, device);
  addDockWidget(Qt::RightDockWidgetArea, external);
  tabifyDockWidget(external, sheet);
  tabifyDockWidget(sheet, notice);
  tabifyDockWidget(device, tvk);

  // Contents: the extrinsic tool, the device panel, the point table, the recording-device tree and the
  // notification centre.
  external_tool_ = new ExternalParamWindow(
      services_.compute, services_.config,
      ExternalParamWindow::ServicesOf(services_.devices, services_.models));
  control_center_ = new ControlCenterWindow(ControlCenterWindow::PanelServices(
      services_.devices, services_.adapters, services_.saver, services_.core,
      services_.compute, services_.player));
  spreed_sheet_ = new ViewerSpreedSheetWindow(
      ViewerSpreedSheetWindow::StateOf(services_.core, services_.devices, services_.compute, services_.player),
      services_.saver, services_.analyze, services_.core);
  tvk_manager_ = new TvkManagerWindow(TvkPlayerAccess::FromPlayer(services_.player), services_.player,
                                      services_.saver, services_.core);
  device->setMinimumWidth(360);
  notice->setMinimumWidth(300);
  external->setWidget(external_tool_);
  device->setWidget(control_center_);
  sheet->setWidget(spreed_sheet_);
  tvk->setWidget(tvk_manager_);
  notification_center_ = new AnnouncementWindow();
  notice->setWidget(notification_center_);
  for (QDockWidget* dock : {sheet, device, external, tvk, notice}) dock->setStyleSheet(QString::fromLatin1(kDockStyle));
  sheet->hide();
  device->show();
  external->hide();
  tvk->hide();
  notice->hide();
  sheet->setWindowTitle(QStringLiteral("Spreadsheet"));
  device->setWindowTitle(QStringLiteral("Device Manager"));
  external->setWindowTitle(QStringLiteral("Extrinsic Parameter Tool"));
  tvk->setWindowTitle(QStringLiteral("Tvk Manager"));
  notice->setWindowTitle(QStringLiteral("Notification Center"));

  sensor_model_dock_ = new QDockWidget(this, Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
  sensor_model_dock_->setObjectName(QStringLiteral("dockWidget_lidar_visualizer"));
  sensor_model_dock_->setWidget(sensor_model_widget_);
  sensor_model_dock_->resize(400, 400);
  sensor_model_dock_->hide();
  sensor_model_dock_->setWindowFlags(sensor_model_dock_->windowFlags() | Qt::FramelessWindowHint);
  sensor_model_dock_->setFloating(true);
  sensor_model_dock_->setAllowedAreas(Qt::NoDockWidgetArea);
  sensor_model_dock_->move(0, 0);
  sensor_model_dock_->setTitleBarWidget(new QWidget(sensor_model_dock_));
}

void ViewerMainwindow::InitScene() {
  // The form's central widget gives way to the scene host, whose only child is the 3D view.
  scene_host_ = new QWidget;
  scene_host_->setObjectName(QStringLiteral("sceneHost"));
  auto* host_layout = new QVBoxLayout(scene_host_);
  host_layout->setContentsMargins(0, 0, 0, 0);
  host_layout->setSpacing(0);
  setCentralWidget(scene_host_);  // deletes the form's central widget
  scene_ = new OrqScene(scene_host_, "Viewer");
  vtk_widget_ = scene_->widget();
  vtk_widget_->setObjectName(QStringLiteral("vtk_widget"));
  host_layout->addWidget(vtk_widget_);
  vtk_widget_->installEventFilter(this);
  // Keys over the view go to its native window, not to the widget.
  if (QObject* input = scene_->input_window()) input->installEventFilter(this);
  // The view has the keyboard when the window first shows: its keys (F11, Space, the arrows) work at once.
  vtk_widget_->setFocus(Qt::OtherFocusReason);
  scene_->apply_start_up_view();
  // The grid dialog applies its stored settings to the scene now; the close takes it down first.
  grid_dialog_->Register_viewer(scene_);
  RegisterSceneHolder(grid_dialog_);
  display_handler_ = new UpdatePointCloudHandler(
      {services_.core, services_.core, services_.compute, services_.player, services_.loader, services_.analyze}, scene_,
      nullptr);
  display_handler_->RegisterSpreedWindow(external_tool_);
  ExternalParamWindow* tool = external_tool_;
  display_handler_->SetExtrinsicTableReader(
      [tool](QMap<QString, LidarExternalParam>& params) { tool->GetTableExtrinsicParams(params); });
}

namespace {
// Where an action goes: the toolbar, a menu, or nowhere.
enum class Place { kToolbar, kMenuOpen, kMenuSave, kMenuFile, kMenuTools, kMenuHelp, kNowhere };

// One action of the window. Rows are in the order of their toolbar and menus.
struct ActionRow {
  QAction* MainActions::*action;  // null: a separator at `place`
  Place place;
  const char* name;  // object name (screen tests find the actions by it)
  const char* text;
  const char* tool_tip;  // null: the text
  const char* icon;      // in the resource folder; null: none
  int shortcut;          // key; 0: none
  bool checkable;
  void (ViewerMainwindow::*slot)();  // null: a command object runs it (InitCommands)
};

using W = ViewerMainwindow;
using A = MainActions;
const ActionRow kActionTable[] = {
    {&A::actionOpen_zub, Place::kToolbar, "actionOpen_zub", "open_zub", "Open File", "ic_topbar_scan.png", 0, false,
     nullptr},
    {&A::actionOpen_Lidar, Place::kToolbar, "actionOpen_Lidar", "Open Lidar", "Open Device Manager",
     "ic_topbar_scan_nor.png", 0, false, &W::action_toolbar_online_lidar_handle},
    {&A::actionTvk_manager, Place::kToolbar, "actionTvk_manager", "tvk_manager", "Tvk Manager",
     "ic_topbar_list_nor.png", 0, false, &W::action_tvk_manager_handle},
    {&A::actionSettings, Place::kToolbar, "actionSettings", "Settings", "Device Settings", "ic_settings.png", 0, false,
     nullptr},
    {&A::actionSpread_sheet, Place::kToolbar, "actionSpread_sheet", "spread_sheet", "Spreadsheet",
     "ic_topbar_datalist_nor.png", 0, false, &W::action_spreed_sheet_handle},
    {&A::action_toolbar_external_tool, Place::kToolbar, "action_toolbar_external_tool", "toolbar_external_tool",
     "Extrinsic Calibration", "ic_extrinsic_cali_off.png", 0, false, &W::action_toolbar_external_tool_handle},
    {&A::action_lidar_visualizer, Place::kToolbar, "action_lidar_visualizer", "lidar_visualizer", "Lidar Visualizer",
     "ic_lidar_visualizer_off.png", Qt::Key_V, false, &W::action_lidar_visualizer_handle},
    {nullptr, Place::kToolbar, nullptr, nullptr, nullptr, nullptr, 0, false, nullptr},
    {&A::actionGrid_map, Place::kToolbar, "actionGrid_map", "grid map", "Grid Map", "ic_topbar_coordinate_nor.png", 0,
     false, nullptr},
    {&A::actionReset_camera, Place::kToolbar, "actionReset_camera", "reset_camera", "Reset Camera",
     "ic_topbar_view_main_nor.png", 0, false, nullptr},
    {&A::actionRight_view, Place::kToolbar, "actionRight_view", "right view", "Right View",
     "ic_topbar_view_side_nor.png", 0, false, nullptr},
    {&A::actionFront_view, Place::kToolbar, "actionFront_view", "front view", "Front View",
     "ic_topbar_view_front_nor.png", 0, false, nullptr},
    {&A::actionTop_view, Place::kToolbar, "actionTop_view", "top view", "Top View", "ic_topbar_view_plan_nor.png", 0,
     false, nullptr},
    {&A::actionBack_view, Place::kToolbar, "actionBack_view", "back_view", "Back View", "ic_topbar_view_back_nor.png",
     0, false, nullptr},
    {&A::action_menu_open_zub, Place::kMenuOpen, "action_menu_open_zub", "Open .tvk File", nullptr, nullptr, 0, false,
     nullptr},
    {&A::action_menu_open_csv, Place::kMenuOpen, "action_menu_open_csv", "Open .csv File", nullptr, nullptr, 0, false,
     nullptr},
    {&A::action_menu_open_lidar, Place::kMenuOpen, "action_menu_open_lidar", "Open Device Manager", nullptr, nullptr, 0,
     false, &W::action_menu_online_lidar_handle},
    {&A::action_menu_saveas_las_file, Place::kMenuSave, "action_menu_saveas_las_file", ".las file", nullptr, nullptr, 0,
     false, nullptr},
    {&A::action_menu_saveas_csv_file, Place::kMenuSave, "action_menu_saveas_csv_file", ".csv file", nullptr, nullptr, 0,
     false, nullptr},
    {&A::actionClear, Place::kMenuFile, "actionClear", "Clear", nullptr, nullptr, 0, false, nullptr},
    {&A::action_menu_exit, Place::kMenuFile, "action_menu_exit", "Exit", nullptr, nullptr, 0, false,
     &W::action_exit_handle},
    {&A::action_menu_open_las, Place::kNowhere, "action_menu_open_las", "Open .las File", nullptr, nullptr, 0, false,
     nullptr},
    {&A::actionGrid_Property, Place::kMenuTools, "actionGrid_Property", "Grid Property", nullptr, nullptr, 0, false,
     nullptr},
    {&A::action_tools_settings, Place::kMenuTools, "action_tools_settings", "Device Settings", nullptr, nullptr, 0,
     false, nullptr},
    {&A::actionFirmware_Update, Place::kMenuTools, "actionFirmware_Update", "Firmware Upgrade", nullptr, nullptr, 0,
     false, nullptr},
    {&A::action_file_converter, Place::kMenuTools, "action_file_converter", "File Converter", nullptr, nullptr, 0,
     false, nullptr},
    {&A::actionReset_Tool, Place::kMenuTools, "actionReset_Tool", "Reset Tool", nullptr, nullptr, 0, false, nullptr},
    {&A::actionOptions, Place::kMenuTools, "actionOptions", "Options", nullptr, nullptr, 0, false, nullptr},
    {&A::actionTavik_Viewer_Tutorial, Place::kMenuHelp, "actionTavik_Viewer_Tutorial", "User Manual", nullptr, nullptr,
     0, false, nullptr},
    {&A::actionAbout, Place::kMenuHelp, "actionAbout", "About", nullptr, nullptr, 0, false, nullptr},
};

// The five docks: the toolbar action that toggles each (the notification centre has the status bar's bell)
// with its icons, and the slot its visibility reaches.
struct DockRow {
  QDockWidget* Ui::ORQ_view_mainwindow::*dock;
  QAction* MainActions::*toggle;  // null: no toolbar toggle
  const char* icon_shown;
  const char* icon_hidden;
  void (ViewerMainwindow::*visibility_slot)(bool);
};
enum DockIndex { kDeviceDock, kTvkDock, kSheetDock, kExternalDock, kNoticeDock };
using U = Ui::ORQ_view_mainwindow;
const DockRow kDockTable[] = {
    {&U::dockWidget_device_manager, &A::actionOpen_Lidar, "ic_topbar_scan_activate.png", "ic_topbar_scan_nor.png",
     &W::DockDeviceManagerVisibleChangedHandle},
    {&U::dockWidget_tvk_manager, &A::actionTvk_manager, "ic_topbar_list_activate.png", "ic_topbar_list_nor.png",
     &W::DockTvkManagerVisibleChangedHandle},
    {&U::dockWidget_spreed_sheet, &A::actionSpread_sheet, "ic_topbar_datalist_activate.png",
     "ic_topbar_datalist_nor.png", &W::DockSpreedSheetVisibleChangedHandle},
    {&U::dockWidget_external_tool, &A::action_toolbar_external_tool, "ic_extrinsic_cali_on.png",
     "ic_extrinsic_cali_off.png", &W::DockExternalToolVisibleChangedHandle},
    {&U::dockWidget_notification_center, nullptr, nullptr, nullptr, &W::DockNoticeCenterVisibleChangedHandle},
};
}  // namespace

void ViewerMainwindow::InitActions() {
  QMenu* const menus[] = {nullptr,        ui_->menuOpen,  ui_->menuSave, ui_->menuFile,
                          ui_->menuTools, ui_->menuAbout, nullptr};
  for (const ActionRow& row : kActionTable) {
    if (row.action == nullptr) {
      if (row.place == Place::kToolbar)
        ui_->toolBar_basic_function->addSeparator();
      else if (QMenu* menu = menus[int(row.place)])
        menu->addSeparator();
      continue;
    }
    auto* action = new QAction(this);
    actions_.*row.action = action;
    action->setObjectName(QString::fromLatin1(row.name));
    action->setText(QString::fromLatin1(row.text));
    if (row.tool_tip) action->setToolTip(QString::fromLatin1(row.tool_tip));
    if (row.icon) action->setIcon(QIcon(ViewerResource(row.icon)));
    if (row.shortcut) action->setShortcut(QKeySequence(row.shortcut));
    action->setCheckable(row.checkable);
    if (row.place == Place::kToolbar)
      ui_->toolBar_basic_function->addAction(action);
    else if (QMenu* menu = menus[int(row.place)])
      menu->addAction(action);
    if (row.slot) connect(action, &QAction::triggered, this, row.slot);
  }
  actions_.action_menu_open_las->setEnabled(false);
  actions_.action_menu_open_las->setVisible(false);
  InitDockToggles();
}

void ViewerMainwindow::InitDockToggles() {
  for (const DockRow& row : kDockTable) connect(ui_->*row.dock, &QDockWidget::visibilityChanged, this, row.visibility_slot);
}

void ViewerMainwindow::InitCommands() {
  OpenFileActions::Widgets open;
  open.menu_open_recording = actions_.action_menu_open_zub;
  open.toolbar_open = actions_.actionOpen_zub;
  open.menu_open_csv = actions_.action_menu_open_csv;
  open.menu_open_las = actions_.action_menu_open_las;
  open.tvk_manager_toggle = actions_.actionTvk_manager;
  open.tvk_manager_dock = ui_->dockWidget_tvk_manager;
  open.device_dock = ui_->dockWidget_device_manager;
  open.play_toolbar = play_toolbar_;
  open.tvk_manager = tvk_manager_;
  open_actions_ = new OpenFileActions(*this, open, services_.core, services_.core, services_.player,
                                      services_.compute, services_.loader, services_.config, this);

  save_actions_ = new SavePointsActions(*this, actions_.action_menu_saveas_las_file,
                                        actions_.action_menu_saveas_csv_file, play_toolbar_, services_.core,
                                        services_.player, services_.compute, services_.saver, services_.config, this);

  clear_action_ = new ClearDataAction(actions_.actionClear, scene_, display_handler_, spreed_sheet_,
                                      services_.compute, services_.player, this);

  SceneViewActions::Widgets views;
  views.top_view = actions_.actionTop_view;
  views.front_view = actions_.actionFront_view;
  views.right_view = actions_.actionRight_view;
  views.back_view = actions_.actionBack_view;
  views.reset_camera = actions_.actionReset_camera;
  views.grid_map = actions_.actionGrid_map;
  scene_actions_ = new SceneViewActions(scene_, views, this);

  adapter_actions_ = new AdapterMenuActions(ui_->menuNet_Adapter, refresh_adapter_action_, services_.adapters,
                                            services_.devices, this);

  ToolWindowActions::Widgets tools;
  tools.grid_property = actions_.actionGrid_Property;
  tools.settings = actions_.actionSettings;
  tools.tools_settings = actions_.action_tools_settings;
  tools.firmware_update = actions_.actionFirmware_Update;
  tools.file_converter = actions_.action_file_converter;
  tools.reset_tool = actions_.actionReset_Tool;
  tools.options = actions_.actionOptions;
  tools.user_manual = actions_.actionTavik_Viewer_Tutorial;
  tools.about = actions_.actionAbout;
  tools.grid_dialog = grid_dialog_;
  tools.settings_dialog = settings_dialog_.get();
  tools.firmware_window = firmware_window_.get();
  tools.reset_dialog = reset_dialog_;
  tools.options_dialog = options_dialog_;
  tools.about_dialog = about_dialog_;
  tools.converter = services_.converter;
  tool_actions_ = new ToolWindowActions(*this, tools, this);
}

bool ViewerMainwindow::DockShown(const QDockWidget* dock) const {
  if (dock->isHidden()) return false;
  // Off screen, tabs lie behind nothing.
  if (!isVisible()) return true;
  for (const QTabBar* bar : findChildren<QTabBar*>(QString(), Qt::FindDirectChildrenOnly)) {
    for (int i = 0; i < bar->count(); ++i) {
      if (bar->tabData(i).value<quintptr>() != reinterpret_cast<quintptr>(dock)) continue;
      if (bar->currentIndex() == i) return true;
      const auto* front = reinterpret_cast<const QDockWidget*>(bar->tabData(bar->currentIndex()).value<quintptr>());
      return front == nullptr || front->isHidden();
    }
  }
  return true;
}

void ViewerMainwindow::ToggleDock(QDockWidget* dock) {
  if (DockShown(dock)) {
    dock->hide();
  } else {
    dock->show();
    dock->raise();
  }
}

// A toggle decides by what the user sees of the dock (hidden, or behind another tab), then sets its icon.
void ViewerMainwindow::ToggleDockOfRow(int index) {
  const DockRow& row = kDockTable[index];
  QDockWidget* dock = ui_->*row.dock;
  const bool shown = DockShown(dock);
  ToggleDock(dock);
  SetDockToggleIcon(actions_.*row.toggle, shown ? row.icon_hidden : row.icon_shown);
}

// A dock with something to do when it is hidden (`on_hidden`) keeps its icon, and does nothing, while the window
// is minimized.
void ViewerMainwindow::DockVisibilityChanged(int index, bool visible, void (ViewerMainwindow::*on_hidden)()) {
  const DockRow& row = kDockTable[index];
  QAction* toggle = actions_.*row.toggle;
  if (visible) {
    SetDockToggleIcon(toggle, row.icon_shown);
  } else if (!on_hidden) {
    SetDockToggleIcon(toggle, row.icon_hidden);
  } else if (!isMinimized()) {
    (this->*on_hidden)();
    SetDockToggleIcon(toggle, row.icon_hidden);
  }
}

void ViewerMainwindow::action_toolbar_online_lidar_handle() { ToggleDockOfRow(kDeviceDock); }
void ViewerMainwindow::action_tvk_manager_handle() { ToggleDockOfRow(kTvkDock); }
void ViewerMainwindow::action_spreed_sheet_handle() { ToggleDockOfRow(kSheetDock); }
void ViewerMainwindow::action_toolbar_external_tool_handle() { ToggleDockOfRow(kExternalDock); }

void ViewerMainwindow::DockDeviceManagerVisibleChangedHandle(bool visible) { DockVisibilityChanged(kDeviceDock, visible); }
void ViewerMainwindow::DockTvkManagerVisibleChangedHandle(bool visible) { DockVisibilityChanged(kTvkDock, visible); }
void ViewerMainwindow::DockSpreedSheetVisibleChangedHandle(bool visible) {
  DockVisibilityChanged(kSheetDock, visible, &ViewerMainwindow::ClearPointTable);
}
void ViewerMainwindow::DockExternalToolVisibleChangedHandle(bool visible) {
  DockVisibilityChanged(kExternalDock, visible, &ViewerMainwindow::FinishCalibration);
}
// The notification centre has the status bar's bell for a toggle.
void ViewerMainwindow::DockNoticeCenterVisibleChangedHandle(bool visible) {
  if (visible) ui_->dockWidget_notification_center->raise();
}

void ViewerMainwindow::ClearPointTable() { spreed_sheet_->ClearData(); }
void ViewerMainwindow::FinishCalibration() { external_tool_->FinishCalibration(); }

void ViewerMainwindow::InitSignals() {
  connect(property_toolbar_, &PclPropertyToolbar::MsgPointSizeChanged, this,
          &ViewerMainwindow::MsgPointSizeChangedHandle);
  connect(property_toolbar_, &PclPropertyToolbar::MsgColorBarChanged, this, &ViewerMainwindow::MsgColorBarChangedHandle);
  connect(display_handler_, &UpdatePointCloudHandler::MsgUpdateVtkWidget, this,
          &ViewerMainwindow::msg_update_vtkwidget_handle);
  connect(play_toolbar_, &PclPlayToolbar::MsgFrameWindowSizeChanged, this,
          &ViewerMainwindow::MsgFrameWindowSizeChangedHandle);
  connect(spreed_sheet_, &ViewerSpreedSheetWindow::MsgChangeVtkCursorMode, this,
          &ViewerMainwindow::MsgVtkCursorChangeHandle);
  connect(spreed_sheet_, &ViewerSpreedSheetWindow::DataClear, display_handler_,
          &UpdatePointCloudHandler::OnAreaPickClear);
  connect(play_toolbar_, &PclPlayToolbar::MsgRecordFilePathChanged, options_dialog_,
          &OptionsDialog::MsgChangeRecordFilePathHandle, Qt::DirectConnection);
  connect(grid_dialog_, &BackGridPropertyDialog::MsgUpdateVtkWidget, this,
          &ViewerMainwindow::msg_update_vtkwidget_handle);
  connect(external_tool_, &ExternalParamWindow::MsgCaliStateChanged, play_toolbar_,
          &PclPlayToolbar::MsgCaliStateChangedHandle);
  connect(options_dialog_, &OptionsDialog::MsgColorBarRangeChanged, this,
          &ViewerMainwindow::MsgColorBarRangeChangedHandle);
  connect(notification_center_, &AnnouncementWindow::MsgNoticeCountChanged, this,
          &ViewerMainwindow::MsgNoticeCountChangedHandle);
}

// ---- network adapters ----

QList<QAction*> ViewerMainwindow::AdapterActions() const { return adapter_actions_->AdapterActions(); }

// ---- events ----

bool ViewerMainwindow::eventFilter(QObject* watched, QEvent* event) {
  const bool view = vtk_widget_ && (watched == vtk_widget_ || (scene_ && watched == scene_->input_window()));
  if (view) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F11) {
      ToggleFullView();
      return true;
    }
    // A key reached the view while Qt counts no window of the viewer as active (seen after the progress
    // window of an open from the command line: the window has the keyboard, but Qt missed its activation).
    // The window's shortcuts would not run: activate it and run the one the key stands for.
    if (event->type() == QEvent::KeyPress && QApplication::activeWindow() == nullptr &&
        QApplication::activeModalWidget() == nullptr) {
      const auto* key = static_cast<QKeyEvent*>(event);
      QApplication::setActiveWindow(this);
      vtk_widget_->setFocus(Qt::ActiveWindowFocusReason);
      const QKeySequence pressed(int(key->modifiers()) | key->key());
      for (QAction* action : findChildren<QAction*>()) {
        if (action->isEnabled() && action->shortcuts().contains(pressed)) {
          action->trigger();
          return true;
        }
      }
    }
    if (event->type() == QEvent::Resize) PinSensorModelDock();
  }
  return QMainWindow::eventFilter(watched, event);
}

void ViewerMainwindow::moveEvent(QMoveEvent* event) {
  PinSensorModelDock();
  QMainWindow::moveEvent(event);
}

void ViewerMainwindow::PinSensorModelDock() {
  if (!sensor_model_dock_ || !vtk_widget_) return;
  sensor_model_dock_->move(vtk_widget_->mapToGlobal(QPoint(0, 0)));
}

void ViewerMainwindow::ToggleFullView() {
  QDockWidget* docks[] = {ui_->dockWidget_device_manager, ui_->dockWidget_tvk_manager, ui_->dockWidget_spreed_sheet,
                          ui_->dockWidget_external_tool, ui_->dockWidget_notification_center};
  if (!full_view_) {
    ui_->toolBar_basic_function->hide();
    play_toolbar_->hide();
    property_toolbar_->hide();
    ui_->menuBar->hide();
    for (QDockWidget* dock : docks) dock->hide();
    ui_->statusbar->hide();
    const QRect frame = frameGeometry();
    saved_geometry_ = geometry();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    show();
    setGeometry(frame);
    full_view_ = true;
  } else {
    setWindowFlags(windowFlags() & ~Qt::FramelessWindowHint);
    show();
    setGeometry(saved_geometry_);
    QCoreApplication::processEvents();
    ui_->toolBar_basic_function->show();
    play_toolbar_->show();
    property_toolbar_->show();
    ui_->menuBar->show();
    ui_->dockWidget_device_manager->show();
    ui_->dockWidget_external_tool->hide();
    ui_->dockWidget_tvk_manager->hide();
    ui_->dockWidget_notification_center->hide();
    ui_->dockWidget_spreed_sheet->hide();
    ui_->statusbar->show();
    full_view_ = false;
  }
  // The window was hidden and shown again: the 3D view keeps the keyboard, so F11 works again at once.
  FocusView();
}

void ViewerMainwindow::RegisterSceneHolder(QWidget* window) {
  if (window) scene_holders_.append(QPointer<QWidget>(window));
}

int ViewerMainwindow::RunModal(QDialog& dialog) {
  if (closed_) return QDialog::Rejected;
  running_modals_.append(QPointer<QDialog>(&dialog));
  const int result = dialog.exec();
  running_modals_.removeAll(QPointer<QDialog>(&dialog));
  running_modals_.removeAll(QPointer<QDialog>());
  return result;
}

QMessageBox::StandardButton ViewerMainwindow::Message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton escape) {
  if (closed_) return QMessageBox::NoButton;
  // Parented to this window: it stays above it, also when the window is clicked; the close ends it.
  return UserPrompts::Current()->Message(this, icon, title, text, buttons, escape);
}

void ViewerMainwindow::closeEvent(QCloseEvent* event) {
  closed_ = true;
  // A box or progress dialog this window runs ends with it (progress dialogs included: done() does not ask
  // them). When the window closes inside such a nested loop, e.g. during start-up before the application's
  // own loop runs, the application is asked to quit once the loops have unwound.
  QList<QDialog*> running;
  for (const QPointer<QDialog>& dialog : running_modals_)
    if (dialog) running.append(dialog);
  for (QMessageBox* box : findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly))
    if (box->isVisible()) running.append(box);
  const bool nested = !running.isEmpty();
  for (QDialog* dialog : running) dialog->done(QDialog::Rejected);
  // The firmware window closes with it (closing only hides it; its updates go on until the core shuts down).
  if (firmware_window_) firmware_window_->close();
  // The only place the configuration file is written. A save that fails says so before the window goes (once:
  // a close request reaching the window after it went, e.g. the window manager's second one, tells nothing).
  const bool shown = isVisible();
  if (services_.config && services_.config->SaveConfigToIni() != 1 && shown)
    UserPrompts::Current()->Message(this, QMessageBox::Warning, QStringLiteral("Warning!"),
                                    services_.config->SaveError(), QMessageBox::Ok, QMessageBox::Ok);
  // Tool windows that draw into the scene go first, whether or not they agree to close.
  for (const QPointer<QWidget>& holder : scene_holders_) {
    if (!holder) continue;
    holder->close();
    if (holder && holder->isVisible()) holder->hide();
  }
  scene_holders_.clear();
  // The reset dialog (shown without a loop of its own) closes with the window.
  if (reset_dialog_) reset_dialog_->hide();
  delete display_handler_;
  display_handler_ = nullptr;
  if (sensor_model_dock_) sensor_model_dock_->hide();
  delete sensor_model_widget_;
  sensor_model_widget_ = nullptr;
  // The scene detaches its render window from the widget as it goes.
  delete scene_;
  scene_ = nullptr;
  event->accept();
  if (nested) QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void ViewerMainwindow::MsgStatusBarDisplayHandle(int index, QString str) {
  str = plain_text::Shown(str);  // one line, whatever a quoted file name holds
  if (index == 1)
    status_label1_->setText(str);
  else if (index == 2)
    status_label2_->setText(str);
}

// ---- at start: the configuration's problems and the before-use notice ----

void ViewerMainwindow::ShowConfigReadProblem() {
  if (closed_ || !services_.config) return;
  const QString problem = services_.config->ReadError();
  if (!problem.isEmpty())
    Message(QMessageBox::Warning, QStringLiteral("Warning!"), problem, QMessageBox::Ok, QMessageBox::Ok);
}

void ViewerMainwindow::InitBeforeUseMessage() {
  if (closed_) return;
  QVariant enabled;
  ConfigManager* config = services_.config;
  // Without a configuration the choice could not be kept: nothing to show.
  if (!config) return;
  const bool found = config->GetPropertySetting(QStringLiteral("before_use_notice_enable"), enabled) == 1;
  if (found && !enabled.toBool()) return;
  TavikBeforeUseDialog dialog(config, this);
  RunModal(dialog);
}

// ---- what the window's own slots ask of the command objects ----

void ViewerMainwindow::OpenTvkFile(QString path) { open_actions_->OpenRecording(path); }

void ViewerMainwindow::msg_update_vtkwidget_handle() { scene_actions_->RequestRender(); }
void ViewerMainwindow::MsgVtkCursorChangeHandle(int type) { scene_actions_->SetCursorMode(type); }
void ViewerMainwindow::MsgColorBarChangedHandle(int type, bool visible) { scene_actions_->SetColorBar(type, visible); }
void ViewerMainwindow::MsgColorBarRangeChangedHandle(int type, float min, float max) {
  scene_actions_->SetColorBarRange(type, min, max);
}
bool ViewerMainwindow::IsGridShown() const { return scene_actions_->IsGridShown(); }
bool ViewerMainwindow::IsColorBarShown() const { return scene_actions_->IsColorBarShown(); }
int ViewerMainwindow::ColorBarIndex() const { return scene_actions_->ColorBarIndex(); }

void ViewerMainwindow::action_exit_handle() { close(); }

// ---- the window's own views: docks, sensor-model square, notification centre, display settings ----

void ViewerMainwindow::SetDockToggleIcon(QAction* action, const char* icon) { action->setIcon(QIcon(ViewerResource(icon))); }

void ViewerMainwindow::action_menu_online_lidar_handle() {
  QDockWidget* dock = ui_->dockWidget_device_manager;
  if (DockShown(dock)) return;
  dock->show();
  dock->raise();
  SetDockToggleIcon(actions_.actionOpen_Lidar, "ic_topbar_scan_activate.png");
}

void ViewerMainwindow::action_lidar_visualizer_handle() {
  if (!sensor_model_widget_) return;  // gone with the close
  if (!sensor_model_dock_->isHidden()) {
    SetDockToggleIcon(actions_.action_lidar_visualizer, "ic_lidar_visualizer_off.png");
    sensor_model_dock_->hide();
  } else {
    SetDockToggleIcon(actions_.action_lidar_visualizer, "ic_lidar_visualizer_on.png");
    sensor_model_dock_->show();
    sensor_model_widget_->Update();
    PinSensorModelDock();
  }
}

void ViewerMainwindow::OnNoticeCenterButtonClicked() { ToggleDock(ui_->dockWidget_notification_center); }

void ViewerMainwindow::MsgNoticeCountChangedHandle(int count) {
  notice_button_->setStyleSheet(vmw_notice_style(count <= 0 ? "ic_notice.png" : "ic_notice_active.png"));
}

void ViewerMainwindow::MsgPointSizeChangedHandle(int point_size) {
  if (display_handler_) display_handler_->SetPointSize(point_size);
}

void ViewerMainwindow::MsgFrameWindowSizeChangedHandle(int size) {
  if (display_handler_) display_handler_->SetSlidingWindowSize(size);
}
