#pragma once
#include <QByteArray>
#include <QMutex>
#include <QObject>

#include "base/https_policy.h"

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A small asynchronous HTTPS client that runs one request at a time on the thread it lives on. The caller
// prepares the request (URL and headers), keeps the sink alive until MsgCommFinished, and receives the end
// of every sent request with the reply's QNetworkReply::NetworkError code.
//
// Every request is made under the viewer's HTTPS policy (TLS 1.2 or later, the server's certificate verified
// against the system's trusted certificates plus those the policy adds, a transfer time-out).
class HttpCommunicator : public QObject {
  Q_OBJECT
 public:
  HttpCommunicator();
  ~HttpCommunicator() override;
  HttpCommunicator(const HttpCommunicator&) = delete;
  HttpCommunicator& operator=(const HttpCommunicator&) = delete;

  // Each returns 1 when the request was sent, -1 when it was refused (nothing sent, nothing emitted).
  // POST: the answer body goes whole into `result` (emptied first; stays empty on failure).
  int PostRequest(QNetworkRequest* request, QByteArray body, QByteArray* result);
  // GET into a fixed buffer: chunks that fit whole are stored one after another; *length receives the count.
  int GetRequestToBuffer(QNetworkRequest* request, unsigned char* buffer, int capacity, int* length);
  // GET into an existing file, which is opened write-only (emptied) here.
  int GetRequestToFile(QNetworkRequest* request, QFile* file);
  // GET appended to `array`, after whatever it holds.
  int GetRequestToByteAarray(QNetworkRequest* request, QByteArray* array);

  // The certificates trusted besides the system's and the transfer time-out.
  HttpsPolicy& Policy() { return policy_; }

 signals:
  void MsgCommFinished(int network_error);
  void MsgGetRequestProcessUpdate(qlonglong cur_size, qlonglong total_size);

 private slots:
  void ReplyReadyreadHandle();
  void ReplyDownloadProcessHandle(qlonglong byte_read, qlonglong byte_total);
  void ReplyDownloadFinishedHandle();
  void ReplyPostFinishedHandle(QNetworkReply* reply);
  void ReplyGetFinishedHandle(QNetworkReply* reply);

 private:
  void Constructor() {}
  // Sends the GET whose sink is set (lock held) and follows its reply.
  void SendGet(QNetworkRequest* request);
  // Hands the GET sink back: closes the file, writes the buffer's length word, forgets the sink.
  void CloseGetSink();

  QByteArray* post_result_ = nullptr;
  QByteArray* array_sink_ = nullptr;
  QFile* file_sink_ = nullptr;
  unsigned char* buffer_ = nullptr;
  int* buffer_length_ = nullptr;
  int buffer_capacity_ = 0;
  int buffer_stored_ = 0;
  QNetworkAccessManager* post_manager_ = nullptr;
  QNetworkAccessManager* get_manager_ = nullptr;
  QNetworkReply* post_reply_ = nullptr;
  QNetworkReply* get_reply_ = nullptr;
  QMutex request_lock_;
  int get_mode_ = 0;  // 1 buffer, 2 file, 3 byte array
  HttpsPolicy policy_;
};
