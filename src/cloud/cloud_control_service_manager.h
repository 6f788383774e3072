#pragma once
#include <QObject>
#include <memory>

#include "base/worker_qthread.h"
#include "cloud_control_announcement_task.h"
#include "cloud_control_settings.h"
#include "cloud_control_types.h"

class QThread;

// The cloud-control front on the GUI thread (a singleton): owns the worker thread with the announcement
// task, starts the one fetch of a run and relays its outcome to the GUI thread.
class CloudControlServiceManager : public QObject {
  Q_OBJECT
 public:
  // Settings from "<root>/data/config/cloud_control.ini" under the configuration's root folder.
  CloudControlServiceManager();
  explicit CloudControlServiceManager(const CloudControlSettings& settings);
  ~CloudControlServiceManager() override;
  CloudControlServiceManager(const CloudControlServiceManager&) = delete;
  CloudControlServiceManager& operator=(const CloudControlServiceManager&) = delete;

  static CloudControlServiceManager* Instance();

  // Posts the fetch to the worker thread and returns at once.
  void InitAnnoucement();
  // Copies the task's announcement map (GUI thread; untouched when the map stays busy for 50 ms).
  void GetAnnoucementMap(NoticeMap& notices);

  // Ends the worker thread (bounded wait); the task is deleted on it as it ends. The destructor does it too.
  void StopThread();
  bool IsThreadRunning() const;
  // The task on the worker thread (null once the thread was asked to end).
  CloudControlAnnouncementTask* Task() const { return task_; }

 signals:
  void MsgInitAnnouncement();
  void MsgInitAnnouncementFinished(WebCommState state, AnnouncementError error);

 private:
  void Contructor(const CloudControlSettings& settings);

  // The worker thread; the task is deleted on it as it ends, before the thread is freed.
  std::unique_ptr<WorkerQThread> thread_;
  CloudControlAnnouncementTask* task_ = nullptr;

  static CloudControlServiceManager* instance_;
};
