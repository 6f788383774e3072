/*
 * Carries the control traffic of a classic-protocol client over a UDP socket pair or a serial
 * port. Incoming datagrams go through m_datagram into m_staging, where one read pass is collected,
 * then into a ring as one chunk, and a signal tells the consumer to read. Outgoing commands bypass
 * the event loop: the caller's thread sends on the raw descriptor. The host, device and
 * serial-port settings must be set before the matching create call, which copies or resolves them
 * under m_param_lock. m_state picks the active path: 1 lets UDP commands out, 0 blocks them.
 */
#include "lidar_ctrl_interface_thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include <QHostInfo>
#include <QMetaObject>
#include <QSerialPort>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include "base/timed_lock.h"
#include "classic_defs.h"
#include "protocol/udp_datagrams.h"

namespace {
// Upper bound on how long a command sender may be held up by another sender or by the socket being
// closed.
constexpr int kCtrlSendLockMs = 50;
constexpr int kCtrlStagingSize = 1 << 20;

// The result is in host byte order, and only ok tells a real address from one that has no IPv4
// form.
quint32 classicIpv4(const QHostAddress& a, bool* ok) {
  bool good = false;
  const quint32 v = a.toIPv4Address(&good);
  if (ok) *ok = good;
  return v;
}
}  // namespace

Lidar_ctrl_interface_thread::Lidar_ctrl_interface_thread()
    : m_staging(size_t(kCtrlStagingSize), 0),
      m_datagram(size_t(classic::kMaxDatagram)),
      m_ctrl_ring(classic::kCtrlRingSize), m_log_ring(classic::kCtrlRingSize) {}

Lidar_ctrl_interface_thread::~Lidar_ctrl_interface_thread() {
  close_sockets();
  if (m_serial_timer) m_serial_timer->stop();
  delete m_serial_timer;
  if (m_serial) m_serial->close();
  delete m_serial;
}

// The null status word means that nobody waits for the serial port's closing to be reported.
void Lidar_ctrl_interface_thread::release_interfaces() {
  close_sockets();
  m_ctrl_open.store(false);
  delete_stream_serial_port(nullptr);
}

void Lidar_ctrl_interface_thread::set_host_address(const QString& host) {
  std::lock_guard<std::mutex> l(m_param_lock);
  m_host = host;
}

QString Lidar_ctrl_interface_thread::output_host_address() {
  {
    std::lock_guard<std::mutex> l(m_param_lock);
    if (!m_host.isEmpty()) return m_host;
  }
  // No address given: the first IPv4 address of the local host name.
  QString found;
  // The name lookup can block, so it runs without m_param_lock.
  const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
  for (const QHostAddress& a : info.addresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
      found = a.toString();
      break;
    }
  std::lock_guard<std::mutex> l(m_param_lock);
  // Checked again because set_host_address may have stored an address during the lookup; that one
  // wins. If no IPv4 address was found, m_host stays empty and the next call searches again.
  if (m_host.isEmpty()) m_host = found;
  return m_host;
}

void Lidar_ctrl_interface_thread::set_socket_param(const QHostAddress& device, unsigned short device_port,
                                                    unsigned short port) {
  std::lock_guard<std::mutex> l(m_param_lock);
  m_device = device;
  m_device_port = device_port;
  m_search_port = port;
}

void Lidar_ctrl_interface_thread::set_com_param(const QString& name) {
  std::lock_guard<std::mutex> l(m_param_lock);
  m_com_name = name;
}

// The three sockets of a candidate are bound together, so p = 50001 needs 50001, 50002 and 55002
// free at once. They are released on return, so the port is found but not reserved. The result is
// 1 either way; 60000 lies outside the searched range and therefore marks a failed search.
int Lidar_ctrl_interface_thread::get_useful_udp_port(unsigned short& port) {
  const QHostAddress host(output_host_address());
  for (int p = 50001; p <= 59999; ++p) {
    if (p + classic::kLogPortOffset > 65535) break;
    QUdpSocket a, b, c;
    if (a.bind(host, quint16(p), QUdpSocket::DontShareAddress) &&
        b.bind(host, quint16(p + 1), QUdpSocket::DontShareAddress) &&
        c.bind(host, quint16(p + classic::kLogPortOffset), QUdpSocket::DontShareAddress)) {
      port = quint16(p);
      return 1;
    }
  }
  port = 60000;
  return 1;
}

// The order matters: reading stops first, then the descriptor is withdrawn under the send lock,
// and only then is the socket closed. Closing earlier could let sendto() hit a descriptor number
// the system has already given to something else.
void Lidar_ctrl_interface_thread::close_sockets() {
  m_reading.store(false);
  {
    // No sender is inside sendto() on the descriptor when it is closed.
    std::lock_guard<std::mutex> l(m_send_lock);
    m_ctrl_fd = -1;
  }
  if (m_ctrl_sock) {
    m_ctrl_sock->disconnect(this);
    m_ctrl_sock->close();
    delete m_ctrl_sock;
    m_ctrl_sock = nullptr;
  }
  if (m_log_sock) {
    m_log_sock->disconnect(this);
    m_log_sock->close();
    delete m_log_sock;
    m_log_sock = nullptr;
  }
}

// Tries pairs p and p + 5001, starting with 50001 and 55002, until both bind. Status is written
// last, so a caller that sees 1 also finds the port number, the open flag and the descriptor in
// place.
void Lidar_ctrl_interface_thread::create_control_udp_socket(ClassicStatusWord status) {
  close_sockets();
  const QHostAddress host(output_host_address());
  for (int p = 50001; p <= 50999; ++p) {
    auto* ctrl = new QUdpSocket(this);
    auto* log = new QUdpSocket(this);
    if (ctrl->bind(host, quint16(p), QUdpSocket::DontShareAddress) &&
        log->bind(host, quint16(p + classic::kLogPortOffset), QUdpSocket::DontShareAddress)) {
      m_ctrl_sock = ctrl;
      m_log_sock = log;
      {
        std::lock_guard<std::mutex> l(m_send_lock);
        m_ctrl_fd = int(ctrl->socketDescriptor());
      }
      m_ctrl_port.store(quint16(p));
      // A new session: bytes of an earlier link never mix with this one.
      m_ctrl_ring.Clear();
      m_log_ring.Clear();
      m_state.store(1);
      m_reading.store(true);
      // Connecting after the bind loses nothing: datagrams wait in the socket until this thread
      // returns to its event loop.
      connect(m_ctrl_sock, &QUdpSocket::readyRead, this, &Lidar_ctrl_interface_thread::ctrl_udp_readyread_handle);
      connect(m_log_sock, &QUdpSocket::readyRead, this, &Lidar_ctrl_interface_thread::log_udp_readyread_handle);
      m_ctrl_open.store(true);
      if (status) status->store(1);
      return;
    }
    delete ctrl;
    delete log;
  }
  m_ctrl_open.store(false);
  if (status) status->store(-1);
}

void Lidar_ctrl_interface_thread::delete_control_udp_socket(ClassicStatusWord status) {
  close_sockets();
  m_ctrl_ring.Clear();
  m_log_ring.Clear();
  m_ctrl_open.store(false);
  if (status) status->store(1);
}

// Addresses must match in their IPv4 form, so a device address without one rejects each datagram.
// A device port of 0 accepts any sender port.
bool Lidar_ctrl_interface_thread::sender_accepted(const QHostAddress& sender, quint16 port, bool check_port) {
  std::lock_guard<std::mutex> l(m_param_lock);
  bool ok1 = false, ok2 = false;
  const quint32 a = classicIpv4(sender, &ok1);
  const quint32 b = classicIpv4(m_device, &ok2);
  if (!ok1 || !ok2 || a != b) return false;
  return !check_port || m_device_port == 0 || port == m_device_port;
}

int Lidar_ctrl_interface_thread::read_pending(QUdpSocket& socket, bool check_port) {
  // Every datagram is read (also while reading is switched off: the socket keeps reporting new ones); those of the
  // connected device that fit in the room left are staged one after another, the rest are dropped.
  int used = 0;
  udp_datagrams::ReadAll(socket, m_datagram.data(), qint64(m_datagram.size()),
                         [&](qint64 n, const QHostAddress& sender, quint16 sender_port) {
                           // A datagram is staged whole or not at all. With 1000000 of the 1048576
                           // bytes used, one of 60000 bytes is dropped, yet a following one of
                           // 1000 still fits.
                           if (n <= 0 || n > qint64(m_staging.size()) - used || !m_reading.load()) return;
                           if (!sender_accepted(sender, sender_port, check_port)) return;
                           std::memcpy(m_staging.data() + used, m_datagram.data(), size_t(n));
                           used += int(n);
                         });
  return used;
}

void Lidar_ctrl_interface_thread::ctrl_udp_readyread_handle() {
  if (!m_ctrl_sock) return;
  // Only the connected device's command port is heard.
  const int used = read_pending(*m_ctrl_sock, true);
  if (used > 0) {
    m_ctrl_ring.InputData(m_staging.data(), uint32_t(used));
    emit msg_ctrl_update();
  }
}

// Log datagrams may come from any port of the device. The signal follows each pass, even when
// logging is off or nothing was staged, so its receiver must expect an empty ring.
void Lidar_ctrl_interface_thread::log_udp_readyread_handle() {
  if (!m_log_sock) return;
  const int used = read_pending(*m_log_sock, false);
  if (used > 0 && m_log_enabled.load()) m_log_ring.InputData(m_staging.data(), uint32_t(used));
  emit msg_log_update();
}

int Lidar_ctrl_interface_thread::write_ctrl_data_to_interface(const unsigned char* data, unsigned int len) {
  if (!data || len == 0) return 0;
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  {
    // The address is copied out first, so m_param_lock is not held while waiting for the send
    // lock.
    std::lock_guard<std::mutex> l(m_param_lock);
    bool ok = false;
    to.sin_addr.s_addr = htonl(classicIpv4(m_device, &ok));
    to.sin_port = htons(m_device_port);
    if (!ok) return 0;
  }
  to.sin_family = AF_INET;
  // Sent on the caller's thread, whichever thread that is and however busy the worker's thread is; the
  // socket lock only keeps the descriptor open meanwhile. A lock that stays busy means nothing was sent.
  if (!TryLockFor(m_send_lock, kCtrlSendLockMs)) return 0;
  // Takes over the mutex already locked by TryLockFor, so that each return below unlocks it.
  std::lock_guard<std::mutex> l(m_send_lock, std::adopt_lock);
  // Must be tested under the send lock, since close_sockets resets the descriptor under the same
  // lock.
  if (m_state.load() != 1 || m_ctrl_fd < 0) return 0;
  // MSG_DONTWAIT makes a full send buffer fail at once, which is reported as 0 like any other
  // error.
  const ssize_t n = ::sendto(m_ctrl_fd, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return n > 0 ? int(n) : 0;
}

int Lidar_ctrl_interface_thread::read_ctrl_data_from_buffer(unsigned char* dst, int capacity, uint32_t* epoch) {
  // Without the clamp a capacity of -1 would become 4294967295 in the unsigned conversion.
  return m_ctrl_ring.Read(dst, uint32_t(qMax(capacity, 0)), epoch);
}

int Lidar_ctrl_interface_thread::read_log_data_from_buffer(unsigned char* dst, int capacity) {
  return m_log_ring.Read(dst, uint32_t(qMax(capacity, 0)));
}

int Lidar_ctrl_interface_thread::read_serial_data_from_buffer(unsigned char* dst, int capacity) {
  // The ring exists only once a serial port has been opened. Closing the port keeps it, so bytes
  // left over stay readable until the next opening replaces it.
  return m_serial_ring ? m_serial_ring->Read(dst, uint32_t(qMax(capacity, 0))) : 0;
}

// An already open port is left untouched and the request fails; it has to be deleted before
// another can be opened.
void Lidar_ctrl_interface_thread::create_stream_serial_port(ClassicStatusWord status) {
  if (m_serial) {
    if (status) status->store(-1);
    return;
  }
  QString name;
  {
    std::lock_guard<std::mutex> l(m_param_lock);
    name = m_com_name;
  }
  auto* port = new QSerialPort(this);
  port->setPortName(name);
  port->setBaudRate(38400);
  port->setDataBits(QSerialPort::Data8);
  port->setParity(QSerialPort::NoParity);
  port->setStopBits(QSerialPort::OneStop);
  port->setFlowControl(QSerialPort::NoFlowControl);
  port->setReadBufferSize(1 << 20);
  if (name.isEmpty() || !port->open(QIODevice::ReadWrite)) {
    delete port;
    if (status) status->store(-1);
    return;
  }
  m_serial = port;
  m_serial_ring = std::make_unique<RingBuffer>(classic::kPointRingSize);
  m_serial_timer = new QTimer(this);
  connect(m_serial_timer, &QTimer::timeout, this, &Lidar_ctrl_interface_thread::stream_serial_readread_handle);
  // The port is polled. At 38400 baud with 10 bits per byte on the line, one 50 ms tick brings
  // about 192 bytes.
  m_serial_timer->start(50);
  // From here write_ctrl_data_to_interface sends nothing over UDP until a control socket is
  // created again.
  m_state.store(0);
  if (status) status->store(1);
}

// The timer goes first because its slot reads from m_serial. Calling this with no port open does
// nothing but report 1.
void Lidar_ctrl_interface_thread::delete_stream_serial_port(ClassicStatusWord status) {
  if (m_serial_timer) m_serial_timer->stop();
  delete m_serial_timer;
  m_serial_timer = nullptr;
  if (m_serial) m_serial->close();
  delete m_serial;
  m_serial = nullptr;
  if (status) status->store(1);
}

void Lidar_ctrl_interface_thread::stream_serial_readread_handle() {
  if (!m_serial || !m_serial_ring) return;
  const QByteArray bytes = m_serial->read(qMin<qint64>(m_serial->bytesAvailable(), classic::kPointRingSize - 1));
  if (bytes.isEmpty()) return;
  m_serial_ring->InputData(reinterpret_cast<const unsigned char*>(bytes.constData()), uint32_t(bytes.size()));
  emit msg_serial_update();
}
