#include "cloud_control_service_manager.h"

#include <QThread>

#include "base/config_manager.h"
#include "cloud_control_announcement_task.h"

CloudControlServiceManager* CloudControlServiceManager::instance_ = nullptr;

namespace {
constexpr int kStopWaitMs = 5000;

CloudControlSettings SettingsFromConfiguration() {
  ConfigManager* config = ConfigManager::Instance();
  if (!config) return CloudControlSettings();
  return CloudControlSettings::Load(CloudControlSettings::PathUnder(config->RootFolder()));
}

void RegisterTypes() {
  qRegisterMetaType<WebCommState>("WebCommState");
  qRegisterMetaType<AnnouncementError>("AnnouncementError");
}
}  // namespace

CloudControlServiceManager::CloudControlServiceManager() : QObject(nullptr) {
  RegisterTypes();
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
  QThread* thread = new QThread;
  thread->setObjectName(QStringLiteral("cloud-control"));
  auto* task = new CloudControlAnnouncementTask(thread, settings);
  task->moveToThread(thread);
  // The task, with its communicator and access manager, is deleted on the worker thread as the thread ends.
  thread_end_.Attach(thread, [task] { delete task; });
  connect(this, &CloudControlServiceManager::MsgInitAnnouncement, task,
          &CloudControlAnnouncementTask::MsgInitAnnoucementHandle, Qt::QueuedConnection);
  connect(task, &CloudControlAnnouncementTask::MsgInitAnnouncementFinished, this,
          &CloudControlServiceManager::MsgInitAnnouncementFinished, Qt::QueuedConnection);
  thread_ = thread;
  task_ = task;
  thread->start(QThread::InheritPriority);
}

void CloudControlServiceManager::InitAnnoucement() { emit MsgInitAnnouncement(); }

void CloudControlServiceManager::GetAnnoucementMap(NoticeMap& notices) {
  if (task_) task_->GetAnnoucementMap(notices);
}

void CloudControlServiceManager::StopThread() {
  if (!thread_) return;
  task_ = nullptr;  // deleted on the worker thread as it ends
  thread_end_.BeforeQuit();
  thread_->quit();
  if (!thread_->wait(kStopWaitMs) || !thread_end_.WaitEnd(kStopWaitMs)) {
    // Still busy: leave the thread and its task rather than free what they use.
    qWarning("CloudControlServiceManager: the cloud-control thread did not stop");
    thread_end_.Detach();
    thread_ = nullptr;
    return;
  }
  thread_end_.Detach();
  delete thread_;
  thread_ = nullptr;
}

bool CloudControlServiceManager::IsThreadRunning() const { return thread_ && thread_->isRunning(); }
