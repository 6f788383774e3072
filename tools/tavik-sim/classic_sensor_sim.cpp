/*
 * Plays the sensor's side of a framed UDP protocol. A worker on its own thread owns the socket and
 * the broadcast timer, while the public object holds the scripted behaviour, the records and the
 * client's addresses under one mutex. Each datagram is split into checked frames; each frame is
 * recorded and its answer chosen under the lock, then the signal and the answer go out after it is
 * released. Public calls that need the socket are handed to the worker thread and wait for their
 * result, so sending works only after a successful start().
 */
#include "classic_sensor_sim.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "base/thread_mailbox.h"
#include "protocol/crc_v1.h"

// Socket and timer are created, used and deleted on the simulator's thread, so they need no lock.
// Whatever it reads or changes in m_sim's scripted or recorded state needs m_lock.
class ClassicSimWorker : public QObject {
  Q_OBJECT
 public:
  // Runs fn on the simulator's thread (tasks pass through a standard mutex).
  bool post(std::function<void()> fn) { return m_mailbox->Post(std::move(fn)); }

  // The clock starts at construction, so arrival times do not restart with start().
  explicit ClassicSimWorker(ClassicSensorSim* sim) : m_sim(sim) { m_clock.start(); }
  ~ClassicSimWorker() override { stopSocket(); }

  // Starting again first closes the old socket, which also ends any running broadcast.
  bool startSocket() {
    stopSocket();
    m_sock = new QUdpSocket(this);
    if (!m_sock->bind(m_sim->m_address, m_sim->m_port, QUdpSocket::DontShareAddress)) {
      delete m_sock;
      m_sock = nullptr;
      return false;
    }
    connect(m_sock, &QUdpSocket::readyRead, this, [this] { readPending(); });
    return true;
  }

  // Qt sockets and timers belong to the thread that made them, so stop() runs this on the worker
  // thread. A second call finds null pointers and does nothing.
  void stopSocket() {
    if (m_broadcast) m_broadcast->stop();
    delete m_broadcast;
    m_broadcast = nullptr;
    delete m_sock;
    m_sock = nullptr;
  }

  bool send(const QByteArray& datagram, const QHostAddress& to, quint16 port) {
    if (!m_sock) return false;
    return m_sock->writeDatagram(datagram, to, port) == datagram.size();
  }

  void startBroadcasting(int intervalMs, const QHostAddress& to) {
    delete m_broadcast;
    m_broadcast = new QTimer(this);
    connect(m_broadcast, &QTimer::timeout, this, [this, to] { m_sim->sendBroadcast(to); });
    m_broadcast->start(intervalMs);
    // The first broadcast goes out at once instead of after a full interval. This already runs on
    // the worker thread, so the nested invokeOnWorker calls straight through.
    m_sim->sendBroadcast(to);
  }

  void stopBroadcasting() {
    delete m_broadcast;
    m_broadcast = nullptr;
  }

 private:
  void readPending() {
    // One readyRead may stand for several datagrams, so the queue is drained.
    while (m_sock && m_sock->hasPendingDatagrams()) {
      QByteArray datagram(int(qMax<qint64>(0, m_sock->pendingDatagramSize())), '\0');
      QHostAddress sender;
      quint16 senderPort = 0;
      const qint64 n = m_sock->readDatagram(datagram.data(), datagram.size(), &sender, &senderPort);
      if (n < 0) continue;
      datagram.resize(int(n));
      handle(datagram, sender, senderPort);
    }
  }

  // A datagram may hold several frames; each is recorded and answered by itself, in order.
  void handle(const QByteArray& datagram, const QHostAddress& sender, quint16 senderPort) {
    for (ClassicSensorSim::Received f : ClassicSensorSim::parseFrames(datagram)) {
      f.sender = sender;
      f.senderPort = senderPort;
      f.msecs = m_clock.elapsed();
      QByteArray answer;
      int delay = 0;
      {
        // The lock ends before the signal and the send: a directly connected slot may call
        // received() or a setter, which would deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> l(m_sim->m_lock);
        m_sim->m_received.append(f);
        ClassicSensorSim::Behaviour& b = m_sim->m_behaviour;
        delay = b.delayMs;
        const int id = f.cmdId;
        int answerId = b.answerIds.value(id, id);
        int rc = b.codes.value(id, 0);
        QByteArray data = b.data.value(id);
        bool answerIt = !b.silent && !b.ignored.value(id, false);
        // Connect request (33), answered as 36 unless setAnswerId says otherwise.
        if (id == 0x21) {
          answerId = b.answerIds.value(id, 36);
          if (f.payload.size() >= 6) {
            const auto* p = reinterpret_cast<const uchar*>(f.payload.constData());
            const quint32 ip = quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
            m_sim->m_clientAddress = QHostAddress(ip);
            m_sim->m_clientDataPort = quint16(p[4] | (p[5] << 8));
          }
          // The control port is the datagram's source port, not a payload field; sendToClient()
          // relies on it. It is noted even when the connect is refused or left unanswered.
          m_sim->m_clientControlPort = senderPort;
          m_sim->m_clientSender = sender;
          if (answerIt && rc == 0) m_sim->m_connected = true;
        } else if (id == 0x22) {
          m_sim->m_connected = false;
        } else if (id == 0x23) {
          answerIt = answerIt && !b.heartbeatSilent;
          // Heartbeat answers carry the return code alone, whatever setAnswerData() gave for this
          // id.
          data.clear();
        }
        // A scripted code is used up only when an answer goes out, so ignored or silenced requests
        // leave the sequence untouched.
        if (answerIt && b.sequences.contains(id) && !b.sequences[id].isEmpty()) rc = b.sequences[id].takeFirst();
        if (answerIt) {
          QByteArray payload;
          payload.append(char(rc));
          payload.append(data);
          // Sets bit 7 and keeps the request's bits 5 and 6, so 0x40 is answered with 0xC0. The
          // sequence number wraps at 16 bits: 65535 with offset 1 becomes 0.
          answer = ClassicSensorSim::buildFrame(f.cmdSet, quint8(answerId), quint16(f.seq + b.seqOffset), payload,
                                                quint8(0x80 | (f.byte8 & 0x60)));
        }
      }
      emit m_sim->frameReceived(f.cmdId, f.seq);
      // A built frame has at least 13 bytes, so empty means that no answer is due.
      if (answer.isEmpty()) continue;
      // A timer rather than a sleep keeps the thread receiving during the delay. If the socket is
      // closed meanwhile, send() just returns false.
      if (delay > 0)
        QTimer::singleShot(delay, this, [this, answer, sender, senderPort] { send(answer, sender, senderPort); });
      else
        send(answer, sender, senderPort);
    }
  }

  ClassicSensorSim* m_sim;
  ThreadMailbox* m_mailbox = new ThreadMailbox(ThreadMailbox::Wake::kQueuedEvent, this);
  QUdpSocket* m_sock = nullptr;
  QTimer* m_broadcast = nullptr;
  QElapsedTimer m_clock;
};

ClassicSensorSim::ClassicSensorSim(const QHostAddress& address, quint16 commandPort, QObject* parent)
    : QObject(parent), m_address(address), m_port(commandPort) {
  m_thread = new QThread();
  // No parent is given, since Qt refuses to move an object with a parent to another thread.
  m_worker = new ClassicSimWorker(this);
  m_worker->moveToThread(m_thread);
  // The lambda holds its own share of the promise, so it stays valid even if this object goes
  // first. The direct connection fulfils it without needing an event loop in the creating thread.
  auto ended = m_threadEnded;
  connect(m_thread, &QThread::finished, m_thread, [ended] { ended->set_value(); }, Qt::DirectConnection);
  m_thread->start();
}

ClassicSensorSim::~ClassicSensorSim() {
  // The socket is closed on its thread; the worker is deleted here once that thread's loop has ended.
  stop();
  m_thread->quit();
  const bool ended = m_threadEnded->get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  // If the thread has not ended in time, both objects are left allocated, as destroying a running
  // QThread aborts the program.
  if (ended && m_thread->wait(120000)) {
    delete m_worker;
    delete m_thread;
  }
}

// Runs fn on the worker thread and returns its result. Do not call it with m_lock held: the worker
// may need that lock before it reaches the task, and both would wait.
bool ClassicSensorSim::invokeOnWorker(const std::function<bool()>& fn) {
  // Already on the worker thread, waiting for a posted task would block the very thread that must
  // run it.
  if (QThread::currentThread() == m_thread) return fn();
  struct Result {
    QSemaphore done;
    std::atomic<bool> ok{false};
  };
  // Shared with the task because the caller may give up first; a late task then still writes to
  // live memory.
  auto result = std::make_shared<Result>();
  m_worker->post([fn, result] {
    result->ok.store(fn());
    result->done.release();
  });
  // The worker thread may get the processor late on a loaded machine (or under a sanitizer): it is waited for
  // while it runs, for two minutes at the most.
  QElapsedTimer waited;
  waited.start();
  while (!result->done.tryAcquire(1, 100)) {
    // Giving up does not withdraw the task, so false can also mean that it runs later.
    if (!m_thread->isRunning() || waited.elapsed() > 120000) return false;
  }
  return result->ok.load();
}

bool ClassicSensorSim::start() {
  return invokeOnWorker([this] { return m_worker->startSocket(); });
}

void ClassicSensorSim::stop() {
  invokeOnWorker([this] {
    m_worker->stopSocket();
    return true;
  });
}

void ClassicSensorSim::setBroadcastCode(const QByteArray& code) {
  std::lock_guard<std::mutex> l(m_lock);
  m_code = code.left(16);
}

void ClassicSensorSim::setDeviceType(qint8 type) {
  std::lock_guard<std::mutex> l(m_lock);
  m_deviceType = type;
}

// Payload layout: 16 code bytes, the device type, then the port low byte first, so 65000 is sent
// as E8 FD. A 15-character code leaves byte 15 zero.
QByteArray ClassicSensorSim::broadcastFrame(const QByteArray& code, qint8 deviceType, quint16 port, quint16 seq) {
  QByteArray payload(19, '\0');
  const QByteArray c = code.left(16);
  std::copy(c.begin(), c.end(), payload.begin());
  payload[16] = char(deviceType);
  payload[17] = char(port & 0xFF);
  payload[18] = char(port >> 8);
  return buildFrame(0x32, 0x21, seq, payload, 0x00, 0xAD, 0x0A);
}

bool ClassicSensorSim::sendBroadcast(const QHostAddress& to, quint16 port) {
  QByteArray frame;
  {
    // Only the frame is built under the lock; sendRaw() may wait for the worker, which takes the
    // same lock in handle().
    std::lock_guard<std::mutex> l(m_lock);
    frame = broadcastFrame(m_code, m_deviceType, m_port);
  }
  return sendRaw(frame, to, port);
}

void ClassicSensorSim::startBroadcasting(int intervalMs, const QHostAddress& to) {
  invokeOnWorker([this, intervalMs, to] {
    m_worker->startBroadcasting(intervalMs, to);
    return true;
  });
}

void ClassicSensorSim::stopBroadcasting() {
  invokeOnWorker([this] {
    m_worker->stopBroadcasting();
    return true;
  });
}

void ClassicSensorSim::setSilent(bool silent) {
  std::lock_guard<std::mutex> l(m_lock);
  m_behaviour.silent = silent;
}

void ClassicSensorSim::setHeartbeatSilent(bool silent) {
  std::lock_guard<std::mutex> l(m_lock);
  m_behaviour.heartbeatSilent = silent;
}

void ClassicSensorSim::setReturnCode(int cmdId, int code) {
  std::lock_guard<std::mutex> l(m_lock);
  m_behaviour.codes[cmdId] = code;
}

void ClassicSensorSim::setAnswerData(int cmdId, const QByteArray& data) {
  std::lock_guard<std::mutex> l(m_lock);
  m_behaviour.data[cmdId] = data;
}

void ClassicSensorSim::setAnswerId(int requestId, int answerId) {
  std::lock_guard<std::mutex> l(m_lock);
  m_behaviour.answerIds[requestId] = answerId;
}

void ClassicSensorSim::setIgnored(int cmdId, bool ignored) {
  std::lock_guard<std::mutex> l(m_lock);
  m_behaviour.ignored[cmdId] = ignored;
}

void ClassicSensorSim::setAnswerDelay(int ms) {
  std::lock_guard<std::mutex> l(m_lock);
  m_behaviour.delayMs = ms;
}

void ClassicSensorSim::setAnswerSeqOffset(int offset) {
  std::lock_guard<std::mutex> l(m_lock);
  m_behaviour.seqOffset = offset;
}

void ClassicSensorSim::setReturnCodeSequence(int cmdId, const QList<int>& codes) {
  std::lock_guard<std::mutex> l(m_lock);
  m_behaviour.sequences[cmdId] = codes;
}

// Restores scripted behaviour only; records, connection state, broadcast code and device type
// stay.
void ClassicSensorSim::reset() {
  std::lock_guard<std::mutex> l(m_lock);
  m_behaviour = Behaviour();
}

QList<ClassicSensorSim::Received> ClassicSensorSim::received() const {
  std::lock_guard<std::mutex> l(m_lock);
  return m_received;
}

QList<ClassicSensorSim::Received> ClassicSensorSim::received(int cmdId) const {
  std::lock_guard<std::mutex> l(m_lock);
  QList<Received> out;
  for (const Received& r : m_received)
    if (r.cmdId == cmdId) out.append(r);
  return out;
}

int ClassicSensorSim::count(int cmdId) const { return received(cmdId).size(); }

void ClassicSensorSim::clearReceived() {
  std::lock_guard<std::mutex> l(m_lock);
  m_received.clear();
}

bool ClassicSensorSim::connected() const {
  std::lock_guard<std::mutex> l(m_lock);
  return m_connected;
}

quint16 ClassicSensorSim::clientControlPort() const {
  std::lock_guard<std::mutex> l(m_lock);
  return m_clientControlPort;
}

quint16 ClassicSensorSim::clientDataPort() const {
  std::lock_guard<std::mutex> l(m_lock);
  return m_clientDataPort;
}

QHostAddress ClassicSensorSim::clientAddress() const {
  std::lock_guard<std::mutex> l(m_lock);
  return m_clientAddress;
}

// Adds 11 header bytes and a 2-byte CRC to the payload. The length field has 10 bits, so a payload
// may have at most 1010 bytes.
QByteArray ClassicSensorSim::buildFrame(quint8 cmdSet, quint8 cmdId, quint16 seq, const QByteArray& payload,
                                        quint8 byte8, quint8 sender, quint8 receiver) {
  const int len = payload.size() + 13;
  QByteArray f(len, '\0');
  auto* p = reinterpret_cast<uint8_t*>(f.data());
  p[0] = 0x55;
  p[1] = uint8_t(len & 0xFF);
  // The low two bits hold the length's upper bits: a 300-byte payload makes 313 (0x139), stored as
  // 39 05.
  p[2] = uint8_t(((len >> 8) & 0x03) | 0x04);
  p[3] = Get_CRC8_Check_Sum(p, 3, CRC8_INIT);
  p[4] = sender;
  p[5] = receiver;
  p[6] = uint8_t(seq & 0xFF);
  p[7] = uint8_t(seq >> 8);
  p[8] = byte8;
  p[9] = cmdSet;
  p[10] = cmdId;
  std::copy(payload.begin(), payload.end(), f.begin() + 11);
  // Computed last, as it covers everything before it, including the header's CRC-8.
  const uint16_t crc = Get_CRC16_Check_Sum(p, unsigned(len - 2), CRC_INIT);
  p[len - 2] = uint8_t(crc & 0xFF);
  p[len - 1] = uint8_t(crc >> 8);
  return f;
}

QList<ClassicSensorSim::Received> ClassicSensorSim::parseFrames(const QByteArray& datagram) {
  QList<Received> out;
  const auto* d = reinterpret_cast<const uint8_t*>(datagram.constData());
  const int n = datagram.size();
  int i = 0;
  while (i + 13 <= n) {
    // On a failed check the scan moves by a single byte, so a valid frame behind stray bytes is
    // still found.
    if (d[i] != 0x55 || !Verify_CRC8_Check_Sum(d + i, 4)) {
      ++i;
      continue;
    }
    const int len = d[i + 1] | ((d[i + 2] & 0x03) << 8);
    // The length is checked against the datagram before the CRC reads that many bytes.
    if (len < 13 || i + len > n || !Verify_CRC16_Check_Sum(d + i, unsigned(len))) {
      ++i;
      continue;
    }
    Received r;
    r.frame = datagram.mid(i, len);
    r.receiver = d[i + 5];
    r.seq = quint16(d[i + 6] | (d[i + 7] << 8));
    r.byte8 = d[i + 8];
    r.cmdSet = d[i + 9];
    r.cmdId = d[i + 10];
    r.payload = datagram.mid(i + 11, len - 13);
    out.append(r);
    i += len;
  }
  return out;
}

bool ClassicSensorSim::sendRaw(const QByteArray& datagram, const QHostAddress& to, quint16 port) {
  return invokeOnWorker([this, datagram, to, port] { return m_worker->send(datagram, to, port); });
}

// Goes to the source of the latest connect request, and returns false while there has been none.
bool ClassicSensorSim::sendToClient(quint8 cmdSet, quint8 cmdId, quint16 seq, const QByteArray& payload) {
  QHostAddress to;
  quint16 port = 0;
  {
    std::lock_guard<std::mutex> l(m_lock);
    to = m_clientSender;
    port = m_clientControlPort;
  }
  if (port == 0) return false;
  return sendRaw(buildFrame(cmdSet, cmdId, seq, payload), to, port);
}

#include "classic_sensor_sim.moc"
