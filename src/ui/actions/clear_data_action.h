#pragma once
// File > Clear: the live and playback data, the point table and every cloud of the scene, through the display
// handler (its window and its count of the points shown empty too). The play mode and the toolbars stay as they
// are.
#include <QObject>
#include <QPointer>

#include "scene/orq_scene.h"

class ComputePclModule;
class QAction;
class UpdatePointCloudHandler;
class ViewerSpreedSheetWindow;
class ZubPlayer;

class ClearDataAction : public QObject {
  Q_OBJECT
 public:
  ClearDataAction(QAction* clear, OrqScene* scene, UpdatePointCloudHandler* display,
                  ViewerSpreedSheetWindow* point_table, ComputePclModule* compute, ZubPlayer* player, QObject* parent);

 public slots:
  void Clear();

 private:
  QPointer<OrqScene> scene_;
  QPointer<UpdatePointCloudHandler> display_;
  ViewerSpreedSheetWindow* point_table_;
  ComputePclModule* compute_;
  ZubPlayer* player_;
};
