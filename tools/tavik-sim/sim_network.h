#pragma once
// A set of simulated devices run by one thread: discovery broadcasts on a timer, the multicast reset
// channel shared by all SDK devices, and the totals printed on exit. SimRunner runs a network on a thread
// of its own so that tests can drive a client from their main thread.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QThread>
#include <QVector>
#include <deque>
#include <functional>
#include <mutex>

#include "base/thread_end_handshake.h"
#include "sim_device.h"
#include "sim_hub.h"
#include "sim_junk.h"
#include "sim_sdk_sensor.h"

class QTimer;
class QUdpSocket;

namespace tavik_sim {

class SimNetwork : public QObject {
  Q_OBJECT

 public:
  explicit SimNetwork(QObject* parent = nullptr);
  ~SimNetwork() override;

  // Devices are added before Start; the network owns them.
  SimSdkSensor* AddSensor(const SimSensorConfig& config);
  SimHub* AddHub(const SimSensorConfig& config, const QVector<SimHubSlot>& hub_slots);
  void AddDevice(SimDevice* device);
  const QList<SimDevice*>& Devices() const { return devices_; }

  // Broadcast target and interval (0 switches the broadcasts off); before Start.
  void SetBroadcast(const QHostAddress& to, int interval_ms) {
    broadcast_to_ = to;
    broadcast_ms_ = interval_ms;
  }
  // Junk datagrams to the viewer's ports while the network runs (see sim_junk.h); before Start.
  void SetJunk(const SimJunkConfig& config) { junk_config_ = config; }
  // The junk sender, or null when none was asked for (its counts are thread-safe).
  const SimJunkSender* Junk() const { return junk_; }
  // Whether the reset channel (224.0.2.20:54000) could be joined.
  bool ResetChannelOpen() const { return reset_open_; }

  QString StatsText() const;
  // Queues fn to run on the network's thread (any thread may call it).
  void Post(std::function<void()> fn);

 public slots:
  // Binds every device and the reset channel on the calling thread; false when a device failed.
  bool Start();
  void Stop();

 private slots:
  void BroadcastTick();
  void ResetReadyRead();
  void RunPending();

 private:
  QList<SimDevice*> devices_;
  QHostAddress broadcast_to_ = QHostAddress(QHostAddress::Broadcast);
  int broadcast_ms_ = 1000;
  QTimer* broadcast_timer_ = nullptr;
  QUdpSocket* reset_socket_ = nullptr;
  bool reset_open_ = false;
  SimJunkConfig junk_config_;
  SimJunkSender* junk_ = nullptr;
  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
};

class SimRunner {
 public:
  SimRunner();
  ~SimRunner();
  SimNetwork* Network() { return network_; }
  // Moves the network to the runner's thread and starts it there; false when a device failed to bind.
  bool Start();
  void Stop();

 private:
  QThread thread_;
  SimNetwork* network_ = nullptr;
  ThreadEndHandshake end_;  // the network's deletion on its thread, before the runner's own end
  bool started_ = false;
};

}  // namespace tavik_sim
