#include "sdk_pcl_thread.h"

#include <QFile>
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
#include <climits>
#include <cstring>

#include "base/point_packet_layout.h"
#include "base/soft_check.h"
#include "sdk_log.h"
#include "sdk_socket_drops.h"

namespace {
// Tells once per program that the system limit cut a receive buffer, and how to raise it.
void WarnReceiveBufferCut(int request, int granted) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  QFile limit(QStringLiteral("/proc/sys/net/core/rmem_max"));
  const QByteArray rmem_max = limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed() : QByteArray("?");
  qCWarning(lcSdk,
            "SDK point socket: receive buffer of %d bytes asked for, %d granted: the system limit "
            "net.core.rmem_max is %s; points arriving while the viewer waits for a core may be dropped "
            "(raise it with: sysctl -w net.core.rmem_max=%d)",
            request, granted / 2, rmem_max.constData(), request);
}
}  // namespace

// The receiver's batch: kBatch slots of kMaxDatagram bytes with their headers and sender addresses, left
// uninitialised so only the bytes datagrams fill become resident.
struct SdkPclThread::Batch {
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[size_t(kBatch) * kMaxDatagram]};
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  sockaddr_in from[kBatch];
  // Per datagram, the system's count of the datagrams it dropped on the socket (SO_RXQ_OVFL).
  alignas(cmsghdr) uint8_t control[kBatch][CMSG_SPACE(sizeof(uint32_t))];
};

namespace {
// The drop count the system sent with a datagram, or -1 when it sent none.
int64_t DropCountOf(const msghdr& m) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&m), c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL || c->cmsg_len < CMSG_LEN(sizeof(uint32_t)))
      continue;
    uint32_t n = 0;
    std::memcpy(&n, CMSG_DATA(c), sizeof(n));
    return n;
  }
  return -1;
}
}  // namespace

SdkPclThread::SdkPclThread(QObject* parent)
    : QObject(parent), batch_(new Batch) {}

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
  // Only the device's datagrams reach the socket: connected to the device's address (any port, as a device sends
  // its points from a port of its own), the system drops every other sender's datagram before it takes room in
  // the receive buffer or wakes the receiver.
  if (const uint32_t device_ip = device_ip_.load(); device_ip != 0) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(device_ip);
    peer.sin_port = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0)
      qCWarning(lcSdk, "SDK point socket: cannot limit it to the device's address (%s): other senders' datagrams "
                       "are dropped as they are read", std::strerror(errno));
  }
  // With every datagram the system says how many it has dropped on this socket for a full buffer.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on));
  // The receive buffer carries what arrives while the receiver waits for a core; what the kernel granted is
  // read back.
  const int request = std::clamp(rcvbuf_request_.load(), 0, INT_MAX / 2);
  const int granted = RequestReceiveBuffer(fd, request);
  rcvbuf_granted_.store(granted);
  if (granted < 2 * request) WarnReceiveBufferCut(request, granted);
  socket_fd_ = fd;
  wake_fd_ = wake;
  SetPclRcvEnable(false);
  // A close reads on until the socket runs empty, or for more batches than its buffer can hold.
  const int close_after_batches = std::max(kCloseAfterBatches, granted / (kBatch * kSmallestDatagramCharge) + 1);
  receiver_ = std::thread([this, fd, wake, close_after_batches] { ReceiveLoop(fd, wake, close_after_batches); });
  socket_state_.store(1, std::memory_order_release);
  if (loss_timer_ == nullptr) {
    loss_timer_ = new QTimer(this);
    connect(loss_timer_, &QTimer::timeout, this, &SdkPclThread::ReportLosses);
  }
  loss_timer_->start(kLossReportIntervalMs);
}

void SdkPclThread::ReportLosses() {
  const quint64 kernel = socket_dropped_.load(std::memory_order_relaxed);
  const quint64 ring = ring_full_.load(std::memory_order_relaxed);
  const quint64 lost = kernel + ring;
  const quint64 before = reported_lost_.exchange(lost);
  if (lost <= before) return;
  qCWarning(lcSdk,
            "SDK point socket: %llu datagrams lost since the last report (%llu in all: %llu dropped by the system "
            "for a full receive buffer, %llu found the point ring full)",
            static_cast<unsigned long long>(lost - before), static_cast<unsigned long long>(lost),
            static_cast<unsigned long long>(kernel), static_cast<unsigned long long>(ring));
}

int SdkPclThread::RequestReceiveBuffer(int fd, int bytes, bool* forced) {
  const bool force = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) == 0;
  if (!force) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  if (forced != nullptr) *forced = force;
  int granted = 0;
  socklen_t len = sizeof(granted);
  return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) == 0 ? granted : 0;
}

void SdkPclThread::MsgDeleteSockHandle() {
  CloseSocket();
  if (loss_timer_ != nullptr) loss_timer_->stop();
  ReportLosses();  // what the last interval lost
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

void SdkPclThread::HoldReception(int quiet_ms) {
  const uint64_t generation = switch_.load(std::memory_order_acquire) >> 1;
  QMetaObject::invokeMethod(
      this,
      [this, generation, quiet_ms] {
        if ((switch_.load(std::memory_order_acquire) >> 1) != generation) return;
        ArmClose(quiet_ms, generation);
        holding_ = true;
        hold_quiet_ms_ = std::max(quiet_ms, 1);
        hold_began_ = std::chrono::steady_clock::now();
        hold_received_ = received_.load();
      },
      Qt::QueuedConnection);
}

void SdkPclThread::ArmClose(int ms, uint64_t generation) {
  if (close_timer_ == nullptr) {
    close_timer_ = new QTimer(this);
    close_timer_->setSingleShot(true);
    close_timer_->setTimerType(Qt::PreciseTimer);
    connect(close_timer_, &QTimer::timeout, this, &SdkPclThread::CloseTimeout);
  }
  holding_ = false;
  close_generation_ = generation;
  close_timer_->start(ms);
}

void SdkPclThread::CloseTimeout() {
  if (holding_) {
    // The device still sends: it has not taken the stop yet, and what it sends before its answer is kept.
    const quint64 received = received_.load();
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            hold_began_).count();
    if (received != hold_received_ && held < kHoldCeilingMs &&
        (switch_.load(std::memory_order_acquire) >> 1) == close_generation_) {
      hold_received_ = received;
      close_timer_->start(int(std::min<int64_t>(hold_quiet_ms_, kHoldCeilingMs - held)));
      return;
    }
    holding_ = false;
    if ((switch_.load(std::memory_order_acquire) >> 1) == close_generation_) holds_expired_.fetch_add(1);
  }
  FinishClose(close_generation_);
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
  // Only when no switch came in between (a start of sampling keeps its reception) and reception is on: a
  // second close of one stop (the answer came after the wait for it had closed reception) does nothing.
  // The close is counted before it is published, so whoever sees reception off also sees it counted.
  uint64_t s = switch_.load(std::memory_order_acquire);
  if ((s >> 1) != generation || (s & 1u) == 0) return;
  closes_.fetch_add(1);
  while ((s >> 1) == generation && (s & 1u) != 0) {
    if (switch_.compare_exchange_weak(s, (generation + 1) << 1, std::memory_order_acq_rel)) return;
  }
  closes_.fetch_sub(1);  // a switch came in between: nothing was closed
}

void SdkPclThread::ReceiveLoop(int fd, int wake_fd, int close_after_batches) {
  pthread_setname_np(pthread_self(), "sdk-point-recv");
  Batch& b = *batch_;
  for (int i = 0; i < kBatch; ++i) {
    b.iov[i].iov_base = b.bytes.get() + size_t(i) * kMaxDatagram;
    b.iov[i].iov_len = kMaxDatagram;
  }
  int full_batches_since_asked = 0;
  // Earlier sockets' drops, so that the count goes on across sockets. This socket's count comes with every
  // datagram (so it is current while datagrams keep coming) and is read once more whenever the socket runs empty
  // (drops after the last datagram read).
  const quint64 dropped_before = socket_dropped_.load(std::memory_order_relaxed);
  quint64 dropped_here = 0;
  const auto note_drops = [&](quint64 count) {
    if (count <= dropped_here) return;
    dropped_here = count;
    socket_dropped_.store(dropped_before + dropped_here, std::memory_order_relaxed);
  };
  const auto count_drops = [&] { note_drops(sdk_socket::DropCount(fd)); };
  const auto take_wake = [wake_fd] {
    uint64_t count = 0;
    while (::read(wake_fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
  };
  for (;;) {
    // While reception is on, no more is read than the ring surely has room for: what does not fit yet waits in
    // the socket, whose buffer backs the ring while the consumer is late. A close reads on regardless.
    int want = kBatch;
    if (close_asked_.load(std::memory_order_acquire) == 0 && (switch_.load(std::memory_order_acquire) & 1u) != 0)
      want = std::min(kBatch, int(ring_.Free()) / kMaxDatagram);
    if (want == 0) {
      // The ring is full: the receiver looks again shortly, or at once for a close or its end.
      pollfd wake = {wake_fd, POLLIN, 0};
      if (::poll(&wake, 1, kRingFullWaitMs) > 0 && (wake.revents & POLLIN)) take_wake();
      if (quit_.load(std::memory_order_acquire)) {
        count_drops();
        return;
      }
      continue;
    }
    for (int i = 0; i < want; ++i) {
      std::memset(&b.msgs[i], 0, sizeof(b.msgs[i]));
      b.msgs[i].msg_hdr.msg_iov = &b.iov[i];
      b.msgs[i].msg_hdr.msg_iovlen = 1;
      b.msgs[i].msg_hdr.msg_name = &b.from[i];
      b.msgs[i].msg_hdr.msg_namelen = sizeof(b.from[i]);
      b.msgs[i].msg_hdr.msg_control = b.control[i];
      b.msgs[i].msg_hdr.msg_controllen = sizeof(b.control[i]);
    }
    const int n = ::recvmmsg(fd, b.msgs, unsigned(want), MSG_DONTWAIT, nullptr);
    for (int i = 0; i < n; ++i) {
      const mmsghdr& m = b.msgs[i];
      const bool cut = (m.msg_hdr.msg_flags & MSG_TRUNC) != 0;
      Take(static_cast<const uint8_t*>(b.iov[i].iov_base), int(m.msg_len), ntohl(b.from[i].sin_addr.s_addr), cut);
    }
    if (n > 0) {
      const int64_t drops = DropCountOf(b.msgs[n - 1].msg_hdr);
      if (drops >= 0) note_drops(quint64(drops));
    }
    if (n < 0 && (errno == EBADF || errno == ENOTSOCK || errno == EINVAL || errno == EFAULT)) return;
    if (n == want) {
      // More may be waiting. A sender that never pauses still gets its close once more batches were read than
      // the receive buffer can hold: everything in the socket when the close was asked has been taken by then.
      if (close_asked_.load(std::memory_order_relaxed) == 0 || ++full_batches_since_asked < close_after_batches)
        continue;
    }
    // The socket held no more than this batch: a close asked for until now has read everything before it.
    full_batches_since_asked = 0;
    const uint64_t asked = close_asked_.exchange(0, std::memory_order_acq_rel);
    if (asked != 0) SwitchOffIfCurrent(asked & ~kCloseAsked);
    count_drops();
    if (quit_.load(std::memory_order_acquire)) return;
    if (n == want) continue;
    if (n > 0) {  // datagrams are coming: more gather before the next read
      pollfd wake = {wake_fd, POLLIN, 0};
      if (::poll(&wake, 1, kGatherMs) > 0 && (wake.revents & POLLIN)) take_wake();
      continue;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) take_wake();
    if (fds[0].revents & POLLNVAL) return;
    if (fds[0].revents & POLLERR) {  // a pending socket error is cleared; reception goes on
      int error = 0;
      socklen_t len = sizeof(error);
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    }
  }
}

void SdkPclThread::Take(const uint8_t* data, int length, uint32_t from_ip, bool cut) {
  // Cheapest checks first, nothing said per datagram: the sender, whether the datagram holds whole point packets
  // (its size and one byte per packet), then reception. A datagram of anything else never reaches the ring,
  // where the consumers' walk by the packets' lengths would lose the packets behind it.
  if (from_ip != device_ip_.load(std::memory_order_relaxed) || from_ip == 0) {
    foreign_dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  received_.fetch_add(1, std::memory_order_relaxed);
  if (cut || !point_packet::WholePackets(data, length)) {
    unusable_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if ((switch_.load(std::memory_order_acquire) & 1u) == 0) {
    discarded_off_.fetch_add(1, std::memory_order_relaxed);
    if (link_lost_.load(std::memory_order_acquire)) discarded_link_lost_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (ring_.InputData(data, uint32_t(length)) < 0) ring_full_.fetch_add(1, std::memory_order_relaxed);
}

int SdkPclThread::RingPending() const { return int(ring_.Pending()); }

int SdkPclThread::RingBufferPutData(const uint8_t* data, int length) {
  if (TVK_FAIL_IF(data == nullptr || length <= 0, lcSdk, "no point data")) return -1;
  // A full ring is counted by the caller and reported every kLossReportIntervalMs, never said per datagram.
  return ring_.InputData(data, uint32_t(length)) < 0 ? -1 : length;
}

int SdkPclThread::RingBufferGetData(uint8_t* dst, int capacity) {
  const int n = capacity < 0 ? -1 : ring_.OutputData(dst, uint32_t(capacity));
  TVK_FAIL_IF(n < 0, lcSdk, "no destination buffer, or it is smaller than the pending data");
  return n;
}
