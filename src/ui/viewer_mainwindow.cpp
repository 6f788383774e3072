#include "viewer_mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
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
#include "back_grid_property_dialog.h"
#include "base/app_paths.h"
#include "base/config_manager.h"
#include "base/core_services.h"
#include "base/prompts/plain_text.h"
#include "base/prompts/user_prompts.h"
#include "cloud/widgets/announcement_window.h"
#include "compute/compute_pcl_module.h"
#include "control_center_window.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/network_adapter_info_manager.h"
#include "external_param_tool_window.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "firmware/update_firmware_module.h"
#include "firmware/update_firmware_window.h"
#include "lidar_visualizer/lidar_visualizer_widget.h"
#include "options_dialog.h"
#include "path_config.h"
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

// The web page offering the user manual when it is not installed: a build setting, empty when there is none.
#ifndef TVK_MANUAL_DOWNLOAD_URL
#define TVK_MANUAL_DOWNLOAD_URL ""
#endif

namespace {
const char* const kWindowStyle = "QMainWindow{background-color:rgb(214,219,233)}";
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
const char* const kResourcePrefix = ":/ORQ View Resource/";

QString vmw_icon(const char* name) { return QString::fromLatin1(kResourcePrefix) + QString::fromLatin1(name); }

QString vmw_notice_style(const char* image) {
  return QStringLiteral(
             "QPushButton{border:0px; background:transparent; min-width:20px; max-width:20px; min-height:20px;"
             " max-height:20px; margin-bottom:2px; margin-right:15px; border-image:url(%1)}")
      .arg(vmw_icon(image));
}

CoreServices* vmw_core() { return CoreServices::Instance(); }
int vmw_play_mode() { return vmw_core() ? vmw_core()->PlayMode() : CoreServices::kPlayNothing; }
ZubPlayer* vmw_player() {
  ZubPlayer* player = CoreServices::Manager<ZubPlayer>();
  return player ? player : ZubPlayer::Instance();
}
ComputePclModule* vmw_compute() {
  ComputePclModule* compute = CoreServices::Manager<ComputePclModule>();
  return compute ? compute : ComputePclModule::Instance();
}
PointLoader* vmw_loader() {
  PointLoader* loader = CoreServices::Manager<PointLoader>();
  return loader ? loader : PointLoader::Instance();
}
NetworkAdapterInfoManager* vmw_adapters() { return CoreServices::Manager<NetworkAdapterInfoManager>(); }
void vmw_refresh_host_ip() {
  DeviceManager* devices = CoreServices::Manager<DeviceManager>();
  if (devices && devices->prober_) devices->prober_->RefreshHostIp();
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

ViewerMainwindow::ViewerMainwindow() : QMainWindow(nullptr), ui_(new Ui::ORQ_view_mainwindow) {
  InitUi();
  InitDocks();
  InitScene();
  InitActions();
  InitSignals();
  network_adapter_init();
  // Last: route the status-bar printer's texts to this window.
  if (CoreServices* core = vmw_core()) core->AttachStatusBarWindow(this);
  color_bar_index_ = 1;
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
  setStyleSheet(QString::fromLatin1(kWindowStyle));
  ui_->menuBar->setStyleSheet(QString::fromLatin1(kMenuBarStyle));
  for (QMenu* menu : {ui_->menuFile, ui_->menuTools, ui_->menuNet_Adapter, ui_->menuAbout})
    menu->setStyleSheet(QString::fromLatin1(kMenuStyle));

  refresh_adapter_action_ = new QAction(QStringLiteral("Refresh Adapter    "), this);
  ui_->menuNet_Adapter->addAction(refresh_adapter_action_);
  ui_->menuNet_Adapter->addSeparator();

  play_toolbar_ = new PclPlayToolbar();
  property_toolbar_ = new PclPropertyToolbar();
  // The toolbar runs the indexing and loading dialogs when the play mode changes; they end with the window.
  play_toolbar_->GetDialogs().make_progress_dialog = [this](PclPlayToolbar::ProgressKind kind) -> QDialog* {
    if (closed_) return nullptr;
    QDialog* dialog = nullptr;
    if (kind == PclPlayToolbar::ProgressKind::kIndexRecording)
      dialog = new InitTvkFileDialog(vmw_player(), this);
    else
      dialog = new LoadPointFileDialog(vmw_loader(), this);
    running_modals_.removeAll(QPointer<QDialog>());
    running_modals_.append(QPointer<QDialog>(dialog));
    return dialog;
  };
  // The device settings dialog follows the device list from the start, also while it is closed.
  settings_dialog_.reset(new DeviceSettingsDialog());
  // The firmware window: parentless, titled, hidden until its action shows it; its download page is a setting.
  DeviceManager* devices = CoreServices::Manager<DeviceManager>();
  UpdateFirmwareModule* firmware = CoreServices::Manager<UpdateFirmwareModule>();
  if (devices != nullptr && firmware != nullptr) {
    firmware_window_.reset(new UpdateFirmwareWindow(devices, firmware));
    firmware_window_->setWindowTitle(QStringLiteral("Firmware Upgrade"));
    firmware_window_->setWindowIcon(QIcon(vmw_icon("TAVIK_PC_logo@256px.png")));
    QVariant url;
    if (ConfigManager* config = ConfigManager::Instance())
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

  adapter_group_ = new QActionGroup(this);
}

void ViewerMainwindow::InitToolDialogs() {
  grid_dialog_ = new BackGridPropertyDialog();
  options_dialog_ = new OptionsDialog();
  about_dialog_ = new AboutDialog();
  // The reset dialog's own client opens the multicast reset channel: only in a viewer whose core runs
  // the device layer (a window made without it opens no socket).
  DeviceManager* devices = CoreServices::Manager<DeviceManager>();
  reset_dialog_ = new ResetDeviceDialog(devices ? ResetDeviceDialog::kOwnClient : ResetDeviceDialog::kNoClient);
  const struct {
    QDialog* dialog;
    const char* title;
  } dialogs[] = {{grid_dialog_, "Grid Property"}, {options_dialog_, "Options"}, {about_dialog_, "Tavik"},
                 {settings_dialog_.get(), "Settings"}, {reset_dialog_, "Reset"}};
  // Each is a window of its own with a close button only, kept above this window by the window manager.
  for (const auto& d : dialogs) {
    d.dialog->setParent(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    d.dialog->setWindowIcon(QIcon(vmw_icon("TAVIK_PC_logo@256px.png")));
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
  external_tool_ = new ExternalParamWindow();
  control_center_ = new ControlCenterWindow();
  spreed_sheet_ = new ViewerSpreedSheetWindow();
  tvk_manager_ = new TvkManagerWindow();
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
  display_handler_ = new UpdatePointCloudHandler(scene_, nullptr);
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
  void (ViewerMainwindow::*slot)();  // null: toggles the dock of its row in the dock table
};

using W = ViewerMainwindow;
using A = MainActions;
const ActionRow kActionTable[] = {
    {&A::actionOpen_zub, Place::kToolbar, "actionOpen_zub", "open_zub", "Open File", "ic_topbar_scan.png", 0, false,
     &W::action_toolbar_zub_file_handle},
    {&A::actionOpen_Lidar, Place::kToolbar, "actionOpen_Lidar", "Open Lidar", "Open Device Manager",
     "ic_topbar_scan_nor.png", 0, false, nullptr},
    {&A::actionTvk_manager, Place::kToolbar, "actionTvk_manager", "tvk_manager", "Tvk Manager",
     "ic_topbar_list_nor.png", 0, false, nullptr},
    {&A::actionSettings, Place::kToolbar, "actionSettings", "Settings", "Device Settings", "ic_settings.png", 0, false,
     &W::action_settings_handle},
    {&A::actionSpread_sheet, Place::kToolbar, "actionSpread_sheet", "spread_sheet", "Spreadsheet",
     "ic_topbar_datalist_nor.png", 0, false, nullptr},
    {&A::action_toolbar_external_tool, Place::kToolbar, "action_toolbar_external_tool", "toolbar_external_tool",
     "Extrinsic Calibration", "ic_extrinsic_cali_off.png", 0, false, nullptr},
    {&A::action_lidar_visualizer, Place::kToolbar, "action_lidar_visualizer", "lidar_visualizer", "Lidar Visualizer",
     "ic_lidar_visualizer_off.png", Qt::Key_V, false, &W::action_lidar_visualizer_handle},
    {nullptr, Place::kToolbar, nullptr, nullptr, nullptr, nullptr, 0, false, nullptr},
    {&A::actionGrid_map, Place::kToolbar, "actionGrid_map", "grid map", "Grid Map", "ic_topbar_coordinate_nor.png", 0,
     false, &W::action_grid_map_handle},
    {&A::actionReset_camera, Place::kToolbar, "actionReset_camera", "reset_camera", "Reset Camera",
     "ic_topbar_view_main_nor.png", 0, false, &W::action_reset_camera_handle},
    {&A::actionRight_view, Place::kToolbar, "actionRight_view", "right view", "Right View",
     "ic_topbar_view_side_nor.png", 0, false, &W::action_right_view_handle},
    {&A::actionFront_view, Place::kToolbar, "actionFront_view", "front view", "Front View",
     "ic_topbar_view_front_nor.png", 0, false, &W::action_front_view_handle},
    {&A::actionTop_view, Place::kToolbar, "actionTop_view", "top view", "Top View", "ic_topbar_view_plan_nor.png", 0,
     false, &W::action_top_view_handle},
    {&A::actionBack_view, Place::kToolbar, "actionBack_view", "back_view", "Back View", "ic_topbar_view_back_nor.png",
     0, false, &W::action_back_view_handle},
    {&A::action_menu_open_zub, Place::kMenuOpen, "action_menu_open_zub", "Open .tvk File", nullptr, nullptr, 0, false,
     &W::action_menu_zub_file_handle},
    {&A::action_menu_open_csv, Place::kMenuOpen, "action_menu_open_csv", "Open .csv File", nullptr, nullptr, 0, false,
     &W::action_menu_open_csv_handle},
    {&A::action_menu_open_lidar, Place::kMenuOpen, "action_menu_open_lidar", "Open Device Manager", nullptr, nullptr, 0,
     false, &W::action_menu_online_lidar_handle},
    {&A::action_menu_saveas_las_file, Place::kMenuSave, "action_menu_saveas_las_file", ".las file", nullptr, nullptr, 0,
     false, &W::action_menu_save_as_las_handle},
    {&A::action_menu_saveas_csv_file, Place::kMenuSave, "action_menu_saveas_csv_file", ".csv file", nullptr, nullptr, 0,
     false, &W::action_menu_save_as_csv_handle},
    {&A::actionClear, Place::kMenuFile, "actionClear", "Clear", nullptr, nullptr, 0, false, &W::action_clear_handle},
    {&A::action_menu_exit, Place::kMenuFile, "action_menu_exit", "Exit", nullptr, nullptr, 0, false,
     &W::action_exit_handle},
    {&A::action_menu_open_las, Place::kNowhere, "action_menu_open_las", "Open .las File", nullptr, nullptr, 0, false,
     &W::action_menu_open_las_handle},
    {&A::actionGrid_Property, Place::kMenuTools, "actionGrid_Property", "Grid Property", nullptr, nullptr, 0, false,
     &W::action_grid_property_handle},
    {&A::action_tools_settings, Place::kMenuTools, "action_tools_settings", "Device Settings", nullptr, nullptr, 0,
     false, &W::action_menu_tools_settings_handle},
    {&A::actionFirmware_Update, Place::kMenuTools, "actionFirmware_Update", "Firmware Upgrade", nullptr, nullptr, 0,
     false, &W::action_firmware_update_handle},
    {&A::action_file_converter, Place::kMenuTools, "action_file_converter", "File Converter", nullptr, nullptr, 0,
     false, &W::action_file_converter_tool_handle},
    {&A::actionReset_Tool, Place::kMenuTools, "actionReset_Tool", "Reset Tool", nullptr, nullptr, 0, false,
     &W::action_reset_tool_handle},
    {&A::actionOptions, Place::kMenuTools, "actionOptions", "Options", nullptr, nullptr, 0, false,
     &W::action_options_handle},
    {&A::actionTavik_Viewer_Tutorial, Place::kMenuHelp, "actionTavik_Viewer_Tutorial", "User Manual", nullptr, nullptr,
     0, false, &W::action_tavik_viewer_tutorial_handle},
    {&A::actionAbout, Place::kMenuHelp, "actionAbout", "About", nullptr, nullptr, 0, false, &W::action_about_handle},
};

// The docks the toolbar toggles: the toggle's icon follows the dock's visibility. A dock with something to do
// when it is hidden keeps its icon, and does nothing, while the window is minimized.
struct DockRow {
  QDockWidget* Ui::ORQ_view_mainwindow::*dock;
  QAction* MainActions::*toggle;
  const char* icon_shown;
  const char* icon_hidden;
  void (ViewerMainwindow::*on_hidden)();  // null: nothing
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
    if (row.icon) action->setIcon(QIcon(vmw_icon(row.icon)));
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
  connect(refresh_adapter_action_, &QAction::triggered, this, &ViewerMainwindow::action_refresh_network_adapter_handle);
  InitDockToggles();
}

void ViewerMainwindow::InitDockToggles() {
  using U = Ui::ORQ_view_mainwindow;
  static const DockRow kDockTable[] = {
      {&U::dockWidget_device_manager, &A::actionOpen_Lidar, "ic_topbar_scan_activate.png", "ic_topbar_scan_nor.png",
       nullptr},
      {&U::dockWidget_tvk_manager, &A::actionTvk_manager, "ic_topbar_list_activate.png", "ic_topbar_list_nor.png",
       nullptr},
      {&U::dockWidget_spreed_sheet, &A::actionSpread_sheet, "ic_topbar_datalist_activate.png",
       "ic_topbar_datalist_nor.png", &W::ClearPointTable},
      {&U::dockWidget_external_tool, &A::action_toolbar_external_tool, "ic_extrinsic_cali_on.png",
       "ic_extrinsic_cali_off.png", &W::FinishCalibration},
  };
  for (const DockRow& row : kDockTable) {
    QDockWidget* dock = ui_->*row.dock;
    QAction* toggle = actions_.*row.toggle;
    connect(toggle, &QAction::triggered, this, [this, row, dock, toggle] {
      const bool shown = DockShown(dock);
      ToggleDock(dock);
      SetDockToggleIcon(toggle, shown ? row.icon_hidden : row.icon_shown);
    });
    connect(dock, &QDockWidget::visibilityChanged, this, [this, row, toggle](bool visible) {
      if (visible) {
        SetDockToggleIcon(toggle, row.icon_shown);
      } else if (!row.on_hidden) {
        SetDockToggleIcon(toggle, row.icon_hidden);
      } else if (!isMinimized()) {
        (this->*row.on_hidden)();
        SetDockToggleIcon(toggle, row.icon_hidden);
      }
    });
  }
  // The notification centre has the status bar's bell for a toggle.
  QDockWidget* notice = ui_->dockWidget_notification_center;
  connect(notice, &QDockWidget::visibilityChanged, this, [notice](bool visible) {
    if (visible) notice->raise();
  });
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

void ViewerMainwindow::network_adapter_init() {
  NetworkAdapterInfoManager* manager = vmw_adapters();
  if (!manager) return;
  QList<NetworkAdapterInfoManager::AdapterInfo> list;
  manager->GetAdapterList(list);
  for (const NetworkAdapterInfoManager::AdapterInfo& info : list) {
    QAction* action = new QAction(QStringLiteral("%1 (%2)").arg(info.ip, info.name), this);
    connect(action, &QAction::triggered, this, &ViewerMainwindow::action_network_adapter_handle);
    adapter_actions_.append(action);
    ui_->menuNet_Adapter->addAction(action);
    action->setCheckable(true);
    adapter_group_->addAction(action);
  }
  adapter_group_->setExclusive(true);
  const int selected = manager->EnableAdapterIndex();
  if (selected >= 0 && selected < adapter_actions_.size()) adapter_actions_[selected]->setChecked(true);
}

void ViewerMainwindow::action_network_adapter_handle() {
  const int index = adapter_actions_.indexOf(qobject_cast<QAction*>(sender()));
  if (index < 0) return;
  if (NetworkAdapterInfoManager* manager = vmw_adapters()) manager->SetEnableAdapterIndex(index);
  vmw_refresh_host_ip();
}

void ViewerMainwindow::action_refresh_network_adapter_handle() {
  for (QAction* action : adapter_actions_) {
    adapter_group_->removeAction(action);
    delete action;
  }
  adapter_actions_.clear();
  if (NetworkAdapterInfoManager* manager = vmw_adapters()) {
    manager->RefreshAdapter();
    manager->SetEnableAdapterIndex(0);
  }
  network_adapter_init();
  vmw_refresh_host_ip();
}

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
  // The only place the configuration file is written.
  if (ConfigManager* config = ConfigManager::Instance()) config->SaveConfigToIni();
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

// ---- before-use notice ----

void ViewerMainwindow::InitBeforeUseMessage() {
  if (closed_) return;
  QVariant enabled;
  ConfigManager* config = ConfigManager::Instance();
  // Without a configuration the choice could not be kept: nothing to show.
  if (!config) return;
  const bool found = config->GetPropertySetting(QStringLiteral("before_use_notice_enable"), enabled) == 1;
  if (found && !enabled.toBool()) return;
  TavikBeforeUseDialog dialog(this);
  RunModal(dialog);
}

// ---- opening and saving ----

bool ViewerMainwindow::InterlockLiveDevices() {
  if (vmw_play_mode() != CoreServices::kPlayLive) return false;
  Message(QMessageBox::Warning, QStringLiteral("Warning!"), QStringLiteral("Please disconnet all devices first!"));
  return true;
}

bool ViewerMainwindow::IsPlayingOrSampling() const { return play_toolbar_ && play_toolbar_->IsPlaying(); }

void ViewerMainwindow::StopPlaying() {
  if (play_toolbar_) play_toolbar_->SetPlayStatus(false);
}

void ViewerMainwindow::SetDockToggleIcon(QAction* action, const char* icon) { action->setIcon(QIcon(vmw_icon(icon))); }

void ViewerMainwindow::OpenRecordingChecked(const QString& path, bool clear_live_data) {
  ZubPlayer* player = vmw_player();
  if (!player) {
    Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Open file failed!"));
    return;
  }
  const int type = player->CheckFileType(path);
  if (type == -2) {
    Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Open file failed!"));
    return;
  }
  if (type == -1) {
    Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid File Type!"));
    return;
  }
  // A recording that fails its check or its opening leaves the loaded one, its data and its device tree.
  if (!player->OpenFile(path)) {
    Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Open file failed!"));
    return;
  }
  tvk_manager_->ClearTvkDevice();
  if (clear_live_data)
    if (ComputePclModule* compute = vmw_compute()) compute->ClearData();
  if (CoreServices* core = vmw_core()) core->SetPclPlayMode(CoreServices::kPlayRecording);
  if (closed_) return;
  StorePathConfigFolder("open_tvk_file_path", path);
  ui_->dockWidget_tvk_manager->show();
  ui_->dockWidget_tvk_manager->raise();
  SetDockToggleIcon(actions_.actionTvk_manager, "ic_topbar_list_activate.png");
  FocusView();
}

bool ViewerMainwindow::FileReadable(const QString& path) {
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) return true;
  Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Open file failed!"));
  return false;
}

void ViewerMainwindow::ClearShownData() {
  if (ComputePclModule* compute = vmw_compute()) compute->ClearData();
  if (ZubPlayer* player = vmw_player()) player->ClearData();
}

void ViewerMainwindow::LoadCsvFile(const QString& path, bool store_folder, bool clear_data) {
  PointLoader* loader = vmw_loader();
  if (!loader) {
    Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Open file failed!"));
    return;
  }
  // A file that cannot be read leaves what is loaded as it is.
  if (!FileReadable(path)) return;
  if (loader->LoadFile(path, PointLoader::kLoadCsv) < 0 && loader->Status() == PointLoader::kStatusBusy) {
    Message(QMessageBox::Warning, QStringLiteral("Warning!"), QStringLiteral("File is already loading now!"));
    return;
  }
  if (clear_data) ClearShownData();
  // The play toolbar answers the mode change with the load progress dialog, made in this same pass so it
  // hears every report of the load; the points are fetched once it has closed.
  if (CoreServices* core = vmw_core()) core->SetPclPlayMode(CoreServices::kPlayCsv);
  if (closed_) return;
  ui_->dockWidget_tvk_manager->hide();
  SetDockToggleIcon(actions_.actionTvk_manager, "ic_topbar_list_nor.png");
  // The load has ended under its progress dialog. One that failed leaves nothing loaded: the window looks as
  // with nothing open (device panel shown, play bar off, no time, no file named), not as for a point file.
  if (loader->Status() != PointLoader::kStatusOk) {
    if (CoreServices* core = vmw_core()) core->SetPclPlayMode(CoreServices::kPlayNothing);
    if (closed_) return;
    CoreServices::PrintToLabel1(QStringLiteral("points: 0"));
    CoreServices::PrintToLabel2(QString());
    ui_->dockWidget_device_manager->show();
    FocusView();
    return;
  }
  if (store_folder) StorePathConfigFolder("open_tvk_file_path", path);
  loader->UpdatePoints();
  ui_->dockWidget_device_manager->hide();
  FocusView();
}

void ViewerMainwindow::OpenTvkFile(QString path) {
  if (closed_) return;
  if (InterlockLiveDevices()) return;
  StopPlaying();
  if (path.isEmpty()) return;
  OpenRecordingChecked(path, true);
}

void ViewerMainwindow::action_menu_zub_file_handle() {
  if (InterlockLiveDevices()) return;
  StopPlaying();
  const QString path = UserPrompts::Current()->OpenFileName(
      this, QStringLiteral("Open File"), PathConfigValue("open_tvk_file_path"), QStringLiteral("(*.tvk)"));
  if (path.isEmpty()) return;
  if (!path.contains(QStringLiteral(".tvk"))) {
    Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid File!"));
    return;
  }
  OpenRecordingChecked(path, false);
}

void ViewerMainwindow::action_toolbar_zub_file_handle() {
  if (InterlockLiveDevices()) return;
  StopPlaying();
  const QString path = UserPrompts::Current()->OpenFileName(
      this, QStringLiteral("Open File"), PathConfigValue("open_tvk_file_path"), QStringLiteral("(*.tvk *.csv)"));
  if (path.isEmpty()) return;
  if (path.contains(QStringLiteral(".tvk")))
    OpenRecordingChecked(path, false);
  else if (path.contains(QStringLiteral(".csv")))
    LoadCsvFile(path, true, false);
  else
    Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid File!"));
}

void ViewerMainwindow::action_menu_open_csv_handle() {
  if (InterlockLiveDevices()) return;
  StopPlaying();
  const QString path = UserPrompts::Current()->OpenFileName(
      this, QStringLiteral("Open Csv File"), PathConfigValue("open_tvk_file_path"), QStringLiteral("(*.csv)"));
  if (path.isEmpty()) return;
  if (!path.contains(QStringLiteral(".csv"))) {
    Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid File!"));
    return;
  }
  LoadCsvFile(path, false, true);
}

void ViewerMainwindow::action_menu_open_las_handle() {
  // The action stays disabled and hidden; LAS loading is reached only through this slot.
  if (InterlockLiveDevices()) return;
  StopPlaying();
  const QString path = UserPrompts::Current()->OpenFileName(this, QStringLiteral("Open File"),
                                                            PathConfigValue("open_tvk_file_path"), QString());
  if (path.isEmpty()) return;
  if (!path.contains(QStringLiteral(".las"))) {
    Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid File!"));
    return;
  }
  PointLoader* loader = vmw_loader();
  if (!loader) return;
  if (!FileReadable(path)) return;
  if (loader->LoadFile(path, PointLoader::kLoadLas) < 0 && loader->Status() == PointLoader::kStatusBusy) {
    Message(QMessageBox::Warning, QStringLiteral("Warning!"), QStringLiteral("File is already loading now!"));
    return;
  }
  ClearShownData();
  if (CoreServices* core = vmw_core()) core->SetPclPlayMode(CoreServices::kPlayLas);
  ui_->dockWidget_tvk_manager->hide();
  SetDockToggleIcon(actions_.actionTvk_manager, "ic_topbar_list_nor.png");
}

void ViewerMainwindow::SaveShownPoints(bool las) {
  if (IsPlayingOrSampling()) {
    Message(QMessageBox::Warning, QStringLiteral("Warning!"), QStringLiteral("Please stop playing first!"));
    return;
  }
  const int mode = vmw_play_mode();
  if (mode == CoreServices::kPlayRecording) {
    if (ZubPlayer* player = vmw_player()) player->UpdateLastFrameToSaver();
  } else if (mode == CoreServices::kPlayLive) {
    ComputePclModule* compute = vmw_compute();
    if (!compute || compute->UpdateLastFrameDataToSaver() < 0) {
      Message(QMessageBox::Warning, QStringLiteral("Warning!"),
                  QStringLiteral("Invalid sample points, please update first! !"));
      return;
    }
  } else {
    Message(QMessageBox::Warning, QStringLiteral("Error!"), QStringLiteral("No points to save!"));
    return;
  }
  PclSaver* saver = CoreServices::Manager<PclSaver>();
  if (!saver || saver->CurrentDisplaySize() <= 0) {
    Message(QMessageBox::Warning, QStringLiteral("Error!"), QStringLiteral("No points to save!"));
    return;
  }
  const QString suffix = las ? QStringLiteral(".las") : QStringLiteral(".csv");
  QString name =
      UserPrompts::Current()->SaveFileName(this, QStringLiteral("Save as"), PathConfigValue("save_las_file_path"),
                                           las ? QStringLiteral("*.las") : QStringLiteral("*.csv"));
  if (name.isEmpty()) return;
  if (!name.endsWith(suffix, Qt::CaseSensitive)) name += suffix;
  int result;
  if (las) {
    saver->SetLasFileName(name);
    result = saver->SaveLasFrame();
  } else {
    saver->SetCsvFileName(name);
    result = saver->SaveCsvFrame();
  }
  if (result < 0) {
    // The saver says why (open or write failure, the system's reason) and what became of the file.
    const QString why = saver->LastExportError();
    Message(QMessageBox::Warning, QStringLiteral("Error!"),
            why.isEmpty() ? QStringLiteral("Faild to save points!") : QStringLiteral("Faild to save points!\n") + why);
    return;
  }
  StorePathConfigFolder("save_las_file_path", name);
  Message(QMessageBox::Information, QStringLiteral("Notice!"), QStringLiteral("Save points successfully!"));
}

void ViewerMainwindow::action_menu_save_as_las_handle() { SaveShownPoints(true); }
void ViewerMainwindow::action_menu_save_as_csv_handle() { SaveShownPoints(false); }

void ViewerMainwindow::action_clear_handle() {
  if (ComputePclModule* compute = vmw_compute()) compute->ClearData();
  if (ZubPlayer* player = vmw_player()) player->ClearData();
  spreed_sheet_->ClearData();
  if (!scene_) return;
  scene_->remove_all_point_clouds();
  RenderScene();
}

void ViewerMainwindow::action_exit_handle() { close(); }

// ---- docks ----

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

// ---- views, grid, colour bar ----

void ViewerMainwindow::RenderScene() {
  if (scene_) scene_->render();
}

void ViewerMainwindow::action_top_view_handle() {
  if (!scene_) return;
  scene_->reset_top_view_camera();
  RenderScene();
}

void ViewerMainwindow::action_front_view_handle() {
  if (!scene_) return;
  scene_->reset_front_view_camera();
  RenderScene();
}

void ViewerMainwindow::action_right_view_handle() {
  if (!scene_) return;
  scene_->reset_right_view_camera();
  RenderScene();
}

void ViewerMainwindow::action_back_view_handle() {
  if (!scene_) return;
  scene_->reset_back_view_camera();
  RenderScene();
}

void ViewerMainwindow::action_reset_camera_handle() {
  if (!scene_) return;
  if (grid_shown_) {
    scene_->delete_background_grid();
    scene_->reset_camera();
    scene_->create_background_grid();
  } else {
    scene_->reset_camera();
  }
  RenderScene();
}

void ViewerMainwindow::action_grid_map_handle() {
  if (!scene_) return;
  if (grid_shown_)
    scene_->delete_background_grid();
  else
    scene_->create_background_grid();
  grid_shown_ = !grid_shown_;
  RenderScene();
}

// Every change of the shown clouds renders the scene; changes that come faster than the display refreshes are
// drawn together by one render.
void ViewerMainwindow::msg_update_vtkwidget_handle() {
  if (scene_) scene_->request_render();
}

void ViewerMainwindow::MsgVtkCursorChangeHandle(int type) {
  if (!scene_) return;
  if (type == 1) {
    scene_->set_area_pick_enable(true);
    scene_->set_cursor(Qt::CrossCursor);
  } else if (type == 0) {
    scene_->set_area_pick_enable(false);
    scene_->set_cursor(Qt::ArrowCursor);
  }
}

void ViewerMainwindow::MsgColorBarChangedHandle(int type, bool visible) {
  if (!scene_) return;
  if (!visible) {
    scene_->delete_color_bar();
  } else {
    switch (type) {
      case 1: scene_->create_color_bar(COLOR_BAR_REFLECTIVITY); break;
      case 3: scene_->create_color_bar(COLOR_BAR_DISTANCE); break;
      case 4: scene_->create_color_bar(COLOR_BAR_ELEVATION); break;
      case 0:
      case 2: scene_->delete_color_bar(); break;
      default: break;
    }
  }
  color_bar_index_ = type;
  color_bar_shown_ = visible;
  RenderScene();
}

void ViewerMainwindow::MsgColorBarRangeChangedHandle(int type, float min, float max) {
  if (!scene_) return;
  if (type == 0) {
    scene_->set_color_bar_depth_range(min, max);
    if (color_bar_shown_ && color_bar_index_ == 3) scene_->create_color_bar(COLOR_BAR_DISTANCE);
  } else if (type == 1) {
    scene_->set_color_bar_height_range(min, max);
    if (color_bar_shown_ && color_bar_index_ == 4) scene_->create_color_bar(COLOR_BAR_ELEVATION);
  } else {
    return;
  }
  RenderScene();
}

void ViewerMainwindow::MsgPointSizeChangedHandle(int point_size) {
  if (display_handler_) display_handler_->SetPointSize(point_size);
}

void ViewerMainwindow::MsgFrameWindowSizeChangedHandle(int size) {
  if (display_handler_) display_handler_->SetSlidingWindowSize(size);
}

// ---- tools and dialogs (created here as they arrive) ----

void ViewerMainwindow::action_about_handle() {
  about_dialog_->setWindowModality(Qt::ApplicationModal);
  RunModal(*about_dialog_);
}

void ViewerMainwindow::action_grid_property_handle() {
  // Modality takes effect from the next showing on.
  grid_dialog_->show();
  grid_dialog_->setWindowModality(Qt::ApplicationModal);
}

void ViewerMainwindow::action_options_handle() {
  options_dialog_->setWindowModality(Qt::ApplicationModal);
  RunModal(*options_dialog_);
}

void ViewerMainwindow::action_reset_tool_handle() {
  reset_dialog_->setWindowModality(Qt::ApplicationModal);
  reset_dialog_->show();
}

void ViewerMainwindow::action_firmware_update_handle() {
  if (!firmware_window_) return;
  firmware_window_->RefreshDevice();
  firmware_window_->UpdateDeviceInfo();
  firmware_window_->setWindowModality(Qt::ApplicationModal);
  firmware_window_->show();
  firmware_window_->raise();
  firmware_window_->activateWindow();
}
void ViewerMainwindow::action_settings_handle() {
  settings_dialog_->RefreshDevice();
  RunModal(*settings_dialog_);
}
void ViewerMainwindow::action_menu_tools_settings_handle() { action_settings_handle(); }
void ViewerMainwindow::action_file_converter_tool_handle() {
  if (!file_converter_dialog_) file_converter_dialog_.reset(new FileConverterDialog(this));
  file_converter_dialog_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowCloseButtonHint);
  RunModal(*file_converter_dialog_);
}

void ViewerMainwindow::action_tavik_viewer_tutorial_handle() {
  // The manual is looked for where the installation put it; the install tree is not changed.
  const QString folder = ViewerUserManualFolder();
  if (folder.isEmpty()) {
    Message(QMessageBox::Critical, QStringLiteral("Error!"),
            QStringLiteral("Program path is abnormal, please download and install Tavik Viewer again!"));
    return;
  }
  const QString file = folder + QStringLiteral("Tavik Viewer User Manual.pdf");
  if (QFileInfo::exists(file)) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
      Message(QMessageBox::Critical, QStringLiteral("Error!"),
              QStringLiteral("Failed to open Tavik Viewer User Manual.pdf!"));
    return;
  }
  const QUrl download(QStringLiteral(TVK_MANUAL_DOWNLOAD_URL));
  if (download.isEmpty()) {
    // No page to download it from: the installation is what brings the manual back.
    Message(QMessageBox::Warning, QStringLiteral("Warning!"),
            QStringLiteral("Tavik Viewer User Manual doesn't exist, please install Tavik Viewer again!"));
    return;
  }
  const QMessageBox::StandardButton answer =
      Message(QMessageBox::Warning, QStringLiteral("Warning!"),
              QStringLiteral("Tavik Viewer User Manual doesn't exist, do you need to download?"),
              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes || closed_) return;
  if (!QDesktopServices::openUrl(download))
    Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Failed to open url!"));
}
