#pragma once
#include <QByteArray>
#include <QObject>

#include "base/https_policy.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A small blocking HTTPS client: PostRequest and GetRequest send the request and return only when its reply
// has been handled, running a local event loop on the calling thread meanwhile (so events queued to that
// thread are delivered during the wait; the caller guards its own state against re-entry). One request at a
// time; the reply body is then copied out with GetRequestResult.
//
// Every request is made under the viewer's HTTPS policy (TLS 1.2 or later, the server's certificate verified,
// a transfer time-out), so a stalled server ends the wait with a failure. A wait that the thread's own end
// interrupts also fails (the request is aborted).
class HttpsCommunicationHandler : public QObject {
  Q_OBJECT
 public:
  explicit HttpsCommunicationHandler(QObject* parent = nullptr);
  ~HttpsCommunicationHandler() override;
  HttpsCommunicationHandler(const HttpsCommunicationHandler&) = delete;
  HttpsCommunicationHandler& operator=(const HttpsCommunicationHandler&) = delete;

  // POST of `body` (the caller sets the content type): 1 when the reply arrived without error, -1 otherwise
  // (also when a request is already waiting on this handler). The result buffer keeps the last successful
  // body when a POST fails.
  int PostRequest(QNetworkRequest* request, QByteArray body);
  // GET with the content type "application/json": 1 or -1 as above; the result buffer is emptied first.
  int GetRequest(QNetworkRequest* request);
  void GetRequestResult(QByteArray& out) const { out = result_; }
  int ResultSize() const { return result_.size(); }

  // The certificates trusted besides the system's and the transfer time-out.
  HttpsPolicy& Policy() { return policy_; }
  // The manager that carried the requests so far (null before the first); one for the handler's life.
  const QNetworkAccessManager* Manager() const { return manager_; }

 signals:
  // A reply has been handled (POST and GET alike).
  void MsgPostFinished();
  void MsgGetFinished();

 private slots:
  void ReplyPostFinished(QNetworkReply* reply);
  // Completion of a GET without reading its body.
  void ReplyDownloadFinishedHandle();
  void ReplyReadyreadHandle() {}
  void ReplyDownloadProgressHandle(qlonglong, qlonglong) {}

 private:
  enum Mode { kModeNone = 0, kModePost = 1, kModeGet = 2 };
  QNetworkAccessManager* EnsureManager();
  // Runs the local loop until the held reply has been handled; returns the status.
  int WaitForReply();
  void ReleaseReply();

  int status_ = 0;
  int mode_ = kModeNone;
  QByteArray result_;
  QNetworkReply* reply_ = nullptr;
  QNetworkAccessManager* manager_ = nullptr;
  HttpsPolicy policy_;
};
