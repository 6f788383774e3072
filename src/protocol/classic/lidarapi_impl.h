#pragma once
// Command engine of one classic-protocol client. Lives on a thread of its own; keeps the table of
// pending requests, sends each request through the frame layer, matches the receiver's packages to
// requests, expires requests on a 100 ms tick, runs the link (connect, disconnect, 2000 ms heartbeat)
// and reports results through msg_API_ack.
#include <QByteArray>
#include <QMap>
#include <mutex>
#include <QObject>
#include <QString>
#include <QVector>
#include <iosfwd>
#include <memory>

#include <atomic>
#include <cstdint>
#include <future>

#include "classic_defs.h"

#include "base/worker_qthread.h"
#include "base/thread_mailbox.h"

class QThread;
class QTimer;
class Lidar_ctrl_interface_thread;
class Lidar_pcl_interface_thread;
class Lidar_receiver_thread;
class Lidar_protocol;

class LidarAPI_impl : public QObject {
  Q_OBJECT
 public:
  LidarAPI_impl();
  ~LidarAPI_impl() override;

  void set_debug_file(std::ofstream* stream);
  void set_receiver_detail(unsigned char type, unsigned char index);
  void set_lidar_cmd_set(unsigned char set);
  void set_host_address(const QString& host);
  void set_cipher_key(const QByteArray& key, const QByteArray& iv);
  bool has_cipher_key();

  bool add_cmd_callback_signal_link(QObject* receiver, const char* member);
  void add_pcl_get_data_callback_signal_link(QObject* receiver, const char* member);
  void add_log_get_data_callback_signal_link(QObject* receiver, const char* member);

  void add_api_list(const _msg_API_list_& record, int ticks);
  void remove_api_list(unsigned short seq);
  int get_current_status(unsigned short seq);
  // Status and whether the request has ended; false when there is no record.
  bool get_current_state(unsigned short seq, int& status, bool& done);
  bool get_current_msg(unsigned short seq, _msg_API_list_& out);

  int DL_get_pcl_data(unsigned char* dst, int capacity);
  // Matches one package of the receiver (the device's answer: command id, return code, payload) to its
  // request and applies the request's answer rule. Engine thread; the receiver's packages come through here.
  void handle_package(const _GET_PACKAGE_MSG_DETAIL_& p);

  // Runs fn on the engine's thread.
  bool post(std::function<void()> fn) { return m_mailbox->Post(std::move(fn)); }
  // Runs fn on this object's thread and waits at most ms for it to finish.
  bool run_and_wait(std::function<void()> fn, int ms) { return m_mailbox->RunAndWait(std::move(fn), ms); }
  int DL_get_log_data(unsigned char* dst, int capacity);

 public slots:
  void msg_API_handle(ushort seq_num);
  void msg_receiver_handle();
  void msg_init_tick_timer_handle();
  void lidar_tick_timeout_handle();
  void msg_heart_beat_handle();
  void heart_beat_timeout_handle();

 signals:
  void msg_API_ack(int ack_type, int status, unsigned char* buffer, int len);
  void msg_cb_status_changed(unsigned char* buffer, int data_len);

 private:
  void tasker_init();
  // dispatch: the normal and the lidar commands by their kind's tables, the serial port's directly
  void cmd_handle(_msg_API_list_& r);
  void special_cmd_handle(_msg_API_list_& r);
  // acknowledgement rules of the normal and the lidar commands
  void cmd_ack_handle(_msg_API_list_& r, const _GET_PACKAGE_MSG_DETAIL_& p);
  // The command tables of each kind: how each command is sent, and how its answer settles the request (null:
  // not a command of that kind of this engine).
  struct CommandSend;
  struct CommandAnswer;
  struct AckRule;
  static const CommandSend* normal_send_of(uint32_t id);
  static const CommandSend* lidar_send_of(uint32_t id);
  static const AckRule* normal_ack_rule_of(uint32_t id);
  static const AckRule* lidar_ack_rule_of(uint32_t id);
  void report(_msg_API_list_& r, int ack, int status, unsigned char* buf, int len, bool final = true);
  // Every acknowledgement leaves through here: the fence is passed before the queued hand-over.
  void emit_ack(int ack, int status, unsigned char* buf, int len);
  void fail(_msg_API_list_& r);
  // The firmware update's answers, directly or through the hub.
  void enter_update_mode_ack(_msg_API_list_& r, const CommandAnswer& p);
  void start_update_ack(_msg_API_list_& r, const CommandAnswer& p, bool through_hub);
  void firmware_step_ack(_msg_API_list_& r, const CommandAnswer& p);
  void finish_rule(_msg_API_list_& r);

  // link
  int DL_socket_connect(_SOCKET_DETAIL_S_* detail, unsigned short seq);
  int DL_socket_disconnect(unsigned short seq);
  int DL_serial_open(const QString& port);
  int DL_serial_close();
  int DL_probe_lidar(int time_ms, QVector<_ORQ_LASER_PROBE_RES_s_>& out);
  int DL_heart_beat(int interval_ms);
  void start_heart_beat();
  void change_heart_beat_timeout(int interval_ms);
  bool wait_worker(const std::shared_ptr<std::atomic<int>>& status, int sleep_ms);
  void stop_heart_beat_timer();

  int wrap(int encoder_result) const { return encoder_result < 0 ? -1 : 1; }

  Lidar_ctrl_interface_thread* m_ctrl = nullptr;
  Lidar_pcl_interface_thread* m_pcl = nullptr;
  std::unique_ptr<Lidar_protocol> m_protocol;
  Lidar_receiver_thread* m_receiver = nullptr;
  // Hand-over of acknowledgement payloads, which point into the receiver's store slots: the engine
  // releases it before each msg_API_ack, a linked receiver acquires it before its member reads the
  // payload and releases it after, and the receiver worker acquires it before it rewrites a slot.
  // Qt's queue orders these steps; the fence makes that order visible to the thread sanitizer.
  std::shared_ptr<std::atomic<uint64_t>> m_ack_fence = std::make_shared<std::atomic<uint64_t>>(0);
  std::mutex m_table_lock;
  QMap<unsigned short, _msg_API_list_> m_table;
  WorkerQThread m_ctrl_thread;
  WorkerQThread m_pcl_thread;
  WorkerQThread m_receiver_thread;
  QTimer* m_heart_timer = nullptr;
  QTimer* m_tick_timer = nullptr;
  std::ofstream* m_trace = nullptr;
  unsigned int m_heart_interval = 0;
  int m_heart_miss = 0;
  unsigned int m_tick = 0;
  unsigned short m_heart_seq = 0;
  unsigned char m_heart_answered = 0;
  std::mutex m_key_lock;
  QByteArray m_key;
  QByteArray m_iv;
  ThreadMailbox* m_mailbox = new ThreadMailbox(ThreadMailbox::Wake::kQueuedEvent, this);
};
