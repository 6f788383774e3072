/*
 * Assembles the dock's 3D view and keeps its models in step with the sensor registry. Internal
 * owns the scene, the VTK objects and the view state, while the Qt widgets belong to their
 * parents. Registry signals and Update take the same path: SyncLidarModels reconciles the scene,
 * then a repaint follows. A pick in the scene goes the other way, through a callback to
 * HighlightPickedModel. The constructor has to attach the render window to the view before the
 * scene sets up its interactor.
 */
#include "lidar_visualizer_widget.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderer.h>

#include <memory>

#include "lidar_obj_manager.h"
#include "lidar_visualizer.h"
#include "lidar_visualizer_sync.h"

// A QObject so that it can serve as the view's event filter; it has no Qt parent and is deleted by
// the widget's destructor.
class LidarVisualizerWidget::Internal : public QObject {
 public:
  explicit Internal(LidarVisualizerWidget* owner) : QObject(nullptr), owner_(owner) {}
  ~Internal() override {
    // The view is a child of the widget and still alive here; it lets go of the render window
    // before the scene and the smart pointers release theirs.
    if (vtk_view_ != nullptr) vtk_view_->setRenderWindow(static_cast<vtkGenericOpenGLRenderWindow*>(nullptr));
    shown_models_.clear();
    scene_.reset();
  }

  void OnObjChangedHandle() {
    // Changes that arrive while hidden are not queued; a sync reads the whole registry, so one
    // call after showing catches up. Update passes this check too and does nothing while the
    // widget is hidden.
    if (!owner_->isVisible()) return;
    SyncLidarModels(*scene_, shown_models_, fov_shown_);
    RequestRepaint();
  }

  void OnFovVisibleActionTriggered() {
    // The flag is kept because later syncs hand it to newly created models.
    fov_shown_ = !fov_shown_;
    scene_->SetLidarsFovVisible(fov_shown_);
    RequestRepaint();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == vtk_view_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_G)
      OnFovVisibleActionTriggered();
    // The base filter returns false, so G toggles and still reaches the view.
    return QObject::eventFilter(watched, event);
  }

  // With false, a pick during playback leaves the highlight as it is.
  void LidarObjPickCallback(std::string name) { HighlightPickedModel(QString::fromStdString(name), false); }

  void RequestRepaint() {
    if (renderer_window_) renderer_window_->Render();
    if (vtk_view_ != nullptr) vtk_view_->update();
  }

  LidarVisualizerWidget* owner_;
  QVBoxLayout* verticalLayout = nullptr;
  QWidget* central_widget = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QStackedWidget* stackedWidget = nullptr;
  QVTKOpenGLNativeWidget* vtk_view_ = nullptr;
  std::shared_ptr<LidarVisualizer> scene_;
  QAction* fov_action_ = nullptr;
  bool fov_shown_ = false;
  QStringList shown_models_;
  vtkSmartPointer<vtkRenderer> renderer_;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> renderer_window_;
};

LidarVisualizerWidget::LidarVisualizerWidget(QWidget* parent) : QWidget(parent) {
  internal_ = new Internal(this);
  Internal* d = internal_;
  if (LidarObjManager* registry = LidarObjManager::Instance())
    connect(registry, &LidarObjManager::MsgObjChanged, this, [d] { d->OnObjChangedHandle(); });

  // Form.
  if (objectName().isEmpty()) setObjectName(QStringLiteral("lidar_visualizer_widget"));
  resize(731, 358);
  d->verticalLayout = new QVBoxLayout(this);
  d->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  d->verticalLayout->setSpacing(0);
  d->verticalLayout->setContentsMargins(0, 0, 0, 0);
  d->central_widget = new QWidget(this);
  d->central_widget->setObjectName(QStringLiteral("central_widget"));
  d->verticalLayout_2 = new QVBoxLayout(d->central_widget);
  d->verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  d->verticalLayout_2->setSpacing(0);
  d->verticalLayout_2->setContentsMargins(0, 0, 0, 0);
  d->stackedWidget = new QStackedWidget(d->central_widget);
  d->stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
  d->verticalLayout_2->addWidget(d->stackedWidget);
  d->verticalLayout->addWidget(d->central_widget);
  setWindowTitle(QCoreApplication::translate("lidar_visualizer_widget", "Form"));
  QMetaObject::connectSlotsByName(this);

  // The 3D view and the field-of-view action (offered through the key G).
  d->vtk_view_ = new QVTKOpenGLNativeWidget(d->stackedWidget);
  d->vtk_view_->setObjectName(QStringLiteral("lidar_visualizer_view"));
  d->stackedWidget->addWidget(d->vtk_view_);
  d->fov_action_ = new QAction(QStringLiteral("Display Fov"), this);
  connect(d->fov_action_, &QAction::triggered, this, [d] { d->OnFovVisibleActionTriggered(); });

  d->renderer_ = vtkSmartPointer<vtkRenderer>::New();
  d->renderer_window_ = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  d->renderer_window_->AddRenderer(d->renderer_);
  d->vtk_view_->setRenderWindow(d->renderer_window_);
  d->vtk_view_->installEventFilter(d);

  d->scene_ = std::make_shared<LidarVisualizer>(d->renderer_, d->renderer_window_);
  d->scene_->SetupInteractor(d->vtk_view_->interactor(), d->vtk_view_->renderWindow());
  d->scene_->SetGroundGridVisible(true);
  d->scene_->InitGradientBackgroundColor(0, 0, 0, 0, 0, 0.2);
  d->scene_->ResetCamera();
  d->scene_->lidar_obj_pick_callback_ = [d](std::string name) { d->LidarObjPickCallback(std::move(name)); };
  d->vtk_view_->update();

  // setWindowFlags also hides a widget, so it belongs here, before the widget is first shown.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

LidarVisualizerWidget::~LidarVisualizerWidget() {
  // Deleted in the body, before the QWidget destructor destroys the child view that ~Internal
  // still uses.
  delete internal_;
  internal_ = nullptr;
}

void LidarVisualizerWidget::Update() { internal_->OnObjChangedHandle(); }

QVTKOpenGLNativeWidget* LidarVisualizerWidget::VtkView() const { return internal_->vtk_view_; }
LidarVisualizer* LidarVisualizerWidget::Scene() const { return internal_->scene_.get(); }
QStringList LidarVisualizerWidget::ShownModels() const { return internal_->shown_models_; }
bool LidarVisualizerWidget::FovShown() const { return internal_->fov_shown_; }
QAction* LidarVisualizerWidget::FovAction() const { return internal_->fov_action_; }
