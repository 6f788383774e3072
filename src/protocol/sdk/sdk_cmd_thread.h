#pragma once
// Command-socket worker of the SDK client: the command socket (SDK frames to and from the device's
// command port), the classic-style socket (classic-style frames to and from the device's port 60000) and,
// on request, the multicast reset channel (UDP port 54000). Lives on its own thread; the sockets are
// created, read and deleted only there. Frames are sent from the engine thread through the sockets'
// descriptors, guarded against a concurrent close, never through the QUdpSocket objects themselves.

#include <QList>
#include <chrono>
#include <mutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

#include "sdk_protocol_parser.h"

class QUdpSocket;

class SdkCmdThread : public QObject {
  Q_OBJECT

 public:
  struct SdkFrameDetail {
    uint16_t seq_num = 0;
    int frame_type = 0;
    int data_len = 0;
    uint8_t data[1500];
    int cmd_set = 0;
    int cmd_id = 0;
  };

  static constexpr int kFirstPort = 50001;
  static constexpr int kLastPort = 50999;
  static constexpr int kV1PortOffset = 1000;
  static constexpr uint16_t kDeviceV1Port = 60000;
  static constexpr uint16_t kResetPort = 54000;
  static constexpr uint32_t kResetSendGroup = 0xE0000214;  // 224.0.2.20
  static constexpr uint32_t kResetRecvGroup = 0xE000021E;  // 224.0.2.30
  static constexpr int kRecvBufferSize = 1 << 20;

  explicit SdkCmdThread(QObject* parent = nullptr);
  ~SdkCmdThread() override;

  void set_host_ip_addr(uint32_t ip) { host_ip_.store(ip); }
  void set_host_cmd_port(uint16_t port) { host_cmd_port_.store(port); }
  void set_device_ip_addr(uint32_t ip) { device_ip_.store(ip); }
  void set_device_cmd_port(unsigned port) { device_cmd_port_.store(uint16_t(port & 0xFFFF)); }
  int HostCmdPort() const { return host_cmd_port_.load(); }

  // Socket state: 0 none, 1 command and classic-style sockets bound, -1 binding failed.
  int SocketState() const { return socket_state_.load(std::memory_order_acquire); }
  void ResetSocketState() { socket_state_.store(0, std::memory_order_release); }
  // Reset channel: 0 not requested, 2 opening, 1 open, -1 failed.
  int ResetChannelState() const { return reset_state_.load(std::memory_order_acquire); }
  // Marks a request to open the channel; its number, which ResetChannelAnswered() reaches once a pass of
  // MsgInitResetSocketHandle that began after this mark has set the state. An earlier request's late pass
  // (its caller gave up waiting) does not count as the answer to a later one.
  uint32_t MarkResetChannelOpening() {
    const uint32_t n = reset_request_.fetch_add(1, std::memory_order_acq_rel) + 1;
    reset_state_.store(2, std::memory_order_release);
    return n;
  }
  uint32_t ResetChannelAnswered() const { return reset_answered_.load(std::memory_order_acquire); }
  // The adapter address (IPv4, first octet most significant) the reset channel sends from and joins the group
  // on, set before MarkResetChannelOpening; 0 leaves the choice to the system's multicast route. An open
  // channel on another adapter is closed and opened again.
  void set_reset_interface(uint32_t ip) { reset_iface_.store(ip); }
  uint32_t ResetInterface() const { return reset_open_iface_.load(); }
  // Why the reset channel could not be opened the last time, with the system's reason; empty once it is open.
  QString ResetChannelError() const;

  // Send operations (any thread): frame length when the whole frame was written, else -1.
  int SendData(uint16_t seq_num, const uint8_t* payload, int length);
  int SendV1Data(uint16_t seq_num, char cmd_set, char cmd_id, const uint8_t* payload, int length);
  int SendGroupcastData(uint16_t seq_num, const uint8_t* payload, int length);

  int GetRcvData(SdkFrameDetail& detail);
  // SDK frames parsed and waiting for the engine (any thread).
  int PendingSdkFrames();
  // Datagrams wait in the command socket that this worker's thread has not read yet (any thread): they came
  // from the device (the socket hears no one else), however long this thread waits for a processor.
  bool CmdDatagramsUnread();
  int GetV1RcvData(SdkFrameDetail& detail);
  int AnalyzeFrameData(uint8_t* buffer, int length);
  int AnalyzeV1Data(uint8_t* buffer, int length);

  // Datagrams dropped because they came from another address or port than the connected device's. The command
  // and classic-style sockets are limited to the device's address and port when they are bound (the device's
  // address and command port set before), so the system drops those before they reach the socket; this counts
  // the few read before that.
  quint64 ForeignDatagramsDropped() const { return foreign_dropped_.load(); }
  // Datagrams the system dropped on the command and classic-style sockets for a full receive buffer (the
  // device's answers among them), as of the last read of each.
  quint64 DatagramsDroppedBySocket() const { return socket_dropped_.load(std::memory_order_relaxed); }

 public slots:
  void MsgInitSocketHandle();
  void MsgDeleteSocketHandle();
  void MsgInitResetSocketHandle();
  void CmdSockReadyReadHandle();
  void V1SockReadyReadHandle();
  void ResetSockReadyReadHandle();

 signals:
  void MsgNewDataRecv();
  void MsgNewV1DataRecv();
  void MsgHeartBeatAckRcv();

 private:
  enum class Channel { kCmd, kV1, kReset };
  void ReadPending(QUdpSocket* socket, Channel channel);
  // Connects the bound socket to the peer, so that the system drops every other sender's datagram.
  static void LimitToPeer(QUdpSocket* socket, uint32_t ip, uint16_t port);
  // Adds what the system dropped on the socket since the last look to socket_dropped_.
  void CountSocketDrops(QUdpSocket* socket, Channel channel);
  // Builds an SDK frame with the given sequence number under the parser's lock; its length, or < 0.
  int AssembleSdkFrame(uint16_t seq_num, const uint8_t* payload, int length, uint8_t* frame, int capacity);
  int SendFrame(std::atomic<int>& fd, const uint8_t* frame, int length, uint32_t ip, uint16_t port);
  // Closes and deletes one socket and clears the pointer; nothing for a null one.
  static void CloseAndDelete(QUdpSocket*& socket);
  void CloseCmdSockets();
  void CloseResetSockets();
  // Opens the multicast reset channel (kept when open on the asked adapter); 1, or -1 with reason set.
  int OpenResetChannel(QString& reason);

  std::atomic<int> socket_state_{0};
  std::atomic<int> reset_state_{0};
  std::atomic<uint32_t> reset_request_{0};
  std::atomic<uint32_t> reset_answered_{0};
  std::atomic<uint32_t> reset_iface_{0};       // asked for
  std::atomic<uint32_t> reset_open_iface_{0};  // of the open channel
  mutable std::mutex reset_error_mutex_;
  QString reset_error_;
  std::atomic<uint32_t> host_ip_{0};
  std::atomic<uint32_t> device_ip_{0};
  std::atomic<uint16_t> host_cmd_port_{0};
  std::atomic<uint16_t> device_cmd_port_{0};
  std::atomic<quint64> foreign_dropped_{0};
  std::atomic<quint64> socket_dropped_{0};
  uint64_t drops_seen_[2] = {0, 0};  // the command and classic-style sockets' counts already taken

  std::vector<uint8_t> recv_buffer_;
  std::mutex list_mutex_;
  QList<SdkFrameDetail*> sdk_list_;
  QList<SdkFrameDetail*> v1_list_;

  // Descriptors published for the senders; send_mutex_ keeps a close from racing a send.
  std::mutex send_mutex_;
  std::atomic<int> cmd_fd_{-1};
  std::atomic<int> v1_fd_{-1};
  std::atomic<int> reset_send_fd_{-1};

  QUdpSocket* cmd_socket_ = nullptr;
  QUdpSocket* v1_socket_ = nullptr;
  QUdpSocket* reset_send_socket_ = nullptr;
  QUdpSocket* reset_recv_socket_ = nullptr;
  SdkProtocolParser parser_;
  std::mutex parser_mutex_;  // the builder's sequence number is shared by the senders
};
