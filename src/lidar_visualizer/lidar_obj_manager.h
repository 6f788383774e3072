#pragma once
// The sensor-model registry: which models the sensor-model view shows, under which names, and where each
// stands. It turns the live sensors (the proxies) or, while a recording is shown, the recording's devices
// into one map of models keyed by model name, and announces every rebuild or parameter change with
// MsgObjChanged. A Trimmo's three heads share one model named by the first 14 characters of a head's code
// followed by "X"; every other model is named by the sensor's code. GUI thread.
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>

#include "base/device_defs.h"

class LidarObjImporter;
class LidarObjIniter;
struct Tvk11DeviceInfo;

class LidarObjManager : public QObject {
  Q_OBJECT
 public:
  enum LidarObjType : int {
    kLidarObjNone = 0,
    kLidarObjCorra = 1,
    kLidarObjTrimmo = 2,
    kLidarObjDravo = 3,
    kLidarObjEssal = 4,
    kLidarObjBelto = 5,
    kLidarObjMyrt = 6,
  };

  struct LidarObjInfo {
    LidarObjType type = kLidarObjNone;
    LidarExternalParam param;
  };

  // The first registry becomes the instance; it connects to the proxy manager and the player that exist.
  // `obj_initer` tells where the model files are: the start-up loader, which is created after the registry
  // (unset or null: no model files).
  explicit LidarObjManager(std::function<LidarObjIniter*()> obj_initer = {});
  ~LidarObjManager() override;
  static LidarObjManager* Instance();

  // Replaces `infos` by a copy of the model map.
  void GetObjInfos(QMap<QString, LidarObjInfo>& infos);
  // The model files of a model type (1 to 6) as the start-up loader holds them; null for other types or
  // without a loader. Not owned by the caller.
  LidarObjImporter* GetLidarObjImporter(LidarObjType type);
  // Stores extrinsic parameters given per broadcast code with the model each code belongs to; codes of no
  // model are skipped. Emits MsgObjChanged once.
  void UpdateObjExternalParam(QMap<QString, LidarExternalParam> params);

  // The first 14 characters of a code -> the name of its model.
  QMap<QString, QString> CodeMap() const { return code_map_; }

  // The model rule: false when the model code has no model.
  static bool ModelOf(const QString& code, int model_code, LidarObjType& type, QString& name);
  // The broadcast-code field of a recorded device: text up to the first zero byte, at most 16 characters.
  static QString RecordedCode(const Tvk11DeviceInfo& info);

 signals:
  void MsgObjChanged();

 private slots:
  void MsgLidarProxyChangedHandle();
  void MsgLidarProxyExtrinsicChangedHandle();
  void MsgTvkLidarChangedHandle();

 private:
  void Constructor();
  void RebuildLive();
  void Enter(const QString& code, int model_code, const LidarExternalParam& param);

  std::function<LidarObjIniter*()> obj_initer_;
  QMap<QString, LidarObjInfo> obj_map_;
  QMap<QString, QString> code_map_;

  static LidarObjManager* instance_;
};
