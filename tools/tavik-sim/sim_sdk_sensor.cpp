/*
 * Plays one sensor towards a client: it announces itself, takes commands on two sockets, answers
 * them and streams point packets. A datagram is parsed into frames, and each frame is logged,
 * applied to the sensor's state and answered, at once or after a configured delay. The handshake
 * supplies the host's address and ports, without which no points are sent; the sampling command
 * then starts a timer that sends the packets due. Sockets and timers are used on the sensor's own
 * thread. What other threads read, such as the log, the counters and the host's address, is
 * guarded by mutex_, which is not recursive.
 */
#include "sim_sdk_sensor.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <cmath>
#include <cstring>

namespace tavik_sim {

SimSdkSensor::SimSdkSensor(const SimSensorConfig& config, QObject* parent) : SimDevice(parent), config_(config) {
  // Kept as the 24 raw bytes of the wire format, so the write and read commands store and return
  // them without conversion.
  extrinsic_ = ExtrinsicBytes(config_.extrinsic);
  config_pairs_.insert(1, QByteArray(1, '\0'));
  config_pairs_.insert(2, QByteArray(1, '\1'));
  const quint32 a = config_.address.toIPv4Address();
  for (int i = 0; i < 4; ++i) ip_[i] = uint8_t(a >> (24 - 8 * i));
  updater_ = new SimUpdater(this);
}

SimSdkSensor::~SimSdkSensor() { Stop(); }

SimSensorConfig PacketStreamSensor(const QString& code, const QHostAddress& address, double packets_per_second,
                                   uint32_t sensor_index, int data_type) {
  SimSensorConfig c;
  c.code = code;
  c.address = address;
  c.device_type = 6;
  c.data_type = data_type;
  // With the point rate at zero the stream runs on packets_per_second alone, which StreamTick
  // prefers anyway when it is positive.
  c.points_per_second = 0;
  c.packets_per_second = packets_per_second;
  c.sensor_index = sensor_index;
  return c;
}

// Makes one configuration per address, three at most. The codes are the first 14 characters of
// code14 plus the digit 1, 2 or 3, and the sensor index rises with the head (base 4 gives 4, 5, 6)
// so that each head's point pattern differs.
QVector<SimSensorConfig> ThreeHeadSensor(const SimSensorConfig& base, const QString& code14,
                                         const QList<QHostAddress>& addresses) {
  QVector<SimSensorConfig> heads;
  for (int i = 0; i < addresses.size() && i < 3; ++i) {
    SimSensorConfig c = base;
    c.code = code14.left(14) + QString::number(i + 1);
    c.address = addresses[i];
    c.device_type = 1;
    c.sensor_index = base.sensor_index + uint32_t(i);
    heads.append(c);
  }
  return heads;
}

// Both binds must succeed before any signal is connected. On failure the sockets made so far stay
// in their members, so a caller that wants to try again has to run CloseCommandPorts first.
bool SimSdkSensor::OpenCommandPorts() {
  cmd_socket_ = new QUdpSocket(this);
  if (!cmd_socket_->bind(config_.address, config_.cmd_port)) {
    qWarning("tavik-sim: cannot bind %s:%u: %s", qPrintable(config_.address.toString()), config_.cmd_port,
             qPrintable(cmd_socket_->errorString()));
    return false;
  }
  v1_socket_ = new QUdpSocket(this);
  if (!v1_socket_->bind(config_.address, 60000)) {
    qWarning("tavik-sim: cannot bind %s:60000", qPrintable(config_.address.toString()));
    return false;
  }
  connect(cmd_socket_, &QUdpSocket::readyRead, this, &SimSdkSensor::CmdReadyRead);
  connect(v1_socket_, &QUdpSocket::readyRead, this, &SimSdkSensor::V1ReadyRead);
  return true;
}

// Deletes at once instead of later, so the ports are free for the next bind. It must not run from
// within CmdReadyRead or V1ReadyRead, whose loops go on using these pointers; the senders check
// them for null.
void SimSdkSensor::CloseCommandPorts() {
  delete cmd_socket_;
  cmd_socket_ = nullptr;
  delete v1_socket_;
  v1_socket_ = nullptr;
}

// May be called from another thread: the change is queued to the sensor's thread, where the
// sockets live, and so has not happened yet when this returns. Asking for the present state does
// nothing.
void SimSdkSensor::SetCommandPortsClosed(bool closed) {
  QMetaObject::invokeMethod(
      this,
      [this, closed] {
        if (closed == ports_closed_.load()) return;
        if (closed) {
          CloseCommandPorts();
          ports_closed_.store(true);
        } else if (OpenCommandPorts()) {
          // The flag changes only once both ports are open again, so a failed attempt can be
          // repeated with the same call.
          ports_closed_.store(false);
        } else {
          CloseCommandPorts();  // still closed; the warning said why
        }
      },
      Qt::QueuedConnection);
}

bool SimSdkSensor::Start() {
  if (!OpenCommandPorts()) return false;
  point_socket_ = new QUdpSocket(this);
  // Port 0 lets the system choose, so points come from another port than answers do.
  if (!point_socket_->bind(config_.address, 0)) return false;
  // Room for the packets that a late tick sends in one burst.
  point_socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 * 1024 * 1024);
  if (config_.foreign != 0) {
    foreign_socket_ = new QUdpSocket(this);
    // Setting 1 sends from another address with the same port number; other settings send from the
    // sensor's own address but another port. A client thus has to compare both to tell the forger
    // from the sensor.
    const bool ok = config_.foreign == 1 ? foreign_socket_->bind(config_.foreign_address, config_.cmd_port)
                                         : foreign_socket_->bind(config_.address, 0);
    if (!ok) {
      qWarning("tavik-sim: cannot bind the foreign sender");
      return false;
    }
  }
  // Only prepared here; StartSampling sets it going.
  stream_timer_ = new QTimer(this);
  stream_timer_->setTimerType(Qt::PreciseTimer);
  stream_timer_->setInterval(1);
  connect(stream_timer_, &QTimer::timeout, this, &SimSdkSensor::StreamTick);
  return true;
}

// Ends the point stream only. The sockets stay bound, so commands are still answered as long as
// the event loop runs.
void SimSdkSensor::Stop() {
  if (stream_timer_ != nullptr) stream_timer_->stop();
  sampling_.store(false);
}

QList<SimReceived> SimSdkSensor::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

QList<SimReceived> SimSdkSensor::ReceivedFor(int cmd_set, int cmd_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  QList<SimReceived> out;
  for (const auto& r : received_)
    if (r.cmd_set == cmd_set && r.cmd_id == cmd_id) out.append(r);
  return out;
}

void SimSdkSensor::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

// A code of 0 lifts the refusal. Commands on the classic-style port are entered with 0x100 added
// to their set, as HandleV1 looks them up.
void SimSdkSensor::SetRefuse(int cmd_set, int cmd_id, int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (code == 0)
    config_.refuse.remove(qMakePair(cmd_set, cmd_id));
  else
    config_.refuse.insert(qMakePair(cmd_set, cmd_id), code);
}

int SimSdkSensor::RefuseCode(int cmd_set, int cmd_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_.refuse.value(qMakePair(cmd_set, cmd_id), 0);
}

void SimSdkSensor::SetHeartbeatStatusWord(uint32_t status_word) { heartbeat_status_word_.store(status_word); }

void SimSdkSensor::SetHeartbeatSilent(bool silent) { heartbeat_silent_.store(silent); }

SimStats SimSdkSensor::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

QHostAddress SimSdkSensor::HostAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_addr_;
}

quint16 SimSdkSensor::HostPointPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_point_port_;
}

quint16 SimSdkSensor::HostCmdPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_cmd_port_;
}

// Called before a command is judged, so the log and the count also hold commands that are refused,
// unknown or left unanswered.
void SimSdkSensor::Log(const SimReceived& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.append(r);
  ++stats_.commands;
}

QByteArray SimSdkSensor::Version() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return QByteArray(reinterpret_cast<const char*>(version_), 4);
}

// Takes the sensor back to the state before a handshake. With the clock invalid, the timed
// heartbeat silence and the timed exception wait for the next handshake.
void SimSdkSensor::ForgetHost() {
  StopSampling();
  std::lock_guard<std::mutex> lock(mutex_);
  host_addr_ = QHostAddress();
  host_point_port_ = 0;
  host_cmd_addr_ = QHostAddress();
  host_cmd_port_ = 0;
  handshake_clock_.invalidate();
}

void SimSdkSensor::SendBroadcast(const QHostAddress& to) {
  // The socket is null while the command ports are closed, which silences the broadcasts too.
  if (cmd_socket_ == nullptr || broadcast_silent_.load()) return;
  if (updater_->Broadcast(to)) return;  // classic broadcasts, or none while away
  const QByteArray b = BuildSdkBroadcast(config_.code, config_.device_type, broadcast_seq_++);
  if (cmd_socket_->writeDatagram(b, to, 55000) == b.size()) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.broadcasts;
  }
}

void SimSdkSensor::CmdReadyRead() {
  while (cmd_socket_->hasPendingDatagrams()) {
    const QNetworkDatagram d = cmd_socket_->receiveDatagram();
    // Read anew for each datagram, so that a change of mode counts from the next one already
    // waiting.
    const SimUpdater::Mode mode = updater_->CurrentMode();
    if (mode == SimUpdater::kClassicMode) {
      updater_->ClassicDatagram(d.data(), d.senderAddress(), quint16(d.senderPort()));
      continue;
    }
    // The datagram has been taken off the socket all the same: with datagrams left unread, Qt
    // would not signal readyRead again.
    if (mode == SimUpdater::kDown) continue;
    for (const SdkFrame& f : ParseSdkFrames(d.data())) HandleSdk(f, d.senderAddress(), quint16(d.senderPort()));
  }
}

void SimSdkSensor::V1ReadyRead() {
  while (v1_socket_->hasPendingDatagrams()) {
    const QNetworkDatagram d = v1_socket_->receiveDatagram();
    if (updater_->CurrentMode() != SimUpdater::kSdkMode) continue;
    for (const V1Frame& f : ParseV1Frames(d.data())) HandleV1(f, d.senderAddress(), quint16(d.senderPort()));
  }
}

// Layout of an answer's payload: set, id, return code (0 for success), then the data.
QByteArray AnswerPayload(uint8_t cmd_set, uint8_t cmd_id, int ret, const QByteArray& answer) {
  QByteArray p;
  p.append(char(cmd_set));
  p.append(char(cmd_id));
  p.append(char(ret));
  p.append(answer);
  return p;
}

void SimSdkSensor::SendMalformed(const QHostAddress& to, quint16 port) {
  if (cmd_socket_ == nullptr) return;
  // a stray datagram: noise, a stray start byte, a header with a bad CRC and a truncated frame
  QByteArray junk("\x01\xAA\x02\xAA\x01\x0F\x00\x00", 8);
  const QByteArray good = BuildSdkFrame(1, 0x7777, QByteArray("\x00\x02\x00\x01\x02\x03\x04", 7));
  QByteArray bad = good;
  // Byte 7 is the low byte of the header's CRC-16, so this copy fails at the header check.
  bad[7] = char(bad[7] ^ 0x5A);
  junk.append(bad);
  // The whole frame has 20 bytes and says so in its header, but only 17 are sent, so a reader must
  // compare the length with what is left.
  junk.append(good.left(good.size() - 3));
  cmd_socket_->writeDatagram(junk, to, port);
  ++malformed_counter_;
}

// The socket can be null when the ports were closed while a delayed answer was waiting. The count
// is of answers handed to the socket, whether or not the write succeeded.
void SimSdkSensor::SendAnswer(const QByteArray& datagram, const QHostAddress& to, quint16 port, QUdpSocket* via) {
  if (via == nullptr) return;
  via->writeDatagram(datagram, to, port);
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.answers;
}

// Handles one command in fixed order: log it, apply its effects on connection and sampling, build
// the answer, then look up refusal and delay. Because the effects come first, a command whose
// answer is refused, delayed or withheld has still acted on the sensor.
void SimSdkSensor::HandleSdk(const SdkFrame& f, const QHostAddress& from, quint16 from_port) {
  if (f.frame_type != 0 || f.payload.size() < 2) return;  // only commands
  SimReceived r;
  r.channel = SimReceived::kSdk;
  r.frame_type = f.frame_type;
  r.seq = f.seq;
  r.cmd_set = uint8_t(f.payload[0]);
  r.cmd_id = uint8_t(f.payload[1]);
  r.data = f.payload.mid(2);
  r.from = from;
  r.from_port = from_port;
  Log(r);

  const QPair<int, int> key(r.cmd_set, r.cmd_id);
  if (r.cmd_set == 0 && r.cmd_id == 3) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++stats_.heartbeats;
    }
    if (heartbeat_silent_.load()) return;
    // A negative setting switches this off. The time runs from the last handshake, so a new
    // handshake brings the heartbeat answers back for another such period.
    if (config_.heartbeat_silence_after_ms >= 0 && handshake_clock_.isValid() &&
        handshake_clock_.elapsed() >= config_.heartbeat_silence_after_ms)
      return;
  }
  // The data holds the host's address, most significant byte first, then its point port, low byte
  // first: 0x39 0x30 is 12345. The command port is not read from the data but taken from the
  // datagram's sender.
  if (r.cmd_set == 0 && r.cmd_id == 1 && r.data.size() >= 10) {
    const auto* d = reinterpret_cast<const uint8_t*>(r.data.constData());
    std::lock_guard<std::mutex> lock(mutex_);
    host_addr_ = QHostAddress((quint32(d[0]) << 24) | (quint32(d[1]) << 16) | (quint32(d[2]) << 8) | d[3]);
    host_point_port_ = quint16(d[4] | (d[5] << 8));
    handshake_clock_.start();
    // Each handshake allows one more exception message.
    exception_sent_ = false;
    host_cmd_addr_ = from;
    host_cmd_port_ = from_port;
  }
  if (r.cmd_set == 0 && r.cmd_id == 4 && !r.data.isEmpty()) {
    if (uint8_t(r.data.at(0)) == 1)
      StartSampling();
    else
      StopSampling();
  }
  if (r.cmd_set == 0 && r.cmd_id == 6) StopSampling();

  QByteArray answer;
  int update_ret = 0;
  // The updater is asked first for commands of set 0, and Answer only sees those it does not
  // claim. A command that neither knows gets no reply at all.
  const bool update_command = r.cmd_set == 0 && updater_->SdkCommand(r.cmd_id, r.data, update_ret, answer);
  if (!update_command && !Answer(r.cmd_set, r.cmd_id, r.data, answer)) return;
  const int refused = RefuseCode(key.first, key.second);
  // A configured refusal outranks the updater's own result. Any code other than 0 goes out without
  // data.
  const int ret = refused != 0 ? refused : update_ret;
  const int delay = config_.delay_ms.value(key, 0);
  // A negative delay means the command is never answered, which lets a client's timeout be tried.
  if (delay < 0) return;
  const QByteArray payload = AnswerPayload(r.cmd_set, r.cmd_id, ret, ret == 0 ? answer : QByteArray());
  QByteArray datagram = BuildSdkFrame(1, r.seq, payload);
  if (config_.malformed) {
    // noise, then a valid frame without payload, then the answer, all in one datagram
    QByteArray wrapped("\xAA\x00\x13", 3);
    wrapped.append(BuildSdkFrame(1, r.seq, QByteArray()));
    wrapped.append(datagram);
    datagram = wrapped;
  }
  // Captures copies, since it may run long after this call has returned, but reads cmd_socket_
  // only when it runs, so ports closed in the meantime are noticed. With this as the timer's
  // context, the call is dropped if the sensor is destroyed first.
  auto send = [this, datagram, from, from_port, r]() {
    if (config_.malformed) SendMalformed(from, from_port);
    if (foreign_socket_ != nullptr && !(r.cmd_set == 0 && r.cmd_id == 3)) {
      // The forgery has the right sequence number and goes out before the real answer, so a client
      // that ignores the sender would take return code 0x55 for the result. Heartbeats are spared.
      QByteArray forged = AnswerPayload(r.cmd_set, r.cmd_id, 0x55, QByteArray());
      foreign_socket_->writeDatagram(BuildSdkFrame(1, r.seq, forged), from, from_port);
    }
    SendAnswer(datagram, from, from_port, cmd_socket_);
    // Comes after the send, so that whatever the updater does next cannot overtake the answer.
    updater_->AfterSdkAnswer(r.cmd_set, r.cmd_id);
  };
  if (delay > 0)
    QTimer::singleShot(delay, this, send);
  else
    send();
}

void SimSdkSensor::HandleV1(const V1Frame& f, const QHostAddress& from, quint16 from_port) {
  SimReceived r;
  r.channel = SimReceived::kClassic;
  r.seq = f.seq;
  r.cmd_set = f.cmd_set;
  r.cmd_id = f.cmd_id;
  r.data = f.payload;
  r.from = from;
  r.from_port = from_port;
  Log(r);
  // The added 0x100 keeps the two channels apart in the refusal and delay tables: classic-style
  // set 0x32 becomes 0x132, and set 0 does not collide with the SDK's set 0.
  const QPair<int, int> key(0x100 | f.cmd_set, f.cmd_id);  // classic-style commands: set | 0x100
  // Only these two commands are answered; others end up in the log alone.
  if (!((f.cmd_set == 0x00 && f.cmd_id == 0x07) || (f.cmd_set == 0x32 && f.cmd_id == 0xC0))) return;
  const int ret = RefuseCode(key.first, key.second);
  const int delay = config_.delay_ms.value(key, 0);
  if (delay < 0) return;
  const QByteArray datagram = BuildV1Frame(f.seq, f.cmd_set, f.cmd_id, QByteArray(1, char(ret)));
  auto send = [this, datagram, from, from_port, f, ret]() {
    if (foreign_socket_ != nullptr)
      foreign_socket_->writeDatagram(BuildV1Frame(f.seq, f.cmd_set, f.cmd_id, QByteArray(1, char(0x55))), from,
                                     from_port);
    SendAnswer(datagram, from, from_port, v1_socket_);
    updater_->ClassicStyleAnswered(f.cmd_set, f.cmd_id, f.payload, ret);
  };
  if (delay > 0)
    QTimer::singleShot(delay, this, send);
  else
    send();
}

QString SimSdkSensor::StatsLine() const {
  const SimStats s = Stats();
  const bool hub = config_.device_type == 0 || config_.device_type == 4;
  // Each arg call fills the lowest markers left, so %10 is filled last although it stands first in
  // the line.
  return QStringLiteral("%10 %1 at %2: packets %3 points %4 bytes %5 commands %6 answers %7 heartbeats %8 broadcasts %9")
      .arg(config_.code, config_.address.toString())
      .arg(s.packets)
      .arg(s.points)
      .arg(s.bytes)
      .arg(s.commands)
      .arg(s.answers)
      .arg(s.heartbeats)
      .arg(s.broadcasts)
      .arg(hub ? QStringLiteral("hub") : QStringLiteral("sensor"));
}

// Answers the two requests of the shared reset channel. 0xE0 is answered by every sensor with its
// code and type, while 0xE1 names one sensor by code. An empty result makes SimNetwork send
// nothing.
QByteArray SimSdkSensor::HandleResetRequest(const SimReceived& request) {
  Log(request);
  const uint8_t cmd_id = request.cmd_id;
  const QByteArray& data = request.data;
  QByteArray code = CodeField(config_.code);
  if (cmd_id == 0xE0) {
    QByteArray a = code;
    a.append(char(config_.device_type));
    return AnswerPayload(0, 0xE0, RefuseCode(0, 0xE0), a);
  }
  if (cmd_id == 0xE1 && data.size() >= 17) {
    // Compared on 15 characters, the same limit BuildSdkBroadcast sets, so a client can send back
    // the code it saw announced.
    if (CodeFromField(data.constData()) != config_.code.left(15)) return QByteArray();
    return AnswerPayload(0, 0xE1, RefuseCode(0, 0xE1), code);
  }
  return QByteArray();
}

// Applies a command to the stored settings and appends to a only what follows the return code.
// True with nothing appended means a bare return code; false means the command is unknown. Data
// too short for a setting leaves it unchanged but is still acknowledged.
bool SimSdkSensor::Answer(uint8_t cmd_set, uint8_t cmd_id, const QByteArray& data, QByteArray& a) {
  const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
  if (cmd_set == 0) {
    switch (cmd_id) {
      case 0x01:  // handshake
      case 0x04:  // sampling
      case 0x06:  // disconnect
        return true;
      case 0x02:  // device information: firmware version bytes
        a.append(Version());
        return true;
      case 0x03: {  // heartbeat: work state (that of the work mode last set), feature, status word; while
                    // initialising after a restart, work state 0 and its progress
        uint8_t work_state = work_mode_;
        uint32_t status_word = heartbeat_status_word_.load();
        updater_->HeartbeatFields(work_state, status_word);
        a.append(char(work_state));
        a.append(char(0));
        AppendU32(a, status_word);
        // Sent once per handshake, from within a heartbeat, and therefore ahead of that
        // heartbeat's own answer. It goes to the address and port that shook hands, not to the
        // sender of this heartbeat.
        if (config_.exception_after_ms >= 0 && !exception_sent_ && handshake_clock_.isValid() &&
            handshake_clock_.elapsed() >= config_.exception_after_ms) {
          exception_sent_ = true;
          QByteArray m;
          m.append(char(0));
          m.append(char(7));
          AppendU32(m, 0x80000001u);
          if (cmd_socket_ != nullptr)
            cmd_socket_->writeDatagram(BuildSdkFrame(2, msg_seq_++, m), host_cmd_addr_, host_cmd_port_);
        }
        return true;
      }
      case 0x05:
        if (!data.isEmpty()) coordinate_ = d[0];
        return true;
      case 0x08:
        // Mode, address, mask and gateway take 1 + 3 * 4 = 13 bytes. They are only stored for the
        // read command; the sockets stay bound to the configured address.
        if (data.size() >= 13) {
          ip_mode_ = d[0];
          std::memcpy(ip_, d + 1, 4);
          std::memcpy(mask_, d + 5, 4);
          std::memcpy(gateway_, d + 9, 4);
        }
        return true;
      case 0x09:
        a.append(char(ip_mode_));
        a.append(reinterpret_cast<const char*>(ip_), 4);
        a.append(reinterpret_cast<const char*>(mask_), 4);
        a.append(reinterpret_cast<const char*>(gateway_), 4);
        return true;
      case 0x0B: {  // set configuration pairs
        int p = 0;
        while (p + 4 <= data.size()) {
          const uint16_t key = uint16_t(d[p] | (d[p + 1] << 8));
          const int len = d[p + 2] | (d[p + 3] << 8);
          // Each pair is key, length and value: 01 00 01 00 05 sets key 1 to the single byte 5 and
          // moves p on by 5. A value running past the end stops the loop, with the earlier pairs
          // kept.
          if (p + 4 + len > data.size()) break;
          config_pairs_.insert(key, data.mid(p + 4, len));
          p += 4 + len;
        }
        AppendU16(a, 0);
        a.append(char(0));
        return true;
      }
      case 0x0C: {  // get configuration pairs
        AppendU16(a, 0);
        a.append(char(0));
        const int count = data.isEmpty() ? 0 : d[0];
        // The count comes from the client, so each key must also lie within the data: with count 3
        // but 5 bytes, i = 2 would need byte 6, and two keys are answered. A key never set reads
        // as one zero byte.
        for (int i = 0; i < count && 1 + 2 * i + 1 < data.size(); ++i) {
          const uint16_t key = uint16_t(d[1 + 2 * i] | (d[2 + 2 * i] << 8));
          const QByteArray v = config_pairs_.value(key, QByteArray(1, '\0'));
          AppendU16(a, key);
          AppendU16(a, uint16_t(v.size()));
          a.append(v);
        }
        return true;
      }
      case 0xFF: {  // firmware information
        const QByteArray v = Version();
        // The bytes are converted to uint so that they print as numbers and not as characters;
        // version bytes 1, 2, 3, 4 give 01.02.0304.
        const QByteArray text = QStringLiteral("FmType:App Version:%1.%2.%3%4 Model:Sim")
                                    .arg(uint(uint8_t(v[0])), 2, 10, QChar('0'))
                                    .arg(uint(uint8_t(v[1])), 2, 10, QChar('0'))
                                    .arg(uint(uint8_t(v[2])), 2, 10, QChar('0'))
                                    .arg(uint(uint8_t(v[3])), 2, 10, QChar('0'))
                                    .toLatin1();
        AppendU16(a, uint16_t(text.size()));
        a.append(text);
        return true;
      }
      default:
        return false;
    }
  }
  if (cmd_set == 1) {
    switch (cmd_id) {
      case 0x00:
        // Reported back as the work state in later heartbeats.
        if (!data.isEmpty()) work_mode_ = d[0];
        return true;
      case 0x01:
        if (data.size() >= 24) extrinsic_ = data.left(24);
        return true;
      case 0x02:
        a.append(extrinsic_);
        return true;
      case 0x03:
        if (!data.isEmpty()) rain_ = d[0];
        return true;
      case 0x04:
        if (!data.isEmpty()) fan_ = d[0];
        return true;
      case 0x05:
        a.append(char(fan_));
        return true;
      case 0x06:
        if (!data.isEmpty()) echo_ = d[0];
        return true;
      case 0x07:
        a.append(char(echo_));
        return true;
      case 0x08:
        if (!data.isEmpty()) imu_ = d[0];
        return true;
      case 0x09:
        a.append(char(imu_));
        return true;
      default:
        return false;
    }
  }
  return false;
}

void SimSdkSensor::StartSampling() {
  // A repeated start must not reset the clock and the base of a running stream.
  if (sampling_.load()) return;
  sampling_.store(true);
  stream_clock_.start();
  // Restarts together with the clock, as both count from the same moment. packet_no_ is left
  // alone, so the numbering goes on across a stop and start.
  stream_base_ = 0;
  if (stream_timer_ != nullptr) stream_timer_->start();
}

void SimSdkSensor::StopSampling() {
  sampling_.store(false);
  if (stream_timer_ != nullptr) stream_timer_->stop();
}

void SimSdkSensor::StreamTick() {
  if (!sampling_.load() || host_point_port_ == 0) return;
  const int ppp = PointsPerPacket(config_.data_type);
  if (ppp <= 0) return;
  // At 100000 points per second and 96 points per packet this gives about 1041.7 packets per
  // second.
  const double pps = config_.packets_per_second > 0 ? config_.packets_per_second
                                                    : config_.points_per_second / double(ppp);
  if (pps <= 0) return;
  // The total due since the start, rounded down: 10 ms at 1041.7 per second makes 10. The fraction
  // is not lost, since the next tick computes from the start again.
  const quint64 due = quint64(double(stream_clock_.nsecsElapsed()) * 1e-9 * pps);
  if (due <= stream_base_) return;
  quint64 count = due - stream_base_;
  if (config_.max_packets > 0) {
    // The limit holds for the sensor's whole life and not per stream, because packet_no_ is never
    // set back here: with a limit of 1000 and 995 sent, a burst of 10 is cut to 5, and the next
    // due tick stops the stream.
    const quint64 left = config_.max_packets > packet_no_ ? config_.max_packets - packet_no_ : 0;
    if (count > left) count = left;
    if (left == 0) {
      StopSampling();
      return;
    }
  }
  // Moved on before sending, so packets that fail to go out are not made up for later.
  stream_base_ = due;
  SendPointBurst(count);
}

void SimSdkSensor::SendPoint(const QByteArray& packet) {
  const QHostAddress to = HostAddress();
  if (foreign_socket_ != nullptr) foreign_socket_->writeDatagram(packet, to, host_point_port_);
  qint64 w = point_socket_->writeDatagram(packet, to, host_point_port_);
  // Gives up after 100 tries; the packet is then lost and not counted, which leaves a gap in the
  // packet numbers the client sees.
  for (int tries = 0; w < 0 && tries < 100; ++tries) {  // the send buffer is full: retry shortly
    point_socket_->waitForBytesWritten(1);
    w = point_socket_->writeDatagram(packet, to, host_point_port_);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (w == packet.size()) {
    ++stats_.packets;
    stats_.bytes += quint64(packet.size());
    // Byte 9 of the packet is its data type, from which the number of points follows.
    stats_.points += quint64(PointsPerPacket(uint8_t(packet[9])));
  }
}

void SimSdkSensor::SendPointBurst(quint64 count) {
  PacketIds ids;
  ids.slot = config_.slot;
  ids.sensor_id = config_.sensor_id;
  ids.sensor_index = config_.sensor_index;
  // The number advances for each packet built, sent or not, and it also determines the packet's
  // contents.
  for (quint64 i = 0; i < count; ++i) SendPoint(BuildPointPacket(config_.data_type, ids, packet_no_++));
}

}  // namespace tavik_sim
