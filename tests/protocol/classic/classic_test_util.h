#pragma once
// Helpers of the classic client tests that run against the simulator on real sockets.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QTest>

#include "classic_sensor_sim.h"
#include "protocol/classic/lidarapi.h"
#include "support/wait_until.h"

namespace classic_test {

constexpr const char* kHost = "192.0.2.1";
constexpr const char* kDeviceA = "192.0.2.10";
constexpr const char* kDeviceB = "192.0.2.11";
constexpr quint16 kDevicePort = 65000;

inline QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Stands for a command layer: its own signal "MsgApiAck(int, int, unsigned char*, int)" receives the
// engine's acknowledgements; the slot copies the data while it is valid.
class AckReceiver : public QObject {
  Q_OBJECT
 public:
  struct Ack {
    int type = 0;
    int status = 0;
    int len = 0;
    bool null = true;
    QByteArray bytes;
  };
  AckReceiver() { connect(this, &AckReceiver::MsgApiAck, this, &AckReceiver::record); }
  QList<Ack> acks;
  int count(int type) const {
    int n = 0;
    for (const Ack& a : acks) n += a.type == type;
    return n;
  }
  Ack last() const { return acks.isEmpty() ? Ack() : acks.last(); }
  // Makes this receiver `api`'s command layer: its acknowledgements arrive here.
  bool ListenTo(LidarAPI& api) {
    return api.register_callback_signal(this, SIGNAL(MsgApiAck(int, int, unsigned char*, int)));
  }

 signals:
  void MsgApiAck(int, int, unsigned char*, int);

 private slots:
  void record(int type, int status, unsigned char* buf, int len) {
    Ack a;
    a.type = type;
    a.status = status;
    a.len = len;
    a.null = buf == nullptr;
    if (buf && len > 0) a.bytes = QByteArray(reinterpret_cast<const char*>(buf), len);
    acks.append(a);
  }
};

// A window in which a report must not come (a second end, a time-out after an answer, a heartbeat without a
// link); the queued acknowledgements are delivered meanwhile. See test_support::QuietWindow.
inline void quiet(int ms) { test_support::QuietWindow(ms); }

}  // namespace classic_test
