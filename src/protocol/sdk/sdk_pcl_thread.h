#pragma once
// Point-socket worker of the SDK client. While point reception is on, every datagram from the connected
// device is appended whole to a single-producer, single-consumer byte ring, or dropped whole (and counted)
// when it does not fit; the consumer takes everything pending with GetPclData.
// The socket is read by a receiver thread of its own that waits on nothing but the socket: it takes the
// datagrams in batches (recvmmsg) and appends them; the worker object only opens and closes the socket.

#include <QObject>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class SdkPclThread : public QObject {
  Q_OBJECT

 public:
  // 16 MiB: about 100 ms of 1,362-byte datagrams at 120,000 per second, so a consumer that is late by a few
  // scheduler slices on a busy machine loses nothing.
  static constexpr int kRingSize = 16 * 1024 * 1024;
  static constexpr int kMaxDatagram = 65536;
  static constexpr int kBatch = 64;  // datagrams per receive call
  static constexpr int kDefaultReceiveBuffer = 16 << 20;

  explicit SdkPclThread(QObject* parent = nullptr);
  ~SdkPclThread() override;

  void set_host_ip_addr(uint32_t ip) { host_ip_.store(ip); }
  void set_host_pcl_port(uint16_t port) { host_pcl_port_.store(port); }
  // Only datagrams from this address are taken (0 takes none).
  void set_device_ip_addr(uint32_t ip) { device_ip_.store(ip); }
  // Socket receive buffer requested at bind (bytes; beyond the system's limit when the process may); the
  // granted size is reported by ReceiveBufferSize.
  void set_receive_buffer_request(int bytes) { rcvbuf_request_.store(bytes); }
  int ReceiveBufferSize() const { return rcvbuf_granted_.load(); }
  int HostPclPort() const { return host_pcl_port_.load(); }

  // 0 no point socket, 1 bound, -1 binding failed.
  int SocketState() const { return socket_state_.load(std::memory_order_acquire); }
  void ResetSocketState() { socket_state_.store(0, std::memory_order_release); }

  void SetPclRcvEnable(bool on) { recv_enabled_.store(on, std::memory_order_release); }
  bool PclRcvEnabled() const { return recv_enabled_.load(std::memory_order_acquire); }

  // Consumer side: moves every pending byte into dst; -1 (nothing taken) when more is pending than capacity.
  int GetPclData(uint8_t* dst, int capacity) { return RingBufferGetData(dst, capacity); }
  // Producer side: appends one datagram when it is smaller than the free space; its length, or -1.
  int RingBufferPutData(const uint8_t* data, int length);
  int RingBufferGetData(uint8_t* dst, int capacity);
  int RingPending() const;

  quint64 DatagramsReceived() const { return received_.load(); }
  quint64 DatagramsRingFull() const { return ring_full_.load(); }
  quint64 ForeignDatagramsDropped() const { return foreign_dropped_.load(); }

 public slots:
  void MsgInitSockHandle();
  void MsgDeleteSockHandle();

 private:
  void CloseSocket();
  void ReceiveLoop(int fd, int wake_fd);
  // Takes one received datagram (receiver thread).
  void Take(const uint8_t* data, int length, uint32_t from_ip);

  std::atomic<int> socket_state_{0};
  std::atomic<bool> recv_enabled_{false};
  std::atomic<uint32_t> host_ip_{0};
  std::atomic<uint32_t> device_ip_{0};
  std::atomic<uint16_t> host_pcl_port_{0};
  std::atomic<int> rcvbuf_request_{kDefaultReceiveBuffer};
  std::atomic<int> rcvbuf_granted_{0};
  std::atomic<quint64> received_{0};
  std::atomic<quint64> ring_full_{0};
  std::atomic<quint64> foreign_dropped_{0};

  std::unique_ptr<uint8_t[]> ring_;  // not initialised
  std::atomic<int> write_{0};
  std::atomic<int> read_{0};
  int socket_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that ends the receiver's wait
  std::thread receiver_;
};
