/*
 * Reconciles a scene with one snapshot of the sensor registry, and turns a picked model name into
 * a list of sensor codes to highlight. The sync first walks the names the caller gives as shown,
 * then the registry entries not yet covered, and returns the new name list through the same
 * argument. The highlight path keeps no state: it fills a list for the current play mode, hands it
 * over and only then asks for a recompute.
 */
#include "lidar_visualizer_sync.h"

#include <QList>
#include <QMap>

#include "base/core_services.h"
#include "compute/compute_pcl_module.h"
#include "compute/pcl_point_detail.h"
#include "device/lidar_proxy_manager.h"
#include "files/playback/zub_player.h"
#include "lidar_obj_manager.h"
#include "lidar_visualizer.h"

void SyncLidarModels(LidarVisualizer& scene, QStringList& shown_models, bool fov_shown) {
  QMap<QString, LidarObjManager::LidarObjInfo> infos;
  LidarObjManager* registry = LidarObjManager::Instance();
  // Without a registry the map stays empty: every shown model is removed, and the creation loop,
  // which dereferences registry, never runs.
  if (registry != nullptr) registry->GetObjInfos(infos);

  auto place = [&scene](const QString& name, const LidarObjManager::LidarObjInfo& info) {
    const LidarExternalParam& p = info.param;
    scene.SetLidarExtrinsic(name.toStdString(), p.x, p.y, p.z, p.roll, p.pitch, p.yaw);
  };
  QStringList kept;
  for (const QString& name : shown_models) {
    auto it = infos.constFind(name);
    if (it != infos.constEnd()) {
      place(name, it.value());
      kept.append(name);
    } else {
      scene.RemoveLidar(name.toStdString());
    }
  }
  for (auto it = infos.constBegin(); it != infos.constEnd(); ++it) {
    // With B, X, A shown and A, B, C registered, kept holds B, A after the first loop, so only C
    // is created.
    if (kept.contains(it.key())) continue;
    const std::string name = it.key().toStdString();
    scene.CreateLidar(name, registry->GetLidarObjImporter(it.value().type));
    place(it.key(), it.value());
    scene.SetLidarFovVisible(name, fov_shown);
    kept.append(it.key());
  }
  shown_models = kept;
}

void HighlightPickedModel(const QString& name, bool playback) {
  // left returns a shorter name whole, so such a name matches only a code equal to it.
  const QString name14 = name.left(14);
  const int mode = CoreServices::CurrentPlayMode();
  if (mode == CoreServices::kPlayLive) {
    QStringList codes;
    if (!name.isEmpty()) {
      QStringList proxies;
      if (LidarProxyManager* manager = LidarProxyManager::Instance()) manager->GetLidarProxyList(proxies);
      for (const QString& code : proxies)
        if (code.left(14) == name14) codes.append(code);
    }
    if (ComputePclModule* compute = ComputePclModule::Instance()) {
      compute->SetHighLightList(codes);
      compute->RecomputeCurPcl();
    }
  } else if (mode == CoreServices::kPlayRecording && playback) {
    ZubPlayer* player = ZubPlayer::Instance();
    if (player == nullptr) return;
    QStringList codes;
    if (!name.isEmpty()) {
      QList<Tvk11DeviceInfo> devices;
      player->GetDeviceInfoList(devices);
      for (const Tvk11DeviceInfo& d : devices) {
        const QString code = LidarObjManager::RecordedCode(d);
        if (code.left(14) == name14) codes.append(code);
      }
    }
    player->SetHighLightLidarList(codes);
    player->RecomputePcl();
  }
}
