#pragma once
// Point-socket worker of the SDK client. While point reception is on, every datagram from the connected
// device that holds whole point packets is appended to a 16 MiB single-producer, single-consumer byte ring; the
// consumer takes everything pending with GetPclData. While the ring has no room the datagrams wait in the socket, whose
// receive buffer backs the ring; only what the kernel then cannot hold is dropped (and counted).
// The socket is read by a receiver thread of its own that waits on nothing but the socket (and its wake-up
// descriptor): it takes the datagrams in batches (recvmmsg) into a preallocated batch and appends them to the
// ring without locks. The worker object, on its Qt thread, opens and closes the socket and times the closes
// of reception; a close is carried out by the receiver once it has read everything the socket holds.

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "base/ring_buffer.h"

class QTimer;

class SdkPclThread : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRingSize = 16 * 1024 * 1024;  // half a second of a full hub
  static constexpr int kMaxDatagram = 65536;  // above the largest UDP payload: nothing is cut
  static constexpr int kBatch = 64;           // datagrams per receive call
  // Full batches after which an asked close is carried out even though the socket never ran empty: more
  // datagrams than the receive buffer can hold (at least this many; more for a larger buffer, where the kernel
  // books at least kSmallestDatagramCharge bytes per datagram).
  static constexpr int kCloseAfterBatches = 1024;
  static constexpr int kSmallestDatagramCharge = 512;
  // While the ring has no room for another batch the receiver leaves the datagrams in the socket and looks
  // again after this long (ms).
  static constexpr int kRingFullWaitMs = 2;
  // While datagrams keep coming, the receiver lets them gather this long (ms) after a read before the next one,
  // so that a read takes what a millisecond brought instead of waking for every datagram; a close or the end
  // wakes it at once. When a read finds the socket empty, the receiver waits on the socket again.
  static constexpr int kGatherMs = 1;
  // Receive buffer asked for. It carries what arrives while the receiver waits for a core, which on two busy
  // cores was seen to reach 300 ms (66 MB of kernel accounting at 90,000 datagrams/s). The kernel books about
  // 2.3 KB per 1,362-byte point datagram and grants twice the request, so 64 MiB holds some 58,000 datagrams:
  // 2.5 s of a full hub (22,500 datagrams/s), 480 ms at 120,000/s. Granted beyond net.core.rmem_max where the
  // process may (CAP_NET_ADMIN), up to it otherwise; the kernel charges only what is queued.
  static constexpr int kDefaultReceiveBuffer = 64 << 20;

  explicit SdkPclThread(QObject* parent = nullptr);
  ~SdkPclThread() override;

  void set_host_ip_addr(uint32_t ip) { host_ip_.store(ip); }
  void set_host_pcl_port(uint16_t port) { host_pcl_port_.store(port); }
  // Only datagrams from this address are taken (0 takes none); set before the bind, the socket is limited to it
  // (the system drops other senders' datagrams).
  void set_device_ip_addr(uint32_t ip) { device_ip_.store(ip); }
  // Socket receive buffer requested at bind (bytes); the size the kernel granted (as it reports it: twice the
  // request when granted whole) is ReceiveBufferSize.
  void set_receive_buffer_request(int bytes) { rcvbuf_request_.store(bytes); }
  int ReceiveBufferSize() const { return rcvbuf_granted_.load(); }
  // Asks for a receive buffer of `bytes` on the socket `fd`: beyond the system limit (SO_RCVBUFFORCE) where the
  // process may, else up to net.core.rmem_max (SO_RCVBUF). Returns the size granted as the kernel reports it
  // (0 when it cannot be read); `forced` tells whether the limit was passed by.
  static int RequestReceiveBuffer(int fd, int bytes, bool* forced = nullptr);
  int HostPclPort() const { return host_pcl_port_.load(); }

  // 0 no point socket, 1 bound, -1 binding failed.
  int SocketState() const { return socket_state_.load(std::memory_order_acquire); }
  void ResetSocketState() { socket_state_.store(0, std::memory_order_release); }

  // Switches reception on or off at once (any thread); cancels a close under way.
  void SetPclRcvEnable(bool on);
  bool PclRcvEnabled() const { return (switch_.load(std::memory_order_acquire) & 1u) != 0; }
  // Closing after a stop of sampling (any thread). CloseReception: keeps reception on for `grace_ms` more (0:
  // none), then the receiver reads everything the socket holds and switches reception off, so no datagram
  // that reached the socket before the close is discarded. HoldReception (a stop waits for its answer): keeps it
  // on while the device's datagrams still come (a device slow to take the stop sends until it does), and closes
  // as CloseReception(0) once none came for `quiet_ms`, or kHoldCeilingMs after the hold began. SetPclRcvEnable
  // and CloseReception cancel it.
  void CloseReception(int grace_ms);
  void HoldReception(int quiet_ms);
  static constexpr int kHoldCeilingMs = 10000;
  // Closes that ended with reception switched off.
  quint64 ReceptionCloses() const { return closes_.load(); }
  // Holds that ended without an answer (the device fell quiet, or the ceiling came) and closed reception.
  quint64 HoldsExpired() const { return holds_expired_.load(); }

  // Consumer side: moves every pending byte into dst; -1 (nothing taken) when more is pending than capacity.
  int GetPclData(uint8_t* dst, int capacity) { return RingBufferGetData(dst, capacity); }
  // Producer side: appends one datagram when it is smaller than the free space; its length, or -1.
  int RingBufferPutData(const uint8_t* data, int length);
  int RingBufferGetData(uint8_t* dst, int capacity);
  int RingPending() const;

  quint64 DatagramsReceived() const { return received_.load(); }
  // Datagrams read that the ring had no room for (a close reads on regardless of room).
  quint64 DatagramsRingFull() const { return ring_full_.load(); }
  // Datagrams the kernel dropped for a full receive buffer (all sockets of this worker), as the system reports it
  // with every datagram read and whenever the receiver empties the socket.
  quint64 DatagramsDroppedBySocket() const { return socket_dropped_.load(); }
  // Logs under tvk.sdk the datagrams lost since the last report (dropped by the kernel or finding the ring
  // full), if any; the point thread does so every kLossReportIntervalMs while a socket is open.
  void ReportLosses();
  static constexpr int kLossReportIntervalMs = 5000;
  // Point datagrams of the device read while reception was off (and so discarded).
  quint64 DatagramsDiscardedOff() const { return discarded_off_.load(); }
  // While the device's link is lost (its heartbeat went unanswered: reception is off until a new handshake), the
  // point datagrams it still sends are discarded and counted apart as well (any thread).
  void SetLinkLost(bool lost) { link_lost_.store(lost, std::memory_order_release); }
  quint64 DatagramsDiscardedLinkLost() const { return discarded_link_lost_.load(); }
  quint64 ForeignDatagramsDropped() const { return foreign_dropped_.load(); }
  // Datagrams of the device that hold no whole point packets (junk, a packet of another length than its data
  // type's, or cut by the receive buffer): dropped before the ring, so they cannot hide the packets behind them.
  quint64 DatagramsUnusable() const { return unusable_.load(); }

 public slots:
  void MsgInitSockHandle();
  void MsgDeleteSockHandle();

 private:
  struct Batch;
  void CloseSocket();
  // Point thread.
  void ArmClose(int ms, uint64_t generation);
  void CloseTimeout();
  void FinishClose(uint64_t generation);
  // Receiver thread.
  void ReceiveLoop(int fd, int wake_fd, int close_after_batches);
  void Take(const uint8_t* data, int length, uint32_t from_ip, bool cut);
  void SwitchOffIfCurrent(uint64_t generation);

  std::atomic<int> socket_state_{0};
  // Reception switch: generation << 1 | on. Every switch bumps the generation; a close carries the generation
  // it was asked in and is void once another switch came in between.
  std::atomic<uint64_t> switch_{0};
  // Close asked of the receiver: generation | kCloseAsked, or 0.
  static constexpr uint64_t kCloseAsked = uint64_t(1) << 63;
  std::atomic<uint64_t> close_asked_{0};
  std::atomic<bool> quit_{false};
  std::atomic<quint64> closes_{0};
  std::atomic<quint64> holds_expired_{0};
  QTimer* close_timer_ = nullptr;  // point thread
  QTimer* loss_timer_ = nullptr;   // point thread
  std::atomic<quint64> reported_lost_{0};
  uint64_t close_generation_ = 0;  // point thread
  // A hold under way (point thread): its quiet time, when it began, and the datagrams received when it was
  // last looked at.
  bool holding_ = false;
  int hold_quiet_ms_ = 0;
  std::chrono::steady_clock::time_point hold_began_;
  quint64 hold_received_ = 0;
  std::atomic<uint32_t> host_ip_{0};
  std::atomic<uint32_t> device_ip_{0};
  std::atomic<uint16_t> host_pcl_port_{0};
  std::atomic<int> rcvbuf_request_{kDefaultReceiveBuffer};
  std::atomic<int> rcvbuf_granted_{0};
  std::atomic<quint64> received_{0};
  std::atomic<quint64> ring_full_{0};
  std::atomic<quint64> socket_dropped_{0};
  std::atomic<quint64> discarded_off_{0};
  std::atomic<bool> link_lost_{false};
  std::atomic<quint64> discarded_link_lost_{0};
  std::atomic<quint64> foreign_dropped_{0};
  std::atomic<quint64> unusable_{0};

  RingBuffer ring_{kRingSize};  // producer: the receiver thread; consumer: GetPclData's caller
  std::unique_ptr<Batch> batch_;  // the receiver's preallocated batch
  int socket_fd_ = -1;  // point thread
  int wake_fd_ = -1;    // eventfd that wakes the receiver for a close or its end
  std::thread receiver_;
};
