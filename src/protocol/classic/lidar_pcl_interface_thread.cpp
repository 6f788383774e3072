/*
 * Receives point datagrams from one device and keeps them as a byte stream for consumers on other
 * threads. A read pass gathers the device's datagrams back to back in m_read_buf, and
 * update_pcl_fifo_buffer decides from the total length whether the batch enters the ring.
 * Consumers then take bytes with output_pcl_data. Storing needs a started socket, a matching
 * device address and receiving switched on.
 */
#include "lidar_pcl_interface_thread.h"

#include <QUdpSocket>

#include <cstring>

#include "classic_defs.h"
#include "protocol/udp_datagrams.h"

Lidar_pcl_interface_thread::Lidar_pcl_interface_thread()
    : m_read_buf(size_t(1 << 20), 0), m_datagram(size_t(classic::kMaxDatagram)), m_ring(classic::kPointRingSize) {}

Lidar_pcl_interface_thread::~Lidar_pcl_interface_thread() {
  if (m_sock) {
    m_sock->close();
    delete m_sock;
  }
}

// Takes effect at the next start_receive_udp, whereas a new device address already applies to the
// next read pass.
void Lidar_pcl_interface_thread::set_socket_param(const QString& host, unsigned short port) {
  std::lock_guard<std::mutex> l(m_param_lock);
  m_host = host;
  m_port = port;
}

void Lidar_pcl_interface_thread::set_device_address(const QHostAddress& device) {
  std::lock_guard<std::mutex> l(m_param_lock);
  m_device = device;
}

// Replaces any open socket, then tries up to 500 consecutive ports from the requested one;
// data_port() tells which was bound. From 65400 only 136 tries remain, as going past 65535 would
// wrap around to low ports.
void Lidar_pcl_interface_thread::start_receive_udp(ClassicStatusWord status) {
  if (m_sock) {
    m_sock->close();
    delete m_sock;
    m_sock = nullptr;
  }
  QString host;
  unsigned short port = 0;
  {
    std::lock_guard<std::mutex> l(m_param_lock);
    host = m_host;
    port = m_port;
  }
  const QHostAddress addr(host);
  for (int i = 0; i < 500; ++i) {
    if (int(port) + i > 65535) break;
    auto* sock = new QUdpSocket(this);
    if (sock->bind(addr, quint16(port + i), QUdpSocket::DontShareAddress)) {
      sock->setReadBufferSize(4 << 20);
      m_sock = sock;
      connect(m_sock, &QUdpSocket::readyRead, this, &Lidar_pcl_interface_thread::udp_data_readyread);
      m_bound_port.store(quint16(port + i));
      // Lifts an earlier stop_read_udp, which would otherwise make the new socket drop all its
      // datagrams.
      m_stop_read.store(false);
      m_started.store(true);
      if (status) status->store(1);
      return;
    }
    delete sock;
  }
  if (status) status->store(-1);
}

void Lidar_pcl_interface_thread::stop_receive_udp(ClassicStatusWord status) {
  if (m_sock) {
    m_sock->disconnect(this);
    m_sock->close();
    delete m_sock;
    m_sock = nullptr;
  }
  m_started.store(false);
  if (status) status->store(1);
}

void Lidar_pcl_interface_thread::udp_data_readyread() {
  if (!m_sock) return;
  QHostAddress device;
  {
    std::lock_guard<std::mutex> l(m_param_lock);
    device = m_device;
  }
  bool okDev = false;
  const quint32 dev = device.toIPv4Address(&okDev);
  int used = 0;
  const int cap = int(m_read_buf.size());
  // Back to back while the read buffer has room; the part of a datagram beyond the room left is discarded.
  udp_datagrams::ReadAll(*m_sock, m_datagram.data(), qint64(m_datagram.size()),
                         [&](qint64 got, const QHostAddress& sender, quint16) {
                           const int room = cap - used;
                           if (got <= 0 || room <= 0 || m_stop_read.load()) return;
                           bool okS = false;
                           const quint32 s = sender.toIPv4Address(&okS);
                           if (!okDev || !okS || s != dev) return;
                           const int n = int(qMin<qint64>(got, room));
                           std::memcpy(m_read_buf.data() + used, m_datagram.data(), size_t(n));
                           used += n;
                         });
  // While receiving is off the socket is still drained, so no old points are waiting when it is
  // switched on.
  if (m_receiving.load() && used > 0 && used < classic::kPointRingSize) update_pcl_fifo_buffer(m_read_buf.data(), used);
}

// The test is on the sum of a pass: ten packets of 414 bytes, 4140, are kept, but one of 414 plus
// one of 1109, 1523, is a multiple of none and is left out. So is a completely filled read buffer
// of 1048576 bytes, whose last packet may be cut.
void Lidar_pcl_interface_thread::update_pcl_fifo_buffer(const unsigned char* data, int n) {
  // Only whole batches of known packet sizes are kept; every pass counts as pending.
  if (n % 414 == 0 || n % 1109 == 0 || n % 1310 == 0 || n % 1313 == 0) m_ring.InputData(data, uint32_t(n));
  m_pending.fetch_add(n);
}

// The lock keeps two consumers from reading the ring at once. The count returned may be below
// capacity, and 0 means nothing was available.
int Lidar_pcl_interface_thread::output_pcl_data(unsigned char* dst, int capacity) {
  int n = 0;
  {
    std::lock_guard<std::mutex> l(m_take_lock);
    n = m_ring.Read(dst, uint32_t(qMax(capacity, 0)));
  }
  if (n <= 0) return 0;
  m_pending.fetch_sub(n);
  return n;
}

// Discarding counts as consuming, hence the same lock; m_pending is left as it is.
void Lidar_pcl_interface_thread::clear_buffer() {
  std::lock_guard<std::mutex> l(m_take_lock);
  m_ring.Discard();
}
