#pragma once
// A simulated SDK-protocol sensor: answers the handshake, heartbeats and every catalogue command on its
// command port, the two firmware-mode entry commands on port 60000, the reset requests relayed by its
// SimNetwork, and streams point packets to the host's point port while sampling. Lives on one thread
// (the one that calls Start); the received-command log and the counters may be read from any thread.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <chrono>
#include <mutex>
#include <QObject>
#include <QPair>
#include <QVector>
#include <atomic>
#include <cstdint>

#include "sim_device.h"
#include "sim_protocol.h"
#include "sim_update.h"

class QTimer;
class QUdpSocket;

namespace tavik_sim {

struct SimSensorConfig {
  QString code = QStringLiteral("0TFDH7600100101");  // broadcast code (at most 15 characters)
  QHostAddress address = QHostAddress(QStringLiteral("192.0.2.10"));
  int8_t device_type = 6;                  // SDK device type byte (6 Belto; 0 hub)
  quint16 cmd_port = 65000;                // device command port (broadcasts leave from it)
  int data_type = 2;                       // point data type 0..8
  double points_per_second = 100000;       // stream rate while sampling (0: no points)
  double packets_per_second = 0;           // overrides points_per_second when above 0
  quint64 max_packets = 0;                 // stop streaming after this many packets (0: no limit)
  int heartbeat_silence_after_ms = -1;     // stop answering heartbeats this long after the handshake
  QMap<QPair<int, int>, int> refuse;       // (set, id) -> non-zero return code
  QMap<QPair<int, int>, int> delay_ms;     // (set, id) -> answer delay in ms; negative: never answer
  bool malformed = false;                  // wrap answers in garbage and send stray malformed datagrams
  int foreign = 0;                         // 1: copies of answers and points from foreign_address,
                                           // 2: from the device address but another port
  QHostAddress foreign_address = QHostAddress(QStringLiteral("192.0.2.49"));
  int exception_after_ms = -1;             // send an exception message this long after the handshake
  uint32_t sensor_index = 0;               // s of the point pattern
  uint8_t slot = 0;                        // header slot id of the packets
  uint8_t sensor_id = 0;                   // header sensor id of the packets
  // Extrinsic parameters the device reports until they are written: roll, pitch, yaw in degrees and
  // x, y, z in millimetres, as on the wire.
  SimExtrinsic extrinsic;
  SimUpdateScript update;                  // firmware update behaviour (see sim_update.h)
};

// An answer's payload as the device sends it: command set, command id, return code, then the answer.
QByteArray AnswerPayload(uint8_t cmd_set, uint8_t cmd_id, int ret, const QByteArray& answer);

// A sensor (device type 6) of `code` at `address` that streams `packets_per_second` packets of data type
// `data_type` from the point pattern `sensor_index`.
SimSensorConfig PacketStreamSensor(const QString& code, const QHostAddress& address, double packets_per_second,
                                   uint32_t sensor_index, int data_type = 2);

// The heads of a three-head sensor standing on the network by themselves: three SDK sensors of model code 1
// whose codes are `code14` followed by "1", "2" and "3", on the three addresses, with consecutive sensor
// indexes from base.sensor_index; everything else as in `base`.
QVector<SimSensorConfig> ThreeHeadSensor(const SimSensorConfig& base, const QString& code14,
                                         const QList<QHostAddress>& addresses);

// One command frame as the device received it.
struct SimReceived {
  // kClassic: classic-style frames on port 60000; kClassicMode: classic frames on the command port while the
  // device speaks the classic protocol.
  enum Channel { kSdk = 0, kClassic = 1, kReset = 2, kClassicMode = 3 };
  int channel = kSdk;
  uint8_t frame_type = 0;
  uint16_t seq = 0;
  uint8_t cmd_set = 0;
  uint8_t cmd_id = 0;
  QByteArray data;  // request data after command set and id
  QHostAddress from;
  quint16 from_port = 0;
};

struct SimStats {
  quint64 packets = 0;
  quint64 points = 0;
  quint64 bytes = 0;
  quint64 commands = 0;
  quint64 answers = 0;
  quint64 heartbeats = 0;
  quint64 broadcasts = 0;
};

class SimSdkSensor : public SimDevice {
  Q_OBJECT

 public:
  explicit SimSdkSensor(const SimSensorConfig& config, QObject* parent = nullptr);
  ~SimSdkSensor() override;

  // Binds the sockets (on the calling thread); false when the address or ports are not available.
  bool Start() override;
  void Stop() override;
  void SendBroadcast(const QHostAddress& to) override;
  // Thread-safe, also while running: a silent device sends no discovery broadcasts, as one that has left the
  // network (false: it broadcasts again).
  void SetBroadcastSilent(bool silent) { broadcast_silent_.store(silent); }
  QByteArray HandleResetRequest(const SimReceived& request) override;
  QString StatsLine() const override;
  QHostAddress Address() const override { return config_.address; }
  const SimSensorConfig& Config() const { return config_; }
  QString Code() const { return config_.code; }

  // Thread-safe views.
  QList<SimReceived> Received() const;
  QList<SimReceived> ReceivedFor(int cmd_set, int cmd_id) const;
  // The same for any record with `set` and `id` members (tests name commands from the client's table).
  template <class Command>
  QList<SimReceived> ReceivedFor(const Command& c) const {
    return ReceivedFor(int(c.set), int(c.id));
  }
  void ClearReceived();
  SimStats Stats() const;
  bool Sampling() const { return sampling_.load(); }
  // Thread-safe, also while running: from now on command (set, id) is answered with this return code and
  // without answer bytes (0: answered normally again); classic-style commands use set 0x100 | set.
  void SetRefuse(int cmd_set, int cmd_id, int code);
  // Thread-safe: the status word that heartbeat answers report (the work state follows the work mode).
  void SetHeartbeatStatusWord(uint32_t status_word);
  // Thread-safe: heartbeats go unanswered while silent.
  void SetHeartbeatSilent(bool silent);
  // Thread-safe, also while running: closes the command port and the classic-style port 60000, as a device whose
  // command service is away for a moment (a reboot, a restart of the service): the host's datagrams to them meet
  // "port unreachable". false binds them again on the same ports. CommandPortsClosed() tells what the device's
  // thread has carried out.
  void SetCommandPortsClosed(bool closed);
  bool CommandPortsClosed() const { return ports_closed_.load(); }
  QHostAddress HostAddress() const;
  quint16 HostPointPort() const;
  // The port the handshake came from: the viewer's command port (0 before a handshake).
  quint16 HostCmdPort() const;
  // The firmware-update side: mode (SDK, classic, away), received image, reboots (views thread-safe).
  SimUpdater* Updater() const { return updater_; }
  // Firmware version the device information reports (thread-safe).
  QByteArray Version() const;


 protected:
  friend class SimUpdater;
  // Attached sensors (code -> model code) and their firmware version, for a hub's update of them.
  virtual QMap<QString, int> ChildModels() const { return {}; }
  virtual void SetChildVersion(const QString& code, const uint8_t version[4]) {
    Q_UNUSED(code);
    Q_UNUSED(version);
  }
  // Fills the answer bytes after the return code for (set, id); returns false when the command is unknown.
  virtual bool Answer(uint8_t cmd_set, uint8_t cmd_id, const QByteArray& data, QByteArray& answer);
  virtual void SendPointBurst(quint64 count);
  void SendPoint(const QByteArray& packet);
  void SendAnswer(const QByteArray& datagram, const QHostAddress& to, quint16 port, QUdpSocket* via);

  SimSensorConfig config_;
  quint64 packet_no_ = 0;  // n of the point pattern
  mutable std::mutex mutex_;
  SimStats stats_;

 private slots:
  void CmdReadyRead();
  void V1ReadyRead();
  void StreamTick();

 private:
  void HandleSdk(const SdkFrame& f, const QHostAddress& from, quint16 from_port);
  void HandleV1(const V1Frame& f, const QHostAddress& from, quint16 from_port);
  void Log(const SimReceived& r);
  void StartSampling();
  void StopSampling();
  // After a reboot: the host's addresses are forgotten until the next handshake.
  void ForgetHost();
  void SendMalformed(const QHostAddress& to, quint16 port);
  int RefuseCode(int cmd_set, int cmd_id) const;
  // Binds the command and classic-style sockets; false when a port is not available.
  bool OpenCommandPorts();
  void CloseCommandPorts();

  QUdpSocket* cmd_socket_ = nullptr;
  QUdpSocket* v1_socket_ = nullptr;
  QUdpSocket* point_socket_ = nullptr;
  QUdpSocket* foreign_socket_ = nullptr;
  QTimer* stream_timer_ = nullptr;
  QElapsedTimer stream_clock_;
  quint64 stream_base_ = 0;
  QElapsedTimer handshake_clock_;
  bool exception_sent_ = false;
  std::atomic<bool> sampling_{false};
  std::atomic<bool> heartbeat_silent_{false};
  std::atomic<bool> ports_closed_{false};
  std::atomic<uint32_t> heartbeat_status_word_{0};
  QHostAddress host_addr_;
  quint16 host_point_port_ = 0;
  QHostAddress host_cmd_addr_;
  quint16 host_cmd_port_ = 0;
  QList<SimReceived> received_;
  uint16_t broadcast_seq_ = 0;
  std::atomic<bool> broadcast_silent_{false};
  uint16_t msg_seq_ = 0;
  quint64 malformed_counter_ = 0;

 protected:
  // device settings the answers report
  uint8_t coordinate_ = 0, fan_ = 1, echo_ = 0, imu_ = 0, rain_ = 0, work_mode_ = 1;
  uint8_t version_[4] = {3, 7, 3, 2};  // guarded by mutex_ for readers on other threads
  SimUpdater* updater_ = nullptr;
  uint8_t ip_mode_ = 1;
  uint8_t ip_[4] = {192, 0, 2, 10}, mask_[4] = {255, 255, 255, 0}, gateway_[4] = {192, 0, 2, 1};
  QByteArray extrinsic_;  // 24 bytes as on the wire
  QMap<uint16_t, QByteArray> config_pairs_;
};

}  // namespace tavik_sim
