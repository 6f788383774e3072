#pragma once
// Command layer of one directly connected sensor: turns the device object's operations into SDK-client
// calls, makes some of them blocking by waiting in a local event loop for the matching acknowledgement, and
// writes every acknowledgement of its sensor into the owning DeviceLidar. For a classic-protocol sensor it
// takes the classic engine's acknowledgements and reacts to the lost-heartbeat report only.
//
// Every answer decoder checks the answer's length before it reads a field: a short or inconsistent answer
// is ignored, or fails the request that waits for it.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>
#include <cstdint>

#include "base/device_defs.h"
#include "operation_handler_base.h"

class SdkLidar;
class ClassicLink;
class DeviceLidar;

class LidarOperationHandler : public OperationHandlerBase {
  Q_OBJECT
 public:
  static constexpr int kIpReplyCapacity = 1500;

  // Neither the client nor the owner is owned. The owner is always a DeviceLidar in the system; with any
  // other owner the parsers do nothing and the blocking operations return -1.
  LidarOperationHandler(SdkLidar* client, QObject* owner);
  ~LidarOperationHandler() override = default;

  // Routes the classic engine's acknowledgements to this object's MsgApiAck.
  void RegisterLidarApi(ClassicLink* link);

  // ---- pass-through operations (the client's result) ----
  int ConnectLidar(uint32_t device_ip, uint32_t device_port, uint32_t host_ip, uint32_t host_port);
  int DisconnectLidar();
  // Reboot() and GetFirmwareInfo() (reply (0, 255)) come from the base.
  int GetVersion();       // reply (0, 2)
  int GetExternal();      // reply (1, 2)
  int GetIpDetail();      // reply (0, 9)
  int GetFanCtrlState();  // reply (1, 5)
  int GetImuFreqType();   // reply (1, 9)
  int GetEchoType();      // reply (1, 7)
  int GetLidarConfig(QVector<SdkLidarConfigPair>& keys);  // reply (0, 12)
  // -1 when the owner is not a lidar or the client fails; else 1 with the sensor's return code in ack.
  int ChangeLidarMode(LidarWorkMode mode, int& ack);
  int SetIpDetail(const LidarIpDetail& detail);  // wire form
  int SetRainSuppression(int value);
  int SetFanCtrlState(bool on);
  int SetImuFreqType(LidarImuFreqType type);
  int SetEchoType(LidarEchoType type);
  // -1 when the client fails; else 1 when the sensor's return code is 0, 0 otherwise.
  int SetLidarConfigs(const QVector<SdkLidarConfigPair>& pairs);
  int GetLidarStatusInfo(int&, int&) { return 1; }
  int ReadPortIndex(int&, int&) { return 1; }
  int SetExternalParamEnable(int) { return 1; }

  // ---- blocking operations: request without waiting, then a local event loop until the answer ----
  // status != 0: waits for the sampling acknowledgement; 0: the client waits, always 1.
  int SetSampleStatus(int status);
  int SetPclType(int type);
  int SetLidarExternalParam(float roll, float pitch, float yaw, int32_t x_mm, int32_t y_mm, int32_t z_mm);
  int GetLidarExternalParam(float& roll, float& pitch, float& yaw, int32_t& x_mm, int32_t& y_mm, int32_t& z_mm);
  int ReadIpDetail(LidarIpDetail& out);  // wire form

  // Decoders of the reply payloads (after set, id and return code), each checked against n.
  // 1 with the parsed values, -1 when the payload is too short or inconsistent.
  static int DecodeExtrinsic(const uint8_t* p, int n, float& roll, float& pitch, float& yaw, int32_t& x,
                             int32_t& y, int32_t& z);
  // Firmware-information payload: u16 text length, then the text. -1 when the text runs past n.
  static int DecodeFirmwareText(const uint8_t* p, int n, QByteArray& text);
  // "key:value" items separated by single spaces: false (map cleared) when an item is not exactly one
  // key and one value; the first occurrence of a key wins.
  static bool ParseFirmwareItems(const QByteArray& text, QMap<QString, QString>& map);

 signals:
  void MsgReadPortIndexFinished();

 public slots:
  // data: the answer from the command set on; data_len -1 when no answer came in time. Only the bytes the
  // array holds are ever read.
  void MsgSdkAckHandle(uchar cmd_set, uchar cmd_id, QByteArray data, int data_len);
  void MsgApiAckHandle(int type, int status, unsigned char* buf, int data_len);

 private:
  void Constructor();
  DeviceLidar* Owner() const;
  // Delivers the acknowledgements already queued for this client; false when this object or its owner is
  // gone afterwards.
  bool DeliverQueuedAcks();

  void ParseIpDetail(const uint8_t* p, int n);
  void ParseConfigPairs(const uint8_t* p, int n);
  void ParseFirmwareInfo(const uint8_t* p, int n);

 public:
  // Acknowledgement flags besides the shared ones.
  bool work_mode_ok_ = false;
  bool external_get_ok_ = false;

  // Last extrinsic reply.
  float ext_roll_ = 0, ext_pitch_ = 0, ext_yaw_ = 0;
  int32_t ext_x_ = 0, ext_y_ = 0, ext_z_ = 0;
  // Last IP-configuration reply payload.
  int ip_reply_len_ = 0;
  uint8_t ip_reply_[kIpReplyCapacity] = {};
};
