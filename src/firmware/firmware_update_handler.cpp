/*
 * Runs a device's update taskers on a worker thread and lets the owner start them, give them
 * firmware files and read their progress. Setup has a fixed order: CreateThread, build the taskers
 * from Context(), Adopt them, connect the start signals, StartThread. Starts travel as queued
 * signals, while firmware choices and progress are direct calls on the tasker objects. The tasker
 * pointers are not cleared by Stop, so the public calls test Stopped() before using them.
 */
#include "firmware_update_handler.h"

#include "base/thread_mailbox.h"
#include "firmware_log.h"
#include "update_sdk_lidar_tasker.h"
#include "update_v1_hub_tasker.h"
#include "update_v1_lidar_tasker.h"
#include "update_v1_sublidar_tasker.h"

namespace {
// Longest wait for the worker thread to leave its step once stopped: one protocol call with its own
// time-out, and the client's slack.
constexpr int kJoinMs = 20000;
}  // namespace

// ---- base ----

FirmwareUpdateHandler::~FirmwareUpdateHandler() { Stop(); }

// Copies the caller's context but gives it this handler's own mailbox and stop object. It must run
// before Context() is handed to a tasker.
void FirmwareUpdateHandler::CreateThread(const UpdateContext& base) {
  context_ = base;
  context_.mailbox = new ThreadMailbox(this);  // device calls of the taskers run on the GUI thread
  // Copies made by Context() share this one object, so a single Stop() reaches each tasker built
  // from them.
  context_.stop = std::make_shared<UpdateStop>();
  thread_ = std::make_unique<WorkerQThread>(QStringLiteral("firmware-update"), lcFirmware());
}

void FirmwareUpdateHandler::Adopt(QObject* tasker) { thread_->Adopt(tasker); }

void FirmwareUpdateHandler::StartThread() { thread_->Start(QThread::InheritPriority); }

void FirmwareUpdateHandler::Stop() {
  // Covers a second call, such as the destructor's after an explicit Stop, and a handler whose
  // thread was never created.
  if (thread_ == nullptr) return;
  // Signalled before the join; otherwise the join would have to wait for an update that nobody
  // told to end.
  context_.stop->Stop();
  // The taskers are deleted on the worker thread as it ends; a thread still in its step after the bound is left
  // running with them.
  thread_->Stop(kJoinMs);
  // From here on Stopped() is true.
  thread_.reset();
}

// ---- one tasker ----

void FirmwareUpdateHandlerSingle::Constructor(
    const UpdateContext& context, const std::function<UpdateTaskerBase*(const QString&, const UpdateContext&)>& make) {
  CreateThread(context);
  tasker_ = make(code_, Context());
  Adopt(tasker_);
  // Queued delivery runs the slot on the tasker's thread, so the emitter returns without waiting
  // for the update.
  connect(this, &FirmwareUpdateHandlerSingle::MsgStartUpdate, tasker_, &UpdateTaskerBase::MsgStartUpdateHandle,
          Qt::QueuedConnection);
  StartThread();
}

void FirmwareUpdateHandlerSingle::StartUpdate(const QStringList& codes) {
  if (Stopped() || tasker_->IsRunning() || !codes.contains(code_)) return;
  emit MsgStartUpdate();
}

void FirmwareUpdateHandlerSingle::SetFirmwares(const QMap<LidarType, QString>& firmwares) {
  if (!Stopped()) tasker_->SetFirmwareFileName(firmwares);
}

// After Stop the map comes back empty, not with a last known value.
void FirmwareUpdateHandlerSingle::GetUpdateProcessInfo(QMap<QString, int>& progress) {
  progress.clear();
  if (!Stopped()) progress.insert(code_, tasker_->Progress());
}

FirmwareUpdateHandlerLidar::FirmwareUpdateHandlerLidar(const QString& code, const UpdateContext& context)
    : FirmwareUpdateHandlerSingle(code) {
  Constructor(context, [](const QString& c, const UpdateContext& ctx) { return new UpdateV1LidarTasker(c, ctx); });
}

FirmwareUpdateHandlerSdkLidar::FirmwareUpdateHandlerSdkLidar(const QString& code, const UpdateContext& context)
    : FirmwareUpdateHandlerSingle(code) {
  Constructor(context, [](const QString& c, const UpdateContext& ctx) { return new UpdateSdkLidarTasker(c, ctx); });
}

// ---- hub ----

FirmwareUpdateHandlerHub::FirmwareUpdateHandlerHub(const QString& code, const UpdateContext& context) : code_(code) {
  Constructor(context);
}

// Both taskers share one worker thread, so their start slots cannot run at the same time.
void FirmwareUpdateHandlerHub::Constructor(const UpdateContext& context) {
  CreateThread(context);
  hub_tasker_ = new UpdateV1HubTasker(code_, Context());
  child_tasker_ = new UpdateV1SubLidarTasker(code_, Context());
  Adopt(hub_tasker_);
  Adopt(child_tasker_);
  connect(this, &FirmwareUpdateHandlerHub::MsgStartUpdate, hub_tasker_, &UpdateV1HubTasker::MsgStartUpdateHandle,
          Qt::QueuedConnection);
  connect(this, &FirmwareUpdateHandlerHub::MsgStartChildUpdate, child_tasker_,
          &UpdateV1SubLidarTasker::MsgStartUpdateHandle, Qt::QueuedConnection);
  StartThread();
}

void FirmwareUpdateHandlerHub::StartUpdate(const QStringList& codes) {
  if (Stopped()) return;
  // The hub's own code takes precedence: a list with the hub and a sensor updates only the hub,
  // and a list without the hub's code goes to the child tasker. The flag also selects whose
  // progress is reported, until the next StartUpdate.
  child_mode_ = !codes.contains(code_);
  if (!child_mode_) {
    emit MsgStartUpdate();  // the hub tasker ignores it while it runs
    return;
  }
  // Set before the signal, so the list is in place when the queued start is handled.
  child_tasker_->SetUpdateLidarList(codes);
  emit MsgStartChildUpdate();
}

void FirmwareUpdateHandlerHub::SetFirmwares(const QMap<LidarType, QString>& firmwares) {
  if (Stopped()) return;
  // Both taskers get the choice because StartUpdate decides only later which of them runs.
  hub_tasker_->SetFirmwareFileName(firmwares);
  child_tasker_->SetFirmwareFileName(firmwares);
}

void FirmwareUpdateHandlerHub::GetUpdateProcessInfo(QMap<QString, int>& progress) {
  progress.clear();
  if (Stopped()) return;
  if (child_mode_)
    child_tasker_->GetUpdateProcess(progress);
  else
    progress.insert(code_, hub_tasker_->Progress());
}
