#include "device_broadcast_handler.h"

#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>

#include "base/soft_check.h"
#include "device_log.h"
#include "protocol/udp_datagrams.h"

BroadcastListenerBase::BroadcastListenerBase(uint16_t port, int shortest)
    : QObject(nullptr), port_(port), shortest_(shortest) {}

BroadcastListenerBase::~BroadcastListenerBase() {
  CloseSocket();
  // The GUI thread swaps the window out under the lock up to the end; the last access here takes it too.
  std::lock_guard<std::mutex> lock(window_mutex_);
  window_map_.clear();
}

void BroadcastListenerBase::CloseSocket() {
  if (pass_timer_) pass_timer_->stop();
  if (!socket_) return;
  socket_->close();
  delete socket_;
  socket_ = nullptr;
}

void BroadcastListenerBase::MsgInitProbeHandle() {
  CloseSocket();
  auto* socket = new QUdpSocket();
  if (!socket->bind(QHostAddress::AnyIPv4, port_, QUdpSocket::ReuseAddressHint)) {
    // Deaf until the next refresh; the other listener is not affected.
    delete socket;
    return;
  }
  socket_ = socket;
  connect(socket_, &QUdpSocket::readyRead, this, &BroadcastListenerBase::ProbeSockReadyRead);
}

void BroadcastListenerBase::ProbeSockReadyRead() {
  if (pass_timer_ && pass_timer_->isActive()) return;  // the deferred pass reads this datagram too
  const qint64 since = last_pass_.isValid() ? last_pass_.elapsed() : kPassIntervalMs;
  if (since >= kPassIntervalMs) {
    DeferredPass();
    return;
  }
  // Unread, the socket reports nothing more until the pass has read it.
  if (!pass_timer_) {
    pass_timer_ = new QTimer(this);
    pass_timer_->setSingleShot(true);
    connect(pass_timer_, &QTimer::timeout, this, &BroadcastListenerBase::DeferredPass);
  }
  pass_timer_->start(int(kPassIntervalMs - since));
}

void BroadcastListenerBase::DeferredPass() {
  last_pass_.start();
  ReadPendingDatagrams();
}

void BroadcastListenerBase::ReadPendingDatagrams() {
  if (!socket_) return;
  // One byte more than a parsed datagram may have: a datagram that fills it is oversize.
  uint8_t buffer[kReadBufferSize + 1] = {};
  udp_datagrams::ReadAll(*socket_, reinterpret_cast<char*>(buffer), kReadBufferSize + 1,
                         [&](qint64 got, const QHostAddress& sender, quint16 sender_port) {
                           // Each datagram is judged by its own size: a large datagram earlier in the pass must
                           // not make the listener drop the ones after it. Cheapest check first: an oversize
                           // datagram (read off, cut) and one too short to hold a broadcast are dropped unparsed,
                           // without a word.
                           if (got >= kReadBufferSize || got < shortest_) return;
                           bool ipv4 = false;
                           const uint32_t ip = sender.toIPv4Address(&ipv4);
                           if (!ipv4) return;
                           GetSnFromData(buffer, int(got), ip, sender_port);
                         });
  ReadPassFinished();
}

void BroadcastListenerBase::GetProbeResult(QMap<QString, DeviceProbeDetail>& out) {
  std::lock_guard<std::mutex> lock(window_mutex_);
  out = window_map_;
  window_map_.clear();
}

void BroadcastListenerBase::InsertFirst(const DeviceProbeDetail& detail) {
  const QString key = device_broadcast::CodeKey(detail.code);
  // A broadcast without a code cannot be told apart from any other; it is skipped.
  if (key.isEmpty() || window_map_.contains(key)) return;
  window_map_.insert(key, detail);
}

int BroadcastListenerBase::TakeBroadcasts(
    const uint8_t* data, int length, FrameExtractor extract,
    const std::function<DeviceProbeDetail(const device_broadcast::Broadcast&)>& make) {
  if (TVK_FAIL_IF(length < 0, lcDevice, "the broadcast could not be read")) return -1;
  if (!data || length == 0) return 0;
  int taken = 0;
  std::lock_guard<std::mutex> lock(window_mutex_);
  device_broadcast::Broadcast b;
  for (int pos = 0; pos < length;) {
    if (!extract(data, length, pos, b)) break;
    InsertFirst(make(b));
    ++taken;
  }
  return taken;
}

DeviceBroadcastHandler::DeviceBroadcastHandler(uint16_t port)
    : BroadcastListenerBase(port, device_broadcast::kSdkBroadcastLength) {}

int DeviceBroadcastHandler::GetSnFromData(const uint8_t* data, int length, uint32_t sender_ip, uint16_t sender_port) {
  return TakeBroadcasts(data, length, &GetSnFromFrame, [sender_ip, sender_port](const device_broadcast::Broadcast& b) {
    return device_broadcast::MakeSdkProbeDetail(b, sender_ip, sender_port);
  });
}

DeviceV1BroadcastHandler::DeviceV1BroadcastHandler(uint16_t port)
    : BroadcastListenerBase(port, device_broadcast::kV1BroadcastLength) {}

int DeviceV1BroadcastHandler::GetSnFromData(const uint8_t* data, int length, uint32_t sender_ip, uint16_t) {
  return TakeBroadcasts(data, length, &GetSnFromFrame, [sender_ip](const device_broadcast::Broadcast& b) {
    return device_broadcast::MakeV1ProbeDetail(b, sender_ip);
  });
}
