#pragma once
// The 3D scene's commands: the camera views, the background grid, the colour bar, the area-picking cursor
// and repaints. They do nothing once the scene has gone with the window's close.
#include <QObject>
#include <QPointer>

#include "scene/orq_scene.h"

class QAction;

class SceneViewActions : public QObject {
  Q_OBJECT
 public:
  // The toolbar's view and grid actions it runs on.
  struct Widgets {
    QAction* top_view = nullptr;
    QAction* front_view = nullptr;
    QAction* right_view = nullptr;
    QAction* back_view = nullptr;
    QAction* reset_camera = nullptr;
    QAction* grid_map = nullptr;
  };
  SceneViewActions(OrqScene* scene, const Widgets& widgets, QObject* parent);

  bool IsGridShown() const { return grid_shown_; }
  bool IsColorBarShown() const { return color_bar_shown_; }
  int ColorBarIndex() const { return color_bar_index_; }

 public slots:
  void TopView();
  void FrontView();
  void RightView();
  void BackView();
  // The camera fits the scene's bounds; a shown grid is taken out first, so that it does not enter them.
  void ResetCamera();
  void ToggleGrid();
  // Repaints soon: changes that come faster than the display refreshes are drawn by one render.
  void RequestRender();
  // `mode` is a ViewerSpreedSheetWindow::CursorMode; other values change nothing.
  void SetCursorMode(int mode);
  // `index` is the property toolbar's colour index (PclPropertyToolbar::ColorIndex).
  void SetColorBar(int index, bool visible);
  // `range` is an OptionsDialog::ColorBarRange; a shown bar of that range is drawn again.
  void SetColorBarRange(int range, float min, float max);

 private:
  void Render();

  QPointer<OrqScene> scene_;
  bool grid_shown_ = true;
  bool color_bar_shown_ = true;
  int color_bar_index_ = 1;  // reflectivity
};
