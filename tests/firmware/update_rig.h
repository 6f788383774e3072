#pragma once
// The firmware tests' rig inside the private network namespace: simulated devices that take firmware, the
// device registry with real discovery (a short probe window), the firmware module wired to it as the viewer's
// core wires it, firmware files from the generator, and the progress trace of every device. The adapter and
// the waits are the shared test support's.
#include <atomic>
#include <QHostAddress>
#include <QMap>
#include <QTemporaryDir>
#include <QVector>
#include <functional>
#include <memory>
#include <mutex>

#include "device/device_base.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/lidar_proxy_manager.h"
#include "device/network_adapter_info_manager.h"
#include "firmware/update_firmware_module.h"
#include "firmware_generator.h"
#include "sim_network.h"
#include "support/netns/netns_fixture.h"
#include "support/netns/sim_rig.h"
#include "support/wait_until.h"

namespace update_rig {

using test_support::SimAddress;

// Short waits: every wait of the machines keeps its role, only shorter.
inline UpdateTiming FastTiming() {
  UpdateTiming t;
  t.busy_retry_ms = 10;
  t.settle_ms = 30;
  t.look_interval_ms = 50;
  t.looks = 80;  // 4 s: several probe windows
  t.hub_restart_looks = 80;
  t.progress_poll_ms = 10;
  t.progress_polls = 200;
  t.init_first_ms = 100;
  t.init_check_ms = 50;
  t.init_checks = 200;
  t.status_first_ms = 10;
  t.status_poll_ms = 10;
  t.status_answers = 40;
  t.ack_timeout_ms = 3000;
  return t;
}

// The update behaviour the tests start from: the classic switch on, a short reboot.
inline tavik_sim::SimUpdateScript Updatable() {
  tavik_sim::SimUpdateScript s;
  s.classic_switch = true;
  s.reboot_down_ms = 200;
  s.init_words.clear();
  s.erase_interval_ms = 5;
  return s;
}

using Adapters = test_support::FixedAdapters;

inline bool IsFinal(int v) { return v == 100 || v == 101 || v == 102 || v == -2 || v == -1; }

struct Rig {
  std::unique_ptr<tavik_sim::SimRunner> sim{new tavik_sim::SimRunner};
  Adapters adapters;
  std::unique_ptr<DeviceManager> devices;
  std::unique_ptr<LidarProxyManager> proxies;  // with Start(timing, true): rows of hub-attached sensors need them
  std::unique_ptr<UpdateFirmwareModule> module;
  QTemporaryDir files;

  mutable std::mutex trace_mutex;
  QMap<QString, QVector<int>> traces;  // per code, consecutive repeats folded
  QMap<QString, QMap<int, int>> written;  // per code, how often each number was written, repeats included
  std::atomic<quint64> writes{0};         // progress numbers written, repeats included: the updates' progress

  Rig() { sim->Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 50); }
  ~Rig() {
    module.reset();  // ends the update threads before the devices go
    proxies.reset();
    devices.reset();
    sim->Stop();
    sim.reset();
  }

  // `tweak` may change the rest of the sensor's configuration (refusals, silences).
  tavik_sim::SimSdkSensor* AddSensor(int n, const QString& code, int device_type,
                                     const tavik_sim::SimUpdateScript& script = Updatable(),
                                     const std::function<void(tavik_sim::SimSensorConfig&)>& tweak = {}) {
    tavik_sim::SimSensorConfig c;
    c.address = SimAddress(n);
    c.code = code;
    c.device_type = int8_t(device_type);
    c.points_per_second = 0;
    c.update = script;
    if (tweak) tweak(c);
    return sim->Network()->AddSensor(c);
  }
  tavik_sim::SimHub* AddHub(int n, const QString& code, const QVector<tavik_sim::SimHubSlot>& hub_slots,
                            const tavik_sim::SimUpdateScript& script = Updatable()) {
    tavik_sim::SimSensorConfig c;
    c.address = SimAddress(n);
    c.code = code;
    c.device_type = 0;
    c.points_per_second = 0;
    c.update = script;
    return sim->Network()->AddHub(c, hub_slots);
  }

  // Starts the devices, the registry (probe window 150 ms), the proxies when asked, and the module.
  bool Start(const UpdateTiming& timing = FastTiming(), bool with_proxies = false) {
    if (!sim->Network()->Devices().isEmpty() && !sim->Start()) return false;
    devices.reset(new DeviceManager);
    devices->SetAdapterManager(&adapters);
    devices->prober_->SetProbeInterval(150);
    if (with_proxies) proxies.reset(new LidarProxyManager(devices.get()));
    module.reset(new UpdateFirmwareModule(devices.get()));
    module->SetTiming(timing);
    module->SetProgressObserver([this](const QString& code, int value) {
      std::lock_guard<std::mutex> lock(trace_mutex);
      QVector<int>& t = traces[code];
      if (t.isEmpty() || t.last() != value) t.append(value);
      ++written[code][value];
      ++writes;
    });
    DeviceManager::Hooks h;
    if (!with_proxies) h.refresh_proxies = [] {};
    UpdateFirmwareModule* m = module.get();
    h.refresh_firmware = [m] { m->RefreshDevice(); };
    h.release_firmware = [m](const QString& code) { m->ReleaseDevice(code); };
    devices->SetHooks(h);
    return true;
  }

  // A Belto sensor whose upgrade never completes (its progress stays at 10) and whose heartbeat stops 500 ms
  // after the handshake: the registry lets it go during its update. Start it with StuckTiming().
  tavik_sim::SimSdkSensor* AddStuckSensor(int n, const QString& code) {
    tavik_sim::SimUpdateScript s = Updatable();
    s.progress = {10};
    return AddSensor(n, code, 6, s, [](tavik_sim::SimSensorConfig& c) { c.heartbeat_silence_after_ms = 500; });
  }
  static UpdateTiming StuckTiming() {
    UpdateTiming t = FastTiming();
    t.progress_polls = 1000000;
    return t;
  }

  // Start() and then Connect() of every code; false at the first failure.
  bool StartWith(const QStringList& codes, const UpdateTiming& timing = FastTiming(), bool with_proxies = false) {
    if (!Start(timing, with_proxies)) return false;
    for (const QString& code : codes)
      if (!Connect(code)) return false;
    return true;
  }

  // Waits for the device's announcement (a single event: the simulator announces every 50 ms), then connects
  // it through the registry; a handshake that expired on a loaded machine is asked again, as a user would.
  bool Connect(const QString& code) {
    if (!test_support::WaitUntil([&] {
          DeviceProbeDetail d;
          return devices->prober_->GetProbeDeviceDetail(code, d) == 1;
        })) {
      qWarning("%s was not announced in the probe list", qPrintable(code));
      return false;
    }
    DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
    return test_support::ConnectDevice(*devices, code, e) == 1;
  }

  // Copies element by element under the lock: a shared copy would be read while the worker threads append.
  QVector<int> Trace(const QString& code) const {
    std::lock_guard<std::mutex> lock(trace_mutex);
    QVector<int> copy;
    for (int v : traces.value(code)) copy.append(v);
    return copy;
  }
  // How often `value` was written for `code`, repeats included.
  int Written(const QString& code, int value) const {
    std::lock_guard<std::mutex> lock(trace_mutex);
    return written.value(code).value(value);
  }
  int Last(const QString& code) const {
    std::lock_guard<std::mutex> lock(trace_mutex);
    const auto it = traces.constFind(code);
    return it == traces.constEnd() || it->isEmpty() ? 0 : it->last();
  }
  // Waits for `done` (named `what` in the failure message) while the updates move on. Their progress is the
  // progress numbers they write (the machines write while they work): the wait fails when none was written for
  // `stall_ms`, and at the shared ceiling, with the traces of `codes` in the log.
  bool WaitWhileUpdating(const QString& what, const std::function<bool()>& done, const QStringList& codes,
                         int stall_ms = test_support::kStallMs) {
    const test_support::WaitResult r = test_support::WaitFor(
        what, done,
        [&] {
          test_support::Progress p;
          p.count = writes.load();
          p.seen = QStringLiteral("%1 numbers written; %2").arg(p.count).arg(Traces(codes));
          return p;
        },
        stall_ms);
    if (!r) qWarning("%s", qPrintable(r.message));
    return r.ok;
  }
  // Waits until every code's trace ends on a final code.
  bool WaitFinal(const QStringList& codes, int stall_ms = test_support::kStallMs) {
    return WaitWhileUpdating(
        QStringLiteral("final codes of %1").arg(codes.join(QStringLiteral(", "))),
        [&] {
          for (const QString& c : codes)
            if (!IsFinal(Last(c))) return false;
          return true;
        },
        codes, stall_ms);
  }
  // The traces of `codes` for a failure message.
  QString Traces(const QStringList& codes) const {
    QStringList parts;
    for (const QString& c : codes) {
      QStringList numbers;
      for (int v : Trace(c)) numbers.append(QString::number(v));
      parts.append(c + QStringLiteral(": ") + numbers.join(QLatin1Char(' ')));
    }
    return parts.join(QStringLiteral("; "));
  }
  // The device's update has ended (running flag clear): its state is back.
  bool WaitIdle(const QString& code) {
    if (test_support::WaitUntil([&] {
          DeviceBase* d = devices->GetDevicePtr(code);
          return d != nullptr && d->state_ != kDeviceStatusUpgrading;
        }))
      return true;
    qWarning("the update of %s did not end", qPrintable(code));
    return false;
  }

  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = files.filePath(name);
    return fwgen::WriteFile(path, bytes) ? path : QString();
  }
  QString Classic(int model, fwgen::Version v, int size, QByteArray* bytes = nullptr) {
    fwgen::ClassicFirmwareParams s;
    s.version = v;
    s.payload_size = size;
    const QByteArray b = fwgen::ClassicFirmware(s);
    if (bytes) *bytes = b;
    return Write(fwgen::FileName(model, v), b);
  }
  QString Sdk(int model, fwgen::Version v, int size, QByteArray* bytes = nullptr) {
    fwgen::SdkFirmwareParams s;
    s.model = model;
    s.version = v;
    s.payload_size = size;
    const QByteArray b = fwgen::SdkFirmware(s);
    if (bytes) *bytes = b;
    return Write(fwgen::FileName(model, v), b);
  }
};

}  // namespace update_rig
