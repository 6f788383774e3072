// A hub against the simulator on real UDP sockets, inside the private network namespace (host 192.0.2.1,
// the simulated hub at 192.0.2.40): connect through the registry, the two polls, one proxy per attached
// sensor, per-sensor point streams through the proxies, a child-list change while running, settings
// operations through the proxies, and a disconnect while a consumer thread pulls.
#include <QHostAddress>
#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/viewer_core.h"
#include "device/device_hub.h"
#include "device/device_lidar.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/hub_point_data_handler.h"
#include "device/lidar_proxy_lidar.h"
#include "device/lidar_proxy_manager.h"
#include "device/network_adapter_info_manager.h"
#include "protocol/sdk/sdk_commands.h"
#include "sim_hub.h"
#include "sim_network.h"
#include "support/netns/netns_fixture.h"
#include "support/netns/sim_rig.h"
#include "support/wait_until.h"

namespace {
using test_support::ProbeRecord;
using test_support::WaitUntil;
using HubAdapters = test_support::FixedAdapters;
using HubProber = test_support::FixedProber;
const QString kHubCode = QStringLiteral("HUB000000000040");

class HubTestManager : public DeviceManager {
 public:
  explicit HubTestManager(HubProber* prober) : DeviceManager(prober, nullptr) {}
};

tavik_sim::SimHubSlot Child(uint8_t slot, const QString& code, uint8_t model, uint8_t id = 1) {
  tavik_sim::SimHubSlot s;
  s.slot = slot;
  s.code = code;
  s.lidar_type = model;
  s.sensor_id = id;
  return s;
}

// Slots 1 and 2 and a three-head sensor in slot 9.
QVector<tavik_sim::SimHubSlot> FirstSet() {
  QVector<tavik_sim::SimHubSlot> set{Child(1, "CORRA0000000001", kLidarTypeCorra),
                                     Child(2, "DRAVO0000000002", kLidarTypeDravo)};
  set += tavik_sim::MultiHeadSensor(9, {"HEADS0000000091", "HEADS0000000092", "HEADS0000000093"}, kLidarTypeBelto);
  return set;
}
QStringList Codes(const QVector<tavik_sim::SimHubSlot>& set) {
  QStringList c;
  for (const auto& s : set) c.append(s.code);
  c.sort();
  return c;
}

struct HubFixture {
  std::unique_ptr<ViewerCore> core{new ViewerCore(ViewerCore::Bare{})};
  std::unique_ptr<tavik_sim::SimRunner> sim = test_support::MakeSim();
  HubAdapters adapters;
  HubProber* prober = new HubProber;
  std::unique_ptr<HubTestManager> manager{new HubTestManager(prober)};
  std::unique_ptr<LidarProxyManager> proxies;
  tavik_sim::SimHub* hub_sim = nullptr;

  explicit HubFixture(double packets_per_second = 0) {
    manager->SetAdapterManager(&adapters);
    proxies.reset(new LidarProxyManager(manager.get()));
    tavik_sim::SimSensorConfig c;
    c.address = test_support::SimAddress(40);
    c.code = kHubCode;
    c.device_type = 0;
    c.data_type = 2;
    c.points_per_second = 0;
    c.packets_per_second = packets_per_second;
    hub_sim = sim->Network()->AddHub(c, FirstSet());
    QMap<QString, DeviceProbeDetail> records;
    records.insert(kHubCode, ProbeRecord(kHubCode, 0xC0000228u, kDeviceKindHub, kLidarTypeHub));
    prober->Set(records);
  }
  ~HubFixture() {
    proxies.reset();
    manager.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sim->Stop();
  }
  bool Connect() {
    if (!sim->Start()) return false;
    DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
    return test_support::ConnectDevice(*manager, kHubCode, e) == 1;
  }
  // Connect, then wait for the proxies of the five sensors of the first set.
  bool ConnectWithProxies() {
    return Connect() && WaitUntil([this]() { return ProxyCodes().size() == 5; });
  }
  bool SetSampling(bool on) {
    QList<QString> failed;
    return manager->SetSampleStatus(on, failed) == 1;
  }
  DeviceHub* Hub() const { return manager->GetHubPtr(kHubCode); }
  QStringList ProxyCodes() const {
    QStringList c;
    proxies->GetLidarProxyList(c);
    return c;
  }
  int Count(SdkCommand c) const { return hub_sim->ReceivedFor(c).size(); }
};

// A consumer that behaves like the point pipeline: one thread pulls every 10 ms through every proxy's
// direct slot; it stops pulling when the proxy set is about to change and takes the new set after it.
class Puller {
 public:
  struct Stats {
    int packets = 0;
    int foreign = 0;        // packets of another slot or sensor id
    int out_of_order = 0;   // packet numbers not strictly increasing
    int64_t last_no = -1;
    int slot = 0, id = 0;
  };

  explicit Puller(LidarProxyManager* manager) : manager_(manager) {
    QObject::connect(manager, &LidarProxyManager::MsgLidarProxyAboutToChange, &context_, [this]() {
      std::lock_guard<std::mutex> lock(mutex_);
      paused_ = true;
    });
    QObject::connect(manager, &LidarProxyManager::MsgLidarProxyChanged, &context_, [this]() { TakeSet(); });
    TakeSet();
    thread_ = std::thread([this]() { Run(); });
  }
  ~Puller() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Expected slot and id of a code (GUI thread, before the packets come).
  void Expect(const QString& code, int slot, int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_[code].slot = slot;
    stats_[code].id = id;
  }
  void ExpectFirstSet() {
    for (const auto& s : FirstSet()) Expect(s.code, s.slot, s.sensor_id);
  }
  // A deep copy: the caller never shares the map the pulling thread writes.
  QMap<QString, Stats> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    QMap<QString, Stats> copy;
    for (auto it = stats_.constBegin(); it != stats_.constEnd(); ++it) copy.insert(QString(it.key().constData(), it.key().size()), it.value());
    return copy;
  }
  int Pulls() const { return pulls_.load(); }

 private:
  struct Source {
    LidarProxy* proxy = nullptr;
    std::vector<unsigned char> buffer;
    int32_t length = 0;
  };
  void TakeSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList codes;
    manager_->GetLidarProxyList(codes);
    QMap<QString, std::shared_ptr<Source>> next;
    for (const QString& c : codes) {
      LidarProxy* p = manager_->GetLidarProxy(c);
      auto old = sources_.value(c);
      if (old && old->proxy == p) {
        next.insert(c, old);
        continue;
      }
      auto s = std::make_shared<Source>();
      s->proxy = p;
      s->buffer.resize(LidarProxy::kConsumerCapacity);
      p->AttachConsumer(s->buffer.data(), &s->length, LidarProxy::kConsumerCapacity);
      next.insert(c, s);
    }
    sources_ = next;
    paused_ = false;
  }
  void Run() {
    while (!stop_.load()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!paused_) {
          for (auto it = sources_.begin(); it != sources_.end(); ++it) {
            Source& s = *it.value();
            s.length = 0;
            s.proxy->MsgUpdateRawDataHandle();
            Walk(it.key(), s.buffer.data(), s.length);
          }
          pulls_.fetch_add(1);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Walk(const QString& code, const unsigned char* d, int n) {
    Stats& st = stats_[code];
    int p = 0;
    while (n - p >= HubPointDataHandler::kHeaderLength) {
      const int type = d[p + 9];
      if (type >= HubPointDataHandler::kDataTypeCount) break;
      const int len = HubPointDataHandler::kPacketLength[type];
      if (n - p < len) break;
      if (d[p + 1] != st.slot || d[p + 2] != st.id) ++st.foreign;
      uint32_t no;
      std::memcpy(&no, d + p + 4, 4);
      if (int64_t(no) <= st.last_no) ++st.out_of_order;
      st.last_no = no;
      ++st.packets;
      p += len;
    }
  }

  LidarProxyManager* manager_;
  QObject context_;
  std::mutex mutex_;
  bool paused_ = false;
  QMap<QString, std::shared_ptr<Source>> sources_;
  QMap<QString, Stats> stats_;
  std::atomic<bool> stop_{false};
  std::atomic<int> pulls_{0};
  std::thread thread_;
};
}  // namespace

class TestHubNetns : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    TVK_REQUIRE_NETNS();
    QLoggingCategory::setFilterRules(QStringLiteral("tvk.device.hub.warning=false"));
  }

  // The hub connects, both polls run every second, and every attached sensor gets one proxy of kind 1.
  void connectPollsAndProxies() {
    HubFixture f;
    QVERIFY(f.Connect());
    QVERIFY(WaitUntil([&f]() { return f.ProxyCodes() == Codes(FirstSet()); }));
    for (const QString& code : f.ProxyCodes()) {
      LidarProxy* p = f.proxies->GetLidarProxy(code);
      QCOMPARE(p->kind_, int32_t(LidarProxy::kHubAttached));
      QCOMPARE(p->hub_broadcast_code_, kHubCode);
      QVERIFY(static_cast<LidarProxySubLidar*>(p)->HasRing());
    }
    QCOMPARE(f.proxies->GetLidarProxy("DRAVO0000000002")->lidar_type_, uint32_t(kLidarTypeDravo));
    // Polls: child list (2, 0) and child status (2, 5), one each per second.
    const int lists = f.Count(sdk_cmd::kAllLidarInfo), statuses = f.Count(sdk_cmd::kAllLidarStatus);
    QVERIFY(WaitUntil([&]() { return f.Count(sdk_cmd::kAllLidarInfo) >= lists + 2 && f.Count(sdk_cmd::kAllLidarStatus) >= statuses + 2; }));
    // Only the attached Dravo gets a configuration read, for key 1.
    QVERIFY(WaitUntil([&]() { return f.Count(sdk_cmd::kGetChildConfigPairs) >= 1; }));
    const QByteArray cfg = f.hub_sim->ReceivedFor(sdk_cmd::kGetChildConfigPairs).first().data;
    QCOMPARE(cfg.size(), 16 + 1 + 2);
    QCOMPARE(cfg.left(15), QByteArray("DRAVO0000000002"));
    // Per-sensor detail of the status poll reaches the proxy's snapshot.
    QVERIFY(f.hub_sim->SetChildStatus("HEADS0000000092", 1, 0x40000000u, 1));
    LidarProxy* head = f.proxies->GetLidarProxy("HEADS0000000092");
    QVERIFY(WaitUntil([&]() { return head->Property().device_state == kDeviceStatusWarning; }));
    const LidarProxyProperty prop = head->Property();
    QCOMPARE(prop.status_word, 0x40000000u);
    QVERIFY(prop.rain_fog_suppression);
    QCOMPARE(prop.firmware_version, QString("03.07.0302"));
    QCOMPARE(prop.ip_detail.ip, 0u);
    QCOMPARE(f.proxies->GetLidarProxy("HEADS0000000091")->Property().device_state, int32_t(kDeviceStatusNormal));
  }

  // While sampling, each proxy's pull returns exactly the packets of its own slot and sensor id.
  void eachProxyPullsItsOwnPackets() {
    HubFixture f(200);
    QVERIFY(f.ConnectWithProxies());
    Puller puller(f.proxies.get());
    puller.ExpectFirstSet();
    QVERIFY(f.SetSampling(true));
    QVERIFY(WaitUntil([&]() {
      const auto st = puller.Snapshot();
      for (const auto& s : FirstSet())
        if (st.value(s.code).packets < 30) return false;
      return true;
    }));
    QVERIFY(f.SetSampling(false));
    const int pulls = puller.Pulls();  // the consumer takes what the rings still hold
    QVERIFY(WaitUntil([&]() { return puller.Pulls() > pulls + 2; }));
    puller.Stop();
    const auto st = puller.Snapshot();
    const QMap<QString, quint64> sent = f.hub_sim->PacketsPerChild();
    for (const auto& s : FirstSet()) {
      QCOMPARE(st.value(s.code).foreign, 0);
      QCOMPARE(st.value(s.code).out_of_order, 0);
      QVERIFY2(st.value(s.code).packets <= int(sent.value(s.code)), qPrintable(s.code));
    }
  }

  // The simulator changes its children: rings emptied, MsgChildLidarChanged, proxies rebuilt (the kept
  // sensor keeps its proxy), the new set's settings requested.
  void childListChange() {
    HubFixture f;
    QVERIFY(f.ConnectWithProxies());
    DeviceHub* hub = f.Hub();
    QVERIFY(hub != nullptr);
    QVERIFY(WaitUntil([&]() { return f.Count(sdk_cmd::kGetChildFanCtrl) >= 1; }));  // the first set's settings reads are out
    LidarProxy* kept = f.proxies->GetLidarProxy("CORRA0000000001");
    QPointer<LidarProxy> gone(f.proxies->GetLidarProxy("DRAVO0000000002"));
    // Bytes waiting in the kept sensor's ring are dropped by the change.
    std::vector<unsigned char> buf(LidarProxy::kConsumerCapacity);
    int32_t length = 0;
    kept->AttachConsumer(buf.data(), &length, LidarProxy::kConsumerCapacity);
    std::vector<unsigned char> junk(1362, 1);
    QVERIFY(hub->GetSubLidarRing(1, 1)->InputData(junk.data(), int(junk.size())) > 0);
    QSignalSpy child_changed(hub, &DeviceHub::MsgChildLidarChanged);
    QSignalSpy lidar_changed(f.manager.get(), &DeviceManager::MsgLidarChanged);
    QSignalSpy proxy_changed(f.proxies.get(), &LidarProxyManager::MsgLidarProxyChanged);
    f.hub_sim->ClearReceived();
    QVector<tavik_sim::SimHubSlot> next{Child(1, "CORRA0000000001", kLidarTypeCorra),
                                        Child(5, "NEWCHILD0000005", kLidarTypeCorra)};
    next += tavik_sim::MultiHeadSensor(9, {"HEADS0000000091", "HEADS0000000092"}, kLidarTypeBelto);
    f.hub_sim->SetChildren(next);
    QVERIFY(WaitUntil([&]() { return f.ProxyCodes() == Codes(next); }));
    QCOMPARE(child_changed.count(), 1);
    QVERIFY(lidar_changed.count() >= 1);
    QVERIFY(proxy_changed.count() >= 1);
    QCOMPARE(f.proxies->GetLidarProxy("CORRA0000000001"), kept);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(gone.isNull());
    kept->MsgUpdateRawDataHandle();
    QCOMPARE(length, 0);
    // The new set's extrinsics, fan, return mode and IMU rate are asked for, each listing the four codes.
    QVERIFY(WaitUntil([&]() { return f.Count(sdk_cmd::kGetChildExternal) >= 1 && f.Count(sdk_cmd::kGetChildFanCtrl) >= 1 && f.Count(sdk_cmd::kGetChildEchoType) >= 1 && f.Count(sdk_cmd::kGetChildImuFreq) >= 1; }));
    const QByteArray fan = f.hub_sim->ReceivedFor(sdk_cmd::kGetChildFanCtrl).first().data;
    QCOMPARE(int(uint8_t(fan[0])), 4);
    QCOMPARE(fan.size(), 1 + 16 * 4);
    QCOMPARE(f.Count(sdk_cmd::kGetChildConfigPairs), 0);  // no Dravo attached any more
  }

  // Settings through the proxies reach the hub entry of their own sensor; the attached variant refuses
  // address, coordinate type and reboot without sending anything.
  void settingsThroughProxies() {
    HubFixture f;
    QVERIFY(f.ConnectWithProxies());
    LidarProxy* p = f.proxies->GetLidarProxy("HEADS0000000093");
    const QByteArray own = QByteArray("HEADS0000000093").append(char(0));
    // Everything but the heartbeat, the two polls and the child settings reads that follow a child list.
    auto others = [&f]() {
      int n = 0;
      for (const auto& r : f.hub_sim->Received()) {
        auto is = [&r](SdkCommand c) { return sdk_cmd::Is(c, uint8_t(r.cmd_set), uint8_t(r.cmd_id)); };
        const bool settings_read = is(sdk_cmd::kGetChildExternal) || is(sdk_cmd::kGetChildFanCtrl) ||
                                   is(sdk_cmd::kGetChildEchoType) || is(sdk_cmd::kGetChildImuFreq) ||
                                   is(sdk_cmd::kGetChildConfigPairs);
        if (!is(sdk_cmd::kHeartbeat) && !is(sdk_cmd::kAllLidarInfo) && !is(sdk_cmd::kAllLidarStatus) &&
            !settings_read)
          ++n;
      }
      return n;
    };
    const int before = others();
    QCOMPARE(p->SetIpDetail(LidarIpDetail{}), -1);
    QCOMPARE(p->SetCoordinateType(kPointCoordinateSpherical), -1);
    QCOMPARE(p->Reboot(), -1);
    QCOMPARE(others(), before);

    struct Case {
      std::function<int()> call;
      SdkCommand command;
      int value;  // byte after the code field, -1: not checked
    };
    const QList<Case> cases{
        {[p]() { return p->SetFanCtrlState(false); }, sdk_cmd::kSetChildFanCtrl, 0},
        {[p]() { return p->SetEchoType(kEchoDual); }, sdk_cmd::kSetChildEchoType, 2},
        {[p]() { return p->SetImuFreqType(kImuFreq200Hz); }, sdk_cmd::kSetChildImuFreq, 1},
        {[p]() { return p->SetRainSuppressionState(1); }, sdk_cmd::kChildRainSuppression, 1},
    };
    for (const Case& c : cases) {
      QCOMPARE(c.call(), 1);
      const auto got = f.hub_sim->ReceivedFor(c.command);
      QVERIFY(!got.isEmpty());
      const QByteArray d = got.last().data;
      QCOMPARE(int(uint8_t(d[0])), 1);
      QCOMPARE(d.mid(1, 16), own + QByteArray(16 - own.size(), '\0'));
      QCOMPARE(int(uint8_t(d[17])), c.value);
    }
    int result = -5;
    QCOMPARE(p->ChangeLidarMode(kLidarWorkModeStandby, result), 1);
    QCOMPARE(result, 0);
    QCOMPARE(p->SetHighSensitivityEnable(true), 1);
    const QByteArray cfg = f.hub_sim->ReceivedFor(sdk_cmd::kSetChildConfigPairs).last().data;
    QCOMPARE(cfg.left(15), QByteArray("HEADS0000000093"));
    // The accepted values are cached in the sensor's own record only.
    const LidarProxyProperty prop = p->Property();
    QCOMPARE(int(prop.fan_on), 0);
    QCOMPARE(int(prop.return_mode), 2);
    QCOMPARE(int(prop.imu_rate), 1);
    QCOMPARE(int(prop.high_sensitivity), 1);
    QVERIFY(prop.rain_fog_suppression);
    QMap<QString, DeviceHub::ChildLidarStatusDetail> t;
    f.Hub()->GetChildLidarDetail(t);
    QCOMPARE(int(t["HEADS0000000091"].echo_type), 0);
    // Slot power: the mask follows the writes.
    QCOMPARE(f.Hub()->SetHubSlotPowerEnable(3, 1), 1);
    QVERIFY(f.Hub()->slot_power_mask_ & (1u << 2));
    QCOMPARE(f.Hub()->SetHubSlotPowerEnable(3, 0), 1);
    QVERIFY(!(f.Hub()->slot_power_mask_ & (1u << 2)));
    QCOMPARE(f.Hub()->SetHubSlotPowerEnable(10, 1), -1);
  }

  // A direct sensor's proxy reaches its own device.
  void directProxyReachesDevice() {
    ViewerCore core{ViewerCore::Bare{}};
    HubAdapters adapters;
    auto sim = test_support::MakeSim();
    const tavik_sim::SimSensorConfig c = test_support::SimSensor(41, "BELTO0000000041");
    auto* sensor = sim->Network()->AddSensor(c);
    QVERIFY(sim->Start());
    auto* prober = new HubProber;
    HubTestManager manager(prober);
    manager.SetAdapterManager(&adapters);
    LidarProxyManager proxies(&manager);
    QMap<QString, DeviceProbeDetail> records;
    records.insert(c.code, ProbeRecord(c.code, 0xC0000229u, kDeviceKindLidar, kLidarTypeBelto));
    prober->Set(records);
    DeviceManager::ErrorCode e;
    QCOMPARE(test_support::ConnectDevice(manager, c.code, e), 1);
    LidarProxy* p = proxies.GetLidarProxy(c.code);
    QVERIFY(p != nullptr);
    QCOMPARE(p->kind_, int32_t(LidarProxy::kDirect));
    sensor->ClearReceived();
    QCOMPARE(p->SetFanCtrlState(false), 1);
    bool fan_write = false;
    for (const auto& rec : sensor->Received()) fan_write |= rec.cmd_set == 1 && rec.data == QByteArray(1, '\0');
    QVERIFY(fan_write);
    QVERIFY(WaitUntil([&]() { return p->Property().firmware_version == "03.07.0302"; }));
    QCOMPARE(manager.RemoveDevice(c.code, e), 1);
    QVERIFY(proxies.GetLidarProxy(c.code) == nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sim->Stop();
  }

  // Disconnecting the hub while a consumer thread pulls every 10 ms through the proxies' direct slot.
  void disconnectWhilePulling() {
    HubFixture f(500);
    QVERIFY(f.ConnectWithProxies());
    Puller puller(f.proxies.get());
    puller.ExpectFirstSet();
    QVERIFY(f.SetSampling(true));
    QVERIFY(WaitUntil([&]() { return puller.Snapshot().value("HEADS0000000093").packets > 10; }));
    DeviceManager::ErrorCode e;
    QCOMPARE(f.manager->RemoveDevice(kHubCode, e), 1);
    QVERIFY(f.ProxyCodes().isEmpty());
    const int pulls = puller.Pulls();
    QVERIFY(WaitUntil([&]() { return puller.Pulls() > pulls + 5; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(WaitUntil([&]() { return puller.Pulls() > pulls + 10; }));
    puller.Stop();
    for (const auto& s : FirstSet()) QCOMPARE(puller.Snapshot().value(s.code).foreign, 0);
  }
};

QTEST_MAIN(TestHubNetns)
#include "test_hub_netns.moc"
