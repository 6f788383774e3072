#include "viewer_core.h"

#include <QWidget>

#include "cloud/web_service_manager.h"
#include "compute/analyze_pcl_module.h"
#include "compute/compute_pcl_module.h"
#include "device/device_manager.h"
#include "device/lidar_proxy_manager.h"
#include "device/network_adapter_info_manager.h"
#include "files/convert/point_loader.h"
#include "files/tvk/pcl_saver.h"
#include "files/playback/zub_player.h"
#include "firmware/update_firmware_module.h"
#include "status_bar_printer.h"

ViewerCore::ViewerCore(Bare) { Install(); }

ViewerCore::~ViewerCore() { Shutdown(); }

ViewerCore* ViewerCore::Instance() { return qobject_cast<ViewerCore*>(CoreServices::Instance()); }

void ViewerCore::AttachStatusBarWindow(QObject* window) {
  if (status_bar_printer_) status_bar_printer_->InitStatusbarWindow(qobject_cast<QWidget*>(window));
}

void ViewerCore::ShowStatusText(int label, const QString& text) {
  if (!status_bar_printer_) return;
  if (label == 1)
    status_bar_printer_->print_to_statusbar_label1(text);
  else
    status_bar_printer_->print_to_statusbar_label2(text);
}

QObject* ViewerCore::FindManager(const QMetaObject& type) const {
  // Every long-lived manager the core holds; null ones (not yet created, or a bare core's) are passed over.
  QObject* const managers[] = {device_manager_,      proxy_manager_,       compute_module_, adapter_manager_,
                               player_,              saver_,               status_bar_printer_, point_loader_,
                               web_service_manager_, initer_object_,       firmware_module_};
  for (QObject* m : managers)
    if (m && m->metaObject()->inherits(&type)) return m;
  return nullptr;
}

void ViewerCore::RegisterPickSources() {
  AnalyzePclModule* analyze = AnalyzePclModule::Instance();
  if (!analyze) return;
  // A played recording: the player's window, oldest frame first and the devices in index order within a
  // frame, as the display lays its frame clouds end to end; refused while the recording plays.
  if (ZubPlayer* player = player_) {
    AnalyzeWindowSource recording;
    recording.busy = [player] { return player->IsPlay(); };
    recording.busy_text = QStringLiteral("No points picked: pause the playback to pick points");
    recording.fetch = [player](const TakenFrameSink& take, const AnalyzeWindowSource::Stopped& stopped) {
      return player->ReadWindow(take, stopped);
    };
    recording.changes = [player] { return player->WindowChanges(); };
    analyze->SetWindowSource(kPlayRecording, recording);
  }
  // A loaded point file: every record in file order, one display point each, as the display shows them.
  if (PointLoader* loader = point_loader_) {
    AnalyzeWindowSource file;
    file.fetch = [loader](const TakenFrameSink& take, const AnalyzeWindowSource::Stopped&) {
      TakenFrame frame;
      loader->GetLastFramePoint(frame.points);
      QVector<PclPointDetail> records;
      loader->GetLastFrameData(records);
      frame.SetRecords(std::move(records));
      take(frame);
      return true;
    };
    analyze->SetWindowSource(kPlayCsv, file);
    analyze->SetWindowSource(kPlayLas, file);
  }
}
