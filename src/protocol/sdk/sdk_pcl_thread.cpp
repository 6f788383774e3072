#include "sdk_pcl_thread.h"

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

SdkPclThread::SdkPclThread(QObject* parent) : QObject(parent), ring_(new uint8_t[size_t(kRingSize)]) {}

SdkPclThread::~SdkPclThread() { CloseSocket(); }

void SdkPclThread::CloseSocket() {
  if (receiver_.joinable()) {
    const uint64_t one = 1;
    if (::write(wake_fd_, &one, sizeof(one)) < 0) {
      // the eventfd cannot be full after a single write; the receiver also wakes on the socket's shutdown
    }
    if (socket_fd_ >= 0) ::shutdown(socket_fd_, SHUT_RDWR);
    receiver_.join();
  }
  if (socket_fd_ >= 0) ::close(socket_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  socket_fd_ = wake_fd_ = -1;
}

void SdkPclThread::MsgInitSockHandle() {
  socket_state_.store(0, std::memory_order_release);
  CloseSocket();
  host_pcl_port_.store(0);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    socket_state_.store(-1, std::memory_order_release);
    return;
  }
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
  const int wake = host_pcl_port_.load() != 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (wake < 0) {
    ::close(fd);
    host_pcl_port_.store(0);
    socket_state_.store(-1, std::memory_order_release);
    return;
  }
  // The receive buffer carries the datagrams that arrive while the receiver waits for a core. Beyond the
  // system's limit only where the process is allowed to; what was granted is read back (the kernel reports
  // twice the usable size).
  const int request = rcvbuf_request_.load();
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &request, sizeof(request)) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &request, sizeof(request));
  int granted = 0;
  socklen_t len = sizeof(granted);
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) == 0) rcvbuf_granted_.store(granted);
  socket_fd_ = fd;
  wake_fd_ = wake;
  recv_enabled_.store(false, std::memory_order_release);
  receiver_ = std::thread([this, fd, wake] { ReceiveLoop(fd, wake); });
  socket_state_.store(1, std::memory_order_release);
}

void SdkPclThread::MsgDeleteSockHandle() {
  CloseSocket();
  host_pcl_port_.store(0);
  socket_state_.store(0, std::memory_order_release);
}

void SdkPclThread::ReceiveLoop(int fd, int wake_fd) {
  pthread_setname_np(pthread_self(), "SdkPointRecv");
  std::vector<uint8_t> buffers(size_t(kBatch) * kMaxDatagram);
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  sockaddr_in from[kBatch];
  for (;;) {
    for (int i = 0; i < kBatch; ++i) {
      iov[i].iov_base = buffers.data() + size_t(i) * kMaxDatagram;
      iov[i].iov_len = kMaxDatagram;
      std::memset(&msgs[i], 0, sizeof(msgs[i]));
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
    }
    const int n = ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (n > 0) {
      for (int i = 0; i < n; ++i) {
        if (msgs[i].msg_len == 0 || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) continue;
        Take(static_cast<const uint8_t*>(iov[i].iov_base), int(msgs[i].msg_len), ntohl(from[i].sin_addr.s_addr));
      }
      if (n == kBatch) continue;  // more may be waiting
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return;  // the socket was shut down or failed
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;  // closing
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
  }
}

void SdkPclThread::Take(const uint8_t* data, int length, uint32_t from_ip) {
  if (from_ip != device_ip_.load() || from_ip == 0) {
    foreign_dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  received_.fetch_add(1, std::memory_order_relaxed);
  if (!recv_enabled_.load(std::memory_order_acquire)) return;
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
