#pragma once
// What the sensor-model registry follows, for its tests: the core (bare), the recorder, a real player and a
// proxy manager whose proxies are fakes the test sets, created in the order the viewer creates them.
#include <QByteArray>
#include <QMap>
#include <QSignalSpy>
#include <QString>
#include <memory>

#include "app/viewer_core.h"
#include "base/device_defs.h"
#include "files/tvk/pcl_saver.h"
#include "files/playback/zub_player.h"
#include "pipeline/pipeline_fakes.h"
#include "playback/playback_fixture.h"
#include "support/wait_until.h"

namespace model_test {

struct ModelSources {
  std::unique_ptr<ViewerCore> core{new ViewerCore(ViewerCore::Bare{})};
  std::unique_ptr<PclSaver> saver{new PclSaver};
  std::unique_ptr<ZubPlayer> player{new ZubPlayer};
  std::unique_ptr<LidarProxyManager> proxies{new LidarProxyManager(nullptr)};
  pipeline_fakes::FakeSources fakes;

  ModelSources() {
    core->saver_ = saver.get();
    fakes.Install(*proxies);
  }
  ~ModelSources() {
    proxies.reset();
    player.reset();
    saver->Shutdown();
  }

  // Makes the proxy set `codes` (code -> model code) and announces it.
  void SetProxies(const QMap<QString, uint32_t>& codes) {
    fakes.wanted = codes;
    proxies->RefreshLidar();
  }
  // Gives the proxies their parameters and runs the extrinsic relay (every proxy takes its device's values).
  void Relay(const QMap<QString, LidarExternalParam>& params) {
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
      if (LidarProxy* p = proxies->GetLidarProxy(it.key())) p->extrinsic_ = it.value();
    proxies->MsgLidarExtrinisChangedHandle();
  }
  // Writes `recording` to `path`, opens it and waits until it is indexed (each progress report restarts the
  // wait); false when it fails or stalls.
  bool Load(const QString& path, const QByteArray& recording) {
    if (!pbfix::WriteFile(path, recording) || player->CheckFileType(path) != 1 || !player->OpenFile(path)) return false;
    QSignalSpy percent(player.get(), &ZubPlayer::MsgInitFilePercent);
    player->InitFileDetail();
    while (percent.isEmpty() || (percent.last().at(0).toInt() != 101 && percent.last().at(0).toInt() != -1))
      if (!percent.wait(test_support::kStallMs)) return false;
    return percent.last().at(0).toInt() == 101;
  }
};

// A version 1.1 recording of `devices` with three frames of one data-type-2 package per device.
inline QByteArray Recording(const QVector<pbfix::Device>& devices) {
  return pbfix::Ver11Recording(devices, 3, [&devices](int frame) {
    QByteArray packages;
    for (const pbfix::Device& d : devices) packages += pbfix::Package(d.index, 2, frame);
    return packages;
  });
}

}  // namespace model_test
