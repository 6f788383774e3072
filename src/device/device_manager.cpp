/*
 * Keeps the registry of connected devices by code and controls how they enter and leave it.
 * AddDevice runs a fixed chain of checks, then builds and connects an object and registers it only
 * once connected; RemoveDevice disconnects it, takes it out and leaves its deletion to
 * DisposeDevice. Operations that may block walk a copy of the codes and look each device up again,
 * because the registry can change in a nested event loop. A timer adds up the devices' losses and
 * publishes them in atomics and a locked list, which LossTotals reads without touching the
 * registry.
 */
#include "device_manager.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <cstring>

#include "base/core_services.h"
#include "base/soft_check.h"
#include "device_log.h"
#include "classic_link_lidarapi.h"
#include "device_base.h"
#include "device_hub.h"
#include "device_lidar.h"
#include "device_prober.h"
#include "lidar_proxy_manager.h"
#include "network_adapter_info_manager.h"

namespace {
// The code sits in a fixed array that may be full to its last byte without a terminator; strnlen
// stops at the array's end in that case.
QString ProbeCodeText(const DeviceProbeDetail& d) {
  return QString::fromUtf8(d.code, int(strnlen(d.code, sizeof(d.code))));
}
}  // namespace

DeviceManager::DeviceManager(QObject* parent) : QObject(parent) { Constructor(nullptr); }

DeviceManager::DeviceManager(DeviceProber* prober, QObject* parent) : QObject(parent) { Constructor(prober); }

// Takes ownership of the prober, including one passed in: the destructor deletes it. The link
// factory has to be installed before the first device is built, since a device fetches its link
// while it is constructed.
void DeviceManager::Constructor(DeviceProber* prober) {
  // Classic-protocol devices connect through the classic client unless a link factory is installed already.
  InstallDefaultClassicLinkFactory();
  prober_ = prober != nullptr ? prober : new DeviceProber();
  // Not started here; RefreshLossTotals starts it when the first device is registered.
  loss_timer_ = new QTimer(this);
  loss_timer_->setInterval(kLossRefreshMs);
  connect(loss_timer_, &QTimer::timeout, this, &DeviceManager::RefreshLossTotals);
}

// The counters are loaded one after another, so a refresh running at the same time can leave old
// and new figures side by side in one result. Only the list needs the lock.
DeviceLosses DeviceManager::LossTotals() const {
  DeviceLosses l;
  l.points_by_system = lost_points_by_system_.load(std::memory_order_relaxed);
  l.points_by_viewer = lost_points_by_viewer_.load(std::memory_order_relaxed);
  l.answers_by_system = lost_answers_by_system_.load(std::memory_order_relaxed);
  l.points_link_lost = lost_points_link_lost_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(links_lost_lock_);
  l.links_lost = links_lost_;
  return l;
}

void DeviceManager::RefreshLossTotals() {
  // Rebuilt from the retired sum every time, so nothing is counted twice: with 5 points retired
  // and 3 and 4 lost by two live devices the total is 12, and the next run starts from 5 again.
  DeviceLosses l = retired_losses_;
  for (DeviceBase* d : qAsConst(registry_)) l += d->Losses();
  lost_points_by_system_.store(l.points_by_system, std::memory_order_relaxed);
  lost_points_by_viewer_.store(l.points_by_viewer, std::memory_order_relaxed);
  lost_answers_by_system_.store(l.answers_by_system, std::memory_order_relaxed);
  lost_points_link_lost_.store(l.points_link_lost, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(links_lost_lock_);
    links_lost_ = l.links_lost;
  }
  // The timer runs only while devices are registered. The isActive test matters because start() on
  // a running timer begins its interval anew and would put off the next refresh.
  if (registry_.isEmpty())
    loss_timer_->stop();
  else if (!loss_timer_->isActive())
    loss_timer_->start();
}

DeviceManager::~DeviceManager() {
  delete prober_;
  prober_ = nullptr;
  // Device objects end their clients' threads in their destructors.
  const QMap<QString, DeviceBase*> devices = registry_;
  registry_.clear();
  // The proxies serving this registry let go of the devices' point sources before the devices go (hooks are
  // not called from here: their owners may be gone already).
  if (LidarProxyManager* proxies = LidarProxyManager::Instance())
    if (proxies->Registry() == this) proxies->RefreshLidar();
  for (DeviceBase* d : devices) delete d;
}

// A manager set on this object takes precedence over the shared service. The result may be null,
// which AddDevice treats as an unreachable subnet.
NetworkAdapterInfoManager* DeviceManager::AdapterManager() const {
  if (adapter_manager_ != nullptr) return adapter_manager_;
  return CoreServices::Manager<NetworkAdapterInfoManager>();
}

void DeviceManager::SetPlayMode(int mode) {
  if (CoreServices* core = CoreServices::Instance()) core->SetPclPlayMode(mode);
}

// The device may still have a blocking operation further up the call stack, so lidars and hubs go
// through DeleteWhenIdle. Other classes are left to Qt's deferred deletion.
void DeviceManager::DisposeDevice(DeviceBase* device) {
  if (auto* lidar = qobject_cast<DeviceLidar*>(device)) {
    lidar->DeleteWhenIdle();
  } else if (auto* hub = qobject_cast<DeviceHub*>(device)) {
    hub->DeleteWhenIdle();
  } else {
    device->deleteLater();
  }
}

// Returns 1 or -1 and sets error on each way out. The order of the checks decides which error is
// reported when several apply. Up to step 10 a failure leaves the registry and the counters
// unchanged.
int DeviceManager::AddDevice(const QString& code, ErrorCode& error) {
  // 1. probed
  DeviceProbeDetail probe;
  if (prober_ == nullptr || prober_->GetProbeDeviceDetail(code, probe) != 1) {
    error = kErrorNotFound;
    return -1;
  }
  // 2. already connected
  if (registry_.contains(code)) {
    error = kErrorAlreadyConnected;
    return -1;
  }
  // 3. a hub is connected
  if (hub_count_ > 0) {
    // A connected hub keeps out each further device, another hub included.
    error = kErrorHubConnected;
    return -1;
  }
  // 4. another probed device with the same address and port
  QVector<QString> probed;
  prober_->GetProbeDeviceList(probed);
  for (const QString& other : probed) {
    if (other == code) continue;
    DeviceProbeDetail o;
    // Address and port must both match: two devices on one address with ports 1000 and 1001 do not
    // collide. The result is tested because the prober may not have the detail of a code it
    // listed.
    if (prober_->GetProbeDeviceDetail(other, o) == 1 && o.ip == probe.ip && o.port == probe.port) {
      error = kErrorIpConflict;
      return -1;
    }
  }
  // 5. a connected device with that address and port
  for (auto it = registry_.constBegin(); it != registry_.constEnd(); ++it) {
    if (it.key() == code) continue;
    if (it.value()->ip_detail_.ip == probe.ip && it.value()->device_port_ == probe.port) {
      error = kErrorIpConflict;
      return -1;
    }
  }
  // 6. probe code
  const QString probe_code = ProbeCodeText(probe);
  // 7. host address
  NetworkAdapterInfoManager* adapters = AdapterManager();
  // Stays 0 if no local address is found; that alone does not end the attempt, step 8 decides.
  uint32_t host_ip = 0;
  uint32_t device_ip = probe.ip;
  if (adapters != nullptr && adapters->FindLocalIP(device_ip, host_ip)) adapters->SetHostIp(probe_code, host_ip);
  // 8. subnet of the selected adapter; without any adapter the device cannot be reached either
  NetworkAdapterInfoManager::AdapterInfo adapter;
  // The order of the tests matters: the manager is used only if it exists, and adapter is read
  // only after it has been filled.
  if (adapters == nullptr || adapters->GetCurrentAdapterInfo(adapter) != 1 ||
      !NetworkAdapterInfoManager::IsDeviceIpInAdapter(QHostAddress(adapter.ip).toIPv4Address(), probe.ip,
                                                      adapter.net_mask)) {
    error = kErrorOtherSubnet;
    return -1;
  }
  // 9. the object of the right class
  DeviceBase* device = nullptr;
  if (probe.device_kind == kDeviceKindLidar) {
    switch (probe.lidar_type) {
      case kLidarTypeEssal:
        device = new DeviceEssal(code, probe_code);
        break;
      case kLidarTypeMyrt:
        device = new DeviceBeltopro(code, probe_code);
        break;
      case kLidarTypeDravo:
        device = new DeviceDravo(code, probe_code);
        break;
      default:
        // A type without a class of its own still connects, as a plain DeviceLidar that requests
        // no model-specific keys.
        device = new DeviceLidar(code, probe_code, LidarType(probe.lidar_type));
        break;
    }
  } else if (probe.device_kind == kDeviceKindHub) {
    device = hooks_.create_hub ? hooks_.create_hub(code, probe_code, probe.lidar_type)
                               : new DeviceHub(code, probe_code, LidarType(probe.lidar_type));
  }
  // Reached with null for a kind that is neither lidar nor hub, or when the create_hub hook
  // returns null.
  if (device == nullptr) {
    error = kErrorUnsupported;
    return -1;
  }
  // 10. connect
  if (device->ConnectDevice(host_ip, 0, probe.ip, probe.port, DeviceProtocolType(probe.protocol_type)) < 0) {
    // Not registered or connected to any signal here yet, so it can be deleted directly.
    delete device;
    error = kErrorFailed;
    return -1;
  }
  // 11. relays and counters
  if (device->device_kind_ == kDeviceKindHub) {
    // A hub made by the hook can be any DeviceBase class, so its signals are looked up by name at
    // run time; connecting one that does not exist would fail with a Qt warning.
    if (device->metaObject()->indexOfSignal("MsgChildLidarChanged()") >= 0)
      connect(device, SIGNAL(MsgChildLidarChanged()), this, SIGNAL(MsgLidarChanged()));
    if (device->metaObject()->indexOfSignal("MsgExtrinsicParamChanged()") >= 0)
      connect(device, SIGNAL(MsgExtrinsicParamChanged()), this, SIGNAL(MsgLidarExtrinsicChanged()));
    ++hub_count_;
  } else {
    if (auto* lidar = qobject_cast<DeviceLidar*>(device))
      connect(lidar, &DeviceLidar::MsgExtrinsicParamChanged, this, &DeviceManager::MsgLidarExtrinsicChanged);
    // Must be matched by the decrement in RemoveDevice, which chooses the counter by the same
    // device_kind_.
    ++lidar_count_;
  }
  // 12. register
  registry_.insert(code, device);
  RefreshLossTotals();
  // 13., 14. proxies and firmware handlers
  RefreshProxies();
  if (hooks_.refresh_firmware) hooks_.refresh_firmware();
  // 15. settings; the answers arrive later
  device->InitSettingsFromDevice();
  // 16. live play mode
  SetPlayMode(1);
  // 17.
  emit MsgDeviceChanged();
  emit MsgLidarChanged();
  error = kErrorNone;
  return 1;
}

// Returns 1 when the device is gone, also if the code was not registered at all. Refusals are -1
// while calibrating or for an unsupported kind, -2 while upgrading and -3 when the disconnect
// fails; the device then stays registered.
int DeviceManager::RemoveDevice(const QString& code, ErrorCode& error) {
  DeviceBase* device = registry_.value(code, nullptr);
  if (device == nullptr) {
    error = kErrorNone;
    return 1;
  }
  // Goes out before the refusal checks, so receivers are asked to stop sampling even if the
  // removal is then turned down.
  emit MsgNeedStopSampling();
  // A receiver of the signal may have removed the device meanwhile.
  device = registry_.value(code, nullptr);
  if (device == nullptr) {
    error = kErrorNone;
    return 1;
  }
  if (hooks_.is_calibrating && hooks_.is_calibrating()) {
    error = kErrorCalibrating;
    return -1;
  }
  if (device->device_kind_ != kDeviceKindLidar && device->device_kind_ != kDeviceKindHub) {
    error = kErrorUnsupported;
    return -1;
  }
  if (device->state_ == kDeviceStatusUpgrading) {
    error = kErrorUpgrading;
    return -2;
  }
  if (hooks_.release_firmware) hooks_.release_firmware(code);
  // The pointer turns null if the object is destroyed during the disconnect. The lookup after it
  // also catches a device taken out but not yet deleted, or another one registered under the same
  // code. Without both tests the counter would drop twice for one device.
  QPointer<DeviceBase> guard(device);
  if (device->DisconnectDevice() < 0) {
    error = kErrorFailed;
    return -3;
  }
  if (guard.isNull() || registry_.value(code, nullptr) != device) {
    // Removed meanwhile by a nested call.
    error = kErrorNone;
    return 1;
  }
  if (device->device_kind_ == kDeviceKindHub)
    --hub_count_;
  else
    --lidar_count_;
  // What the device lost moves to the retired sum before the totals are refreshed, so they do not
  // fall when it leaves: if 7 of 12 lost points were its own, the retired sum grows by 7, the live
  // part shrinks by 7 and 12 remains.
  DeviceLosses retired = device->Losses();
  retired.links_lost.clear();  // a device that is gone has no link to lose
  retired_losses_ += retired;
  registry_.remove(code);
  RefreshLossTotals();
  DisposeDevice(device);
  RefreshProxies();
  if (hooks_.refresh_firmware) hooks_.refresh_firmware();
  emit MsgDeviceChanged();
  // Live play mode ends only with the last device; AddDevice sets it again for each new one.
  if (registry_.isEmpty()) SetPlayMode(0);
  error = kErrorNone;
  return 1;
}

// Starting is all or nothing. If B of A, B and C fails, C is still started, then all three are
// stopped, failed holds B and the result is -1. Stopping ignores the devices' answers and so
// returns 1.
int DeviceManager::SetSampleStatus(bool start, QList<QString>& failed) {
  failed.clear();
  // Blocking starts run local event loops in which the registry may change: work on a copy of the codes and
  // look every device up again before it is used.
  const QList<QString> codes = registry_.keys();
  for (const QString& code : codes) {
    DeviceBase* d = registry_.value(code, nullptr);
    if (d == nullptr) continue;
    if (start) {
      if (d->StartSample() < 0) failed.append(code);
    } else {
      d->StopSample();
    }
  }
  if (failed.isEmpty()) {
    sampling_ = start;
    // Receiving is switched on only after all starts have succeeded. The keys are fetched anew
    // because devices may have come or gone during the blocking starts.
    for (const QString& code : registry_.keys())
      if (DeviceBase* d = registry_.value(code, nullptr)) d->SetRecvPointsEnable(start);
    return 1;
  }
  for (const QString& code : registry_.keys())
    if (DeviceBase* d = registry_.value(code, nullptr)) d->StopSample();
  sampling_ = false;
  return -1;
}

// Carries on after a failure and undoes nothing: devices that accepted keep the new type, and only
// those that refused are listed in failed.
int DeviceManager::SetPclType(int type, QList<QString>& failed) {
  failed.clear();
  for (const QString& code : registry_.keys()) {
    DeviceBase* d = registry_.value(code, nullptr);
    if (d != nullptr && d->SetCoordinateType(PointCoordinateType(type)) < 0) failed.append(code);
  }
  return failed.isEmpty() ? 1 : -1;
}

// Works in two passes: lidars connected directly are written first, then each hub gets the
// remaining codes that are among its children. The first refusal ends the call with -1, and what
// was written before it stays written. A code that belongs to neither is passed over without an
// error.
int DeviceManager::SetExtrinsicParams(const QMap<QString, LidarExternalParam>& params) {
  if (TVK_FAIL_IF(registry_.isEmpty(), lcDevice, "registry is empty")) return -1;
  QStringList remaining;
  for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
    DeviceBase* d = registry_.value(it.key(), nullptr);
    if (d == nullptr) {
      remaining.append(it.key());
      continue;
    }
    // A registered hub has no parameters of its own to write.
    if (auto* lidar = qobject_cast<DeviceLidar*>(d)) {
      if (TVK_FAIL_IF(lidar->SetExternalParam(it.value()) < 0, lcDevice, "SetExternalParam failed")) return -1;
    }
  }
  for (const QString& code : registry_.keys()) {
    DeviceBase* d = registry_.value(code, nullptr);
    if (d == nullptr || d->device_kind_ != kDeviceKindHub) continue;
    auto* hub = qobject_cast<DeviceHub*>(d);
    if (hub == nullptr) continue;  // a hub object of a test's own
    const QStringList children = hub->ChildCodes();
    QMap<QString, LidarExternalParam> mine;
    for (const QString& r : remaining)
      if (children.contains(r)) mine.insert(r, params.value(r));
    // Called for each hub, with an empty map if none of its children was named.
    const int r = hub->SetHubLidarExternal(mine);
    if (TVK_FAIL_IF(r < 0, lcDevice, "the device refused the extrinsic parameters")) return -1;
  }
  return 1;
}

// Adds to out without clearing it. A value from a hub never replaces an entry already there, while
// a lidar connected directly always writes its own. After a failure out holds what was read so
// far.
int DeviceManager::GetExtrinsicParams(QMap<QString, LidarExternalParam>& out) {
  for (const QString& code : registry_.keys()) {
    DeviceBase* d = registry_.value(code, nullptr);
    if (d == nullptr) continue;
    if (d->device_kind_ == kDeviceKindHub) {
      auto* hub = qobject_cast<DeviceHub*>(d);
      if (hub == nullptr) continue;  // a hub object of a test's own
      QMap<QString, LidarExternalParam> scratch;
      const int r = hub->GetHubLidarExternal(scratch);
      if (TVK_FAIL_IF(r < 0, lcDevice, "the device did not give its extrinsic parameters")) return -1;
      for (auto it = scratch.constBegin(); it != scratch.constEnd(); ++it)
        if (!out.contains(it.key())) out.insert(it.key(), it.value());
    } else if (auto* lidar = qobject_cast<DeviceLidar*>(d)) {
      LidarExternalParam p;
      if (TVK_FAIL_IF(lidar->ReadExternalParam(p) < 0, lcDevice, "ReadExternalParam failed")) return -1;
      out[code] = p;
    }
  }
  return 1;
}

// Compares as steps 4 and 5 of AddDevice do, but gathers the collisions instead of stopping at the
// first.
void DeviceManager::GetIpConflictDeviceList(const QString& code, QStringList& out) {
  out.clear();
  DeviceProbeDetail probe;
  // A code that is not probed has no address to compare: nothing collides with it.
  if (prober_ == nullptr || prober_->GetProbeDeviceDetail(code, probe) != 1) return;
  QVector<QString> probed;
  prober_->GetProbeDeviceList(probed);
  for (const QString& other : probed) {
    if (other == code) continue;
    DeviceProbeDetail o;
    if (prober_->GetProbeDeviceDetail(other, o) == 1 && o.ip == probe.ip && o.port == probe.port) out.append(other);
  }
  for (auto it = registry_.constBegin(); it != registry_.constEnd(); ++it) {
    if (it.key() == code) continue;
    if (it.value()->ip_detail_.ip == probe.ip && it.value()->device_port_ == probe.port) out.append(it.key());
  }
}

// QMap keeps its keys sorted, so the codes come out in ascending order and not in the order of
// connecting.
void DeviceManager::GetDeviceList(QList<QString>& out) const { out = registry_.keys(); }

DeviceBase* DeviceManager::GetDevicePtr(const QString& code) const { return registry_.value(code, nullptr); }

// Null both for an unknown code and for a device of another class, so null does not mean that the
// code is free. GetHubPtr behaves alike.
DeviceLidar* DeviceManager::GetLidarPtr(const QString& code) const {
  return qobject_cast<DeviceLidar*>(registry_.value(code, nullptr));
}

DeviceHub* DeviceManager::GetHubPtr(const QString& code) const {
  return qobject_cast<DeviceHub*>(registry_.value(code, nullptr));
}

// A hook replaces the default entirely. Without one, the shared proxy manager is refreshed only if
// it serves this registry, so a second DeviceManager does not disturb it.
void DeviceManager::RefreshProxies() {
  if (hooks_.refresh_proxies) {
    hooks_.refresh_proxies();
  } else if (LidarProxyManager* proxies = LidarProxyManager::Instance()) {
    if (proxies->Registry() == this) proxies->RefreshLidar();
  }
}

// Gives -1 for a code that is not registered.
int DeviceManager::DeviceType(const QString& code) const {
  DeviceBase* d = registry_.value(code, nullptr);
  return d != nullptr ? int(d->device_kind_) : -1;
}

void DeviceManager::NotifyDeviceChangled() { emit MsgLidarChanged(); }
