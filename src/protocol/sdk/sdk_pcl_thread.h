#pragma once
// Point-socket worker of the SDK client. While point reception is on, every datagram from the connected
// device is appended whole to a 2 MiB single-producer, single-consumer byte ring, or dropped whole when it
// does not fit; the consumer takes everything pending with GetPclData.

#include <QObject>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class QTimer;
class QUdpSocket;

class SdkPclThread : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRingSize = 2 * 1024 * 1024;
  static constexpr int kDatagramBufferSize = 1 << 20;
  static constexpr int kDefaultReceiveBuffer = 1 << 20;

  explicit SdkPclThread(QObject* parent = nullptr);
  ~SdkPclThread() override;

  void set_host_ip_addr(uint32_t ip) { host_ip_.store(ip); }
  void set_host_pcl_port(uint16_t port) { host_pcl_port_.store(port); }
  // Only datagrams from this address are taken (0 takes none).
  void set_device_ip_addr(uint32_t ip) { device_ip_.store(ip); }
  // Socket receive buffer requested at bind (bytes); the granted size is reported by ReceiveBufferSize.
  void set_receive_buffer_request(int bytes) { rcvbuf_request_.store(bytes); }
  int ReceiveBufferSize() const { return rcvbuf_granted_.load(); }
  int HostPclPort() const { return host_pcl_port_.load(); }

  // 0 no point socket, 1 bound, -1 binding failed.
  int SocketState() const { return socket_state_.load(std::memory_order_acquire); }
  void ResetSocketState() { socket_state_.store(0, std::memory_order_release); }

  // Switches reception on or off at once (any thread); cancels a close under way.
  void SetPclRcvEnable(bool on) {
    std::lock_guard<std::mutex> lock(switch_lock_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    recv_enabled_.store(on, std::memory_order_release);
  }
  bool PclRcvEnabled() const { return recv_enabled_.load(std::memory_order_acquire); }
  // Closing after a stop of sampling (any thread; the work runs on the point thread, so every datagram the
  // socket holds when it runs is read first). CloseReception: reads what the socket holds, keeps reception on
  // for `grace_ms` more (0: none), reads again and switches it off. HoldReception: keeps it on for at most
  // `hold_ms` (a stop waits for its answer), then closes as CloseReception(0). SetPclRcvEnable cancels both.
  void CloseReception(int grace_ms);
  void HoldReception(int hold_ms);
  // Closes that ended with reception switched off.
  quint64 ReceptionCloses() const { return closes_.load(); }

  // Consumer side: moves every pending byte into dst; -1 (nothing taken) when more is pending than capacity.
  int GetPclData(uint8_t* dst, int capacity) { return RingBufferGetData(dst, capacity); }
  // Producer side: appends one datagram when it is smaller than the free space; its length, or -1.
  int RingBufferPutData(const uint8_t* data, int length);
  int RingBufferGetData(uint8_t* dst, int capacity);
  int RingPending() const;

  quint64 DatagramsReceived() const { return received_.load(); }
  quint64 DatagramsRingFull() const { return ring_full_.load(); }
  // Datagrams of the device read while reception was off (and so discarded).
  quint64 DatagramsDiscardedOff() const { return discarded_off_.load(); }
  quint64 ForeignDatagramsDropped() const { return foreign_dropped_.load(); }

 public slots:
  void MsgInitSockHandle();
  void MsgDeleteSockHandle();
  void PclSockReadyReadHandle();

 private:
  void CloseSocket();
  // Point thread.
  void ArmClose(int ms, unsigned generation);
  void FinishClose(unsigned generation);

  std::atomic<int> socket_state_{0};
  std::atomic<bool> recv_enabled_{false};
  std::mutex switch_lock_;                // a switch and a close's final check-and-switch do not interleave
  std::atomic<unsigned> generation_{0};  // bumped by every switch; a close of an older generation is void
  std::atomic<quint64> closes_{0};
  QTimer* close_timer_ = nullptr;  // point thread
  unsigned close_generation_ = 0;  // point thread
  std::atomic<uint32_t> host_ip_{0};
  std::atomic<uint32_t> device_ip_{0};
  std::atomic<uint16_t> host_pcl_port_{0};
  std::atomic<int> rcvbuf_request_{kDefaultReceiveBuffer};
  std::atomic<int> rcvbuf_granted_{0};
  std::atomic<quint64> received_{0};
  std::atomic<quint64> ring_full_{0};
  std::atomic<quint64> discarded_off_{0};
  std::atomic<quint64> foreign_dropped_{0};

  std::vector<uint8_t> datagram_;
  std::vector<uint8_t> ring_;
  std::atomic<int> write_{0};
  std::atomic<int> read_{0};
  QUdpSocket* socket_ = nullptr;
};
