#pragma once
// The sensor-model scene in a top-level window of its own: it follows the registry whether shown or not,
// offers the field-of-view toggle through a context menu (and a toolbar action, hidden), highlights the
// sensors of a picked model in live mode and in playback, and never closes on request: a close attempt
// emits MsgClose for its owner to act on. GUI thread.
#include <QMainWindow>
#include <QStringList>
#include <vtkSmartPointer.h>

class QAction;
class QCloseEvent;
class QMenu;
class QStackedWidget;
class QStatusBar;
class QToolBar;
class QVBoxLayout;
class QVTKOpenGLNativeWidget;
class vtkRenderWindow;
class vtkRenderer;
class LidarVisualizer;

class LidarVisualizerWindow : public QMainWindow {
  Q_OBJECT
 public:
  struct Form {
    QAction* action_fov_visible = nullptr;
    QWidget* centralwidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QToolBar* toolBar = nullptr;
    QStatusBar* statusBar = nullptr;
  };

  // Built without a Qt parent (the argument is not used).
  explicit LidarVisualizerWindow(QWidget* parent = nullptr);
  ~LidarVisualizerWindow() override;

  void LidarObjPickCallback(std::string name);

  // Views for tests.
  const Form* GetForm() const { return form_; }
  QVTKOpenGLNativeWidget* VtkView() const { return vtk_view_; }
  LidarVisualizer* Scene() const { return scene_; }
  QStringList ShownModels() const { return shown_models_; }
  bool FovShown() const { return fov_shown_; }
  QMenu* ContextMenu() const { return context_menu_; }
  QAction* ContextAction() const { return context_action_; }

 signals:
  void MsgClose();

 public slots:
  void MsgObjChangedHandle();
  // Runs the context menu at the cursor (the point is not used).
  void ShowDeviceManagerMenuHandle(const QPoint& point);
  void FovVisibleActionHandle();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Constructor();
  void UiInit();
  void VisualizerInit();

  Form* form_ = nullptr;
  QStringList shown_models_;
  LidarVisualizer* scene_ = nullptr;
  QVTKOpenGLNativeWidget* vtk_view_ = nullptr;
  vtkSmartPointer<vtkRenderer> renderer_;
  vtkSmartPointer<vtkRenderWindow> render_window_;
  bool fov_shown_ = false;
  QMenu* context_menu_ = nullptr;
  QAction* context_action_ = nullptr;
};
