#pragma once
// Simulated classic-protocol sensor. Answers every classic command on a UDP command port bound to a
// chosen address, confirms a connect with command id 36, answers heartbeats, sends classic broadcasts
// to UDP port 50000, and records every frame it received. Its behaviour is scriptable: return codes
// and answer data per command, scripted result sequences (e.g. firmware chunks), silence, answer
// delays and substitute answer ids. The socket lives on the simulator's own thread; every public
// function is safe to call from any thread.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <mutex>
#include <QObject>
#include <QVector>
#include <functional>
#include <future>
#include <memory>

class QThread;
class ClassicSimWorker;

class ClassicSensorSim : public QObject {
  Q_OBJECT
 public:
  struct Received {
    QHostAddress sender;
    quint16 senderPort = 0;
    QByteArray frame;       // the whole frame
    quint8 receiver = 0;    // byte 5
    quint16 seq = 0;
    quint8 byte8 = 0;       // acknowledgement flag and frame type
    quint8 cmdSet = 0;
    quint8 cmdId = 0;
    QByteArray payload;
    qint64 msecs = 0;       // arrival time since the simulator started
  };

  explicit ClassicSensorSim(const QHostAddress& address, quint16 commandPort = 65000, QObject* parent = nullptr);
  ~ClassicSensorSim() override;

  bool start();  // binds the command port; false when it cannot be bound
  void stop();
  QHostAddress address() const { return m_address; }
  quint16 commandPort() const { return m_port; }

  // Discovery
  void setBroadcastCode(const QByteArray& code);
  void setDeviceType(qint8 type);
  static QByteArray broadcastFrame(const QByteArray& code, qint8 deviceType, quint16 port, quint16 seq = 0);
  bool sendBroadcast(const QHostAddress& to = QHostAddress::Broadcast, quint16 port = 50000);
  void startBroadcasting(int intervalMs = 1000, const QHostAddress& to = QHostAddress::Broadcast);
  void stopBroadcasting();

  // Behaviour
  void setSilent(bool silent);                      // answers nothing at all
  void setHeartbeatSilent(bool silent);             // answers everything but heartbeats
  void setReturnCode(int cmdId, int code);          // default 0; the connect's code is keyed by 33
  void setAnswerData(int cmdId, const QByteArray& data);  // bytes after the return code
  void setAnswerId(int requestId, int answerId);    // answer id substitute (connect: 36 by default)
  void setIgnored(int cmdId, bool ignored);         // leave this command unanswered
  void setAnswerDelay(int ms);                      // delay before each answer
  void setAnswerSeqOffset(int offset);              // answers carry seq + offset
  void setReturnCodeSequence(int cmdId, const QList<int>& codes);  // one code per request, then the default
  void reset();                                     // all behaviour back to defaults

  // Records
  QList<Received> received() const;
  QList<Received> received(int cmdId) const;
  int count(int cmdId) const;
  void clearReceived();
  bool connected() const;
  quint16 clientControlPort() const;
  quint16 clientDataPort() const;          // data port announced by the connect
  QHostAddress clientAddress() const;      // host address announced by the connect

  // Raw traffic
  static QByteArray buildFrame(quint8 cmdSet, quint8 cmdId, quint16 seq, const QByteArray& payload, quint8 byte8 = 0x80,
                               quint8 sender = 0xAD, quint8 receiver = 0x0A);
  // Parses every complete frame of a datagram (header and frame checks as the protocol says).
  static QList<Received> parseFrames(const QByteArray& datagram);
  bool sendRaw(const QByteArray& datagram, const QHostAddress& to, quint16 port);
  // Sends a frame from the command port to the connected client's control port.
  bool sendToClient(quint8 cmdSet, quint8 cmdId, quint16 seq, const QByteArray& payload);

 signals:
  void frameReceived(int cmdId, int seq);

 private:
  friend class ClassicSimWorker;
  struct Behaviour {
    bool silent = false;
    bool heartbeatSilent = false;
    int delayMs = 0;
    int seqOffset = 0;
    QHash<int, int> codes;
    QHash<int, QByteArray> data;
    QHash<int, int> answerIds;
    QHash<int, bool> ignored;
    QHash<int, QList<int>> sequences;
  };
  bool invokeOnWorker(const std::function<bool()>& fn);

  QHostAddress m_address;
  quint16 m_port;
  mutable std::mutex m_lock;
  Behaviour m_behaviour;
  QList<Received> m_received;
  QByteArray m_code = QByteArray("0TFDFCE00503091");
  qint8 m_deviceType = 0;
  bool m_connected = false;
  QHostAddress m_clientAddress;
  quint16 m_clientControlPort = 0;
  quint16 m_clientDataPort = 0;
  QHostAddress m_clientSender;
  QThread* m_thread = nullptr;
  ClassicSimWorker* m_worker = nullptr;
  std::shared_ptr<std::promise<void>> m_threadEnded = std::make_shared<std::promise<void>>();
};
