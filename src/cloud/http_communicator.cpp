/*
 * Sends one HTTPS request at a time and delivers the answer into a sink that the caller owns. A
 * request method takes request_lock_, records the sink and sends; the lock then stays held until
 * the manager's finished handler releases it and emits MsgCommFinished. A GET body moves to its
 * sink chunk by chunk as it arrives, while a POST body is read in one piece at the end. Both
 * finished handlers compare the reply with the stored one and merely delete a stale one.
 */
#include "http_communicator.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cstring>

#include "base/soft_check.h"
#include "cloud_log.h"

namespace {
constexpr int kLockWaitMs = 50;
enum GetMode { kModeBuffer = 1, kModeFile = 2, kModeArray = 3 };
}  // namespace

HttpCommunicator::HttpCommunicator() : QObject(nullptr) { Constructor(); }

HttpCommunicator::~HttpCommunicator() {
  // Replies are children of their managers and go with them.
  delete post_manager_;
  delete get_manager_;
}

int HttpCommunicator::PostRequest(QNetworkRequest* request, QByteArray body, QByteArray* result) {
  if (TVK_FAIL_IF(!request || !result, lcCloud, "no request or no result to fill")) return -1;
  if (TVK_FAIL_IF(!request_lock_.tryLock(kLockWaitMs), lcCloud, "another request is in flight")) return -1;
  // The manager is created on first use and so belongs to the calling thread, which must be the
  // one this object lives on.
  if (!post_manager_) {
    post_manager_ = new QNetworkAccessManager;
    connect(post_manager_, &QNetworkAccessManager::finished, this, &HttpCommunicator::ReplyPostFinishedHandle);
  }
  policy_.Apply(request);
  // Emptied only after the lock is taken, so a refused call leaves the caller's array as it was.
  result->clear();
  post_result_ = result;
  post_reply_ = post_manager_->post(*request, body);
  return 1;
}

int HttpCommunicator::GetRequestToBuffer(QNetworkRequest* request, unsigned char* buffer, int capacity, int* length) {
  if (TVK_FAIL_IF(!request || !buffer || capacity <= 0, lcCloud, "no request or no buffer to fill")) return -1;
  if (TVK_FAIL_IF(!request_lock_.tryLock(kLockWaitMs), lcCloud, "another request is in flight")) return -1;
  buffer_ = buffer;
  buffer_capacity_ = capacity;
  // May be null; otherwise the count is written when the sink is handed back, also after a failed
  // transfer.
  buffer_length_ = length;
  buffer_stored_ = 0;
  get_mode_ = kModeBuffer;
  request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
  SendGet(request);
  return 1;
}

int HttpCommunicator::GetRequestToFile(QNetworkRequest* request, QFile* file) {
  // Opening for writing would create a missing file, so its existence is tested first.
  if (TVK_FAIL_IF(!request || !file || !file->exists(), lcCloud, "no request, or the target file is missing"))
    return -1;
  // The file is opened (and so emptied) only once the request is ours: a refused request leaves it as it was.
  if (TVK_FAIL_IF(!request_lock_.tryLock(kLockWaitMs), lcCloud, "another request is in flight")) return -1;
  if (TVK_FAIL_IF(!file->open(QIODevice::WriteOnly), lcCloud, "the target file cannot be opened")) {
    // No reply will come to release the lock on this path; left locked, it would refuse every
    // later request.
    request_lock_.unlock();
    return -1;
  }
  file_sink_ = file;
  get_mode_ = kModeFile;
  request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
  SendGet(request);
  return 1;
}

// Unlike the two other GETs this one sets no content type; that is left to the caller.
int HttpCommunicator::GetRequestToByteAarray(QNetworkRequest* request, QByteArray* array) {
  if (TVK_FAIL_IF(!request || !array, lcCloud, "no request or no array to fill")) return -1;
  if (TVK_FAIL_IF(!request_lock_.tryLock(kLockWaitMs), lcCloud, "another request is in flight")) return -1;
  array_sink_ = array;
  get_mode_ = kModeArray;
  SendGet(request);
  return 1;
}

void HttpCommunicator::SendGet(QNetworkRequest* request) {
  if (!get_manager_) {
    get_manager_ = new QNetworkAccessManager;
    connect(get_manager_, &QNetworkAccessManager::finished, this, &HttpCommunicator::ReplyGetFinishedHandle);
  }
  policy_.Apply(request);
  get_reply_ = get_manager_->get(*request);
  connect(get_reply_, &QNetworkReply::readyRead, this, &HttpCommunicator::ReplyReadyreadHandle);
  connect(get_reply_, &QNetworkReply::downloadProgress, this, &HttpCommunicator::ReplyDownloadProcessHandle);
  connect(get_reply_, &QNetworkReply::finished, this, &HttpCommunicator::ReplyDownloadFinishedHandle);
}

void HttpCommunicator::ReplyReadyreadHandle() {
  if (!get_reply_ || !get_reply_->isOpen()) return;
  const QByteArray chunk = get_reply_->readAll();
  if (chunk.isEmpty()) return;
  switch (get_mode_) {
    case kModeFile:
      if (file_sink_) file_sink_->write(chunk);
      break;
    case kModeArray:
      if (array_sink_) array_sink_->append(chunk);
      break;
    // With a capacity of 10, chunks of 6, 5 and 4 bytes end with 10 stored: the 5 exceed the 4
    // bytes left, the last chunk fills them.
    case kModeBuffer:
      // A chunk that does not fit whole is dropped; a later one that fits follows the last stored byte.
      if (buffer_ && chunk.size() <= buffer_capacity_ - buffer_stored_) {
        std::memcpy(buffer_ + buffer_stored_, chunk.constData(), size_t(chunk.size()));
        buffer_stored_ += chunk.size();
      }
      break;
    default:
      break;
  }
}

void HttpCommunicator::ReplyDownloadProcessHandle(qlonglong byte_read, qlonglong byte_total) {
  // Qt gives a total of -1 while the body's length is unknown, and it is passed on unchanged.
  if (get_reply_) emit MsgGetRequestProcessUpdate(byte_read, byte_total);
}

void HttpCommunicator::ReplyDownloadFinishedHandle() {
  // A slot of MsgCommFinished may already have started the next GET; comparing the sender keeps
  // the old reply from closing the new sink.
  if (get_reply_ && sender() == get_reply_) CloseGetSink();
}

void HttpCommunicator::CloseGetSink() {
  switch (get_mode_) {
    case kModeFile:
      if (file_sink_ && file_sink_->isOpen()) file_sink_->close();
      file_sink_ = nullptr;
      break;
    case kModeArray:
      array_sink_ = nullptr;
      break;
    case kModeBuffer:
      if (buffer_length_) *buffer_length_ = buffer_stored_;
      buffer_ = nullptr;
      buffer_length_ = nullptr;
      buffer_capacity_ = 0;
      buffer_stored_ = 0;
      break;
    default:
      break;
  }
  // With mode 0 a second call for the same request does nothing, so the reported length is not
  // overwritten by the reset count.
  get_mode_ = 0;
}

void HttpCommunicator::ReplyGetFinishedHandle(QNetworkReply* reply) {
  if (reply != get_reply_ || !get_reply_) {
    reply->deleteLater();
    return;
  }
  // Bytes still buffered in the reply belong to the body; then the sink is handed back, whichever of the
  // reply's and the manager's finished signals came first.
  ReplyReadyreadHandle();
  CloseGetSink();
  const int error = int(reply->error());
  reply->deleteLater();
  get_reply_ = nullptr;
  // The reply pointer is cleared and the lock released before the signal, so a directly connected
  // slot can start the next request. After an error the sink may hold part of the body.
  request_lock_.unlock();
  emit MsgCommFinished(error);
}

void HttpCommunicator::ReplyPostFinishedHandle(QNetworkReply* reply) {
  if (reply != post_reply_ || !post_reply_) {
    reply->deleteLater();
    return;
  }
  const int error = int(reply->error());
  // Qt reports an HTTP status such as 404 as an error too, so the body of such an answer is not
  // stored.
  if (error == int(QNetworkReply::NoError) && post_result_) *post_result_ = reply->readAll();
  post_result_ = nullptr;
  post_reply_ = nullptr;
  reply->deleteLater();
  request_lock_.unlock();
  emit MsgCommFinished(error);
}
