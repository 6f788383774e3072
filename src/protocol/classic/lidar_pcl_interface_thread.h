#pragma once
// Point worker of a classic-protocol client: the point UDP socket (created, read and deleted only on the
// worker's own thread) and its 2 MiB byte ring.
#include <QHostAddress>
#include <mutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <vector>

#include "base/ring_buffer.h"
#include "base/thread_mailbox.h"
#include "lidar_ctrl_interface_thread.h"

class QUdpSocket;

class Lidar_pcl_interface_thread : public QObject {
  Q_OBJECT
 public:
  Lidar_pcl_interface_thread();
  ~Lidar_pcl_interface_thread() override;

  void set_socket_param(const QString& host, unsigned short port);
  // Only datagrams from this address are stored.
  void set_device_address(const QHostAddress& device);

  void start_receive_udp(ClassicStatusWord status);
  void stop_receive_udp(ClassicStatusWord status);

  int output_pcl_data(unsigned char* dst, int capacity);
  void clear_buffer();
  int stop_read_udp() {
    m_stop_read.store(true);
    return 1;
  }
  void set_receiving_enabled(bool on) { m_receiving.store(on); }
  bool started() const { return m_started.load(); }
  unsigned short data_port() const { return m_bound_port.load(); }
  int pending_bytes() const { return m_pending.load(); }

 public:
  bool post(std::function<void()> fn) { return m_mailbox->Post(std::move(fn)); }
  // Runs fn on this object's thread and waits at most ms for it to finish.
  bool run_and_wait(std::function<void()> fn, int ms) { return m_mailbox->RunAndWait(std::move(fn), ms); }

 signals:
  void msg_need_get_data();

 private slots:
  void udp_data_readyread();

 private:
  void update_pcl_fifo_buffer(const unsigned char* data, int n);

  QUdpSocket* m_sock = nullptr;
  std::mutex m_param_lock;
  QString m_host;
  QHostAddress m_device;
  unsigned short m_port = 0;
  std::atomic<unsigned short> m_bound_port{0};
  std::atomic<bool> m_receiving{false};
  std::atomic<bool> m_stop_read{false};
  std::atomic<bool> m_started{false};
  std::atomic<int> m_pending{0};
  std::vector<unsigned char> m_read_buf;
  std::vector<char> m_datagram;  // one datagram of a read pass, before it joins the read buffer
  // Producer: this worker's thread. Consumers: the receiver thread, a caller of the client's point read and
  // a clear, one at a time under m_take_lock. A batch that does not fit is dropped whole.
  RingBuffer m_ring;
  std::mutex m_take_lock;
  ThreadMailbox* m_mailbox = new ThreadMailbox(ThreadMailbox::Wake::kQueuedEvent, this);
};
