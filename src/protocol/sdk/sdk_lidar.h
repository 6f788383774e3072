#pragma once
// Front end of the SDK-protocol client: one operation per device command (general, sensor, firmware,
// reset and hub catalogues), the operation lock and the three wait modes, and the pass-through services
// for the host command port, point reception, the point-data pull and the reset channel.
//
// Results: 1 success, -1 failure (busy client, argument outside its limits, refused record, no answer in
// time, stalled worker). A waiting call holds the operation lock for its whole wait; a second caller gets
// -1 after trying the lock for 50 ms.
//
// MsgCmdAck(cmd_set, cmd_id, data, data_len), emitted on the client's thread:
//   data = copy of the answer's payload from the command set on (command set, command id, return code,
//          answer bytes; a device message has no return code), data_len = its length: an answer to a request
//          sent without waiting, a heartbeat answer with return code 0 (0, 3), an exception message (0, 7);
//   data empty, data_len -1: a request sent without waiting failed or expired, or the heartbeat was lost
//          (0, 3);
//   data empty, data_len 1: a stop-sampling request was sent (0, 4).
// The data is the receiver's own copy and stays valid as long as it keeps it.

#include <QByteArray>
#include <QMap>
#include <chrono>
#include <mutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>

#include "base/device_defs.h"
#include "base/worker_qthread.h"
#include "sdk_commands.h"
#include "sdk_lidar_task.h"

class QThread;

// One hub-attached sensor's entry in the hub configuration-pair requests.
struct SdkHubLidarConfig {
  uint8_t code[16] = {};  // broadcast-code field as on the wire
  QVector<SdkLidarConfigPair> pairs;
  void SetCode(const QString& text);
};

// Reset selector sent after the broadcast code of a multicast reset request; the system sends 1.
struct SdkResetDeviceInfo {
  uint8_t selector = 1;
};

class SdkLidar : public QObject {
  Q_OBJECT

 public:
  static constexpr int kLockTryMs = 50;
  static constexpr int kConnectTicks = 1;
  static constexpr int kCommandTicks = 3;

  SdkLidar();
  ~SdkLidar() override;

  // ---- pass-through services (no operation lock) ----
  int HostCmdPort() const;
  int HostPclPort() const;
  void SetPointRecvEnable(bool on);
  int GetPclData(unsigned char* buffer, int capacity);
  // Opens the multicast reset channel, sending from and joining the answers' group on the adapter with the
  // address `interface_ip` (0: wherever the system's multicast route leads; a network without a default route
  // has none). 1 when open, -1 when it could not be bound or joined; ResetChannelError() then tells why, with
  // the system's reason. Called again with another address, it moves the channel to that adapter.
  int InitResetFunction(uint32_t interface_ip = 0);
  QString ResetChannelError() const;
  // Socket receive buffer asked for the point socket at the next handshake; granted size after it.
  void SetPointReceiveBuffer(int bytes);
  int PointReceiveBufferSize() const;
  // Datagrams dropped because they did not come from the connected device (command, classic-style, point).
  quint64 ForeignDatagramsDropped() const;
  // Datagrams of the device lost on their way in (since the client was made, any thread): datagrams the system
  // dropped on the point socket for a full receive buffer (it counts them whatever they hold), point datagrams
  // the point ring had no room for, datagrams the system dropped on the command and classic-style sockets, and
  // point datagrams thrown away while the link was lost; and when the link was declared lost (steady clock, ms;
  // 0 while it holds).
  struct Losses {
    quint64 points_by_system = 0;
    quint64 points_ring_full = 0;
    quint64 answers_by_system = 0;
    quint64 points_link_lost = 0;
    qint64 link_lost_at_ms = 0;
  };
  Losses DatagramLosses() const;
  SdkLidarTask* Task() const { return task_; }

  // ---- general commands (command set 0) ----
  int ConnectLidar(unsigned device_ip, unsigned device_port, unsigned host_ip, unsigned host_port, bool wait);
  int GetDeviceInfo();
  int SetSampleStatus(int status, bool wait);
  int SetPclType(int type, bool wait);
  int DisconnectLidar();
  int SetIpDetail(uchar ip_mode, const uchar* ip, const uchar* net_mask, const uchar* gateway);
  int ReadIpdetail(uchar* buffer, int capacity, bool wait);
  int Reboot();
  int SetLidarConfigPairs(const QVector<SdkLidarConfigPair>& pairs, int* ret_code, int* error_key, int* error_code,
                          bool wait);
  int GetLidarConfigPairs(QVector<SdkLidarConfigPair>& pairs, int* ret_code, int* error_key, int* error_code,
                          bool wait);
  int GetFirmwareInfo(QString& text, bool wait);
  int RequestBroadcastCode();
  int ResetDevice(QString code, SdkResetDeviceInfo info);
  int RequestEnterUpgrading(uchar a, uchar b, unsigned c, uchar d, uchar& ret_code);
  int TransFirmware(unsigned offset, unsigned length, uchar c, const uchar* chunk);
  int FinishTransFirmware(uchar a, uchar b, const uchar* check);
  int GetUpgradeProcess(uchar& progress);

  // ---- sensor commands (command set 1) ----
  int ChangeLidarMode(int mode, int& ret_code);
  int SetLidarExternalParam(float roll, float pitch, float yaw, int x, int y, int z, bool wait);
  int GetLidarExternalParam(uchar* buffer, int capacity, bool wait);
  int SetRainSuppression(uchar on, bool wait);
  int SetFanCtrlState(uchar on, bool wait);
  int GetFanCtrlState(uchar& state, bool wait);
  int SetEchoType(uchar type, bool wait);
  int GetEchoType(uchar& type, bool wait);
  int SetImuFreq(uchar freq, bool wait);
  int GetImuFreq(uchar& freq, bool wait);

  // ---- classic-style commands to the device's port 60000 ----
  int EnterUpdateDeviceFirmwareMode();
  int EnterUpdateChildDeviceFirmwareMode(const uchar* data, int length);

  // ---- hub commands (command set 2) ----
  int GetAllLidarInfo();
  int SetChildLidarMode(const uchar* data, int length, uchar* buffer, int capacity, int& reply_len);
  int SetHubSlotPowerEnable(uchar slot, uchar enable);
  int WriteChildLidarExternal(const uchar* data, int length, bool wait);
  int GetChildLidarExternal(uchar* buffer, int capacity, bool wait);
  int GetAllLidarStatus();
  int SetHubExternalParamEnable(uchar enable, bool wait);
  int SetChildLidarRainSuppression(const uchar* data, int length, bool wait);
  int GetHubSlotPowerState(uchar* buffer, int capacity, bool wait);
  int SetHubLidarFanCtrlState(QMap<QString, int> values, uchar* buffer, int capacity, int& reply_len, bool wait);
  int GetHubLidarFanCtrlState(QStringList codes, uchar* buffer, int capacity, bool wait);
  int SetHubLidarEchoType(QMap<QString, int> values, uchar* buffer, int capacity, int& reply_len, bool wait);
  int GetHubLidarEchoType(QStringList codes, uchar* buffer, int capacity, bool wait);
  int SetHubLidarImuFreq(QMap<QString, int> values, uchar* buffer, int capacity, int& reply_len, bool wait);
  int GetHubLidarImuFreq(QStringList codes, uchar* buffer, int capacity, bool wait);
  int SetHubLidarConfigPairs(const QVector<SdkHubLidarConfig>& configs, int* ret_code, int* error_key,
                             int* error_code, bool wait);
  int GetHubLidarConfigPairs(const QVector<SdkHubLidarConfig>& configs);

  // 16-byte broadcast-code field: the first max_chars UTF-8 bytes of code, zero-padded.
  static QByteArray CodeField(const QString& code, int max_chars = 16);

 signals:
  void MsgInitTickTimer();
  void MsgNewCmdCome(ushort seq_num);
  void MsgNewV1CmdCome(ushort seq_num);
  void MsgCmdAck(uchar cmd_set, uchar cmd_id, QByteArray data, int data_len);

 private:
  using Record = SdkLidarTask::MsgDetail_;
  struct Request {
    explicit Request(SdkCommand command) : cmd_set(command.set), cmd_id(command.id) {}
    uint8_t cmd_set = 0;
    uint8_t cmd_id = 0;
    QByteArray data;     // request data after command set and id
    bool wait = false;   // the caller waits for the outcome
    int wait_flag = -1;  // record's wait flag; -1: same as wait
    int ticks = kCommandTicks;
    bool v1 = false;     // classic-style path
    const uint8_t* raw = nullptr;  // handshake fields written into the record with data length 0
    int raw_len = 0;
    std::function<void()> on_locked;
  };
  void Constructor();
  // Runs the common pattern; for a waiting call the finished record goes to *answer. 1 done, -1 failed.
  int Exec(const Request& r, Record* answer = nullptr);
  // Runs the plain request (command, data) with the default ticks; the answer goes to `answer`.
  int Call(SdkCommand command, const QByteArray& data, bool wait, Record& answer);
  int SimpleCode(SdkCommand command, const QByteArray& data, bool wait);
  int ByteGetter(SdkCommand command, uchar& out, bool wait);
  int CopyAnswer(SdkCommand command, const QByteArray& data, uchar* buffer, int capacity, bool wait);
  int CopyWithLength(SdkCommand command, const QByteArray& data, uchar* buffer, int capacity, int& reply_len,
                     bool wait);
  int ConfigPairsCall(SdkCommand command, const QByteArray& data, int* ret_code, int* error_key, int* error_code,
                      bool wait, bool* answered_ok);
  int HubValuesSet(SdkCommand command, const QMap<QString, int>& values, uchar* buffer, int capacity,
                   int& reply_len, bool wait);
  int HubCodesGet(SdkCommand command, const QStringList& codes, uchar* buffer, int capacity, bool wait);

  std::mutex op_lock_;
  // The engine's thread; the engine is deleted on it as it ends.
  WorkerQThread thread_;
  SdkLidarTask* task_ = nullptr;
  uint16_t seq_num_ = 0;
  bool reset_enabled_ = false;
};

// A board object that answers nothing; kept for its signal shape, created by no path.
class SdkCentralBoard : public QObject {
  Q_OBJECT
 public:
  int GetVersion() { return 1; }
  int SetSampleStatus(int) { return 1; }
 signals:
  void MsgCmdAck(char cmd_set, char cmd_id, unsigned char* data, int length);
};
