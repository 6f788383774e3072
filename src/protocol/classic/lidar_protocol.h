#pragma once
// Frame layer of one classic-protocol client: builds every command frame (0x55 start byte, CRC-8 over
// the header, CRC-16 over the frame) and takes command and log frames out of received byte streams, with
// the frame codec (protocol/framing/frame_codec.h).
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>
#include <iosfwd>

#include "protocol/classic/classic_commands.h"
#include "classic_defs.h"

class Lidar_ctrl_interface_thread;

class Lidar_protocol : public QObject {
 public:
  enum PROTOCOL_TYPE { PROTOCOL_V0 = 1, PROTOCOL_V1 = 2, PROTOCOL_V1_DEFAULT = 3 };
  using FrameSink = std::function<int(const unsigned char*, unsigned)>;

  explicit Lidar_protocol(Lidar_ctrl_interface_thread* ctrl);
  ~Lidar_protocol() override;

  void set_protocol_type(int t);
  void set_receiver_detail(unsigned char type, unsigned char index);
  void clear_receiver_detail();
  void reset_receiver_detail();
  void set_cmd_set(unsigned char set);
  void set_debug_savefile(std::ofstream* stream);
  // Sends frames to this function instead of the control worker (used to inspect frames offline).
  void set_frame_sink(FrameSink sink);
  // Key (32 bytes) and initial chaining block (16 bytes) of the encryption-type command. Empty: none.
  bool set_cipher_key(const QByteArray& key, const QByteArray& iv);
  bool has_cipher_key() const { return m_key.size() == 32 && m_iv.size() == 16; }

  unsigned char cmd_set() const { return m_cmd_set; }
  unsigned char receiver_type() const { return m_receiver_type; }
  unsigned char receiver_index() const { return m_receiver_index; }

  // Frame building and checking.
  int DL_construct_ctrl_cmd(unsigned char* out, const unsigned char* payload, unsigned short n, unsigned char cmd_id,
                            unsigned char cmd_set, unsigned char ack_flag, unsigned char frame_type,
                            unsigned char receiver_type, unsigned char receiver_index);
  static void OrqBCcalCalCrc(unsigned short length, const unsigned char* data, unsigned char* out);
  static void OrqBCcalCalCrcPRI(unsigned short length, const unsigned char* data, unsigned char* out);
  static int find_frame_head(const unsigned char* data, int length);

  // Parsers. `stream` holds `length` bytes; consumed bytes are removed from its front. The destination
  // holds `capacity` bytes; a frame whose content would not fit is skipped as damaged.
  int DL_get_ctrl_cmd_from_stream(unsigned char* stream, unsigned char* payload, int& length,
                                  _ORQ_LASER_STREAM_DESCRIPTOR_s_* descriptor, int capacity = classic::kMaxPayload);
  int DL_get_V0_data_from_stream(unsigned char* stream, unsigned char* data, int& length, unsigned short& tag,
                                 int capacity = 2048);

  // Encoders: 1 (or the frame length where stated) when the whole frame went out, else -1.
  int DL_socket_connect(const QString& host_address, unsigned short data_port);
  int DL_socket_disconnect();
  int DL_heart_beat(int interval_ms);
  int DL_read_version(unsigned char receiver_type, unsigned char receiver_index);
  int DL_enter_firmware_update_mode(unsigned char target, unsigned char option, const unsigned char* option_bytes);
  int DL_requeset_start_firmware_update(unsigned int size, unsigned char target);
  int DL_trans_firmware_data(const unsigned char* data, unsigned int chunk_number, unsigned short chunk_length,
                             unsigned char target);
  int DL_finish_firmware_data(const unsigned char* md5, unsigned char target);
  int DL_restart(unsigned char a, unsigned int b, unsigned char target);
  int DL_read_config_table(unsigned int offset, unsigned int length);
  int DL_write_config_table(unsigned int offset, const unsigned char* data, unsigned int length);
  int DL_set_sample_status(unsigned char state);
  int DL_APDCali_read_sample(const _APD_CALIBRATION_DETAIL_* detail);
  int DL_reset_lidar(unsigned char a);
  int DL_APDCali_set_temperature(unsigned short v);
  int DL_APDCali_set_hv(unsigned short v);
  int DL_set_workmode(unsigned char mode);
  int DL_APDCali_set_brightness(unsigned short v);
  int DL_set_laser_output_volt(unsigned short v);
  int DL_set_log_sample_status(unsigned char state);
  int DL_set_signal_config(const unsigned char* four_bytes);
  int DL_get_firmware();
  int DL_set_multi_laser_enable(int v);
  int DL_set_multi_apd_enable(int v);
  int DL_set_motor_speed_in_ram(unsigned char a, int speed);
  int DL_set_fan_speed(int v);
  int DL_set_enc_type(int type, const unsigned char* key_bytes, int length);
  int DL_set_device_sn(char type, short length, const unsigned char* serial);
  int DL_get_device_sn(char type);
  int DL_get_equip_status();
  int DL_cb_obtain_status();
  int DL_cb_set_workmode(unsigned char mode);
  int DL_cb_set_all_lidar_workmode(unsigned char) { return 1; }
  int DL_cb_set_lidar_pcl_enble(unsigned char a, unsigned char b);
  int DL_cb_sample(unsigned char) { return 1; }
  int DL_cb_read_lidar_motor_config(const char* code);
  int DL_cb_write_lidar_motor_config(const char* code, int a, int b);
  int DL_cb_read_lidar_3to1_param(const char* code);
  int DL_cb_read_lidar_external_param(const char* code);
  int DL_cb_write_lidar_external_param(const char* code, float roll, float pitch, float yaw, int x, int y, int z);
  int DL_cb_read_lidar_status(const char* code);
  int DL_cb_set_interface_power(_ORQ_CB_POWER_STATUS state);
  int DL_cb_get_lidar_sycn_sig_status();
  int DL_cb_write_all_lidar_config(CB_LIDAR_CONFIG_DETAIL_t detail);
  int DL_cb_set_child_lidar_enter_root();
  int DL_cb_enter_firmware_update_mode(const unsigned char* data, int length);
  int DL_cb_requeset_start_firmware_update(unsigned int size, unsigned char target);
  int DL_cb_trans_firmware_data(const unsigned char* data, unsigned int offset, unsigned short chunk_length,
                                unsigned char target);
  int DL_cb_finish_firmware_data(const unsigned char* md5, unsigned char target);
  int DL_cb_get_update_firwmare_to_lidar_status();

  // Listens for classic broadcasts on UDP port 50000 for duration_ms. 1, or -1 when the port cannot be bound.
  int DL_probe_lidar(int duration_ms, QVector<_ORQ_LASER_PROBE_RES_s_>& out);

  uint16_t seq_num = 0;

 private:
  int send_frame(unsigned n, unsigned char cmd_id, unsigned char set, unsigned char ack_flag, unsigned char frame_type,
                 unsigned char rtype, unsigned char rindex, const unsigned char* payload);
  int send_cmd(unsigned char cmd_id, const unsigned char* payload, unsigned n) {
    return send_frame(n, cmd_id, m_cmd_set, 0, 1, m_receiver_type, m_receiver_index, payload);
  }
  int send_cmd0(unsigned char cmd_id, const unsigned char* payload, unsigned n) {
    return send_frame(n, cmd_id, classic_cmd::kCmdSetGeneral, 0, 1, m_receiver_type, m_receiver_index, payload);
  }
  // A payload of one little-endian value.
  int send_cmd_u16(unsigned char cmd_id, unsigned short v);
  int send_cmd_u32(unsigned char cmd_id, uint32_t v);
  // A control-box request about one sensor: its 16-byte broadcast code alone.
  int send_code_request(unsigned char cmd_id, const char* code);
  int send_update_start(unsigned char set, unsigned char cmd_id, unsigned int size, unsigned char target);
  int send_update_chunk(unsigned char set, unsigned char cmd_id, const unsigned char* data, unsigned int number,
                        unsigned short chunk_length, unsigned char target);
  int send_update_finish(unsigned char set, unsigned char cmd_id, const unsigned char* md5, unsigned char target);
  void trace(const char* line);

  Lidar_ctrl_interface_thread* m_ctrl = nullptr;
  unsigned char* m_frame = nullptr;
  std::ofstream* m_trace = nullptr;
  FrameSink m_sink;
  unsigned char m_cmd_set = classic_cmd::kCmdSetLidar;
  unsigned char m_receiver_type = 13;
  unsigned char m_receiver_index = 5;
  unsigned char m_saved_type = 0;
  unsigned char m_saved_index = 0;
  unsigned char m_saved = 0;
  QByteArray m_key;
  QByteArray m_iv;
  int m_last_sent = 0;
};
