#pragma once
// The sensor-model view in the main window's floating dock: a frameless widget with its own 3D view showing
// one model per sensor of the registry at its extrinsic position over the ground grid. While visible it
// follows every registry change; the key G toggles the fields of view of all models. GUI thread.
#include <QSize>
#include <QWidget>

class QVTKOpenGLNativeWidget;
class LidarVisualizer;

class LidarVisualizerWidget : public QWidget {
  Q_OBJECT
 public:
  class Internal;

  explicit LidarVisualizerWidget(QWidget* parent = nullptr);
  ~LidarVisualizerWidget() override;

  // Brings the scene in line with the registry at once (the main window calls it when it shows the dock).
  void Update();
  QSize sizeHint() const override { return QSize(600, 400); }

  // Views for the main window and tests.
  QVTKOpenGLNativeWidget* VtkView() const;
  LidarVisualizer* Scene() const;
  QStringList ShownModels() const;
  bool FovShown() const;
  QAction* FovAction() const;

 private:
  Internal* internal_ = nullptr;
};
