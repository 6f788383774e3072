#include "sdk_pcl_thread.h"

#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstring>

SdkPclThread::SdkPclThread(QObject* parent) : QObject(parent), datagram_(kDatagramBufferSize), ring_(kRingSize) {}

SdkPclThread::~SdkPclThread() { CloseSocket(); }

void SdkPclThread::CloseSocket() {
  if (socket_ != nullptr) {
    socket_->close();
    delete socket_;
    socket_ = nullptr;
  }
}

void SdkPclThread::MsgInitSockHandle() {
  socket_state_.store(0, std::memory_order_release);
  CloseSocket();
  host_pcl_port_.store(0);
  const QHostAddress host(host_ip_.load());
  auto* s = new QUdpSocket(this);
  for (int p = 50001; p <= 50999; ++p) {
    if (s->bind(host, quint16(p), QAbstractSocket::DontShareAddress)) {
      host_pcl_port_.store(uint16_t(p));
      break;
    }
    s->close();
  }
  if (host_pcl_port_.load() == 0) {
    delete s;
    socket_state_.store(-1, std::memory_order_release);
    return;
  }
  socket_ = s;
  socket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, rcvbuf_request_.load());
  rcvbuf_granted_.store(socket_->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt());
  connect(socket_, &QUdpSocket::readyRead, this, &SdkPclThread::PclSockReadyReadHandle);
  SetPclRcvEnable(false);
  socket_state_.store(1, std::memory_order_release);
}

void SdkPclThread::MsgDeleteSockHandle() {
  CloseSocket();
  host_pcl_port_.store(0);
  socket_state_.store(0, std::memory_order_release);
}

void SdkPclThread::CloseReception(int grace_ms) {
  const unsigned generation = generation_.load(std::memory_order_acquire);
  QMetaObject::invokeMethod(
      this,
      [this, generation, grace_ms] {
        if (generation_.load(std::memory_order_acquire) != generation) return;
        PclSockReadyReadHandle();  // what the socket holds was sent before the answer
        if (grace_ms <= 0)
          FinishClose(generation);
        else
          ArmClose(grace_ms, generation);
      },
      Qt::QueuedConnection);
}

void SdkPclThread::HoldReception(int hold_ms) {
  const unsigned generation = generation_.load(std::memory_order_acquire);
  QMetaObject::invokeMethod(
      this,
      [this, generation, hold_ms] {
        if (generation_.load(std::memory_order_acquire) == generation) ArmClose(hold_ms, generation);
      },
      Qt::QueuedConnection);
}

void SdkPclThread::ArmClose(int ms, unsigned generation) {
  if (close_timer_ == nullptr) {
    close_timer_ = new QTimer(this);
    close_timer_->setSingleShot(true);
    close_timer_->setTimerType(Qt::PreciseTimer);
    connect(close_timer_, &QTimer::timeout, this, [this] { FinishClose(close_generation_); });
  }
  close_generation_ = generation;
  close_timer_->start(ms);
}

void SdkPclThread::FinishClose(unsigned generation) {
  if (generation_.load(std::memory_order_acquire) != generation) return;
  PclSockReadyReadHandle();
  // Only when no switch came in between: a start of sampling keeps its reception.
  std::lock_guard<std::mutex> lock(switch_lock_);
  if (generation_.load(std::memory_order_acquire) != generation) return;
  generation_.fetch_add(1, std::memory_order_acq_rel);
  recv_enabled_.store(false, std::memory_order_release);
  closes_.fetch_add(1);
}

void SdkPclThread::PclSockReadyReadHandle() {
  if (socket_ == nullptr) return;
  while (socket_->hasPendingDatagrams()) {
    QHostAddress from;
    const qint64 n = socket_->readDatagram(reinterpret_cast<char*>(datagram_.data()), kDatagramBufferSize, &from);
    if (n <= 0) continue;
    bool ok = false;
    if (from.toIPv4Address(&ok) != device_ip_.load() || !ok) {
      foreign_dropped_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    received_.fetch_add(1, std::memory_order_relaxed);
    if (!recv_enabled_.load(std::memory_order_acquire)) {
      discarded_off_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (RingBufferPutData(datagram_.data(), int(n)) < 0) ring_full_.fetch_add(1, std::memory_order_relaxed);
  }
}

int SdkPclThread::RingPending() const {
  const int w = write_.load(std::memory_order_acquire);
  const int r = read_.load(std::memory_order_acquire);
  return w >= r ? w - r : kRingSize - r + w;
}

int SdkPclThread::RingBufferPutData(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return -1;
  const int w = write_.load(std::memory_order_relaxed);
  const int r = read_.load(std::memory_order_acquire);
  const int pending = w >= r ? w - r : kRingSize - r + w;
  const int free_bytes = kRingSize - pending;
  if (length >= free_bytes) return -1;
  const int first = std::min(length, kRingSize - w);
  std::memcpy(ring_.data() + w, data, size_t(first));
  if (first < length) std::memcpy(ring_.data(), data + first, size_t(length - first));
  write_.store((w + length) % kRingSize, std::memory_order_release);
  return length;
}

int SdkPclThread::RingBufferGetData(uint8_t* dst, int capacity) {
  const int w = write_.load(std::memory_order_acquire);
  const int r = read_.load(std::memory_order_relaxed);
  const int pending = w >= r ? w - r : kRingSize - r + w;
  if (capacity < pending) return -1;
  if (pending == 0) return 0;
  if (dst == nullptr) return -1;
  const int first = std::min(pending, kRingSize - r);
  std::memcpy(dst, ring_.data() + r, size_t(first));
  if (first < pending) std::memcpy(dst + first, ring_.data(), size_t(pending - first));
  read_.store(w, std::memory_order_release);
  return pending;
}
