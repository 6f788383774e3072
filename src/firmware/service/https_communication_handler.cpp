#include "https_communication_handler.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include "base/soft_check.h"
#include "firmware/firmware_log.h"
#include <QNetworkRequest>

HttpsCommunicationHandler::HttpsCommunicationHandler(QObject* parent) : QObject(parent) {}

HttpsCommunicationHandler::~HttpsCommunicationHandler() {
  // Replies not yet deleted are children of the manager and go with it.
  delete manager_;
}

QNetworkAccessManager* HttpsCommunicationHandler::EnsureManager() {
  if (!manager_) {
    // No parent: the manager belongs to the thread that makes the requests, whatever thread owns the handler.
    manager_ = new QNetworkAccessManager;
    connect(manager_, &QNetworkAccessManager::finished, this, &HttpsCommunicationHandler::ReplyPostFinished,
            Qt::DirectConnection);
  }
  return manager_;
}

int HttpsCommunicationHandler::PostRequest(QNetworkRequest* request, QByteArray body) {
  if (TVK_FAIL_IF(!request || reply_, lcFirmware, "no request, or one is already running")) return -1;
  policy_.Apply(request);
  QNetworkAccessManager* manager = EnsureManager();
  mode_ = kModePost;
  reply_ = manager->post(*request, body);
  return WaitForReply();
}

int HttpsCommunicationHandler::GetRequest(QNetworkRequest* request) {
  if (TVK_FAIL_IF(!request || reply_, lcFirmware, "no request, or one is already running")) return -1;
  request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
  policy_.Apply(request);
  QNetworkAccessManager* manager = EnsureManager();
  result_.clear();
  mode_ = kModeGet;
  reply_ = manager->get(*request);
  return WaitForReply();
}

int HttpsCommunicationHandler::WaitForReply() {
  QEventLoop loop;
  connect(this, &HttpsCommunicationHandler::MsgPostFinished, &loop, &QEventLoop::quit, Qt::DirectConnection);
  // A reply is never finished before the loop runs: its end is delivered by this thread's event loop.
  loop.exec();
  if (reply_) {
    // The loop ended without the reply: the thread is ending. The request is given up.
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->abort();  // its finished signal now finds no held reply and only schedules the deletion
    status_ = -1;
  }
  return status_;
}

void HttpsCommunicationHandler::ReleaseReply() {
  reply_->deleteLater();
  reply_ = nullptr;
}

void HttpsCommunicationHandler::ReplyPostFinished(QNetworkReply* reply) {
  if (!reply_ || reply != reply_) {
    reply->deleteLater();
    return;
  }
  // HTTP error statuses, TLS failures and the transfer time-out all arrive as errors.
  if (reply->error() != QNetworkReply::NoError) {
    status_ = -1;
  } else {
    result_ = reply->readAll();
    status_ = 1;
  }
  ReleaseReply();
  emit MsgPostFinished();
}

void HttpsCommunicationHandler::ReplyDownloadFinishedHandle() {
  if (mode_ != kModeGet || !reply_) return;
  status_ = 1;
  ReleaseReply();
  emit MsgPostFinished();
}
