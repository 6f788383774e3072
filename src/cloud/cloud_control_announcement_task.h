#pragma once
#include <QByteArray>
#include <QObject>

#include "base/timed_lock.h"

#include "cloud_control_settings.h"
#include "cloud_control_types.h"

class HttpCommunicator;
class QThread;

// The announcement fetch on the cloud-control worker thread: builds and signs the request, sends it through
// its communicator, parses the answer into the announcement map and reports the outcome. The GUI thread
// copies the map through GetAnnoucementMap, guarded by the map lock.
class CloudControlAnnouncementTask : public QObject {
  Q_OBJECT
 public:
  // Makes the communicator and moves it to `thread` (the caller moves the task there too).
  explicit CloudControlAnnouncementTask(QThread* thread, const CloudControlSettings& settings = {});
  ~CloudControlAnnouncementTask() override;
  CloudControlAnnouncementTask(const CloudControlAnnouncementTask&) = delete;
  CloudControlAnnouncementTask& operator=(const CloudControlAnnouncementTask&) = delete;

  // Copies the announcement map into `notices`; leaves it untouched when the map stays busy for 50 ms.
  void GetAnnoucementMap(NoticeMap& notices);
  // Parses the reply buffer into the announcement map and sets the last error (an empty buffer changes nothing).
  void AnalyzeResult();

  AnnouncementError LastError() const { return last_error_; }
  HttpCommunicator* Communicator() const { return communicator_; }

 signals:
  void MsgInitAnnouncementFinished(WebCommState state, AnnouncementError error);

 public slots:
  // Sends the signed request (with a fresh timestamp and nonce); without a configured service nothing is sent.
  void MsgInitAnnoucementHandle();

 private slots:
  void MsgCommFinishedHandle(int error_code);

 private:
  void Contructor();

  TimedMutex map_lock_;  // guards announcement_map_ against the GUI thread's copy (timed tries)
  QByteArray reply_buffer_;
  NoticeMap announcement_map_;
  AnnouncementError last_error_ = kAnnouncementRead;
  HttpCommunicator* communicator_ = nullptr;
  CloudControlSettings settings_;
};
