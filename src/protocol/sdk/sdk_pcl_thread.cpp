#include "sdk_pcl_thread.h"

#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The receiver's batch: kBatch slots of kMaxDatagram bytes with their headers and sender addresses, left
// uninitialised so only the bytes datagrams fill become resident.
struct SdkPclThread::Batch {
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[size_t(kBatch) * kMaxDatagram]};
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  sockaddr_in from[kBatch];
};

SdkPclThread::SdkPclThread(QObject* parent)
    : QObject(parent), ring_(new uint8_t[size_t(kRingSize)]), batch_(new Batch) {}

SdkPclThread::~SdkPclThread() { CloseSocket(); }

void SdkPclThread::CloseSocket() {
  if (receiver_.joinable()) {
    quit_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    receiver_.join();
  }
  if (socket_fd_ >= 0) ::close(socket_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  socket_fd_ = wake_fd_ = -1;
  quit_.store(false, std::memory_order_release);
  close_asked_.store(0, std::memory_order_release);
}

void SdkPclThread::MsgInitSockHandle() {
  socket_state_.store(0, std::memory_order_release);
  CloseSocket();
  host_pcl_port_.store(0);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int wake = fd >= 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (fd >= 0 && wake >= 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(host_ip_.load());
    for (int p = 50001; p <= 50999; ++p) {
      addr.sin_port = htons(uint16_t(p));
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
        host_pcl_port_.store(uint16_t(p));
        break;
      }
    }
  }
  if (host_pcl_port_.load() == 0) {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
    socket_state_.store(-1, std::memory_order_release);
    return;
  }
  // The receive buffer carries what arrives while the receiver waits for a core; the kernel grants the
  // request up to its limit, and what it granted is read back.
  const int request = rcvbuf_request_.load();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &request, sizeof(request));
  int granted = 0;
  socklen_t len = sizeof(granted);
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) == 0) rcvbuf_granted_.store(granted);
  socket_fd_ = fd;
  wake_fd_ = wake;
  SetPclRcvEnable(false);
  receiver_ = std::thread([this, fd, wake] { ReceiveLoop(fd, wake); });
  socket_state_.store(1, std::memory_order_release);
}

void SdkPclThread::MsgDeleteSockHandle() {
  CloseSocket();
  host_pcl_port_.store(0);
  socket_state_.store(0, std::memory_order_release);
}

void SdkPclThread::SetPclRcvEnable(bool on) {
  uint64_t s = switch_.load(std::memory_order_acquire);
  while (!switch_.compare_exchange_weak(s, (((s >> 1) + 1) << 1) | (on ? 1u : 0u), std::memory_order_acq_rel)) {
  }
}

void SdkPclThread::CloseReception(int grace_ms) {
  const uint64_t generation = switch_.load(std::memory_order_acquire) >> 1;
  QMetaObject::invokeMethod(
      this,
      [this, generation, grace_ms] {
        if ((switch_.load(std::memory_order_acquire) >> 1) != generation) return;
        if (grace_ms <= 0)
          FinishClose(generation);
        else
          ArmClose(grace_ms, generation);
      },
      Qt::QueuedConnection);
}

void SdkPclThread::HoldReception(int hold_ms) {
  const uint64_t generation = switch_.load(std::memory_order_acquire) >> 1;
  QMetaObject::invokeMethod(
      this,
      [this, generation, hold_ms] {
        if ((switch_.load(std::memory_order_acquire) >> 1) == generation) ArmClose(hold_ms, generation);
      },
      Qt::QueuedConnection);
}

void SdkPclThread::ArmClose(int ms, uint64_t generation) {
  if (close_timer_ == nullptr) {
    close_timer_ = new QTimer(this);
    close_timer_->setSingleShot(true);
    close_timer_->setTimerType(Qt::PreciseTimer);
    connect(close_timer_, &QTimer::timeout, this, [this] { FinishClose(close_generation_); });
  }
  close_generation_ = generation;
  close_timer_->start(ms);
}

void SdkPclThread::FinishClose(uint64_t generation) {
  if ((switch_.load(std::memory_order_acquire) >> 1) != generation) return;
  if (!receiver_.joinable()) {  // no socket: nothing to read first
    SwitchOffIfCurrent(generation);
    return;
  }
  // The receiver switches reception off once it has read what the socket holds.
  close_asked_.store(generation | kCloseAsked, std::memory_order_release);
  const uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void SdkPclThread::SwitchOffIfCurrent(uint64_t generation) {
  // Only when no switch came in between: a start of sampling keeps its reception.
  uint64_t s = switch_.load(std::memory_order_acquire);
  while ((s >> 1) == generation) {
    if (switch_.compare_exchange_weak(s, (generation + 1) << 1, std::memory_order_acq_rel)) {
      closes_.fetch_add(1);
      return;
    }
  }
}

void SdkPclThread::ReceiveLoop(int fd, int wake_fd) {
  pthread_setname_np(pthread_self(), "sdk-point-recv");
  Batch& b = *batch_;
  for (int i = 0; i < kBatch; ++i) {
    b.iov[i].iov_base = b.bytes.get() + size_t(i) * kMaxDatagram;
    b.iov[i].iov_len = kMaxDatagram;
  }
  int full_batches_since_asked = 0;
  for (;;) {
    for (int i = 0; i < kBatch; ++i) {
      std::memset(&b.msgs[i], 0, sizeof(b.msgs[i]));
      b.msgs[i].msg_hdr.msg_iov = &b.iov[i];
      b.msgs[i].msg_hdr.msg_iovlen = 1;
      b.msgs[i].msg_hdr.msg_name = &b.from[i];
      b.msgs[i].msg_hdr.msg_namelen = sizeof(b.from[i]);
    }
    const int n = ::recvmmsg(fd, b.msgs, kBatch, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < n; ++i) {
      const mmsghdr& m = b.msgs[i];
      const bool cut = (m.msg_hdr.msg_flags & MSG_TRUNC) != 0;
      Take(static_cast<const uint8_t*>(b.iov[i].iov_base), int(m.msg_len), ntohl(b.from[i].sin_addr.s_addr), cut);
    }
    if (n < 0 && (errno == EBADF || errno == ENOTSOCK || errno == EINVAL || errno == EFAULT)) return;
    if (n == kBatch) {
      // More may be waiting. A sender that never pauses still gets its close once more batches were read than
      // the receive buffer can hold: everything in the socket when the close was asked has been taken by then.
      if (close_asked_.load(std::memory_order_relaxed) == 0 || ++full_batches_since_asked < kCloseAfterBatches)
        continue;
    }
    // The socket held no more than this batch: a close asked for until now has read everything before it.
    full_batches_since_asked = 0;
    const uint64_t asked = close_asked_.exchange(0, std::memory_order_acq_rel);
    if (asked != 0) SwitchOffIfCurrent(asked & ~kCloseAsked);
    if (quit_.load(std::memory_order_acquire)) return;
    if (n == kBatch) continue;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      while (::read(wake_fd, &count, sizeof(count)) < 0 && errno == EINTR) {
      }
    }
    if (fds[0].revents & POLLNVAL) return;
    if (fds[0].revents & POLLERR) {  // a pending socket error is cleared; reception goes on
      int error = 0;
      socklen_t len = sizeof(error);
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    }
  }
}

void SdkPclThread::Take(const uint8_t* data, int length, uint32_t from_ip, bool cut) {
  if (from_ip != device_ip_.load(std::memory_order_relaxed) || from_ip == 0) {
    foreign_dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  received_.fetch_add(1, std::memory_order_relaxed);
  if ((switch_.load(std::memory_order_acquire) & 1u) == 0) {
    discarded_off_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (length <= 0 || cut) {
    unusable_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (RingBufferPutData(data, length) < 0) ring_full_.fetch_add(1, std::memory_order_relaxed);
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
  std::memcpy(ring_.get() + w, data, size_t(first));
  if (first < length) std::memcpy(ring_.get(), data + first, size_t(length - first));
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
  std::memcpy(dst, ring_.get() + r, size_t(first));
  if (first < pending) std::memcpy(dst + first, ring_.get(), size_t(pending - first));
  read_.store(w, std::memory_order_release);
  return pending;
}
