/*
 * Runs firmware updates with one handler for each supported device code. RefreshDevice matches the
 * handlers to the registry, UpgradeFirmware gives them the firmware files and the codes to update,
 * and a timer then gathers their numbers into progress_, which GetUpdateProcessInfo reads. Timing
 * and observer have to be set before RefreshDevice, because they go into the context a handler is
 * created with. RefreshDevice has to run before UpgradeFirmware, or there is no handler to start.
 */
#include "update_firmware_module.h"

#include <QTimer>

#include "device/device_base.h"
#include "device/device_manager.h"
#include "firmware_update_handler.h"

class UpdateFirmwareModule::Internal : public QObject {
 public:
  Internal(UpdateFirmwareModule* owner, DeviceManager* manager) : owner_(owner), manager_(manager) {
    timer_ = new QTimer(this);
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, &Internal::UpdateTimeoutHandle);
  }
  ~Internal() override {
    for (FirmwareUpdateHandler* h : handlers_) delete h;
    handlers_.clear();
  }

  void RefreshDevice();
  void UpgradeFirmware(const QStringList& codes);
  void UpdateTimeoutHandle();

  UpdateFirmwareModule* owner_;
  DeviceManager* manager_;
  QMap<QString, UpdateProcessInfo> progress_;
  QMap<QString, FirmwareUpdateHandler*> handlers_;
  QMap<LidarType, QString> firmwares_;
  QTimer* timer_ = nullptr;
  UpdateTiming timing_;
  std::function<void(const QString&, int)> observer_;
};

UpdateFirmwareModule::UpdateFirmwareModule(DeviceManager* manager, QObject* parent)
    : QObject(parent), internal_(new Internal(this, manager)) {}

UpdateFirmwareModule::~UpdateFirmwareModule() { delete internal_; }

int32_t UpdateFirmwareModule::StateOfPercent(int32_t percent) {
  // The cast moves negative numbers to the top of the range: -1 becomes 4294967295 and gives state
  // 1, while a signed comparison with 100 would report it as still running.
  const uint32_t p = uint32_t(percent);
  if (p < 100) return 0;
  if (p == 100) return 4;
  if (p == 101) return 3;
  if (p == 102) return 2;
  return 1;
}

// Replaces an earlier path for the type. Handlers receive the paths in UpgradeFirmware, so a
// change made after that waits for the next start.
void UpdateFirmwareModule::SetFirmwareFile(const LidarType& type, const QString& path) {
  internal_->firmwares_.insert(type, path);
}

void UpdateFirmwareModule::UpgradeFirmware(const QStringList& codes) { internal_->UpgradeFirmware(codes); }

UpdateFirmwareModule::UpdateProcessInfo UpdateFirmwareModule::GetUpdateProcessInfo(const QString& code) {
  auto it = internal_->progress_.find(code);
  // Asking for an unknown code adds a default record to progress_, so this read can change the
  // map.
  if (it == internal_->progress_.end()) it = internal_->progress_.insert(code, UpdateProcessInfo{});
  return it.value();
}

void UpdateFirmwareModule::RefreshDevice() { internal_->RefreshDevice(); }

void UpdateFirmwareModule::ReleaseDevice(const QString& code) {
  // The handler is stopped but stays in the map; RefreshDevice deletes it once the code has left
  // the registry, or Shutdown does.
  if (FirmwareUpdateHandler* h = internal_->handlers_.value(code, nullptr)) h->Stop();
}

void UpdateFirmwareModule::Shutdown() {
  internal_->timer_->stop();
  const QStringList codes = internal_->handlers_.keys();
  // The keys were copied first because take changes the map, and take removes the entry before the
  // delete, so handlers_ holds no pointer to a deleted handler. The records in progress_ remain
  // readable.
  for (const QString& code : codes) delete internal_->handlers_.take(code);
}

void UpdateFirmwareModule::SetTiming(const UpdateTiming& timing) { internal_->timing_ = timing; }

void UpdateFirmwareModule::SetProgressObserver(std::function<void(const QString&, int)> observer) {
  internal_->observer_ = std::move(observer);
}

QStringList UpdateFirmwareModule::HandlerCodes() const { return internal_->handlers_.keys(); }

QString UpdateFirmwareModule::FirmwareFile(LidarType type) const { return internal_->firmwares_.value(type); }

bool UpdateFirmwareModule::IsPolling() const { return internal_->timer_->isActive(); }

void UpdateFirmwareModule::Internal::RefreshDevice() {
  if (manager_ == nullptr) return;
  QList<QString> codes;
  manager_->GetDeviceList(codes);
  UpdateContext context;
  context.manager = manager_;
  context.timing = timing_;
  context.trace = observer_;
  for (const QString& code : codes) {
    // An existing handler is left alone, so a repeated refresh does not disturb an update in
    // progress.
    if (handlers_.contains(code)) continue;
    DeviceBase* d = manager_->GetDevicePtr(code);
    if (d == nullptr) continue;
    FirmwareUpdateHandler* h = nullptr;
    switch (d->lidar_type_) {
      case kLidarTypeHub: h = new FirmwareUpdateHandlerHub(code, context); break;
      case kLidarTypeCorra:
      case kLidarTypeDravo:
      case kLidarTypeEssal: h = new FirmwareUpdateHandlerLidar(code, context); break;
      case kLidarTypeBelto:
      case kLidarTypeMyrt: h = new FirmwareUpdateHandlerSdkLidar(code, context); break;
      default: break;  // second-generation hub, Fennet and unknown models: no update here
    }
    if (h != nullptr) handlers_.insert(code, h);
  }
  // A copy of the keys, since the loop removes entries from the map.
  const QStringList held = handlers_.keys();
  for (const QString& code : held) {
    if (codes.contains(code)) continue;
    delete handlers_.take(code);  // stops the worker thread
  }
}


void UpdateFirmwareModule::Internal::UpgradeFirmware(const QStringList& codes) {
  // Keeps only requested codes still in state 0, so a second start does not set a running update's
  // percent back. With A in state 0 and B in state 4, a call for both keeps A's record and gives B
  // a fresh one.
  for (auto it = progress_.begin(); it != progress_.end();) {
    if (!codes.contains(it.key()) || it.value().state != 0)
      it = progress_.erase(it);
    else
      ++it;
  }
  for (const QString& code : codes)
    if (!progress_.contains(code)) progress_.insert(code, UpdateProcessInfo{});
  // Each handler gets the whole list, not just its own code, and has to pick out what concerns it.
  for (FirmwareUpdateHandler* h : handlers_) {
    h->SetFirmwares(firmwares_);
    h->StartUpdate(codes);
  }
  if (!timer_->isActive()) timer_->start();
}

void UpdateFirmwareModule::Internal::UpdateTimeoutHandle() {
  QMap<QString, int> numbers;
  for (FirmwareUpdateHandler* h : handlers_) {
    h->GetUpdateProcessInfo(numbers);
    for (auto it = numbers.cbegin(); it != numbers.cend(); ++it) {
      auto p = progress_.find(it.key());
      // Numbers for a code without a record are dropped, so a handler cannot add devices that were
      // not asked for.
      if (p == progress_.end()) continue;
      p.value().percent = it.value();
      // A percent of 42 gives state 0 and 101 gives state 3; the raw number is kept beside the
      // state.
      p.value().state = StateOfPercent(it.value());
    }
  }
  bool running = false;
  // One record in state 0 keeps the timer going. Once none is left, or the map is empty, polling
  // ends and the final states stay in progress_ for later readers.
  for (const UpdateProcessInfo& info : progress_) running = running || info.state == 0;
  if (!running) timer_->stop();
}
