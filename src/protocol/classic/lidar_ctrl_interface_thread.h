#pragma once
// Control worker of a classic-protocol client: the control and log UDP sockets with their byte rings,
// the free-port search and the serial-port variant of the control path. Its sockets are created, used
// and deleted only on the worker's own thread; write_ctrl_data_to_interface sends on the caller's thread
// through the control socket's descriptor, under the socket lock that its closing also takes.
#include <QHostAddress>
#include <mutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <iosfwd>
#include <memory>
#include <vector>

#include "base/ring_buffer.h"
#include "base/thread_mailbox.h"

class QUdpSocket;
class QSerialPort;
class QTimer;

// Status word of a worker request: 0 pending, 1 done, -1 failed; written once by the worker.
using ClassicStatusWord = std::shared_ptr<std::atomic<int>>;
inline ClassicStatusWord classic_make_status() { return std::make_shared<std::atomic<int>>(0); }

class Lidar_ctrl_interface_thread : public QObject {
  Q_OBJECT
 public:
  Lidar_ctrl_interface_thread();
  ~Lidar_ctrl_interface_thread() override;

  void set_host_address(const QString& host);
  QString output_host_address();
  void set_socket_param(const QHostAddress& device, unsigned short device_port, unsigned short port);
  void set_com_param(const QString& name);
  void set_debug_file(std::ofstream* stream) { m_trace = stream; }

  // Free-port search: first p from 50001 for which p, p + 1 and p + 5001 can be bound; 60000 when none.
  int get_useful_udp_port(unsigned short& port);

  // Sends one datagram to the device command port. Returns the bytes sent, 0 when nothing was sent (no
  // open control socket, or the socket lock busy for 50 ms).
  int write_ctrl_data_to_interface(const unsigned char* data, unsigned int len);

  int read_ctrl_data_from_buffer(unsigned char* dst, int capacity, uint32_t* epoch = nullptr);
  int read_log_data_from_buffer(unsigned char* dst, int capacity);
  int read_serial_data_from_buffer(unsigned char* dst, int capacity);

  // Stops the read passes from taking further datagrams (before the sockets are closed).
  void stop_socket() { m_reading.store(false); }
  // Closes the sockets and the serial port (on the worker's thread, before it ends).
  void release_interfaces();

  // Worker requests (run on the worker's thread; each writes 1 or -1 into its status word).
  void create_control_udp_socket(ClassicStatusWord status);
  void delete_control_udp_socket(ClassicStatusWord status);
  void create_stream_serial_port(ClassicStatusWord status);
  void delete_stream_serial_port(ClassicStatusWord status);

  bool control_open() const { return m_ctrl_open.load(); }
  unsigned short control_port() const { return m_ctrl_port.load(); }
  uint32_t ctrl_epoch() { return m_ctrl_ring.Generation(); }
  void set_log_enabled(bool on) { m_log_enabled.store(on); }
  int interface_state() const { return m_state.load(); }

 public:
  // Runs fn on the worker's thread.
  bool post(std::function<void()> fn) { return m_mailbox->Post(std::move(fn)); }
  // Runs fn on this object's thread and waits at most ms for it to finish.
  bool run_and_wait(std::function<void()> fn, int ms) { return m_mailbox->RunAndWait(std::move(fn), ms); }

 signals:
  void msg_ctrl_update();
  void msg_log_update();
  void msg_serial_update();

 private slots:
  void ctrl_udp_readyread_handle();
  void log_udp_readyread_handle();
  void stream_serial_readread_handle();

 private:
  bool sender_accepted(const QHostAddress& sender, quint16 port, bool check_port);
  // One read pass of the control or log socket into the staging buffer; the bytes staged.
  int read_pending(QUdpSocket& socket, bool check_port);
  void close_sockets();

  QUdpSocket* m_ctrl_sock = nullptr;
  QUdpSocket* m_log_sock = nullptr;
  std::mutex m_send_lock;  // the socket lock: guards m_ctrl_fd while a datagram goes out
  int m_ctrl_fd = -1;      // descriptor of m_ctrl_sock; -1 when closed
  QSerialPort* m_serial = nullptr;
  QTimer* m_serial_timer = nullptr;

  std::mutex m_param_lock;  // host/device address and ports, set by the engine, read here
  QString m_host;
  QHostAddress m_device;
  unsigned short m_device_port = 0;
  unsigned short m_search_port = 0;
  QString m_com_name;

  std::atomic<unsigned short> m_ctrl_port{0};
  std::atomic<int> m_state{0};
  std::atomic<bool> m_ctrl_open{false};
  std::atomic<bool> m_log_enabled{false};
  std::atomic<bool> m_reading{false};

  std::vector<unsigned char> m_staging;
  std::vector<char> m_datagram;  // one datagram of a read pass, before it joins the staging buffer
  // Producer: this worker's thread; consumer: the receiver thread. A chunk that does not fit is dropped whole.
  // A new socket session clears the rings; the ring's generation is the session number handed out with the
  // control bytes, so bytes of an earlier link never mix with this one.
  RingBuffer m_ctrl_ring;
  RingBuffer m_log_ring;
  std::unique_ptr<RingBuffer> m_serial_ring;
  std::ofstream* m_trace = nullptr;
  ThreadMailbox* m_mailbox = new ThreadMailbox(ThreadMailbox::Wake::kQueuedEvent, this);
};
