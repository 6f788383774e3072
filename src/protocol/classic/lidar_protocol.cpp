/*
 * Builds classic command frames for a lidar or control box and cuts received byte streams back
 * into payloads. The encoders mostly pack arguments into a ClassicPayload and go through send_cmd,
 * send_cmd0 or a shared helper to send_frame, which encodes into the one m_frame buffer and hands
 * it to the sink or control worker. Because that buffer, seq_num and the receiver fields are
 * shared without a lock, one object must not send from two threads at once. The two stream parsers
 * work the other way, removing what they used from the front of the caller's buffer, and the
 * broadcast probe reuses the command parser.
 */
#include "lidar_protocol.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>
#include <cstring>
#include <fstream>
#include <map>

#include "aes.h"
#include "base/soft_check.h"
#include "protocol/classic/classic_commands.h"
#include "base/byte_order.h"
#include "classic_log.h"
#include "lidar_ctrl_interface_thread.h"
#include "protocol/crc_v1.h"
#include "protocol/framing/frame_codec.h"
#include "protocol/udp_datagrams.h"

namespace {

// Sizes both the payload scratch buffer and m_frame. A frame adds 13 bytes to its payload, so
// classic::kMaxPayload must not exceed 1024 - 13 = 1011, or a full payload would no longer fit in
// m_frame.
constexpr int kClassicFrameBufferSize = 1024;

// Little-endian payload writer over a fixed buffer.
struct ClassicPayload {
  unsigned char bytes[kClassicFrameBufferSize] = {};
  unsigned n = 0;
  // Stays set once a write did not fit. Callers that append data of variable length test it before
  // sending.
  bool overflow = false;
  // Appends len bytes, or len zero bytes when p is null. Optional fields rely on this, so a caller
  // for whom missing data is an error has to reject null itself.
  void raw(const void* p, unsigned len) {
    // A write that does not fit is refused whole and n stays put, so the payload never ends in
    // half a field. Small writes after it may still succeed, which is why overflow has to be
    // checked and not n.
    if (n + len > sizeof bytes) {
      overflow = true;
      return;
    }
    if (len) {
      if (p)
        std::memcpy(bytes + n, p, len);
      else
        std::memset(bytes + n, 0, len);
    }
    n += len;
  }
  // Keeps the low 8 bits only, so 0x1FF is written as 0xFF.
  void u8(unsigned v) {
    const unsigned char b = static_cast<unsigned char>(v);
    raw(&b, 1);
  }
  template <typename T>
  void put(T v) {
    // Goes through a byte array so that the wire order is little-endian whatever the host order,
    // and so that the bounds check in raw covers each field.
    unsigned char b[sizeof(T)];
    le::Write<T>(b, v);
    raw(b, sizeof(T));
  }
  void u16(unsigned v) { put<uint16_t>(static_cast<uint16_t>(v)); }
  void u32(uint32_t v) { put<uint32_t>(v); }
  void f32(float f) { put<float>(f); }
  void zeros(unsigned len) { raw(nullptr, len); }
};

// Drops the first n bytes of the stream buffer (all of it when n >= length).
void classicConsume(unsigned char* stream, int& length, int n) {
  if (n >= length) {
    length = 0;
    return;
  }
  // Source and destination overlap, hence memmove. With length 100 and n 30, the last 70 bytes
  // move to the front and length becomes 70.
  std::memmove(stream, stream + n, static_cast<size_t>(length - n));
  length -= n;
}

}  // namespace

Lidar_protocol::Lidar_protocol(Lidar_ctrl_interface_thread* ctrl) : m_ctrl(ctrl) {
  m_frame = new unsigned char[kClassicFrameBufferSize]();
}

Lidar_protocol::~Lidar_protocol() {
  delete[] m_frame;
  // Overwrites the key bytes before the arrays release their memory.
  m_key.fill('\0');
  m_iv.fill('\0');
}

// Selects the command set and receiver address used by later commands. An unknown value changes
// nothing, and the saved receiver that heartbeats use is not touched in any case.
void Lidar_protocol::set_protocol_type(int t) {
  switch (t) {
    case PROTOCOL_V0:
      m_cmd_set = classic_cmd::kCmdSetLidarV0;
      m_receiver_type = 0;
      m_receiver_index = 0;
      break;
    case PROTOCOL_V1:
      m_cmd_set = classic_cmd::kCmdSetLidar;
      // The receiver index is left as it was, unlike in the other two cases: coming from
      // PROTOCOL_V0 it is still 0, on a new object it is 5.
      m_receiver_type = 13;
      break;
    case PROTOCOL_V1_DEFAULT:
      m_cmd_set = classic_cmd::kCmdSetLidar;
      m_receiver_type = 13;
      m_receiver_index = 5;
      break;
    default:
      break;
  }
}

// Changes the live receiver, and also stores it as the saved one if this is the first call since
// construction or clear_receiver_detail. After (13, 5) and then (1, 0), commands go to 1/0 while
// the saved pair stays 13/5, which reset_receiver_detail brings back.
void Lidar_protocol::set_receiver_detail(unsigned char type, unsigned char index) {
  m_receiver_type = type;
  m_receiver_index = index;
  if (!m_saved) {
    m_saved_type = type;
    m_saved_index = index;
    m_saved = 1;
  }
}

// Only lets the next set_receiver_detail replace the saved pair. The old values stay in force for
// heartbeats and resets until then.
void Lidar_protocol::clear_receiver_detail() { m_saved = 0; }

// Without an earlier set_receiver_detail the saved pair is still 0/0, and that is what becomes
// live.
void Lidar_protocol::reset_receiver_detail() {
  m_receiver_type = m_saved_type;
  m_receiver_index = m_saved_index;
}

void Lidar_protocol::set_cmd_set(unsigned char set) { m_cmd_set = set; }
// The stream is borrowed: it must outlive this object or be replaced with null first.
void Lidar_protocol::set_debug_savefile(std::ofstream* stream) { m_trace = stream; }
// When set, the sink takes precedence over the control worker. It has to return the number of
// bytes it took, since send_frame counts anything but the full frame length as a failure.
void Lidar_protocol::set_frame_sink(FrameSink sink) { m_sink = std::move(sink); }

// Accepts a 32-byte key with a 16-byte iv, or two empty arrays to remove the key. The old key is
// wiped before the sizes are checked, so a rejected call returns false and also leaves no key
// configured.
bool Lidar_protocol::set_cipher_key(const QByteArray& key, const QByteArray& iv) {
  m_key.fill('\0');
  m_iv.fill('\0');
  if (key.size() != 32 || iv.size() != 16) {
    m_key.clear();
    m_iv.clear();
    return key.isEmpty() && iv.isEmpty();
  }
  m_key = key;
  m_iv = iv;
  // QByteArray shares its data on copy. Detaching gives this object its own bytes, so the later
  // fill calls overwrite the very memory that held the key here.
  m_key.detach();
  m_iv.detach();
  return true;
}

void Lidar_protocol::trace(const char* line) {
  if (m_trace && m_trace->is_open()) *m_trace << line << std::endl;
}

// Encodes one frame into out, which needs room for n + 13 bytes, and returns what the codec
// reports as its length. Any non-zero ack_flag sets the ack bit. The sequence number is seq_num as
// it stands; sending does not advance it.
int Lidar_protocol::DL_construct_ctrl_cmd(unsigned char* out, const unsigned char* payload, unsigned short n,
                                          unsigned char cmd_id, unsigned char cmd_set, unsigned char ack_flag,
                                          unsigned char frame_type, unsigned char receiver_type,
                                          unsigned char receiver_index) {
  framing::Header h;
  h.seq = seq_num;
  h.ack = ack_flag != 0;
  h.frame_type = frame_type;
  h.receiver = framing::Address(receiver_type, receiver_index);
  h.cmd_set = cmd_set;
  h.cmd_id = cmd_id;
  // The caller's buffer holds the frame (n + 13 bytes).
  return framing::Encode(framing::Format::kClassic, h, payload, n, out, n + 13);
}

// Stores the CRC low byte first: 0x1234 becomes 0x34, 0x12.
void Lidar_protocol::OrqBCcalCalCrc(unsigned short length, const unsigned char* data, unsigned char* out) {
  const uint16_t crc = Get_CRC16_Check_Sum(data, length, CRC_INIT);
  out[0] = static_cast<unsigned char>(crc & 0xFF);
  out[1] = static_cast<unsigned char>(crc >> 8);
}

// A plain byte sum rather than a CRC, cut to 16 bits and stored low byte first. A sum of 300
// (0x012C) gives 0x2C, 0x01.
void Lidar_protocol::OrqBCcalCalCrcPRI(unsigned short length, const unsigned char* data, unsigned char* out) {
  unsigned sum = 0;
  for (unsigned i = 0; i < length; ++i) sum += data[i];
  out[0] = static_cast<unsigned char>(sum & 0xFF);
  out[1] = static_cast<unsigned char>((sum >> 8) & 0xFF);
}

int Lidar_protocol::find_frame_head(const unsigned char* data, int length) {
  return framing::FindStartByte(data, length, framing::kClassicStartByte);
}

// Takes the first valid command frame off the stream and returns its payload length. Zero has two
// meanings: no frame was found, with the descriptor left untouched, or a frame without payload was
// consumed, with the descriptor filled. Callers looping over a stream must therefore compare
// length before and after to see whether it moved.
int Lidar_protocol::DL_get_ctrl_cmd_from_stream(unsigned char* stream, unsigned char* payload, int& length,
                                                _ORQ_LASER_STREAM_DESCRIPTOR_s_* descriptor, int capacity) {
  if (!stream || length <= 0) {
    if (length < 0) length = 0;
    return 0;
  }
  // A damaged candidate moves the scan on by one byte, so a valid frame right behind it is still found; an
  // incomplete frame stays at the front of the stream for the next call.
  const framing::ScanRules rules = framing::kClassicCommand.PayloadAtMost(capacity);
  const framing::ScanResult r = framing::Scan(stream, length, 0, rules);
  if (r.found != framing::Found::kFrame) {
    // For a cut-off frame only the bytes before it go, so the caller can append more data behind
    // it. With no candidate left the whole buffer is dropped.
    classicConsume(stream, length, r.found == framing::Found::kCut ? r.offset : length);
    return 0;
  }
  // f points into the stream, so payload and header have to be read before classicConsume shifts
  // the bytes under it.
  const unsigned char* f = stream + r.offset;
  const int n = r.payload_length(rules);
  if (n > 0 && payload) std::memcpy(payload, stream + r.payload_offset(rules), static_cast<size_t>(n));
  if (descriptor) {
    const framing::Header h = framing::ReadHeader(framing::Format::kClassic, f);
    descriptor->cmd_id = h.cmd_id;
    descriptor->cmd_set = h.cmd_set;
    descriptor->payload_length = static_cast<uint16_t>(n);
    descriptor->seq = h.seq;
    // The return code is the first payload byte, which is also still part of the copied payload.
    // An empty payload reports 0.
    descriptor->ret_code = n > 0 ? f[framing::kClassicHeaderBytes] : 0;
    // The sender byte packs the type in its low five bits and the index in the top three: 0xAD
    // gives type 13 and index 5.
    descriptor->sender_type = h.sender & 0x1F;
    descriptor->sender_index = h.sender >> 5;
  }
  classicConsume(stream, length, r.offset + r.length);
  return n;
}

// Same scheme as the command parser but for log frames, with one difference: nothing is kept for a
// later call. When no complete frame is found, length becomes 0 and tag keeps its old value, so a
// loop on length always ends.
int Lidar_protocol::DL_get_V0_data_from_stream(unsigned char* stream, unsigned char* data, int& length,
                                               unsigned short& tag, int capacity) {
  if (!stream || length <= 0) {
    if (length < 0) length = 0;
    return 0;
  }
  const framing::ScanRules rules = framing::kClassicLog.PayloadAtMost(capacity);
  const framing::ScanResult r = framing::Scan(stream, length, 0, rules);
  for (int i = 0; i < r.bad_checksums; ++i) trace("crc 16 error");
  if (r.found != framing::Found::kFrame) {  // an incomplete log frame is dropped with the rest
    classicConsume(stream, length, length);
    return 0;
  }
  const int n = r.payload_length(rules);
  if (n > 0 && data) std::memcpy(data, stream + r.payload_offset(rules), static_cast<size_t>(n));
  // The tag sits in bytes 4 and 5 of the frame and must be read before the frame is consumed.
  tag = le::ReadU16(stream + r.offset + 4);
  classicConsume(stream, length, r.offset + r.length);
  return n;
}

// The single exit for all encoders. Returns 1 only if the channel reports exactly the encoded
// length; a short write counts as a failure and is not retried.
int Lidar_protocol::send_frame(unsigned n, unsigned char cmd_id, unsigned char set, unsigned char ack_flag,
                               unsigned char frame_type, unsigned char rtype, unsigned char rindex,
                               const unsigned char* payload) {
  m_last_sent = 0;
  // Checked before encoding, because the payload length is narrowed to 16 bits below and m_frame
  // has a fixed size.
  if (TVK_FAIL_IF(n > unsigned(classic::kMaxPayload), lcClassic, "payload too long for one frame")) return -1;
  if (TVK_FAIL_IF(!m_sink && !m_ctrl, lcClassic, "no channel to send on (not connected)")) return -1;
  const int len = DL_construct_ctrl_cmd(m_frame, payload, static_cast<unsigned short>(n), cmd_id, set, ack_flag,
                                        frame_type, rtype, rindex);
  const int sent = m_sink ? m_sink(m_frame, unsigned(len)) : m_ctrl->write_ctrl_data_to_interface(m_frame, unsigned(len));
  m_last_sent = sent;
  return sent == len ? 1 : -1;
}

int Lidar_protocol::send_cmd_u16(unsigned char cmd_id, unsigned short v) {
  ClassicPayload pl;
  pl.u16(v);
  return send_cmd(cmd_id, pl.bytes, pl.n);
}

int Lidar_protocol::send_cmd_u32(unsigned char cmd_id, uint32_t v) {
  ClassicPayload pl;
  pl.u32(v);
  return send_cmd(cmd_id, pl.bytes, pl.n);
}

// Always reads 16 bytes from code, whatever terminator it contains, so the caller's buffer must be
// at least that long.
int Lidar_protocol::send_code_request(unsigned char cmd_id, const char* code) {
  if (TVK_FAIL_IF(!code, lcClassic, "no broadcast code given")) return -1;
  return send_cmd(cmd_id, reinterpret_cast<const unsigned char*>(code), 16);
}

int Lidar_protocol::DL_socket_connect(const QString& host_address, unsigned short data_port) {
  ClassicPayload pl;
  bool ok = false;
  // QHostAddress parses numeric addresses and does not resolve host names. Text that is not an
  // IPv4 address is sent as 0 instead of failing the call.
  const quint32 ip = QHostAddress(host_address).toIPv4Address(&ok);
  pl.u32(ok ? ip : 0);
  pl.u16(data_port);
  const int r =
      send_frame(pl.n, classic_cmd::kConnect, m_cmd_set, 1, 0, m_receiver_type, m_receiver_index, pl.bytes);
  // Returns the frame length rather than 1: 4 address bytes, 2 port bytes and 13 bytes of framing
  // make 19.
  return r == 1 ? int(pl.n + 13) : -1;
}

int Lidar_protocol::DL_socket_disconnect() {
  ClassicPayload pl;
  pl.u8(0);
  const int r = send_cmd(classic_cmd::kDisconnect, pl.bytes, pl.n);
  return r == 1 ? int(pl.n + 13) : -1;
}

// Sends twice the interval, so 1000 goes out as 2000. The frame has type 2 and goes to the saved
// receiver, so pointing commands at another receiver for a while does not redirect the heartbeat.
int Lidar_protocol::DL_heart_beat(int interval_ms) {
  ClassicPayload pl;
  pl.u32(static_cast<uint32_t>(interval_ms) * 2u);
  return send_frame(pl.n, classic_cmd::kHeartbeat, m_cmd_set, 0, 2, m_saved_type, m_saved_index, pl.bytes);
}

// Addresses the receiver given by the caller and leaves the configured one alone.
int Lidar_protocol::DL_read_version(unsigned char receiver_type, unsigned char receiver_index) {
  return send_frame(0, classic_cmd::kReadVersion, classic_cmd::kCmdSetGeneral, 0, 1, receiver_type, receiver_index,
                    nullptr);
}

int Lidar_protocol::DL_enter_firmware_update_mode(unsigned char target, unsigned char option,
                                                  const unsigned char* option_bytes) {
  ClassicPayload pl;
  pl.u8(target);
  pl.u8(option);
  // A null option_bytes is sent as four zero bytes. The payload is 9 bytes in either case: 1 + 1 +
  // 4 + 3.
  pl.raw(option_bytes, 4);
  pl.zeros(3);
  return send_cmd0(classic_cmd::kEnterUpdate, pl.bytes, pl.n);
}

// The firmware-update steps carry the same payload to a sensor (general command set) and to the control box
// (its own set and command ids).
int Lidar_protocol::send_update_start(unsigned char set, unsigned char cmd_id, unsigned int size,
                                      unsigned char target) {
  ClassicPayload pl;
  pl.u8(target);
  pl.u32(size);
  pl.zeros(8);
  return send_frame(pl.n, cmd_id, set, 0, 1, m_receiver_type, m_receiver_index, pl.bytes);
}

// Packs a 7-byte prefix (target, number, chunk length) and then the data. The number is passed
// through unchanged: the sensor variant calls it a chunk number, the control-box variant an
// offset.
int Lidar_protocol::send_update_chunk(unsigned char set, unsigned char cmd_id, const unsigned char* data,
                                      unsigned int number, unsigned short chunk_length, unsigned char target) {
  ClassicPayload pl;
  pl.u8(target);
  pl.u32(number);
  pl.u16(chunk_length);
  // Needed because raw would quietly turn a null pointer into a chunk of zeros.
  if (TVK_FAIL_IF(chunk_length && !data, lcClassic, "no firmware data")) return -1;
  pl.raw(data, chunk_length);
  // A refused write leaves only the 7-byte prefix in the payload, which would otherwise go out
  // announcing data it does not contain. The buffer takes at most 1024 - 7 = 1017 data bytes, and
  // send_frame applies its own limit afterwards.
  if (TVK_FAIL_IF(pl.overflow, lcClassic, "firmware chunk too long for one frame")) return -1;
  return send_frame(pl.n, cmd_id, set, 0, 1, m_receiver_type, m_receiver_index, pl.bytes);
}

int Lidar_protocol::send_update_finish(unsigned char set, unsigned char cmd_id, const unsigned char* md5,
                                       unsigned char target) {
  ClassicPayload pl;
  pl.u8(target);
  // Reads exactly 16 bytes; a null md5 is sent as 16 zeros.
  pl.raw(md5, 16);
  return send_frame(pl.n, cmd_id, set, 0, 1, m_receiver_type, m_receiver_index, pl.bytes);
}

int Lidar_protocol::DL_requeset_start_firmware_update(unsigned int size, unsigned char target) {
  return send_update_start(classic_cmd::kCmdSetGeneral, classic_cmd::kStartUpdate, size, target);
}

int Lidar_protocol::DL_trans_firmware_data(const unsigned char* data, unsigned int chunk_number,
                                           unsigned short chunk_length, unsigned char target) {
  return send_update_chunk(classic_cmd::kCmdSetGeneral, classic_cmd::kTransFirmware, data, chunk_number,
                           chunk_length, target);
}

int Lidar_protocol::DL_finish_firmware_data(const unsigned char* md5, unsigned char target) {
  return send_update_finish(classic_cmd::kCmdSetGeneral, classic_cmd::kFinishUpdate, md5, target);
}

// Always 14 payload bytes: target, a, the 32-bit b and 8 zeros, sent in the general command set.
int Lidar_protocol::DL_restart(unsigned char a, unsigned int b, unsigned char target) {
  ClassicPayload pl;
  pl.u8(target);
  pl.u8(a);
  pl.u32(b);
  pl.zeros(8);
  return send_cmd0(classic_cmd::kRestart, pl.bytes, pl.n);
}

int Lidar_protocol::DL_read_config_table(unsigned int offset, unsigned int length) {
  ClassicPayload pl;
  pl.u32(offset);
  pl.u32(length);
  return send_cmd(classic_cmd::kReadConfig, pl.bytes, pl.n);
}

int Lidar_protocol::DL_write_config_table(unsigned int offset, const unsigned char* data, unsigned int length) {
  ClassicPayload pl;
  pl.u32(offset);
  pl.u32(length);
  // Bounding length by itself first keeps the sum in raw from wrapping: 8 + 0xFFFFFFFF would come
  // out as 7 and pass the size test there.
  if (TVK_FAIL_IF(length > unsigned(classic::kMaxPayload) || (length && !data), lcClassic,
                  "config table too long or missing"))
    return -1;
  pl.raw(data, length);
  if (TVK_FAIL_IF(pl.overflow, lcClassic, "config table too long for one frame")) return -1;
  return send_cmd(classic_cmd::kWriteConfig, pl.bytes, pl.n);
}

int Lidar_protocol::DL_set_sample_status(unsigned char state) {
  return send_cmd(classic_cmd::kSampleStatus, &state, 1);
}

// Packs the record field by field after a leading zero byte, 9 bytes in all, so padding in the
// struct never reaches the wire.
int Lidar_protocol::DL_APDCali_read_sample(const _APD_CALIBRATION_DETAIL_* detail) {
  if (TVK_FAIL_IF(!detail, lcClassic, "no record to send")) return -1;
  ClassicPayload pl;
  pl.u8(0);
  pl.u16(detail->zero0);
  pl.u16(detail->value10);
  pl.u16(detail->zero1);
  pl.u16(detail->count);
  return send_cmd(classic_cmd::kApdSample, pl.bytes, pl.n);
}

int Lidar_protocol::DL_reset_lidar(unsigned char a) { return send_cmd(classic_cmd::kResetLidar, &a, 1); }

int Lidar_protocol::DL_APDCali_set_temperature(unsigned short v) {
  return send_cmd_u16(classic_cmd::kApdTemperature, v);
}

int Lidar_protocol::DL_APDCali_set_hv(unsigned short v) { return send_cmd_u16(classic_cmd::kApdHighVolt, v); }

int Lidar_protocol::DL_set_workmode(unsigned char mode) { return send_cmd(classic_cmd::kWorkMode, &mode, 1); }

int Lidar_protocol::DL_APDCali_set_brightness(unsigned short v) { return send_cmd_u16(classic_cmd::kTlsBrightness, v); }

int Lidar_protocol::DL_set_laser_output_volt(unsigned short v) { return send_cmd_u16(classic_cmd::kLaserVoltage, v); }

int Lidar_protocol::DL_set_log_sample_status(unsigned char state) {
  return send_cmd(classic_cmd::kLogSampleStatus, &state, 1);
}

int Lidar_protocol::DL_set_signal_config(const unsigned char* four_bytes) {
  if (TVK_FAIL_IF(!four_bytes, lcClassic, "no signal configuration given")) return -1;
  return send_cmd(classic_cmd::kSignalConfig, four_bytes, 4);
}

int Lidar_protocol::DL_get_firmware() {
  const unsigned char z = 0;
  return send_cmd(classic_cmd::kGetFirmware, &z, 1);
}

int Lidar_protocol::DL_set_multi_laser_enable(int v) {
  return send_cmd_u32(classic_cmd::kMultiLaserEnable, static_cast<uint32_t>(v));
}

int Lidar_protocol::DL_set_multi_apd_enable(int v) {
  return send_cmd_u32(classic_cmd::kMultiApdEnable, static_cast<uint32_t>(v));
}

int Lidar_protocol::DL_set_motor_speed_in_ram(unsigned char a, int speed) {
  ClassicPayload pl;
  pl.u8(a);
  pl.u32(static_cast<uint32_t>(speed));
  return send_cmd(classic_cmd::kMotorSpeed, pl.bytes, pl.n);
}

int Lidar_protocol::DL_set_fan_speed(int v) {
  return send_cmd_u32(classic_cmd::kFanSpeed, static_cast<uint32_t>(v));
}

// Zero-pads the given bytes to one 16-byte block, encrypts it with the configured key and iv, and
// sends the result followed by the low byte of type, 17 bytes in all. Length 0 is allowed and
// encrypts a block of zeros.
int Lidar_protocol::DL_set_enc_type(int type, const unsigned char* key_bytes, int length) {
  // Without a configured cipher key nothing is sent.
  if (TVK_FAIL_IF(!has_cipher_key() || length < 0 || length > 16 || (length > 0 && !key_bytes), lcClassic,
                  "no cipher key, or key length not 0..16"))
    return -1;
  unsigned char block[16] = {};
  if (length > 0) std::memcpy(block, key_bytes, static_cast<size_t>(length));
  aes256_encrypt_one(reinterpret_cast<const unsigned char*>(m_key.constData()),
                     reinterpret_cast<const unsigned char*>(m_iv.constData()), block);
  ClassicPayload pl;
  pl.raw(block, 16);
  pl.u8(static_cast<unsigned>(type));
  std::memset(block, 0, sizeof block);
  return send_cmd(classic_cmd::kEncType, pl.bytes, pl.n);
}

// The payload is type, 16-bit length and the serial itself without padding, so it varies from 3 to
// 32 bytes.
int Lidar_protocol::DL_set_device_sn(char type, short length, const unsigned char* serial) {
  if (TVK_FAIL_IF(length < 0 || length > 29 || (length > 0 && !serial), lcClassic,
                  "serial number longer than 29 bytes or missing"))
    return -1;
  ClassicPayload pl;
  pl.u8(static_cast<unsigned char>(type));
  pl.u16(static_cast<uint16_t>(length));
  pl.raw(serial, static_cast<unsigned>(length));
  return send_cmd0(classic_cmd::kSetDeviceSn, pl.bytes, pl.n);
}

int Lidar_protocol::DL_get_device_sn(char type) {
  const unsigned char t = static_cast<unsigned char>(type);
  return send_cmd0(classic_cmd::kGetDeviceSn, &t, 1);
}

int Lidar_protocol::DL_get_equip_status() { return send_cmd0(classic_cmd::kEquipStatus, nullptr, 0); }

int Lidar_protocol::DL_cb_obtain_status() {
  const unsigned char z = 0;
  return send_cmd(classic_cmd::kCbStatus, &z, 1);
}

int Lidar_protocol::DL_cb_set_workmode(unsigned char mode) {
  return send_cmd(classic_cmd::kCbWorkMode, &mode, 1);
}

int Lidar_protocol::DL_cb_set_lidar_pcl_enble(unsigned char a, unsigned char b) {
  const unsigned char p[2] = {a, b};
  return send_cmd(classic_cmd::kCbPclEnable, p, 2);
}

int Lidar_protocol::DL_cb_read_lidar_motor_config(const char* code) {
  return send_code_request(classic_cmd::kCbReadMotorConfig, code);
}

// Payload of 24 bytes: the 16-byte code, which must be fully readable, then both values as 32-bit
// little-endian.
int Lidar_protocol::DL_cb_write_lidar_motor_config(const char* code, int a, int b) {
  if (TVK_FAIL_IF(!code, lcClassic, "no broadcast code given")) return -1;
  ClassicPayload pl;
  pl.raw(code, 16);
  pl.u32(static_cast<uint32_t>(a));
  pl.u32(static_cast<uint32_t>(b));
  return send_cmd(classic_cmd::kCbWriteMotorConfig, pl.bytes, pl.n);
}

int Lidar_protocol::DL_cb_read_lidar_3to1_param(const char* code) {
  return send_code_request(classic_cmd::kCbRead3to1Param, code);
}

int Lidar_protocol::DL_cb_read_lidar_external_param(const char* code) {
  return send_code_request(classic_cmd::kCbReadExternalParam, code);
}

// Payload of 40 bytes: the 16-byte code, three floats, then three 32-bit integers. Negative
// coordinates keep their two's complement bits through the cast.
int Lidar_protocol::DL_cb_write_lidar_external_param(const char* code, float roll, float pitch, float yaw, int x, int y,
                                                     int z) {
  if (TVK_FAIL_IF(!code, lcClassic, "no broadcast code given")) return -1;
  ClassicPayload pl;
  pl.raw(code, 16);
  pl.f32(roll);
  pl.f32(pitch);
  pl.f32(yaw);
  pl.u32(static_cast<uint32_t>(x));
  pl.u32(static_cast<uint32_t>(y));
  pl.u32(static_cast<uint32_t>(z));
  return send_cmd(classic_cmd::kCbWriteExternalParam, pl.bytes, pl.n);
}

int Lidar_protocol::DL_cb_read_lidar_status(const char* code) {
  return send_code_request(classic_cmd::kCbReadLidarStatus, code);
}

int Lidar_protocol::DL_cb_set_interface_power(_ORQ_CB_POWER_STATUS state) {
  return send_cmd_u32(classic_cmd::kCbInterfacePower, static_cast<uint32_t>(state));
}

int Lidar_protocol::DL_cb_get_lidar_sycn_sig_status() {
  const unsigned char z = 0;
  return send_cmd(classic_cmd::kCbSyncSigStatus, &z, 1);
}

// Sends the struct's memory as it is, so its layout, padding included, is the wire format. Adding
// or reordering fields changes the command.
int Lidar_protocol::DL_cb_write_all_lidar_config(CB_LIDAR_CONFIG_DETAIL_t detail) {
  return send_cmd(classic_cmd::kCbWriteAllConfig, reinterpret_cast<const unsigned char*>(&detail),
                  sizeof detail);
}

int Lidar_protocol::DL_cb_set_child_lidar_enter_root() {
  const unsigned char ff = 0xFF;
  return send_cmd(classic_cmd::kCbEnterRoot, &ff, 1);
}

// With data, a leading 1 is followed by the bytes, so 16 bytes give a payload of 17. A length of
// zero or below sends two zero bytes instead and ignores data.
int Lidar_protocol::DL_cb_enter_firmware_update_mode(const unsigned char* data, int length) {
  ClassicPayload pl;
  if (length > 0) {
    if (TVK_FAIL_IF(!data || length + 1 > classic::kMaxPayload, lcClassic,
                    "no data, or too long for one frame"))
      return -1;
    pl.u8(1);
    pl.raw(data, static_cast<unsigned>(length));
  } else {
    pl.zeros(2);
  }
  return send_cmd(classic_cmd::kCbEnterUpdate, pl.bytes, pl.n);
}

// The control-box update steps use the current m_cmd_set, whereas the sensor versions always use
// the general set. The set must therefore be chosen before an update and kept until it finishes.
int Lidar_protocol::DL_cb_requeset_start_firmware_update(unsigned int size, unsigned char target) {
  return send_update_start(m_cmd_set, classic_cmd::kCbStartUpdate, size, target);
}

int Lidar_protocol::DL_cb_trans_firmware_data(const unsigned char* data, unsigned int offset,
                                              unsigned short chunk_length, unsigned char target) {
  return send_update_chunk(m_cmd_set, classic_cmd::kCbTransFirmware, data, offset, chunk_length, target);
}

int Lidar_protocol::DL_cb_finish_firmware_data(const unsigned char* md5, unsigned char target) {
  return send_update_finish(m_cmd_set, classic_cmd::kCbFinishUpdate, md5, target);
}

int Lidar_protocol::DL_cb_get_update_firwmare_to_lidar_status() {
  const unsigned char z = 0;
  return send_cmd(classic_cmd::kCbUpdateStatus, &z, 1);
}

// Blocks for about duration_ms and returns 1 even if nobody answered, in which case out is empty.
int Lidar_protocol::DL_probe_lidar(int duration_ms, QVector<_ORQ_LASER_PROBE_RES_s_>& out) {
  out.clear();
  // The probe socket lives only on the calling thread for the duration of the probe.
  QUdpSocket sock;
  // Address sharing lets other sockets that also allow it listen on the same port.
  if (TVK_FAIL_IF(!sock.bind(QHostAddress::AnyIPv4, classic::kDiscoveryPort,
                             QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint),
                  lcClassic, "the discovery port could not be bound"))
    return -1;
  // Keyed by address, so a device that broadcasts repeatedly appears once, with its latest data,
  // and the results come out in ascending address order.
  std::map<quint32, _ORQ_LASER_PROBE_RES_s_> found;
  QByteArray datagram(classic::kMaxDatagram, Qt::Uninitialized);
  unsigned char payload[classic::kMaxPayload];
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration_ms) {
    const int left = int(duration_ms - timer.elapsed());
    // Waits at most 50 ms at a time, and no longer than the time left, but at least 1 ms so that
    // the loop does not spin near the end.
    if (!sock.hasPendingDatagrams() && !sock.waitForReadyRead(qMin(50, qMax(1, left)))) continue;
    udp_datagrams::ReadAll(sock, datagram.data(), datagram.size(),
                           [&](qint64 got, const QHostAddress& sender, quint16 senderPort) {
      if (got <= 0) return;
      int len = int(got);
      auto* stream = reinterpret_cast<unsigned char*>(datagram.data());
      while (len > 0) {
        _ORQ_LASER_STREAM_DESCRIPTOR_s_ d;
        const int before = len;
        const int n = DL_get_ctrl_cmd_from_stream(stream, payload, len, &d);
        // No payload and no progress means an incomplete frame at the front. The rest of a
        // datagram never arrives later, so the remainder is abandoned.
        if (n == 0 && len == before) break;
        if (n > 0 && d.cmd_id == classic_cmd::kBroadcast && d.cmd_set == classic_cmd::kCmdSetLidar) {
          _ORQ_LASER_PROBE_RES_s_ r;
          // Copies no more than 16 bytes, and fewer if the broadcast payload is shorter.
          std::memcpy(r.code, payload, size_t(qMin(16, n)));
          bool ok = false;
          r.ip = sender.toIPv4Address(&ok);
          r.port = senderPort;
          r.cmd_set = d.cmd_set;
          r.sender_type = d.sender_type;
          r.sender_index = d.sender_index;
          if (ok) found[r.ip] = r;
        }
      }
    });
  }
  for (const auto& kv : found) out.append(kv.second);
  return 1;
}
