/*
 * Builds a frameless main window around one 3D scene and passes events between the scene, the
 * registry and the owner. Construction runs in three steps: the registry connection, then the
 * widgets and VTK objects, then the scene that uses them. Afterwards a registry change reconciles
 * the models, a toggle changes the fields of view, and a pick sets highlights; the first two end
 * with a render. The menu is made on demand, and form_ only records widgets that Qt parents own.
 */
#include "lidar_visualizer_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderer.h>

#include "lidar_obj_manager.h"
#include "lidar_visualizer.h"
#include "lidar_visualizer_sync.h"

namespace {

const char* const kFovOffIcon = ":/ORQ View Resource/ic_fov_visible_off.png";
const char* const kFovOnIcon = ":/ORQ View Resource/ic_fov_visible_on.png";
const char* const kLogoIcon = ":/ORQ View Resource/TAVIK_PC_logo@256px.png";

// The picture is registered for the unchecked state in both cases, because the toolbar action is
// not checkable; a toggle therefore replaces the whole icon.
QIcon FovIcon(bool on) {
  QIcon icon;
  icon.addFile(QString::fromLatin1(on ? kFovOnIcon : kFovOffIcon), QSize(), QIcon::Normal, QIcon::Off);
  return icon;
}

}  // namespace

LidarVisualizerWindow::LidarVisualizerWindow(QWidget*) : QMainWindow(nullptr) {
  Constructor();
  UiInit();
  VisualizerInit();
}

LidarVisualizerWindow::~LidarVisualizerWindow() {
  // Action and menu have no Qt parent and are deleted by hand; both are still null if the menu was
  // never opened, which delete accepts. A QAction takes itself out of its menu when destroyed.
  delete context_action_;
  delete context_menu_;
  // The scene goes while the view and the render window still exist; the view then drops the
  // window.
  delete scene_;
  scene_ = nullptr;
  if (vtk_view_ != nullptr) vtk_view_->setRenderWindow(static_cast<vtkGenericOpenGLRenderWindow*>(nullptr));
  // Frees the struct alone; its widgets go with their parents.
  delete form_;
}

void LidarVisualizerWindow::Constructor() {
  if (LidarObjManager* registry = LidarObjManager::Instance())
    connect(registry, &LidarObjManager::MsgObjChanged, this, &LidarVisualizerWindow::MsgObjChangedHandle);
}

void LidarVisualizerWindow::UiInit() {
  form_ = new Form;
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  if (objectName().isEmpty()) setObjectName(QStringLiteral("lidar_visualizer_window"));
  resize(729, 460);
  setMinimumSize(QSize(0, 24));

  form_->action_fov_visible = new QAction(this);
  form_->action_fov_visible->setObjectName(QStringLiteral("action_fov_visible"));
  form_->action_fov_visible->setIcon(FovIcon(false));

  form_->centralwidget = new QWidget(this);
  form_->centralwidget->setObjectName(QStringLiteral("centralwidget"));
  form_->verticalLayout = new QVBoxLayout(form_->centralwidget);
  form_->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  form_->verticalLayout->setSpacing(0);
  form_->verticalLayout->setContentsMargins(0, 0, 0, 0);
  form_->stackedWidget = new QStackedWidget(form_->centralwidget);
  form_->stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
  form_->verticalLayout->addWidget(form_->stackedWidget);
  setCentralWidget(form_->centralwidget);

  form_->toolBar = new QToolBar(this);
  form_->toolBar->setObjectName(QStringLiteral("toolBar"));
  form_->toolBar->setMinimumSize(QSize(24, 24));
  form_->toolBar->setAllowedAreas(Qt::LeftToolBarArea);
  form_->toolBar->setOrientation(Qt::Vertical);
  form_->toolBar->setFloatable(false);
  addToolBar(Qt::LeftToolBarArea, form_->toolBar);
  form_->statusBar = new QStatusBar(this);
  form_->statusBar->setObjectName(QStringLiteral("statusBar"));
  setStatusBar(form_->statusBar);
  form_->toolBar->addAction(form_->action_fov_visible);

  setWindowTitle(QCoreApplication::translate("lidar_visualizer_window", "MainWindow"));
  form_->action_fov_visible->setText(QCoreApplication::translate("lidar_visualizer_window", "fov_visible"));
  form_->toolBar->setWindowTitle(QCoreApplication::translate("lidar_visualizer_window", "toolBar"));
  QMetaObject::connectSlotsByName(this);

  form_->toolBar->setStyleSheet(QStringLiteral(
      "QToolBar{border: 0px; background-color:rgba(214,219,233,255)}QToolBar::separator{width:1px; "
      "background:rgb(142,155,188);margin-top:2px; margin-bottom:2px; spacing: 1px}"));
  form_->statusBar->setStyleSheet(
      QStringLiteral("QStatusBar{color: white; background-color:#7d7dff}QStatusBar::item{border:0px}"));

  vtk_view_ = new QVTKOpenGLNativeWidget(this);
  vtk_view_->setObjectName(QStringLiteral("lidar_visualizer_view"));
  form_->stackedWidget->addWidget(vtk_view_);
  setWindowTitle(QStringLiteral("Lidar Visualizer"));
  setWindowIcon(QIcon(QString::fromLatin1(kLogoIcon)));

  renderer_ = vtkSmartPointer<vtkRenderer>::New();
  render_window_ = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  render_window_->AddRenderer(renderer_);

  form_->toolBar->hide();
  connect(form_->action_fov_visible, &QAction::triggered, this, &LidarVisualizerWindow::FovVisibleActionHandle);
}

void LidarVisualizerWindow::VisualizerInit() {
  scene_ = new LidarVisualizer(renderer_, render_window_);
  vtk_view_->setRenderWindow(scene_->RenderWindow());  // the widget checks that it is a generic OpenGL window
  scene_->SetupInteractor(vtk_view_->interactor(), vtk_view_->renderWindow());
  scene_->SetGroundGridVisible(true);
  scene_->InitGradientBackgroundColor(0, 0, 0, 0, 0, 0.2);
  scene_->ResetCamera();
  scene_->lidar_obj_pick_callback_ = [this](std::string name) { LidarObjPickCallback(std::move(name)); };
  render_window_->Render();
}

void LidarVisualizerWindow::MsgObjChangedHandle() {
  // The constructor does not sync, so a new window holds no models until the registry's next
  // signal or a direct call of this public slot.
  SyncLidarModels(*scene_, shown_models_, fov_shown_);
  render_window_->Render();
}

void LidarVisualizerWindow::FovVisibleActionHandle() {
  // The new state comes from fov_shown_ alone; the checked flag that triggered carries is not
  // received. Both the toolbar action and the menu action end here.
  fov_shown_ = !fov_shown_;
  scene_->SetLidarsFovVisible(fov_shown_);
  form_->action_fov_visible->setIcon(FovIcon(fov_shown_));
  render_window_->Render();
}

void LidarVisualizerWindow::ShowDeviceManagerMenuHandle(const QPoint&) {
  // Built once and reused, so the check mark survives between openings and the action is connected
  // a single time; two connections would flip the state twice per click and cancel out.
  if (context_menu_ == nullptr) {
    context_menu_ = new QMenu;
    context_action_ = new QAction(QStringLiteral("Display Fov"), nullptr);
    context_action_->setCheckable(true);
    context_action_->setChecked(false);
    context_menu_->addAction(context_action_);
    connect(context_action_, &QAction::triggered, this, &LidarVisualizerWindow::FovVisibleActionHandle);
  }
  // exec blocks in its own event loop until the menu closes, so a toggle runs before this call
  // returns.
  context_menu_->exec(QCursor::pos());
}

void LidarVisualizerWindow::LidarObjPickCallback(std::string name) {
  HighlightPickedModel(QString::fromStdString(name), true);
}

void LidarVisualizerWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window shown and makes close() return false.
  event->ignore();
  emit MsgClose();
}
