/*
 * Moves frames between UDP sockets and the rest of the client. Received datagrams go from
 * readyRead through ReadPending and a frame scan into two lists of heap records under list_mutex_,
 * from which GetRcvData and GetV1RcvData take the oldest. Senders build a frame on their own stack
 * under parser_mutex_, then write it to a published descriptor under send_mutex_. A close
 * withdraws that descriptor under the same mutex before the socket is deleted. The device's
 * address and command port must be set before MsgInitSocketHandle, which limits the sockets to
 * them.
 */
#include "sdk_cmd_thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include <QHostAddress>
#include <QUdpSocket>
#include <cstring>

#include "base/soft_check.h"
#include "protocol/udp_datagrams.h"
#include "sdk_log.h"
#include "sdk_socket_drops.h"

SdkCmdThread::SdkCmdThread(QObject* parent) : QObject(parent), recv_buffer_(kRecvBufferSize) {}

SdkCmdThread::~SdkCmdThread() {
  CloseCmdSockets();
  CloseResetSockets();
  std::lock_guard<std::mutex> lock(list_mutex_);
  // The lists own the records still queued; one taken by GetRcvData or GetV1RcvData has left its
  // list and was deleted there.
  qDeleteAll(sdk_list_);
  qDeleteAll(v1_list_);
  sdk_list_.clear();
  v1_list_.clear();
}

void SdkCmdThread::CloseAndDelete(QUdpSocket*& socket) {
  if (socket == nullptr) return;
  socket->close();
  delete socket;
  socket = nullptr;
}

void SdkCmdThread::CloseCmdSockets() {
  {
    // Withdrawn before the sockets close: a send in progress holds the mutex and finishes first, a
    // later one reads -1. Otherwise a sender could write to a descriptor number that the system
    // has already given to something else.
    std::lock_guard<std::mutex> lock(send_mutex_);
    cmd_fd_.store(-1);
    v1_fd_.store(-1);
  }
  CloseAndDelete(cmd_socket_);
  CloseAndDelete(v1_socket_);
}

void SdkCmdThread::CloseResetSockets() {
  {
    std::lock_guard<std::mutex> lock(send_mutex_);
    reset_send_fd_.store(-1);
  }
  CloseAndDelete(reset_send_socket_);
  CloseAndDelete(reset_recv_socket_);
}

void SdkCmdThread::MsgInitSocketHandle() {
  // State 0 comes first, so new sends are refused while the old sockets are being replaced.
  socket_state_.store(0, std::memory_order_release);
  CloseCmdSockets();
  host_cmd_port_.store(0);
  const QHostAddress host(host_ip_.load());
  // Ports are tried in pairs, 50001 with 51001, then 50002 with 51002, and so on. Both sockets of
  // a pair must bind; if either fails, both are thrown away, so the classic-style port is known
  // from the command port.
  for (int p = kFirstPort; p <= kLastPort; ++p) {
    auto* cmd = new QUdpSocket(this);
    auto* v1 = new QUdpSocket(this);
    if (cmd->bind(host, quint16(p), QAbstractSocket::DontShareAddress) &&
        v1->bind(host, quint16(p + kV1PortOffset), QAbstractSocket::DontShareAddress)) {
      cmd_socket_ = cmd;
      v1_socket_ = v1;
      host_cmd_port_.store(uint16_t(p));
      // Each socket hears only its device's port: the system drops every other sender's datagram before it
      // takes room in the receive buffer (where the device's answers wait while this thread waits for a core)
      // or wakes this thread.
      LimitToPeer(cmd, device_ip_.load(), device_cmd_port_.load());
      LimitToPeer(v1, device_ip_.load(), kDeviceV1Port);
      // The counts taken so far belong to the previous sockets. A larger old figure kept here
      // would make CountSocketDrops ignore the new sockets' drops until they passed it.
      drops_seen_[int(Channel::kCmd)] = drops_seen_[int(Channel::kV1)] = 0;
      connect(cmd, &QUdpSocket::readyRead, this, &SdkCmdThread::CmdSockReadyReadHandle);
      connect(v1, &QUdpSocket::readyRead, this, &SdkCmdThread::V1SockReadyReadHandle);
      {
        std::lock_guard<std::mutex> lock(send_mutex_);
        cmd_fd_.store(int(cmd->socketDescriptor()));
        v1_fd_.store(int(v1->socketDescriptor()));
      }
      // Published after the descriptors: a sender that reads 1 with acquire order also sees both
      // of them.
      socket_state_.store(1, std::memory_order_release);
      return;
    }
    cmd->close();
    v1->close();
    delete cmd;
    delete v1;
  }
  // Reached only when no pair in the whole range could be bound; the descriptors are still -1 and
  // the host port 0.
  socket_state_.store(-1, std::memory_order_release);
}

void SdkCmdThread::LimitToPeer(QUdpSocket* socket, uint32_t ip, uint16_t port) {
  // Without a known peer the socket stays open to all senders, and the comparison in ReadPending
  // has to sort them out.
  if (ip == 0 || port == 0) return;
  sockaddr_in peer;
  std::memset(&peer, 0, sizeof(peer));
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(ip);
  peer.sin_port = htons(port);
  // On a UDP socket connect sends no packet, it only records the peer. A failure is therefore just
  // logged: the socket still works, with the filtering left to ReadPending.
  if (::connect(int(socket->socketDescriptor()), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0)
    qCWarning(lcSdk, "SDK command socket: cannot limit it to the device (%s): other senders' datagrams are dropped "
                     "as they are read", std::strerror(errno));
}

// `channel` indexes the two-element drops_seen_, so only kCmd (0) and kV1 (1) may be passed;
// ReadPending leaves kReset (2) out for this reason.
void SdkCmdThread::CountSocketDrops(QUdpSocket* socket, Channel channel) {
  const uint64_t now = sdk_socket::DropCount(int(socket->socketDescriptor()));
  uint64_t& seen = drops_seen_[int(channel)];
  // The system's count is a running total, so only the growth is added: 5 seen and 8 now adds 3.
  // The test also keeps the unsigned subtraction from wrapping.
  if (now <= seen) return;
  socket_dropped_.fetch_add(now - seen, std::memory_order_relaxed);
  seen = now;
}

void SdkCmdThread::MsgDeleteSocketHandle() {
  // A sender that still reads state 1 during the close finds the descriptor at -1 and fails in
  // SendFrame.
  CloseCmdSockets();
  host_cmd_port_.store(0);
  socket_state_.store(0, std::memory_order_release);
}

void SdkCmdThread::MsgInitResetSocketHandle() {
  // The newest request marked before this pass began: the state set below answers it.
  const uint32_t request = reset_request_.load(std::memory_order_acquire);
  QString reason;
  const int state = OpenResetChannel(reason);
  {
    std::lock_guard<std::mutex> lock(reset_error_mutex_);
    reset_error_ = reason;
  }
  reset_state_.store(state, std::memory_order_release);
  // Stored last, so whoever sees its number answered also sees the state and the error text of
  // that pass. If request 2 is marked after this pass loaded 1, the pass answers 1 and request 2
  // waits for the next one.
  reset_answered_.store(request, std::memory_order_release);
}

QString SdkCmdThread::ResetChannelError() const {
  std::lock_guard<std::mutex> lock(reset_error_mutex_);
  return reset_error_;
}

namespace {
QString sct_ip_text(uint32_t ip) { return ip == 0 ? QStringLiteral("the default adapter") : QHostAddress(ip).toString(); }

// "what: the system's reason" for an errno value that the caller took right after the failing call, before
// anything (text building included) could change errno.
QString sct_reason(const QString& what, int error) {
  return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}
}  // namespace

int SdkCmdThread::OpenResetChannel(QString& reason) {
  const uint32_t iface = reset_iface_.load();
  // An open channel is reused only on the same adapter; `reason` then stays as the caller passed
  // it, which is empty.
  if (reset_send_socket_ != nullptr && reset_recv_socket_ != nullptr && reset_open_iface_.load() == iface) {
    return 1;
  }
  CloseResetSockets();
  // Both reset sockets bind the same port, so without sharing the second bind would fail against
  // the first.
  const auto mode = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
  // Expects the cause in `reason` already, since closing deletes the socket that errorString would
  // be read from. It leaves both pointers null, so the next request opens the channel afresh
  // instead of taking a half-built one as open.
  auto fail = [&](const char* socket_name) {
    reason = QStringLiteral("%1 socket: %2").arg(QString::fromLatin1(socket_name), reason);
    qCWarning(lcSdk, "SDK reset channel: %s", qPrintable(reason));
    CloseResetSockets();
    return -1;
  };
  // Requests leave through the asked adapter, and the answers' group is joined on it: a network without a
  // default route has no multicast route either, and the system then picks no adapter of its own. The two
  // options are set on the descriptors directly, and errno is read at once: QUdpSocket reports a failed join
  // as "Unknown error" (it knows no "No such device").
  reset_send_socket_ = new QUdpSocket(this);
  if (!reset_send_socket_->bind(QHostAddress::AnyIPv4, kResetPort, mode)) {
    reason = QStringLiteral("cannot bind port %1: %2").arg(kResetPort).arg(reset_send_socket_->errorString());
    return fail("send");
  }
  if (iface != 0) {
    in_addr local;
    local.s_addr = htonl(iface);
    if (::setsockopt(int(reset_send_socket_->socketDescriptor()), IPPROTO_IP, IP_MULTICAST_IF, &local,
                     sizeof(local)) != 0) {
      const int e = errno;
      reason = sct_reason(QStringLiteral("cannot send from %1").arg(sct_ip_text(iface)), e);
      return fail("send");
    }
  }
  reset_recv_socket_ = new QUdpSocket(this);
  if (!reset_recv_socket_->bind(QHostAddress::AnyIPv4, kResetPort, mode)) {
    reason = QStringLiteral("cannot bind port %1: %2").arg(kResetPort).arg(reset_recv_socket_->errorString());
    return fail("receive");
  }
  reset_recv_socket_->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
  reset_recv_socket_->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
  // The interface index stays 0 from the memset, so imr_address picks the adapter; when that is 0
  // too, the system chooses by its routes.
  ip_mreqn join;
  std::memset(&join, 0, sizeof(join));
  join.imr_multiaddr.s_addr = htonl(kResetRecvGroup);
  join.imr_address.s_addr = htonl(iface);
  if (::setsockopt(int(reset_recv_socket_->socketDescriptor()), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join,
                   sizeof(join)) != 0) {
    const int e = errno;
    reason = sct_reason(
        QStringLiteral("cannot join the group %1 on %2").arg(QHostAddress(kResetRecvGroup).toString(), sct_ip_text(iface)),
        e);
    return fail("receive");
  }
  connect(reset_recv_socket_, &QUdpSocket::readyRead, this, &SdkCmdThread::ResetSockReadyReadHandle);
  {
    // Published only once the group is joined and the reader connected, so no request can leave
    // before its answers can be heard.
    std::lock_guard<std::mutex> lock(send_mutex_);
    reset_send_fd_.store(int(reset_send_socket_->socketDescriptor()));
  }
  reset_open_iface_.store(iface);
  reason.clear();
  return 1;
}

// Takes the descriptor by reference so that it is loaded under send_mutex_; a value read by the
// caller beforehand could be closed by the time of the write.
int SdkCmdThread::SendFrame(std::atomic<int>& fd, const uint8_t* frame, int length, uint32_t ip, uint16_t port) {
  sockaddr_in to;
  std::memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(ip);
  to.sin_port = htons(port);
  std::lock_guard<std::mutex> lock(send_mutex_);
  const int d = fd.load();
  if (TVK_FAIL_IF(d < 0, lcSdk, "the frame could not be assembled")) return -1;
  // MSG_DONTWAIT makes a full send buffer fail at once. A blocking write would hold send_mutex_
  // and stall the other senders and any close.
  const ssize_t n = ::sendto(d, frame, size_t(length), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                             sizeof(to));
  return n == length ? length : -1;
}

int SdkCmdThread::AssembleSdkFrame(uint16_t seq_num, const uint8_t* payload, int length, uint8_t* frame,
                                   int capacity) {
  // Setting the number and building the frame are one step under the lock; otherwise senders using
  // 7 and 8 at the same time could both build frames numbered 8.
  std::lock_guard<std::mutex> lock(parser_mutex_);
  parser_.set_seq_num(seq_num);
  return parser_.AssembleSdkFrame(payload, length, frame, capacity);
}

int SdkCmdThread::SendData(uint16_t seq_num, const uint8_t* payload, int length) {
  // An early refusal that saves building the frame. The state may change right after it, so the
  // descriptor test in SendFrame is the one that decides.
  if (TVK_FAIL_IF(socket_state_.load(std::memory_order_acquire) != 1, lcSdk, "the socket is not open")) return -1;
  uint8_t frame[2048] = {};
  const int n = AssembleSdkFrame(seq_num, payload, length, frame, int(sizeof(frame)));
  if (TVK_FAIL_IF(n < 0, lcSdk, "the frame could not be assembled")) return -1;
  return SendFrame(cmd_fd_, frame, n, device_ip_.load(), device_cmd_port_.load());
}

// The command set and id are passed separately because this format carries them in its header,
// whereas an SDK payload begins with them. The number is again set and used under one hold of the
// parser lock.
int SdkCmdThread::SendV1Data(uint16_t seq_num, char cmd_set, char cmd_id, const uint8_t* payload, int length) {
  if (TVK_FAIL_IF(socket_state_.load(std::memory_order_acquire) != 1, lcSdk, "the socket is not open")) return -1;
  uint8_t frame[2048] = {};
  int n;
  {
    std::lock_guard<std::mutex> lock(parser_mutex_);
    parser_.set_seq_num(seq_num);
    n = parser_.AssembleV1Frame(payload, length, frame, sizeof(frame), cmd_set, cmd_id);
  }
  if (TVK_FAIL_IF(n < 0, lcSdk, "the frame could not be assembled")) return -1;
  return SendFrame(v1_fd_, frame, n, device_ip_.load(), kDeviceV1Port);
}

// Depends on the reset channel's state alone, so it works with no command socket open. The frame
// is an ordinary SDK frame; only the destination, a fixed group and port, differs.
int SdkCmdThread::SendGroupcastData(uint16_t seq_num, const uint8_t* payload, int length) {
  if (TVK_FAIL_IF(reset_state_.load(std::memory_order_acquire) != 1, lcSdk, "the socket is not open")) return -1;
  uint8_t frame[2048] = {};
  const int n = AssembleSdkFrame(seq_num, payload, length, frame, int(sizeof(frame)));
  if (TVK_FAIL_IF(n < 0, lcSdk, "the frame could not be assembled")) return -1;
  return SendFrame(reset_send_fd_, frame, n, kResetSendGroup, kResetPort);
}

int SdkCmdThread::GetRcvData(SdkFrameDetail& detail) {
  SdkFrameDetail* d = nullptr;
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    if (TVK_FAIL_IF(sdk_list_.isEmpty(), lcSdk, "sdk list is empty")) return -1;
    d = sdk_list_.takeFirst();
  }
  // The record now belongs to this call, so the large copy is made outside the lock and does not
  // hold up the receiving thread. On an empty list `detail` is left unchanged.
  detail = *d;
  delete d;
  return 1;
}

int SdkCmdThread::PendingSdkFrames() {
  std::lock_guard<std::mutex> lock(list_mutex_);
  return sdk_list_.size();
}

bool SdkCmdThread::CmdDatagramsUnread() {
  // The size of the next datagram the socket holds (the descriptor stays open meanwhile); a pending socket error
  // is left for the reader.
  std::lock_guard<std::mutex> lock(send_mutex_);
  const int fd = cmd_fd_.load();
  int next = 0;
  // A waiting datagram of zero bytes reports size 0 and so does not count as unread.
  return fd >= 0 && ::ioctl(fd, FIONREAD, &next) == 0 && next > 0;
}

int SdkCmdThread::GetV1RcvData(SdkFrameDetail& detail) {
  SdkFrameDetail* d = nullptr;
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    if (TVK_FAIL_IF(v1_list_.isEmpty(), lcSdk, "v1 list is empty")) return -1;
    d = v1_list_.takeFirst();
  }
  detail = *d;
  delete d;
  return 1;
}

int SdkCmdThread::AnalyzeFrameData(uint8_t* buffer, int length) {
  // Loop on the bytes left, not on the payload length: a valid frame without payload must not hide the
  // frames behind it.
  uint8_t payload[1500];
  while (length > 0) {
    SdkFrameHeader header;
    // The loop relies on this call moving `buffer` and `length` past what it has examined, also
    // when it finds no frame; the `continue` below would otherwise never end.
    const int n = SdkProtocolParser::DisassembleSdkFrame(buffer, length, header, payload, sizeof(payload));
    if (n < 2) continue;  // no frame, or a frame without command set and id
    auto* d = new SdkFrameDetail;
    d->seq_num = header.seq_num();
    d->frame_type = header.frame_type();
    d->data_len = n;
    std::memset(d->data, 0, sizeof(d->data));
    // Payload buffer and record both hold 1500 bytes, so what fits the first fits the second. The
    // command set and id stay in data[0] and data[1], which puts the return code at data[2], where
    // sdk_answer::RetCode looks.
    std::memcpy(d->data, payload, size_t(n));
    d->cmd_set = payload[0];
    d->cmd_id = payload[1];
    {
      std::lock_guard<std::mutex> lock(list_mutex_);
      sdk_list_.append(d);
    }
    // Emitted after the lock is released: a directly connected slot may call GetRcvData, which
    // takes the same non-recursive mutex.
    emit MsgNewDataRecv();
  }
  return 1;
}

int SdkCmdThread::AnalyzeV1Data(uint8_t* buffer, int length) {
  uint8_t payload[1024];
  while (length > 0) {
    V1FrameHeader header;
    // Cleared before each call, so that a start byte seen afterwards can only come from a frame
    // found in this pass.
    header.bytes[0] = 0;
    const int n = SdkProtocolParser::DisassembleV1Frame(buffer, length, header, payload, sizeof(payload));
    // A classic-style frame carries its command set and id in the header, so a frame without data still
    // produces a record; the header's start byte tells whether a frame was found at all.
    if (header.bytes[0] != sdk_frame::kV1Sof) continue;
    auto* d = new SdkFrameDetail;
    d->seq_num = header.seq_num();
    d->frame_type = 0;
    d->data_len = n;
    std::memset(d->data, 0, sizeof(d->data));
    // Unlike in an SDK record, data[0] is the first byte after the command set and id, the layout
    // ClassicJudge expects.
    if (n > 0) std::memcpy(d->data, payload, size_t(n));
    d->cmd_set = header.cmd_set();
    d->cmd_id = header.cmd_id();
    {
      std::lock_guard<std::mutex> lock(list_mutex_);
      v1_list_.append(d);
    }
    emit MsgNewV1DataRecv();
  }
  return 1;
}

void SdkCmdThread::ReadPending(QUdpSocket* socket, Channel channel) {
  // Cheapest checks first, nothing said per datagram: the sender (the system already drops other senders on
  // the command and classic-style sockets), then the frame scan.
  udp_datagrams::ReadAll(*socket, reinterpret_cast<char*>(recv_buffer_.data()), kRecvBufferSize,
                         [&](qint64 n, const QHostAddress& from, quint16 from_port) {
                           if (n <= 0) return;
                           // The reset channel takes frames from any sender; its answers arrive
                           // through a group, not from one known device.
                           if (channel != Channel::kReset) {
                             bool ok = false;
                             const uint32_t ip = from.toIPv4Address(&ok);
                             const uint16_t want_port =
                                 channel == Channel::kCmd ? device_cmd_port_.load() : kDeviceV1Port;
                             // Still needed on limited sockets: a datagram may have been queued
                             // between bind and LimitToPeer, or the limit may have failed. An
                             // address with no IPv4 form counts as foreign as well.
                             if (!ok || ip != device_ip_.load() || from_port != want_port) {
                               foreign_dropped_.fetch_add(1);
                               return;
                             }
                           }
                           // Reset answers are SDK frames, so they join the command answers in
                           // sdk_list_ and raise the same signal.
                           if (channel == Channel::kV1)
                             AnalyzeV1Data(recv_buffer_.data(), int(n));
                           else
                             AnalyzeFrameData(recv_buffer_.data(), int(n));
                         });
  if (channel != Channel::kReset) CountSocketDrops(socket, channel);
}

void SdkCmdThread::CmdSockReadyReadHandle() {
  // The slot is public and may be called while no socket is open, so the pointer is tested first;
  // the two slots below do the same.
  if (cmd_socket_ != nullptr) ReadPending(cmd_socket_, Channel::kCmd);
}

void SdkCmdThread::V1SockReadyReadHandle() {
  if (v1_socket_ != nullptr) ReadPending(v1_socket_, Channel::kV1);
}

void SdkCmdThread::ResetSockReadyReadHandle() {
  if (reset_recv_socket_ != nullptr) ReadPending(reset_recv_socket_, Channel::kReset);
}
