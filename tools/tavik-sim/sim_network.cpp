/*
 * Keeps simulated devices, the reset channel, the broadcast timer and the junk sender together on
 * one thread. Start brings the devices up first, because the reset channel needs the first one's
 * address to choose its interface. Other threads hand in work through Post: the job waits in a
 * queue under a mutex until RunPending takes it out on the network's thread. SimRunner builds on
 * this by moving the network to its own thread, then starting and stopping it with posted jobs it
 * waits for.
 */
#include "sim_network.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>
#include <future>

namespace tavik_sim {

SimNetwork::SimNetwork(QObject* parent) : QObject(parent) {}

SimNetwork::~SimNetwork() { Stop(); }

SimSdkSensor* SimNetwork::AddSensor(const SimSensorConfig& config) {
  auto* s = new SimSdkSensor(config, this);
  devices_.append(s);
  return s;
}

SimHub* SimNetwork::AddHub(const SimSensorConfig& config, const QVector<SimHubSlot>& hub_slots) {
  auto* h = new SimHub(config, hub_slots, this);
  devices_.append(h);
  return h;
}

void SimNetwork::AddDevice(SimDevice* device) {
  device->setParent(this);
  devices_.append(device);
}

bool SimNetwork::Start() {
  bool ok = true;
  // Start stands to the left of ok, so the remaining devices are still started after one has
  // failed.
  for (SimDevice* d : devices_) ok = d->Start() && ok;
  // The reset channel is joined on the interface that holds the first device's address, so that it works
  // on a network without a multicast route.
  QNetworkInterface iface;
  if (!devices_.isEmpty()) {
    const QHostAddress a = devices_.first()->Address();
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
      for (const QNetworkAddressEntry& e : i.addressEntries())
        if (e.ip() == a) iface = i;
  }
  // A failure to open this channel only warns and leaves reset_open_ false; the return value
  // depends on the devices and the junk sender alone.
  reset_socket_ = new QUdpSocket(this);
  const QHostAddress group(QStringLiteral("224.0.2.20"));
  if (reset_socket_->bind(QHostAddress::AnyIPv4, 54000,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint) &&
      (iface.isValid() ? reset_socket_->joinMulticastGroup(group, iface) : reset_socket_->joinMulticastGroup(group))) {
    if (iface.isValid()) reset_socket_->setMulticastInterface(iface);
    reset_socket_->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    connect(reset_socket_, &QUdpSocket::readyRead, this, &SimNetwork::ResetReadyRead);
    reset_open_ = true;
  } else {
    qWarning("tavik-sim: reset channel not available: %s", qPrintable(reset_socket_->errorString()));
  }
  if (broadcast_ms_ > 0) {
    broadcast_timer_ = new QTimer(this);
    broadcast_timer_->setInterval(broadcast_ms_);
    connect(broadcast_timer_, &QTimer::timeout, this, &SimNetwork::BroadcastTick);
    broadcast_timer_->start();
    BroadcastTick();
  }
  if (junk_config_.per_second > 0) {
    QList<SimSdkSensor*> sdk;
    for (SimDevice* d : devices_)
      if (auto* s = qobject_cast<SimSdkSensor*>(d)) sdk.append(s);
    junk_ = new SimJunkSender(junk_config_, sdk, this);
    ok = junk_->Start() && ok;
  }
  return ok;
}

void SimNetwork::Stop() {
  if (broadcast_timer_ != nullptr) broadcast_timer_->stop();
  if (junk_ != nullptr) junk_->Stop();
  for (SimDevice* d : devices_) d->Stop();
}

void SimNetwork::BroadcastTick() {
  for (SimDevice* d : devices_) d->SendBroadcast(broadcast_to_);
}

void SimNetwork::ResetReadyRead() {
  while (reset_socket_->hasPendingDatagrams()) {
    const QNetworkDatagram dg = reset_socket_->receiveDatagram();
    for (const SdkFrame& f : ParseSdkFrames(dg.data())) {
      if (f.frame_type != 0 || f.payload.size() < 2) continue;  // our own answers loop back too
      SimReceived r;
      r.channel = SimReceived::kReset;
      r.seq = f.seq;
      r.cmd_set = uint8_t(f.payload[0]);
      r.cmd_id = uint8_t(f.payload[1]);
      r.data = f.payload.mid(2);
      r.from = dg.senderAddress();
      r.from_port = quint16(dg.senderPort());
      if (r.cmd_set != 0 || (r.cmd_id != 0xE0 && r.cmd_id != 0xE1)) continue;
      for (SimDevice* d : devices_) {
        const QByteArray answer = d->HandleResetRequest(r);
        // An empty answer means that this device has nothing to say to the request. A reply
        // carries the request's sequence number so that the two can be matched.
        if (!answer.isEmpty())
          reset_socket_->writeDatagram(BuildSdkFrame(1, f.seq, answer), QHostAddress(QStringLiteral("224.0.2.30")),
                                       54000);
      }
    }
  }
}

void SimNetwork::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    jobs_.push_back(std::move(fn));
  }
  // the job itself travels through the mutex above; the queued call only wakes the network's thread
  QMetaObject::invokeMethod(this, "RunPending", Qt::QueuedConnection);
}

void SimNetwork::RunPending() {
  // Drains the queue, so one wake-up may run several jobs and later ones find it empty. The lock
  // is released before fn runs, which lets a job call Post itself.
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(jobs_mutex_);
      if (jobs_.empty()) return;
      fn = std::move(jobs_.front());
      jobs_.pop_front();
    }
    fn();
  }
}

QString SimNetwork::StatsText() const {
  QString out;
  for (SimDevice* d : devices_) out += d->StatsLine() + QLatin1Char('\n');
  return out;
}

SimRunner::SimRunner() : network_(new SimNetwork) {
  thread_.setObjectName("tavik-sim");
  // The network is deleted on its own thread as the thread ends, visibly ordered before the runner's own end.
  SimNetwork* network = network_;
  end_.Attach(&thread_, [network] { delete network; });
}

namespace {
// Runs fn on the network's thread and waits for it.
void RunOn(SimNetwork* net, const std::function<void()>& fn) {
  std::promise<void> done;
  std::future<void> f = done.get_future();
  // fn and done are captured by reference, which holds because the caller waits below. Called from
  // the network's own thread this would block for good, as the job could never run.
  net->Post([&fn, &done] {
    fn();
    done.set_value();
  });
  f.wait();
}
}  // namespace

SimRunner::~SimRunner() {
  Stop();
  if (started_) {
    // the network is deleted on its own thread as the thread ends (the handshake's last act)
    end_.BeforeQuit();
    thread_.quit();
    thread_.wait();
    end_.WaitEnd();
  } else {
    // Never moved to the other thread, so the network can be deleted right here.
    delete network_;
  }
  network_ = nullptr;
}

bool SimRunner::Start() {
  // The move comes before the network's Start, so the sockets and timers created there belong to
  // the runner's thread, as Qt requires. The network has no parent, since an object with one
  // cannot be moved.
  network_->moveToThread(&thread_);
  thread_.start();
  started_ = true;
  bool ok = false;
  SimNetwork* n = network_;
  RunOn(n, [n, &ok] { ok = n->Start(); });
  return ok;
}

void SimRunner::Stop() {
  // Without a running thread the posted job would never finish and RunOn would wait forever.
  if (started_ && network_ != nullptr && thread_.isRunning()) {
    SimNetwork* n = network_;
    RunOn(n, [n] { n->Stop(); });
  }
}

}  // namespace tavik_sim
