/*
 * Turns the toolbar's actions and the slots' callers into calls on the scene, most of them
 * followed by a render. Whether the grid and the colour bar are shown, and which bar it is, is
 * remembered here and not read back from the scene, so grid and bar changes have to go through
 * this class for the flags to stay true.
 */
#include "scene_view_actions.h"

#include <QAction>

#include "options_dialog.h"
#include "pcl_property_toolbar.h"
#include "viewer_spreed_sheet_window.h"

using ColorIndex = PclPropertyToolbar::ColorIndex;

SceneViewActions::SceneViewActions(OrqScene* scene, const Widgets& widgets, QObject* parent)
    : QObject(parent), scene_(scene) {
  connect(widgets.top_view, &QAction::triggered, this, &SceneViewActions::TopView);
  connect(widgets.front_view, &QAction::triggered, this, &SceneViewActions::FrontView);
  connect(widgets.right_view, &QAction::triggered, this, &SceneViewActions::RightView);
  connect(widgets.back_view, &QAction::triggered, this, &SceneViewActions::BackView);
  connect(widgets.reset_camera, &QAction::triggered, this, &SceneViewActions::ResetCamera);
  connect(widgets.grid_map, &QAction::triggered, this, &SceneViewActions::ToggleGrid);
}

void SceneViewActions::Render() {
  if (scene_) scene_->render();
}

// The four view commands work alike: the scene places the camera, then a render shows it. The grid
// stays in place, unlike in ResetCamera.
void SceneViewActions::TopView() {
  if (!scene_) return;
  scene_->reset_top_view_camera();
  Render();
}

void SceneViewActions::FrontView() {
  if (!scene_) return;
  scene_->reset_front_view_camera();
  Render();
}

void SceneViewActions::RightView() {
  if (!scene_) return;
  scene_->reset_right_view_camera();
  Render();
}

void SceneViewActions::BackView() {
  if (!scene_) return;
  scene_->reset_back_view_camera();
  Render();
}

void SceneViewActions::ResetCamera() {
  if (!scene_) return;
  if (grid_shown_) {
    // The grid is back before Render, so grid_shown_ stays true throughout.
    scene_->delete_background_grid();
    scene_->reset_camera();
    scene_->create_background_grid();
  } else {
    scene_->reset_camera();
  }
  Render();
}

void SceneViewActions::ToggleGrid() {
  if (!scene_) return;
  if (grid_shown_)
    scene_->delete_background_grid();
  else
    scene_->create_background_grid();
  // Flipped last, because the branch above needs the old state.
  grid_shown_ = !grid_shown_;
  Render();
}

void SceneViewActions::RequestRender() {
  if (scene_) scene_->request_render();
}

void SceneViewActions::SetCursorMode(int mode) {
  if (!scene_) return;
  using CursorMode = ViewerSpreedSheetWindow::CursorMode;
  // Picking and cursor shape change together, so the cross tells the user that picking is on.
  if (mode == int(CursorMode::kAreaPick)) {
    scene_->set_area_pick_enable(true);
    scene_->set_cursor(Qt::CrossCursor);
  } else if (mode == int(CursorMode::kArrow)) {
    scene_->set_area_pick_enable(false);
    scene_->set_cursor(Qt::ArrowCursor);
  }
}

void SceneViewActions::SetColorBar(int index, bool visible) {
  if (!scene_) return;
  if (!visible) {
    scene_->delete_color_bar();
  } else {
    switch (ColorIndex(index)) {
      case ColorIndex::kReflectivity: scene_->create_color_bar(COLOR_BAR_REFLECTIVITY); break;
      case ColorIndex::kDistance: scene_->create_color_bar(COLOR_BAR_DISTANCE); break;
      case ColorIndex::kElevation: scene_->create_color_bar(COLOR_BAR_ELEVATION); break;
      // These two colourings get no bar, even when one is asked to be visible.
      case ColorIndex::kSolidColor:
      case ColorIndex::kLidarId: scene_->delete_color_bar(); break;
      default: break;  // no such entry: nothing changes
    }
  }
  // Recorded for hidden bars too, since SetColorBarRange needs both values to decide whether to
  // draw again.
  color_bar_index_ = index;
  color_bar_shown_ = visible;
  Render();
}

void SceneViewActions::SetColorBarRange(int range, float min, float max) {
  if (!scene_) return;
  using Range = OptionsDialog::ColorBarRange;
  if (range == int(Range::kDistance)) {
    // The scene gets the range in any case, but the bar is created only if it is the one shown.
    // With reflectivity selected, a new distance range brings up no distance bar.
    scene_->set_color_bar_depth_range(min, max);
    if (color_bar_shown_ && color_bar_index_ == int(ColorIndex::kDistance))
      scene_->create_color_bar(COLOR_BAR_DISTANCE);
  } else if (range == int(Range::kElevation)) {
    scene_->set_color_bar_height_range(min, max);
    if (color_bar_shown_ && color_bar_index_ == int(ColorIndex::kElevation))
      scene_->create_color_bar(COLOR_BAR_ELEVATION);
  } else {
    // An unknown range leaves before the render, as nothing has changed.
    return;
  }
  Render();
}
