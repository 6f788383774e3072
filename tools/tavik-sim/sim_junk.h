#pragma once
// Junk on the sensor network, for trying what the viewer pays for datagrams that are none of its own: random
// datagrams sent at a steady rate, in turn, to the viewer's six ports (the SDK and classic broadcast ports
// 55000 and 50000, the reset channel's port 54000, and each connected device's command, classic-style and point
// ports, learned from its handshake). A test tool, not a device: it answers nothing.
//
// Each datagram is one of four kinds, drawn at random: plain random bytes; a start byte 0xAA with a sound SDK
// header checksum and a random body; a start byte 0x55 with a sound classic header checksum and a random body;
// a point-packet-like header (version 5, a slot and sensor id in range, any data type) whose length matches no
// packet of its data type. Lengths run from 1 to 1472 bytes. None of them is a frame or a packet the viewer
// could take.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <array>
#include <cstdint>
#include <mutex>
#include <random>

class QTimer;
class QUdpSocket;

namespace tavik_sim {

class SimSdkSensor;

struct SimJunkConfig {
  double per_second = 0;  // datagrams per second over all six ports (0: none)
  QHostAddress to = QHostAddress(QStringLiteral("192.0.2.1"));  // the viewer's address
  // Where the junk comes from: a foreign address of the network, and with `from_devices` every second datagram
  // from a simulated device's own address (another port than its own), as a device gone wrong would send it.
  QHostAddress from = QHostAddress(QStringLiteral("192.0.2.49"));
  bool from_devices = false;
  uint32_t seed = 1;
};

class SimJunkSender : public QObject {
  Q_OBJECT

 public:
  enum Port { kSdkBroadcast, kClassicBroadcast, kReset, kCommand, kClassicStyle, kPoint, kPortCount };
  static constexpr int kMaxLength = 1472;

  // `devices`: the simulated devices whose handshakes name the viewer's per-device ports.
  SimJunkSender(const SimJunkConfig& config, const QList<SimSdkSensor*>& devices, QObject* parent = nullptr);
  ~SimJunkSender() override;

  // Binds the senders and starts the timer (on the network's thread); false when an address cannot be bound.
  bool Start();
  void Stop();

  // Datagrams sent so far to each port, and those not sent because the port was not known yet (thread-safe).
  std::array<quint64, kPortCount> SentPerPort() const;
  quint64 Sent() const;

  // One junk datagram of the kind drawn (deterministic for a given generator state), for tests.
  static QByteArray Make(std::mt19937& random);

 private slots:
  void Tick();

 private:
  void SendOne();

  SimJunkConfig config_;
  QList<SimSdkSensor*> devices_;
  QTimer* timer_ = nullptr;
  QUdpSocket* foreign_ = nullptr;
  QList<QUdpSocket*> device_sockets_;
  std::mt19937 random_;
  quint64 due_base_ = 0;
  qint64 started_ns_ = 0;
  uint64_t turn_ = 0;
  mutable std::mutex mutex_;
  std::array<quint64, kPortCount> sent_{};
};

}  // namespace tavik_sim
