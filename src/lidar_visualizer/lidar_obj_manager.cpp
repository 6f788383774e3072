/*
 * Keeps two linked maps: obj_map_ from model name to type and position, and code_map_ from the
 * first 14 characters of a sensor code to that name. Signals from the proxies or the player clear
 * both maps and refill them through Enter, which asks ModelOf for type and name. Parameter updates
 * go the other way, from code to name to entry, and never add a model. Both sources fill the same
 * maps, so the last signal decides what they hold.
 */
#include "lidar_obj_manager.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <cstring>

#include "compute/pcl_point_detail.h"
#include "device/lidar_proxy.h"
#include "device/lidar_proxy_manager.h"
#include "files/playback/zub_player.h"
#include "lidar_obj_initer.h"

LidarObjManager* LidarObjManager::instance_ = nullptr;

namespace {

constexpr int kCode14 = 14;

QString Code14(const QString& code) { return code.left(kCode14); }

}  // namespace

QString LidarObjManager::RecordedCode(const Tvk11DeviceInfo& info) {
  // The search is bounded by the field size, because a code that fills the whole field has no zero
  // byte.
  const void* nul = std::memchr(info.broadcast_code, '\0', sizeof info.broadcast_code);
  const int n = nul != nullptr ? int(static_cast<const char*>(nul) - info.broadcast_code) : int(sizeof info.broadcast_code);
  return QString::fromLatin1(info.broadcast_code, n);
}

LidarObjManager::LidarObjManager(std::function<LidarObjIniter*()> obj_initer)
    : QObject(nullptr), obj_initer_(std::move(obj_initer)) {
  Constructor();
}

LidarObjManager::~LidarObjManager() {
  if (instance_ == this) instance_ = nullptr;
}

LidarObjManager* LidarObjManager::Instance() { return instance_; }

void LidarObjManager::Constructor() {
  // A further registry stops here: it gets no connections and does not become the instance.
  if (instance_ != nullptr) return;
  instance_ = this;
  // The connections are made only once, so the proxy manager and the player must already exist
  // when the registry is created.
  if (LidarProxyManager* proxies = LidarProxyManager::Instance()) {
    connect(proxies, &LidarProxyManager::MsgLidarProxyChanged, this, &LidarObjManager::MsgLidarProxyChangedHandle);
    connect(proxies, &LidarProxyManager::MsgLidarProxyExtrinsicChanged, this,
            &LidarObjManager::MsgLidarProxyExtrinsicChangedHandle);
  }
  if (ZubPlayer* player = ZubPlayer::Instance())
    connect(player, &ZubPlayer::MsgTvkLidarChanged, this, &LidarObjManager::MsgTvkLidarChangedHandle);
}

bool LidarObjManager::ModelOf(const QString& code, int model_code, LidarObjType& type, QString& name) {
  const QString code14 = Code14(code);
  name = code;
  switch (model_code) {
    case kLidarTypeCorra:
      // The Corra model code covers two models, and the code prefix tells them apart. Heads
      // "1TVABCDEFGHIJK1" and "1TVABCDEFGHIJK2" share their first 14 characters, so both are named
      // "1TVABCDEFGHIJKX".
      if (code14.startsWith(QLatin1String("1TV"))) {
        type = kLidarObjTrimmo;
        name = code14 + QLatin1Char('X');
      } else {
        type = kLidarObjCorra;
      }
      return true;
    case kLidarTypeDravo:
      type = kLidarObjDravo;
      return true;
    case kLidarTypeEssal:
      type = kLidarObjEssal;
      return true;
    case kLidarTypeBelto:
      type = kLidarObjBelto;
      return true;
    case kLidarTypeMyrt:
      type = kLidarObjMyrt;
      return true;
    default:
      type = kLidarObjNone;
      name.clear();
      return false;
  }
}

void LidarObjManager::Enter(const QString& code, int model_code, const LidarExternalParam& param) {
  LidarObjType type;
  QString name;
  if (!ModelOf(code, model_code, type, name)) return;
  // The first sensor entered under a name sets the parameters. Further heads of a Trimmo find both
  // the name and the 14-character code present and change nothing.
  if (!obj_map_.contains(name)) obj_map_.insert(name, LidarObjInfo{type, param});
  const QString code14 = Code14(code);
  if (!code_map_.contains(code14)) code_map_.insert(code14, name);
}

void LidarObjManager::GetObjInfos(QMap<QString, LidarObjInfo>& infos) { infos = obj_map_; }

LidarObjImporter* LidarObjManager::GetLidarObjImporter(LidarObjType type) {
  if (type < kLidarObjCorra || type > kLidarObjMyrt) return nullptr;
  LidarObjIniter* initer = obj_initer_ ? obj_initer_() : nullptr;
  // Model types count from 1 and importers from 0: Corra, 1, uses importer 0 and Myrt, 6, uses
  // importer 5. The enum and the loader's table must keep the same order.
  return initer != nullptr ? initer->GetImporter(int(type) - 1) : nullptr;
}

void LidarObjManager::RebuildLive() {
  QStringList codes;
  LidarProxyManager* proxies = LidarProxyManager::Instance();
  if (proxies != nullptr) proxies->GetLidarProxyList(codes);
  obj_map_.clear();
  code_map_.clear();
  // Without a proxy manager the code list is empty, so the loop never touches the null pointer. A
  // sensor is entered only when its points are enabled and its extrinsic parameters have arrived.
  for (const QString& code : codes) {
    LidarProxy* proxy = proxies->GetLidarProxy(code);
    if (proxy == nullptr || !proxy->points_enabled_ || !proxy->extrinsic_updated_) continue;
    Enter(code, int(proxy->lidar_type_), proxy->extrinsic_);
  }
}

void LidarObjManager::MsgLidarProxyChangedHandle() {
  RebuildLive();
  emit MsgObjChanged();
}

void LidarObjManager::MsgLidarProxyExtrinsicChangedHandle() {
  // The rebuild already emits MsgObjChanged, so listeners hear of this change twice: after the
  // rebuild and again after the parameters are stored.
  MsgLidarProxyChangedHandle();
  QStringList codes;
  LidarProxyManager* proxies = LidarProxyManager::Instance();
  if (proxies != nullptr) proxies->GetLidarProxyList(codes);
  QSet<QString> handled;
  for (const QString& code : codes) {
    const QString code14 = Code14(code);
    auto mapped = code_map_.constFind(code14);
    // One proxy per 14-character code supplies the parameters, the first in the list that exists;
    // later heads of the same Trimmo are skipped.
    if (mapped == code_map_.constEnd() || handled.contains(code14)) continue;
    LidarProxy* proxy = proxies->GetLidarProxy(code);
    if (proxy == nullptr) continue;
    auto entry = obj_map_.find(mapped.value());
    if (entry != obj_map_.end()) entry->param = proxy->extrinsic_;
    handled.insert(code14);
  }
  emit MsgObjChanged();
}

void LidarObjManager::MsgTvkLidarChangedHandle() {
  QList<Tvk11DeviceInfo> devices;
  ZubPlayer* player = ZubPlayer::Instance();
  if (player != nullptr) player->GetDeviceInfoList(devices);
  obj_map_.clear();
  code_map_.clear();
  for (int i = 0; i < devices.size(); ++i) {
    // The index i is the device's position in the player's list, so hidden devices are skipped
    // rather than removed from it. Without a player the list is empty and the loop does not run.
    if (!player->IsVisible(i)) continue;
    const Tvk11DeviceInfo& d = devices.at(i);
    Enter(RecordedCode(d), d.device_type, LidarExternalParam{d.roll, d.pitch, d.yaw, d.x, d.y, d.z});
  }
  emit MsgObjChanged();
}

void LidarObjManager::UpdateObjExternalParam(QMap<QString, LidarExternalParam> params) {
  for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
    // Several heads of one Trimmo reach the same entry. The map is walked in ascending key order,
    // so with codes ending in 1, 2 and 3 the values given for 3 remain.
    auto mapped = code_map_.constFind(Code14(it.key()));
    if (mapped == code_map_.constEnd()) continue;
    auto entry = obj_map_.find(mapped.value());
    if (entry != obj_map_.end()) entry->param = it.value();
  }
  emit MsgObjChanged();
}
