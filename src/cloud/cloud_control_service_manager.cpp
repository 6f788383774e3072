/*
 * Owns the worker thread of the announcement fetch and passes signals between it and the manager's
 * own thread. A fetch request goes to the task as a queued signal and its outcome comes back the
 * same way, while the notices are copied directly from the task under its map lock. Stopping
 * forgets the task before it ends the thread.
 */
#include "cloud_control_service_manager.h"

#include "base/config_manager.h"
#include "cloud_control_announcement_task.h"
#include "cloud_log.h"

CloudControlServiceManager* CloudControlServiceManager::instance_ = nullptr;

namespace {
constexpr int kStopWaitMs = 5000;

CloudControlSettings SettingsFromConfiguration() {
  ConfigManager* config = ConfigManager::Instance();
  if (!config) return CloudControlSettings();
  return CloudControlSettings::Load(CloudControlSettings::PathUnder(config->RootFolder()));
}

// Queued connections copy their arguments through the meta-type system, so both types are
// registered before any signal is connected.
void RegisterTypes() {
  qRegisterMetaType<WebCommState>("WebCommState");
  qRegisterMetaType<AnnouncementError>("AnnouncementError");
}
}  // namespace

CloudControlServiceManager::CloudControlServiceManager() : QObject(nullptr) {
  RegisterTypes();
  // A manager made while another exists gets no thread or task: its InitAnnoucement() reaches
  // nobody and its map copy does nothing.
  if (!instance_) Contructor(SettingsFromConfiguration());
}

CloudControlServiceManager::CloudControlServiceManager(const CloudControlSettings& settings) : QObject(nullptr) {
  RegisterTypes();
  if (!instance_) Contructor(settings);
}

CloudControlServiceManager::~CloudControlServiceManager() {
  StopThread();
  if (instance_ == this) instance_ = nullptr;
}

CloudControlServiceManager* CloudControlServiceManager::Instance() { return instance_; }

void CloudControlServiceManager::Contructor(const CloudControlSettings& settings) {
  instance_ = this;
  thread_ = std::make_unique<WorkerQThread>(QStringLiteral("cloud-control"), lcCloud());
  // The task, with its communicator and access manager, is deleted on the worker thread as the thread ends.
  auto* task = thread_->Adopt(new CloudControlAnnouncementTask(thread_->Thread(), settings));
  // Queued, so the slot runs on the worker thread; a fetch asked for early waits in that thread's
  // event queue until its loop runs.
  connect(this, &CloudControlServiceManager::MsgInitAnnouncement, task,
          &CloudControlAnnouncementTask::MsgInitAnnoucementHandle, Qt::QueuedConnection);
  connect(task, &CloudControlAnnouncementTask::MsgInitAnnouncementFinished, this,
          &CloudControlServiceManager::MsgInitAnnouncementFinished, Qt::QueuedConnection);
  task_ = task;
  thread_->Start(QThread::InheritPriority);
}

void CloudControlServiceManager::InitAnnoucement() { emit MsgInitAnnouncement(); }

void CloudControlServiceManager::GetAnnoucementMap(NoticeMap& notices) {
  if (task_) task_->GetAnnoucementMap(notices);
}

void CloudControlServiceManager::StopThread() {
  if (!thread_) return;
  // Cleared before the wait, so GetAnnoucementMap() cannot reach a task that the worker is
  // deleting.
  task_ = nullptr;  // deleted on the worker thread as it ends
  // Still busy after the bound: the thread and its task are left rather than free what they use.
  thread_->Stop(kStopWaitMs);
  // Makes a second call, such as the destructor's after an explicit stop, return at once.
  thread_.reset();
}

bool CloudControlServiceManager::IsThreadRunning() const { return thread_ && thread_->IsRunning(); }
