#pragma once
// Base of every simulated device that a SimNetwork runs (SDK sensors, hubs, and other kinds such as a
// classic-protocol sensor): bound on Start, asked to broadcast by the network's timer, and able to print
// what it sent.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

namespace tavik_sim {

struct SimReceived;

class SimDevice : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~SimDevice() override = default;

  // Binds the device's sockets on the calling thread (the network's thread); false on failure.
  virtual bool Start() = 0;
  virtual void Stop() {}
  // Sends one discovery broadcast to the given address (the device chooses its port).
  virtual void SendBroadcast(const QHostAddress& to) = 0;
  // Answer payload (from the command set on) to a multicast reset-channel request, or empty for none.
  virtual QByteArray HandleResetRequest(const SimReceived& request) {
    Q_UNUSED(request);
    return QByteArray();
  }
  // The device's own address (the reset channel is joined on the interface that holds it).
  virtual QHostAddress Address() const = 0;
  // One line: what the device sent and received.
  virtual QString StatsLine() const = 0;
};

}  // namespace tavik_sim
