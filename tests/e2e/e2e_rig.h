#pragma once
// The live rig shared by the end-to-end test and the soak: a simulated network (direct sensors and a hub with
// children), the device registry with real discovery, the proxies, the recorder and the live point pipeline,
// wired the way the viewer's core wires them. GUI thread.
#include <QCoreApplication>
#include <QHostAddress>
#include <cstring>
#include <functional>
#include <memory>

#include "app/viewer_core.h"
#include "compute/compute_pcl_module.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/lidar_proxy_manager.h"
#include "device/network_adapter_info_manager.h"
#include "files/tvk/pcl_saver.h"
#include "sim_network.h"
#include "support/netns/netns_fixture.h"
#include "support/netns/sim_rig.h"
#include "support/wait_until.h"

namespace e2e {

using test_support::WaitUntil;

struct SensorSetup {
  QString code;
  QString address;
};

struct Rig {
  std::unique_ptr<ViewerCore> core{new ViewerCore(ViewerCore::Bare{})};
  std::unique_ptr<tavik_sim::SimRunner> sim = test_support::MakeSim(200);
  test_support::FixedAdapters adapters;
  std::unique_ptr<PclSaver> saver{new PclSaver};
  std::unique_ptr<DeviceManager> devices;
  std::unique_ptr<LidarProxyManager> proxies;
  std::unique_ptr<ComputePclModule> module;
  QList<tavik_sim::SimSdkSensor*> sensors;
  tavik_sim::SimHub* hub = nullptr;
  QStringList connect_codes;  // direct sensors and the hub

  // Every device streams `data_type` at `packets_per_second` (per sensor, per hub child; 0: the hub's
  // `points_per_second`), at most `max_packets` (0: no limit).
  void AddSensors(const QList<SensorSetup>& setups, int data_type, double packets_per_second, quint64 max_packets) {
    uint32_t index = 0;
    for (const SensorSetup& s : setups) {
      tavik_sim::SimSensorConfig c;
      c.code = s.code;
      c.address = QHostAddress(s.address);
      c.device_type = int8_t(kLidarTypeBelto);
      c.data_type = data_type;
      c.points_per_second = 0;
      c.packets_per_second = packets_per_second;
      c.max_packets = max_packets;
      c.sensor_index = index++;
      sensors.append(sim->Network()->AddSensor(c));
      connect_codes.append(s.code);
    }
  }
  void AddHub(const SensorSetup& setup, const QVector<tavik_sim::SimHubSlot>& children, uint32_t first_index,
              int data_type, double packets_per_second, quint64 max_packets, double points_per_second = 0) {
    tavik_sim::SimSensorConfig c;
    c.code = setup.code;
    c.address = QHostAddress(setup.address);
    c.device_type = 0;
    c.data_type = data_type;
    c.points_per_second = points_per_second;
    c.packets_per_second = packets_per_second;
    c.max_packets = max_packets;
    c.sensor_index = first_index;
    hub = sim->Network()->AddHub(c, children);
    connect_codes.append(setup.code);
  }

  // Starts the simulator (discovery broadcasts every 200 ms) and the viewer side as the core creates it.
  bool Start(int node_reserve = 90000) {
    if (!sim->Start()) return false;
    core->saver_ = saver.get();
    core->adapter_manager_ = &adapters;
    devices.reset(new DeviceManager);
    devices->SetAdapterManager(&adapters);
    core->device_manager_ = devices.get();
    proxies.reset(new LidarProxyManager(devices.get()));
    core->proxy_manager_ = proxies.get();
    module.reset(new ComputePclModule(proxies.get(), saver.get(), node_reserve));
    core->compute_module_ = module.get();
    DeviceManager::Hooks hooks;
    LidarProxyManager* p = proxies.get();
    ComputePclModule* m = module.get();
    hooks.refresh_proxies = [p] { p->RefreshLidar(); };
    hooks.is_calibrating = [m] { return m->IsCalibrating(); };
    devices->SetHooks(hooks);
    return true;
  }

  // Waits for discovery to hear every device, then connects each through the registry.
  bool ConnectAll(QString* why) {
    const bool heard = WaitUntil([this] {
      for (const QString& c : connect_codes) {
        DeviceProbeDetail d;
        if (devices->prober_->GetProbeDeviceDetail(c, d) != 1) return false;
      }
      return true;
    });
    if (!heard) {
      *why = QStringLiteral("discovery did not hear every device");
      return false;
    }
    for (const QString& c : connect_codes) {
      DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
      if (test_support::ConnectDevice(*devices, c, e) != 1) {
        *why = QStringLiteral("AddDevice(%1) failed with error %2").arg(c).arg(int(e));
        return false;
      }
    }
    return true;
  }

  // Starts sampling as the play button does, with point reception switched on before the starts. The registry
  // switches reception on only once every device has started, so the packets that the devices started first
  // send meanwhile are discarded (by design, more of them on a loaded machine); a test that counts every packet
  // sent takes them as well.
  int StartSampling(QList<QString>& failed) {
    for (const QString& c : connect_codes)
      if (DeviceBase* d = devices->GetDevicePtr(c)) d->SetRecvPointsEnable(true);
    return devices->SetSampleStatus(true, failed);
  }

  QStringList ProxyCodes() const {
    QStringList c;
    proxies->GetLidarProxyList(c);
    c.sort();
    return c;
  }

  // Ends in the core's order: pipeline threads, proxies, devices, simulator.
  void Stop() {
    if (module) module->Shutdown();
    module.reset();
    proxies.reset();
    devices.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sim->Stop();
    saver->Shutdown();
  }
};

}  // namespace e2e
