/*
 * Empties the data sources first, then the table, the display handler and the scene. The handler
 * and the scene are held by QPointer and read as null once destroyed; the point table is used
 * unchecked and must outlive this object.
 */
#include "clear_data_action.h"

#include <QAction>

#include "compute/compute_pcl_module.h"
#include "files/playback/zub_player.h"
#include "update_point_cloud_handler.h"
#include "viewer_spreed_sheet_window.h"

ClearDataAction::ClearDataAction(QAction* clear, OrqScene* scene, UpdatePointCloudHandler* display,
                                 ViewerSpreedSheetWindow* point_table, ComputePclModule* compute, ZubPlayer* player,
                                 QObject* parent)
    : QObject(parent),
      scene_(scene),
      display_(display),
      point_table_(point_table),
      compute_(compute),
      player_(player) {
  connect(clear, &QAction::triggered, this, &ClearDataAction::Clear);
}

void ClearDataAction::Clear() {
  if (compute_) compute_->ClearData();
  if (player_) player_->ClearData();
  point_table_->ClearData();
  // The handler's window empties with the scene (and with it the count of the points shown).
  if (display_) display_->ClearPointClouds();
  if (!scene_) return;
  scene_->remove_all_point_clouds();
  // Shows the emptied view, and ends the time for which the scene keeps the removed clouds' render
  // arrays.
  scene_->render();
}
