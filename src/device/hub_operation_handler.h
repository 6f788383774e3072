#pragma once
// Command layer of a connected hub: turns DeviceHub's operations into requests of the hub's SDK client,
// decodes every acknowledgement the client delivers for the hub and writes the decoded values into the hub
// and its child table. Two 1000 ms polls ask, while the hub is connected through the SDK protocol, for the
// status and the list of the attached sensors. GUI thread only.
//
// Every decoder checks each count against the answer's length: only whole entries are read and applied.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QTimer>
#include <cstdint>

#include "base/device_defs.h"
#include "operation_handler_base.h"

class SdkLidar;
class DeviceHub;
struct SdkHubLidarConfig;

class HubOperationHandler : public OperationHandlerBase {
  Q_OBJECT
 public:
  static constexpr int kPollIntervalMs = 1000;
  static constexpr int kReplyCapacity = 1500;
  static constexpr int kCodeField = 16;
  static constexpr int kChildInfoEntry = 23;
  static constexpr int kChildStatusEntry = 22;
  static constexpr int kChildExtrinsicEntry = 41;
  static constexpr int kValueEntry = 18;
  static constexpr int kWriteResultEntry = 17;

  // Neither the client nor the owner is owned; with an owner that is not a DeviceHub the decoders do nothing.
  HubOperationHandler(SdkLidar* client, QObject* owner);
  ~HubOperationHandler() override;

  // ---- connection ----
  int ConnectDevice(unsigned int device_ip, unsigned int device_port, unsigned int host_ip, unsigned int host_port);
  int DisconnectDevice();
  // Reboot() and GetFirmwareInfo() come from the base.

  // ---- requests sent without waiting (the client's result; the answer is decoded when it comes) ----
  int GerVersion();
  int GetExternal();
  int GetSlotPowerState();
  int GetChildLidarInfo();
  int GetIpDetail();
  int GetSubLidarConfig(const QVector<SdkHubLidarConfig>& configs);
  int GetSubLidarFanCtrl(QStringList codes);
  int GetSubLidarEchoType(QStringList codes);
  int GetSubLidarImuFreqType(QStringList codes);

  // ---- blocking writes and reads ----
  int SetPclType(int type);
  int SetIpDetail(LidarIpDetail detail);  // wire form
  int SetHubExternalEnable(bool enable);
  int SetHubSlotPowerEnable(unsigned char slot, unsigned char enable);
  int SetSubLidarConfig(const QVector<SdkHubLidarConfig>& configs);
  int SetHubLidarRainSuppression(int state, QList<QString> codes);
  int SetHubLidarWorkmode(QMap<QString, LidarWorkMode> modes, QMap<QString, int>& results);
  int SetSubLidarFranCtrlState(QMap<QString, int> values);
  int SetSubLidarImuFreqType(QMap<QString, LidarImuFreqType> values);
  int SetSubLidarEchoType(QMap<QString, LidarEchoType> values);
  int GetLidarExternalParam(QMap<QString, LidarExternalParam>& out);
  int SetLidarExternalParam(QMap<QString, LidarExternalParam> params);
  int SetSampleStatus(int status);
  int ReadIpDetail(LidarIpDetail& detail);  // wire form
  int SetHubLidarConfigTable(const QMap<QString, int>&) { return 1; }

  bool PollsConnected() const { return polls_connected_; }

  // ---- request builders (codes: first 16 UTF-8 bytes, NUL-padded) ----
  static QByteArray BuildRainRequest(int state, const QList<QString>& codes);
  static QByteArray BuildWorkModeRequest(const QMap<QString, LidarWorkMode>& modes);
  // Offsets in metres become signed millimetres truncated toward zero; false for non-finite or out-of-range
  // offsets (nothing is then sent).
  static bool BuildExtrinsicRequest(const QMap<QString, LidarExternalParam>& params, QByteArray& out);

  // ---- decoders of answer payloads (after set, id and return code). Each reads only whole entries of the
  // given length n and returns the number of entries read (-1 when not even the count fits). ----
  static QString CodeText(const uint8_t* field);
  static int DecodeChildList(const uint8_t* p, int n, QMap<QString, HubLidarInfo>& out);
  static int DecodeChildStatus(const uint8_t* p, int n, QMap<QString, HubLidarStatus>& out);
  // first_wins false: a later entry of a code replaces an earlier one.
  static int DecodeChildExtrinsics(const uint8_t* p, int n, QMap<QString, LidarExternalParam>& out,
                                   bool first_wins = true);
  static int DecodeSlotPower(const uint8_t* p, int n, uint16_t& mask);  // 1, or -1 when short
  static int DecodeSensorValues(const uint8_t* p, int n, QMap<QString, int>& accepted);
  // Configuration blocks: (code, key, first value byte) of every pair with at least one value byte.
  struct ConfigValue {
    QString code;
    uint16_t key;
    uint8_t value;
  };
  static int DecodeConfigBlocks(const uint8_t* p, int n, QList<ConfigValue>& out);
  // Whole reply of a blocking per-sensor write (set, id, return code, count, entries): (code, return code).
  static int DecodeWriteResults(const uint8_t* reply, int n, QList<QPair<QString, int>>& out);

 public slots:
  // data: the answer from the command set on; data_len -1 when no answer came in time.
  void MsgSdkAckHandle(uchar cmd_set, uchar cmd_id, QByteArray data, int data_len);
  void MsgApiAckHandle(int type, int status, unsigned char* buf, int data_len);

 private slots:
  void ChildLidarStatusTimeoutHandle();
  void ChildLidarInfoTimeoutHandle();

 private:
  void Constructor();
  DeviceHub* Owner() const;
  bool DeliverQueuedAcks();
  int ValuesWrite(uint8_t which, const QMap<QString, int>& values);

  void ParseFirmwareVersion(const uint8_t* p, int n);
  void ParseHeartbeat(const uint8_t* p, int n);
  void ParseIpDetail(const uint8_t* p, int n);
  void ParseFirmwareInfo(const uint8_t* p, int n);
  void ParseConfig(const uint8_t* p, int n);

 public:
  int reply_len_ = 0;
  uint8_t reply_[kReplyCapacity] = {};

 private:
  QTimer* status_timer_ = nullptr;
  QTimer info_timer_;
  bool polls_connected_ = false;
};
