#pragma once
// Front end of one classic-protocol client. Each operation enters one request into the engine (which
// runs on a thread of its own) and either returns at once, the result arriving later through the
// engine's acknowledgement signal (see register_callback_signal), or waits for the engine's decision.
//
// Results: 1 success, -1 failure, busy client or time-out (the start requests return the device's
// 16-bit answer when waiting). Operations that copy device data into a caller's buffer take the
// buffer's capacity and never write past it.
//
// The cipher key of the encryption-type command is configuration: SetCipherKey() or LoadCipherKey()
// (INI group "classic", keys "aes_key" (64 hex digits) and "aes_iv" (32 hex digits)). Without a key
// set_lidar_enc_type() returns -1 and sends nothing. The key is never logged.
#include <QByteArray>
#include <mutex>
#include <QObject>
#include <QString>
#include <fstream>
#include <memory>

#include "base/worker_qthread.h"
#include "classic_defs.h"

class QThread;
class LidarAPI_impl;

class LidarAPI : public QObject {
  Q_OBJECT
 public:
  LidarAPI();
  ~LidarAPI() override;

  int API_init();

  // Configuration
  bool SetCipherKey(const QByteArray& key, const QByteArray& iv);
  bool LoadCipherKey(const QString& ini_path);
  static QString DefaultCipherConfigPath();

  void set_host_address(const QString& host_ip);
  void set_receiver_detail(unsigned char type, unsigned char index);
  void set_lidar_cmd_set(int set);
  // Connects, queued and by signature string, the engine's "msg_API_ack(int, int, unsigned char*, int)"
  // to the receiver's member (e.g. SIGNAL(MsgApiAck(int, int, unsigned char*, int))).
  bool register_callback_signal(QObject* receiver, const char* member);
  void register_get_pcl_data_callback_signal(QObject* receiver, const char* member);
  void register_get_log_data_callback_signal(QObject* receiver, const char* member);
  int GetDataFromStream(unsigned char* dst, int capacity);
  int get_data_log(unsigned char* dst, int capacity);

  // Link
  int Serial_open(const QString& port);
  int Serial_close();
  int Socket_connect(const QString& device_ip, unsigned short device_port, unsigned short& host_port,
                     unsigned char cmd_set, unsigned char receiver_type, unsigned char receiver_index);
  int Socket_disconnect();
  int Socket_log_open() { return 1; }
  int Socket_log_close() { return 1; }

  // Sensor commands
  int read_config(unsigned char* dst, unsigned int length, unsigned int offset, bool wait);
  int write_config(const unsigned char* data, unsigned int length, unsigned int offset, bool wait);
  int StartSample();
  int StopSample();
  int log_start_sample();
  int log_stop_sample();
  int SetWorkingMode(unsigned char mode);
  int SetTLSBrightness(unsigned short value, bool wait);
  int ApdSample(float value, int count, char* dst, int dst_size, bool wait);
  int SetTemprature(unsigned short value, bool wait);
  int set_APD_high_volt(unsigned short value, bool wait);
  int Set_Laser_Voltage(unsigned short value, bool wait);
  int get_version(unsigned char* dst, int dst_size, unsigned char a, unsigned char b, bool wait);
  int SetDeviceSn(char type, short length, const unsigned char* data);
  int GetDeviceSn(char type, unsigned char* dst, int dst_size);
  int change_heartbeat_timeout(unsigned int ms);
  int read_equipment_status(unsigned char* dst, int dst_size);
  int reset_lidar(int value);
  int set_signal_config(const unsigned char* data, bool wait);
  int get_lidar_firmware(unsigned char* dst, int dst_size, bool wait);
  int set_multi_laser_enable(int value);
  int set_multi_apd_enable(int value);
  int set_motor_speed_in_ram(int a, int b);
  int set_fan_speed(int value);
  int set_lidar_enc_type(int type, const unsigned char* key, int length);

  // Firmware update
  int enter_firmware_update_mode(char target, bool wait);
  int request_start_firmware_update(int size, char target, bool wait);
  int trans_firmware_data(const unsigned char* data, unsigned int chunk, unsigned short length, char target, bool wait);
  int finish_firmware_update(const unsigned char* digest, char target, bool wait);
  int restart(char a, unsigned int b, char target);

  // Central board (hub)
  int obtain_central_board_status();
  int set_cb_workmode(int mode);
  int set_cb_pcl_enable(int a, int b);
  int set_cb_all_lidar_workmode(int, int&, unsigned char*) { return 1; }
  int set_cb_sample_status(int, int&, unsigned char*) { return 1; }
  int enter_cb_firmware_update_mode(const unsigned char* data, int length, bool wait);
  int request_cb_start_firmware_update(int size, char target, bool wait);
  int trans_cb_firmware_data(const unsigned char* data, unsigned int chunk, unsigned short length, char target,
                             bool wait);
  int finish_cb_firmware_update(const unsigned char* digest, char target, bool wait);
  int get_cb_update_firmware_to_lidar_status(unsigned char* dst, int dst_size);
  int read_cb_lidar_3to1_param(unsigned char* dst, int dst_size, const char* code, int code_length, bool wait);
  int read_cb_lidar_external_param(unsigned char* dst, int dst_size, const char* code, int code_length, bool wait);
  int read_cb_lidar_motor_config(unsigned char* dst, int dst_size, const char* code, int code_length, bool wait);
  int read_cb_lidar_status(unsigned char* dst, int dst_size, const char* code, int code_length, bool wait);
  int write_cb_lidar_motor_config(const unsigned char* values, const char* code, int code_length, bool wait);
  int get_cb_lidar_sync_sig_status(unsigned char* dst, int dst_size);
  int write_cb_all_lidar_config(const unsigned char* data, int length, int value, bool wait);
  int set_child_lidar_enter_root();

  // Sequence number of the next request.
  unsigned short next_sequence_number() const { return m_seq; }

 signals:
  // A request was handed to the engine (which runs it on its own thread).
  void Msg_to_impl(ushort seq_num);
  void msg_init_tick_timer();
  void msg_cb_status_changed(unsigned char* buffer, int data_len);

 private slots:
  void msg_cb_status_changed_hande(unsigned char* buffer, int data_len);

 private:
  enum class Wait { Spin, Looks };
  struct Op {
    uint32_t kind = 13;
    uint32_t id = 0;
    bool wait = true;
    int ticks = 2;
    int looks = 0;          // > 0: at most this many looks 10 ms apart
    bool return_status = false;
  };
  bool take_op_lock();
  int run(const Op& op, _msg_API_list_& rec, _msg_API_list_* result = nullptr);
  int cb_param_request(uint32_t id, unsigned char* dst, int dst_size, const char* code, int code_length,
                       const unsigned char* values, bool wait);
  int firmware_request(uint32_t kind, uint32_t id, int ticks, const _UPDATE_FIRMWARE_DETIAL_S_& d,
                       const unsigned char* bulk, int bulk_len, bool wait, bool return_status = false);
  template <typename T>
  int run_value(uint32_t id, T value);
  int update_start_request(uint32_t kind, uint32_t id, int ticks, int size, char target, bool wait);
  int update_chunk_request(uint32_t kind, uint32_t id, const unsigned char* data, unsigned int chunk,
                           unsigned short length, char target, bool wait);
  int update_finish_request(uint32_t kind, uint32_t id, const unsigned char* digest, char target, bool wait);

  // link record
  QString m_device_ip;
  unsigned short m_device_port = 0;
  unsigned short m_host_port = 0;
  unsigned char m_cmd_set = 0;
  unsigned char m_receiver_type = 0;
  unsigned char m_receiver_index = 0;

  LidarAPI_impl* m_impl = nullptr;
  std::unique_ptr<WorkerQThread> m_thread;  // the engine's thread; the engine is deleted on it as it ends
  std::mutex m_op_lock;
  unsigned short m_seq = 0;
  std::ofstream m_trace;
};
