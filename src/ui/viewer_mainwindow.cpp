#include "viewer_mainwindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QVariant>

#include "config_manager.h"
#include "orq_scene.h"
#include "status_bar_printer.h"
#include "ui_viewer_mainwindow.h"
#include "viewer_core.h"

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
const char* const kLabelStyle = "QLabel{border: 0px; color:rgba(255,255,255,255)}";
const char* const kStatusBarStyle = "QStatusBar{color: white; background-color:#7d7dff}QStatusBar::item{border:0px}";
}  // namespace

ViewerMainwindow::ViewerMainwindow() : QMainWindow(nullptr), ui_(new Ui::ORQ_view_mainwindow) {
  InitUi();
  // Last: route the status-bar printer's texts to this window.
  if (ViewerCore* core = ViewerCore::Instance()) {
    if (core->status_bar_printer_) core->status_bar_printer_->InitStatusbarWindow(this);
  }
  color_bar_index_ = 1;
}

ViewerMainwindow::~ViewerMainwindow() { delete ui_; }

void ViewerMainwindow::InitUi() {
  ui_->setupUi(this);
  setStyleSheet(QString::fromLatin1(kWindowStyle));
  ui_->menuBar->setStyleSheet(QString::fromLatin1(kMenuBarStyle));
  for (QMenu* menu : {ui_->menuFile, ui_->menuTools, ui_->menuNet_Adapter, ui_->menuAbout})
    menu->setStyleSheet(QString::fromLatin1(kMenuStyle));
  ui_->toolBar_basic_function->setStyleSheet(QString::fromLatin1(kToolBarStyle));
  setContextMenuPolicy(Qt::NoContextMenu);

  // The form's central widget gives way to the scene host, where the 3D view is placed.
  scene_host_ = new QWidget;
  scene_host_->setObjectName(QStringLiteral("sceneHost"));
  scene_layout_ = new QVBoxLayout(scene_host_);
  scene_layout_->setContentsMargins(0, 0, 0, 0);
  scene_layout_->setSpacing(0);
  setCentralWidget(scene_host_);  // deletes the form's central widget
  // The 3D scene "Viewer"; the display update handler and the tool windows that draw into it follow.
  scene_ = new OrqScene(scene_host_, "Viewer");
  scene_layout_->addWidget(scene_->widget());
  scene_->apply_start_up_view();

  // Status bar: two text labels on the left.
  status_label1_ = new QLabel(this);
  status_label2_ = new QLabel(this);
  status_label1_->setObjectName(QStringLiteral("statusLabel1"));
  status_label2_->setObjectName(QStringLiteral("statusLabel2"));
  for (QLabel* label : {status_label1_, status_label2_}) {
    label->setStyleSheet(QString::fromLatin1(kLabelStyle));
    label->setMinimumWidth(200);
    ui_->statusbar->addWidget(label);
  }
  ui_->statusbar->setStyleSheet(QString::fromLatin1(kStatusBarStyle));
  status_label1_->setText(QStringLiteral("Ready..."));
}

void ViewerMainwindow::MsgStatusBarDisplayHandle(int index, QString str) {
  if (index == 1)
    status_label1_->setText(str);
  else if (index == 2)
    status_label2_->setText(str);
}

void ViewerMainwindow::InitBeforeUseMessage() {
  QVariant enabled;
  ConfigManager* config = ConfigManager::Instance();
  const bool found = config && config->GetPropertySetting(QStringLiteral("before_use_notice_enable"), enabled) == 1;
  if (found && !enabled.toBool()) return;
  // The before-use notice dialog is shown here once it exists.
}

void ViewerMainwindow::OpenTvkFile(QString path) {
  // Opening recordings arrives with the player; until then a path given at start-up is ignored.
  Q_UNUSED(path);
}

void ViewerMainwindow::closeEvent(QCloseEvent* event) {
  // The only place the configuration file is written.
  if (ConfigManager* config = ConfigManager::Instance()) config->SaveConfigToIni();
  // Then the display update handler, the sensor-model widget and the scene go, in that order.
  delete scene_;
  scene_ = nullptr;
  event->accept();
}
