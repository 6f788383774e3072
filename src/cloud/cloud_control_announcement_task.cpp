/*
 * Fetches the announcements on a worker thread and keeps them for readers on another thread. The
 * init slot empties the map and sends the request; the communicator's finished signal then leads
 * to parsing reply_buffer_, swapping the result into the map and signalling the outcome. Only the
 * map is shared between threads, so only the map is locked.
 */
#include "cloud_control_announcement_task.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include "announcement_answer.h"
#include "cloud_control_request.h"
#include "http_communicator.h"

namespace {
constexpr int kMapLockWaitMs = 50;
}  // namespace

CloudControlAnnouncementTask::CloudControlAnnouncementTask(QThread* thread, const CloudControlSettings& settings)
    : QObject(nullptr), settings_(settings) {
  Contructor();
  // The communicator has no parent, so moving the task to the thread would not take it along.
  if (thread) communicator_->moveToThread(thread);
}

CloudControlAnnouncementTask::~CloudControlAnnouncementTask() { delete communicator_; }

void CloudControlAnnouncementTask::Contructor() {
  communicator_ = new HttpCommunicator;
  connect(communicator_, &HttpCommunicator::MsgCommFinished, this, &CloudControlAnnouncementTask::MsgCommFinishedHandle);
  communicator_->Policy().SetTransferTimeout(settings_.transfer_timeout_ms);
  communicator_->Policy().TrustCertificateFile(settings_.ca_certificates);
}

void CloudControlAnnouncementTask::MsgInitAnnoucementHandle() {
  QNetworkRequest request;
  if (!cloud_control::BuildRequest(settings_, cloud_control::FreshTimestamp(), cloud_control::FreshNonce(), &request))
    return;  // no service configured: no request, nothing signalled
  {
    std::lock_guard<TimedMutex> locker(map_lock_);
    // Readers get an empty map until the new answer is parsed, and a failed fetch leaves it empty
    // instead of showing old notices.
    announcement_map_.clear();
  }
  // One answer per request: a fetch made again does not parse the previous answer with it.
  reply_buffer_.clear();
  communicator_->GetRequestToByteAarray(&request, &reply_buffer_);
}

void CloudControlAnnouncementTask::MsgCommFinishedHandle(int error_code) {
  if (error_code == int(QNetworkReply::NoError)) {
    AnalyzeResult();
    emit MsgInitAnnouncementFinished(kWebCommAnswered, last_error_);
  } else if (error_code == int(QNetworkReply::HostNotFoundError)) {
    emit MsgInitAnnouncementFinished(kWebCommHostNotFound, last_error_);
  }
  // Any other failure (refused, time-out, TLS, HTTP error status): nothing is reported.
}

void CloudControlAnnouncementTask::AnalyzeResult() {
  if (reply_buffer_.isEmpty()) return;
  // Parsed into a local map before locking, so the lock covers no more than the swap and a
  // reader's short timed try can succeed.
  NoticeMap parsed;
  if (ParseAnnouncementAnswer(reply_buffer_, parsed) != kAnnouncementRead) {
    last_error_ = kAnnouncementUnusable;
    return;
  }
  if (!map_lock_.try_lock_for_ms(kMapLockWaitMs)) {
    last_error_ = kAnnouncementUnusable;
    return;
  }
  // The previous entries move into the local map and are freed after the unlock.
  announcement_map_.swap(parsed);
  map_lock_.unlock();
  last_error_ = kAnnouncementRead;
}

void CloudControlAnnouncementTask::GetAnnoucementMap(NoticeMap& notices) {
  if (!map_lock_.try_lock_for_ms(kMapLockWaitMs)) return;
  notices = announcement_map_;
  map_lock_.unlock();
}
