/*
 * Sends random and half-valid datagrams at a fixed average rate. A 1 ms timer compares the time
 * since Start with the number of turns already taken and calls SendOne for each one missing. The
 * running turn number picks the port, the device and the sending socket, while the seeded
 * generator picks the contents. All of this happens on the thread that runs the timer; the
 * per-port counts sit behind a mutex so that another thread can read them meanwhile.
 */
#include "sim_junk.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QUdpSocket>

#include "protocol/crc_sdk.h"
#include "protocol/crc_v1.h"
#include "sim_protocol.h"
#include "sim_sdk_sensor.h"

namespace tavik_sim {

namespace {

int RandomInt(std::mt19937& random, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); }

qint64 NowNs() {
  static QElapsedTimer clock;
  static std::once_flag started;
  std::call_once(started, [] { clock.start(); });
  return clock.nsecsElapsed();
}

}  // namespace

SimJunkSender::SimJunkSender(const SimJunkConfig& config, const QList<SimSdkSensor*>& devices, QObject* parent)
    : QObject(parent), config_(config), devices_(devices), random_(config.seed) {}

SimJunkSender::~SimJunkSender() { Stop(); }

QByteArray SimJunkSender::Make(std::mt19937& random) {
  // Shares of the kinds: 0-49 plain bytes, 50-69 SDK header, 70-84 classic header, 85-99 point
  // header. The order of the draws decides what a given seed produces, so a changed order changes
  // the datagrams.
  const int kind = RandomInt(random, 0, 99);
  int length = RandomInt(random, 1, kMaxLength);
  QByteArray d(length, Qt::Uninitialized);
  for (char& c : d) c = char(RandomInt(random, 0, 255));
  auto* b = reinterpret_cast<uint8_t*>(d.data());
  if (kind < 50) return d;  // random bytes
  if (kind < 70) {
    // An SDK frame's header with a sound checksum: the reader looks further (length, frame checksum).
    if (length < 13) d.resize(length = 13), b = reinterpret_cast<uint8_t*>(d.data());
    b[0] = 0xAA;
    b[1] = 1;
    // The checksum covers bytes 0 to 6 and is stored low byte first, as in BuildSdkFrame, so it
    // must follow the two fixed bytes.
    const uint16_t crc = get_crc16_checksum(b, 7, sdk_crc16_init);
    b[7] = uint8_t(crc & 0xFF);
    b[8] = uint8_t(crc >> 8);
    return d;
  }
  if (kind < 85) {
    // A classic frame's header with a sound checksum.
    if (length < 13) d.resize(length = 13), b = reinterpret_cast<uint8_t*>(d.data());
    b[0] = 0x55;
    b[3] = Get_CRC8_Check_Sum(b, 3, CRC8_INIT);
    return d;
  }
  // A point packet's header (version 5, slot 1..9, sensor id 1..3, any data type) of a length that is no whole
  // number of packets of its data type.
  if (length < 18) d.resize(length = 18), b = reinterpret_cast<uint8_t*>(d.data());
  b[0] = 5;
  b[1] = uint8_t(RandomInt(random, 1, 9));
  b[2] = uint8_t(RandomInt(random, 1, 3));
  b[9] = uint8_t(RandomInt(random, 0, 12));
  const int packet = PacketLength(b[9]);
  // Type 6 has packets of 42 bytes, so a length of 84 becomes 83; types 9 to 12 give -1 and need
  // no trimming.
  if (packet > 0 && length % packet == 0) d.resize(length - 1);
  return d;
}

bool SimJunkSender::Start() {
  if (config_.per_second <= 0) return true;
  foreign_ = new QUdpSocket(this);
  if (!foreign_->bind(config_.from, 0)) {
    qWarning("tavik-sim: junk: cannot bind %s", qPrintable(config_.from.toString()));
    return false;
  }
  if (config_.from_devices) {
    for (SimSdkSensor* d : devices_) {
      auto* s = new QUdpSocket(this);
      if (!s->bind(d->Address(), 0)) {
        qWarning("tavik-sim: junk: cannot bind %s", qPrintable(d->Address().toString()));
        return false;
      }
      device_sockets_.append(s);
    }
  }
  timer_ = new QTimer(this);
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(1);
  connect(timer_, &QTimer::timeout, this, &SimJunkSender::Tick);
  started_ns_ = NowNs();
  due_base_ = 0;
  timer_->start();
  return true;
}

void SimJunkSender::Stop() {
  if (timer_ != nullptr) timer_->stop();
}

void SimJunkSender::Tick() {
  // Counted from the start and not per tick, so late ticks are caught up and fractions are not
  // lost: at 500 per second, 11 ms after the start, 5 turns are due.
  const quint64 due = quint64(double(NowNs() - started_ns_) * 1e-9 * config_.per_second);
  for (; due_base_ < due; ++due_base_) SendOne();
}

void SimJunkSender::SendOne() {
  const uint64_t turn = turn_++;
  const int port_kind = int(turn % kPortCount);
  // The device whose ports this turn aims at, and the socket it leaves from.
  SimSdkSensor* device = devices_.isEmpty() ? nullptr : devices_[int((turn / kPortCount) % uint64_t(devices_.size()))];
  QUdpSocket* via = foreign_;
  // Rounds of six turns alternate between the foreign socket and a device's: with two devices,
  // turns 6-11 leave from the first device's socket and 18-23 from the second's.
  if (config_.from_devices && !device_sockets_.isEmpty() && (turn / kPortCount) % 2 == 1)
    via = device_sockets_[int((turn / (2 * kPortCount)) % uint64_t(device_sockets_.size()))];
  quint16 port = 0;
  switch (port_kind) {
    case kSdkBroadcast: port = 55000; break;
    case kClassicBroadcast: port = 50000; break;
    case kReset: port = 54000; break;
    case kCommand: port = device ? device->HostCmdPort() : 0; break;
    case kClassicStyle: port = device && device->HostCmdPort() ? quint16(device->HostCmdPort() + 1000) : 0; break;
    case kPoint: port = device ? device->HostPointPort() : 0; break;
    default: break;
  }
  // Drawn before the port is checked, so the sequence of contents does not depend on when a device
  // shakes hands.
  const QByteArray junk = Make(random_);
  if (port == 0) return;  // the device has not shaken hands yet: that port is not known
  if (via->writeDatagram(junk, config_.to, port) != junk.size()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++sent_[size_t(port_kind)];
}

std::array<quint64, SimJunkSender::kPortCount> SimJunkSender::SentPerPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

quint64 SimJunkSender::Sent() const {
  quint64 n = 0;
  for (quint64 s : SentPerPort()) n += s;
  return n;
}

}  // namespace tavik_sim
