// The device panel and its sensor rows on the real registry, inside the private network namespace: list
// maintenance from injected probe records, the rows' connect switch against simulated sensors (state texts,
// heartbeat loss, exceptions, the registry's refusals as messages) and the bulk actions.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QTest>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

#include "app/viewer_core.h"
#include "connect_by_clicks.h"
#include "device/device_base.h"
#include "device/device_hub.h"
#include "device/device_lidar.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/network_adapter_info_manager.h"
#include "protocol/sdk/sdk_commands.h"
#include "support/modal_watcher.h"
#include "sim_hub.h"
#include "sim_network.h"
#include "sim_sdk_sensor.h"
#include "support/netns/netns_fixture.h"
#include "support/netns/sim_rig.h"
#include "support/wait_until.h"
#include "ui/device/device_list_item_child_lidar_widget.h"
#include "ui/device/device_list_item_hub_widget.h"
#include "ui/device/device_list_item_lidar_widget.h"
#include "ui/device/device_manager_window.h"
#include "ui/device/device_panel_services.h"

namespace {

using test_support::FakeHub;
using test_support::FixedAdapters;
using test_support::FixedProber;
using test_support::SimIp;
using test_support::WaitResult;

// A wait's or a connect's result: fails the test with the result's message (what it saw).
#define VERIFY_RESULT(expr)                            \
  do {                                                 \
    const WaitResult result_ = (expr);                 \
    QVERIFY2(result_.ok, qPrintable(result_.message)); \
  } while (false)

void DrainDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

class TestManager : public DeviceManager {
 public:
  explicit TestManager(FixedProber* prober) : DeviceManager(prober, nullptr), fixed(prober) {}
  FixedProber* fixed;
};

struct Fixture {
  // fake_hub: hubs connect as wireless stand-ins; otherwise as real hub objects talking to the simulator.
  explicit Fixture(bool fake_hub = true) {
    manager->SetAdapterManager(&adapters);
    core->adapter_manager_ = &adapters;
    core->device_manager_ = manager.get();
    DeviceManager::Hooks h;
    if (fake_hub) h.create_hub = [](const QString&, const QString&, uint32_t) -> DeviceBase* { return new FakeHub; };
    manager->SetHooks(h);
    services->devices = manager.get();
    services->adapters = &adapters;
    services->play_mode = core.get();
    services->recompute_cur_pcl = [this]() { ++recomputes; };
    services->set_lidar_point_enable = [this](const QString& code, bool on) { shown[code] = on; };
  }
  std::unique_ptr<ViewerCore> core{new ViewerCore(ViewerCore::Bare{})};
  std::unique_ptr<tavik_sim::SimRunner> sim = test_support::MakeSim();
  FixedAdapters adapters;
  std::unique_ptr<TestManager> manager{new TestManager(new FixedProber)};
  QMap<QString, DeviceProbeDetail> records;
  int recomputes = 0;
  QMap<QString, bool> shown;  // the last point visibility set per code
  std::shared_ptr<DevicePanelServices> services = std::make_shared<DevicePanelServices>();  // the panel's
  ~Fixture() {
    services->devices = nullptr;
    core->device_manager_ = nullptr;
    manager.reset();
    DrainDeletes();
    sim->Stop();
  }
  void Probe(const QString& code, quint32 ip, uint32_t kind = kDeviceKindLidar, uint32_t type = kLidarTypeBelto) {
    records.insert(code, test_support::ProbeRecord(code, ip, kind, type));
    manager->fixed->Set(records);
  }
  void Unprobe(const QString& code) {
    records.remove(code);
    manager->fixed->Set(records);
  }
  tavik_sim::SimSdkSensor* AddSensor(int n, const QString& code, int heartbeat_silence_ms = -1,
                                     int exception_ms = -1) {
    tavik_sim::SimSensorConfig c = test_support::SimSensor(n, code);
    c.heartbeat_silence_after_ms = heartbeat_silence_ms;
    c.exception_after_ms = exception_ms;
    Probe(code, SimIp(n));
    return sim->Network()->AddSensor(c);
  }
  void ProbeCycle() { emit manager->prober_->MsgProbeUpdate(); }

  // The simulated SDK devices (sensors and hubs).
  QList<tavik_sim::SimSdkSensor*> SimDevices() {
    QList<tavik_sim::SimSdkSensor*> devices;
    for (tavik_sim::SimDevice* d : sim->Network()->Devices())
      if (auto* sdk = dynamic_cast<tavik_sim::SimSdkSensor*>(d)) devices << sdk;
    return devices;
  }
  // How much the simulated devices have heard and said: it moves while the viewer talks to them (commands,
  // heartbeats) and while they announce themselves.
  quint64 SimTraffic() {
    quint64 n = 0;
    for (tavik_sim::SimSdkSensor* d : SimDevices()) {
      const tavik_sim::SimStats st = d->Stats();
      n += st.commands + st.answers + st.broadcasts;
    }
    return n;
  }
  // The same for a person: per device its code, the handshakes, commands and heartbeats it received and the
  // answers it sent.
  QString SimSeen() {
    QStringList parts;
    for (tavik_sim::SimSdkSensor* d : SimDevices()) {
      const tavik_sim::SimStats st = d->Stats();
      parts << QStringLiteral("%1 got %2 handshakes, %3 commands, %4 heartbeats, sent %5 answers")
                   .arg(d->Code())
                   .arg(d->ReceivedFor(sdk_cmd::kHandshake).size())
                   .arg(st.commands)
                   .arg(st.heartbeats)
                   .arg(st.answers);
    }
    return QStringLiteral("simulator: ") + parts.join(QStringLiteral("; "));
  }
  // Handshakes each simulated device has received so far, by code.
  QMap<QString, int> Handshakes() {
    QMap<QString, int> n;
    for (tavik_sim::SimSdkSensor* d : SimDevices()) n.insert(d->Code(), d->ReceivedFor(sdk_cmd::kHandshake).size());
    return n;
  }
  // Waits, while the event loop runs, for `done`, as long as the simulated devices hear from the viewer or
  // announce themselves, or what `seen` describes changes. The failure names `what`, what `seen` said last
  // and what the simulator heard.
  WaitResult Await(const QString& what, const std::function<bool()>& done, const std::function<QString()>& seen) {
    QString last;
    quint64 changes = 0;
    return test_support::WaitFor(what, done, [&]() {
      test_support::Progress p;
      const QString now = seen();
      if (now != last) ++changes;
      last = now;
      p.count = SimTraffic() + changes;
      p.seen = now + QStringLiteral("; ") + SimSeen();
      return p;
    });
  }
};

// What a panel row shows, for a failure's message.
QString RowSeen(QWidget* row) {
  auto* device_row = dynamic_cast<DeviceListItemDeviceWidget*>(row);
  if (device_row == nullptr) return QStringLiteral("no row");
  auto* sw = row->findChild<QCheckBox*>(QStringLiteral("checkBox_is_connected"));
  auto* state = row->findChild<QLabel*>(QStringLiteral("label_status_info"));
  return QStringLiteral("row %1: switch %2, %3, heartbeat %4, state \"%5\"")
      .arg(device_row->DeviceId(), sw && sw->isChecked() ? QStringLiteral("on") : QStringLiteral("off"),
           device_row->IsConnected() ? QStringLiteral("connected") : QStringLiteral("not connected"),
           device_row->IsHeartBeatConnected() ? QStringLiteral("held") : QStringLiteral("lost"),
           state ? state->text() : QString());
}

// Every row of the panel and the registry's count, for a failure's message.
QString PanelSeen(DeviceManagerWidget& panel, DeviceManager& registry) {
  QStringList rows;
  for (int i = 0; i < panel.RowCount(); ++i) rows << RowSeen(panel.RowAt(i));
  return QStringLiteral("%1 rows (%2); %3 devices registered")
      .arg(panel.RowCount())
      .arg(rows.join(QStringLiteral("; ")))
      .arg(registry.DeviceCount());
}

// Connect All as a user makes it, again while handshakes expire: the panel shows no box for a row that did
// not connect, so an attempt counts as expired when every row left unconnected had a handshake reach its
// device during that attempt (the viewer got as far as asking; a refusal of the registry asks nothing).
WaitResult ConnectAllByClicks(Fixture& f, DeviceManagerWidget& panel, ModalWatcher& boxes,
                              const std::function<bool()>& connected) {
  QAction* connect_all = panel.findChild<QAction*>(QStringLiteral("actionConnectAll"));
  QMap<QString, int> handshakes;
  return ConnectByClicks(
      boxes.seen,
      [&]() {
        handshakes = f.Handshakes();
        connect_all->trigger();
      },
      connected, [&]() { return PanelSeen(panel, *f.manager) + QStringLiteral("; ") + f.SimSeen(); },
      [&]() {
        const QMap<QString, int> now = f.Handshakes();
        bool any = false;
        for (int i = 0; i < panel.RowCount(); ++i) {
          DeviceListItemDeviceWidget* row = panel.RowAt(i);
          if (row->IsConnected()) continue;
          if (now.value(row->DeviceId()) <= handshakes.value(row->DeviceId())) return false;
          any = true;
        }
        return any;
      });
}

struct Row {
  QTreeWidgetItem item;
  DeviceListItemLidarWidget row;
  Row(DevicePanelServicesPtr services, const QString& code, int type = kLidarTypeBelto)
      : row(type, code, &item, std::move(services)) {
    row.show();
  }
  QCheckBox* Switch() { return row.findChild<QCheckBox*>("checkBox_is_connected"); }
  QString State() { return row.findChild<QLabel*>("label_status_info")->text(); }
  QLabel* Id() { return row.findChild<QLabel*>("label_device_id"); }
  void Click() { QTest::mouseClick(Switch(), Qt::LeftButton, {}, QPoint(10, Switch()->height() / 2)); }
};

WaitResult ClickConnect(Fixture& f, Row& r, ModalWatcher& boxes) {
  return ConnectByClicks(
      boxes.seen, [&r]() { r.Click(); }, [&r]() { return r.row.IsConnected(); },
      [&]() { return RowSeen(&r.row) + QStringLiteral("; ") + f.SimSeen(); });
}

QStringList PanelIds(DeviceManagerWidget& p) {
  QStringList ids;
  for (int i = 0; i < p.RowCount(); ++i) ids << p.RowAt(i)->DeviceId();
  return ids;
}

}  // namespace

class TestDevicePanelNetns : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    TVK_REQUIRE_NETNS();
  }

  // Rows follow the probe list: sensors only in sensor mode, hubs only in hub mode, new rows at the end in
  // probe order, unseen idle rows removed.
  void listMaintenance() {
    Fixture f;
    DeviceManagerWidget panel(f.services);
    f.Probe("B0000000000002", SimIp(12));
    f.Probe("A0000000000001", SimIp(11), kDeviceKindLidar, kLidarTypeDravo);
    f.Probe("H0000000000009", SimIp(19), kDeviceKindHub, kLidarTypeHub);
    f.Probe("U0000000000000", SimIp(20), kDeviceKindUnsupported, kLidarTypeInvalid);
    f.ProbeCycle();
    QCOMPARE(PanelIds(panel), (QStringList{"A0000000000001", "B0000000000002"}));
    QCOMPARE(panel.RowAt(0)->findChild<QLabel*>("label_device_type")->text(), QString("Dravo"));
    QCOMPARE(panel.findChild<QLabel*>("label_lidar_count")->text(),
             QString("Total: 2, Connected: 0, Disconnected: 2"));
    QTreeWidget* tree = panel.findChild<QTreeWidget*>("treeWidget_device");
    QCOMPARE(tree->topLevelItem(0)->data(0, Qt::SizeHintRole).toSize(), QSize(350, 35));

    f.Unprobe("A0000000000001");
    f.Probe("0C000000000003", SimIp(13));
    f.ProbeCycle();
    QCOMPARE(PanelIds(panel), (QStringList{"B0000000000002", "0C000000000003"}));  // kept place, new at end

    // Hub mode: only the hub gets a row.
    ModalWatcher boxes;
    QTest::mouseClick(panel.findChild<QRadioButton*>("radioButton_hub"), Qt::LeftButton);
    QCOMPARE(panel.RowCount(), 0);
    f.ProbeCycle();
    QCOMPARE(PanelIds(panel), QStringList{"H0000000000009"});
    QCOMPARE(panel.RowAt(0)->DeviceType(), 2);
    QCOMPARE(tree->topLevelItem(0)->data(0, Qt::SizeHintRole).toSize(), QSize(350, 30));
    QVERIFY(boxes.seen.isEmpty());
  }

  // The registry's refusals reach the user as the row's messages; the switch ends unchecked and unlocked.
  void connectRefusals_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("text");  // empty: no message
    QTest::newRow("not probed") << "not probed" << "Device not exist in the net, please retry!";
    QTest::newRow("other subnet")
        << "other subnet" << "Tavik Viewer is not in the same subnet as LiDAR! LiDAR IP: 10.1.2.3 , Viewer IP: 192.0.2.1";
    QTest::newRow("ip conflict")
        << "conflict"
        << "The IP address of LiDAR conflicts with other devices! The serial numbers of these devices are as follows: "
           "\r\nTWIN00000000002;";
    QTest::newRow("unsupported kind") << "kind 0" << "Undefined Error!";
    QTest::newRow("hub connected") << "hub" << "";
  }
  void connectRefusals() {
    QFETCH(QString, scenario);
    QFETCH(QString, text);
    Fixture f;
    const QString code = "TWIN00000000001";
    if (scenario == "other subnet") f.Probe(code, 0x0A010203u);
    if (scenario == "conflict") {
      f.Probe(code, SimIp(30));
      f.Probe("TWIN00000000002", SimIp(30));
    }
    if (scenario == "kind 0") f.Probe(code, SimIp(31), kDeviceKindUnsupported, kLidarTypeBelto);
    if (scenario == "hub") {
      f.Probe(code, SimIp(32));
      f.Probe("HUB000000000001", SimIp(33), kDeviceKindHub, kLidarTypeHub);
      DeviceManager::ErrorCode e;
      QCOMPARE(f.manager->AddDevice("HUB000000000001", e), 1);
    }
    QSignalSpy changed(f.manager.get(), &DeviceManager::MsgLidarChanged);
    Row r(f.services, code);
    QSignalSpy row_changed(&r.row, &DeviceListItemLidarWidget::MsgLidarChanged);
    ModalWatcher boxes;
    bool locked_during_box = false;
    boxes.WhileOpen([&r, &locked_during_box]() { locked_during_box = r.row.IsWidgetLock(); });
    r.Click();
    QCOMPARE(boxes.Texts(), text.isEmpty() ? QStringList() : QStringList{text});
    if (!text.isEmpty()) QVERIFY(locked_during_box);  // the probe update must not remove the row meanwhile
    QVERIFY(!r.Switch()->isChecked());
    QVERIFY(!r.row.IsWidgetLock());
    QVERIFY(!r.row.IsConnected());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(row_changed.count(), 0);
    QCOMPARE(f.recomputes, 0);
  }

  // A switch connect against a simulated sensor: the row follows the device's state; the exception message
  // turns it red; the disconnect resets it, and the row forgets the deleted device object.
  void switchConnectAndStates() {
    Fixture f;
    f.AddSensor(10, "1BELTO000000001", -1, 2500);
    QVERIFY(f.sim->Start());
    Row r(f.services, "1BELTO000000001");
    QSignalSpy row_changed(&r.row, &DeviceListItemLidarWidget::MsgLidarChanged);
    QSignalSpy changed(f.manager.get(), &DeviceManager::MsgLidarChanged);
    ModalWatcher boxes;
    VERIFY_RESULT(ClickConnect(f, r, boxes));
    QVERIFY(r.Switch()->isChecked());
    QVERIFY(r.row.IsHeartBeatConnected());
    QVERIFY(r.row.Device() != nullptr);
    QCOMPARE(row_changed.count(), 1);
    QCOMPARE(changed.count(), 2);  // the add's own announcement and the row's notification
    QCOMPARE(f.recomputes, 1);
    QCOMPARE(r.item.data(0, Qt::SizeHintRole).toSize().height(), 60);
    QVERIFY(r.row.findChild<QCheckBox*>("checkBox_is_show_pcl")->isEnabled());
    const auto row_seen = [&r]() { return RowSeen(&r.row); };
    VERIFY_RESULT(f.Await("the row's state \"Normal State\"", [&r]() { return r.State() == "Normal State"; }, row_seen));
    QCOMPARE(r.Id()->styleSheet(), QString(DeviceListItemLidarWidget::kStyleClear));
    // The exception message.
    VERIFY_RESULT(
        f.Await("the row's state \"Critical Error!\"", [&r]() { return r.State() == "Critical Error!"; }, row_seen));
    QCOMPARE(r.Id()->styleSheet(), QString(DeviceListItemLidarWidget::kStyleRed));
    QVERIFY(!r.row.findChild<QLabel*>("label_error_code")->isHidden());
    QVERIFY(r.row.findChild<QLabel*>("label_error_code")->text().startsWith("0x"));
    QVERIFY(!r.row.ErrorCodeTooltip().isEmpty());
    // Disconnect.
    QPointer<DeviceLidar> device(r.row.Device());
    r.Click();
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(!r.Switch()->isChecked());
    QVERIFY(!r.row.IsConnected());
    QCOMPARE(r.State(), QString());
    QCOMPARE(r.Id()->styleSheet(), QString(DeviceListItemLidarWidget::kStyleClear));
    QCOMPARE(r.item.data(0, Qt::SizeHintRole).toSize().height(), 34);
    QVERIFY(!r.row.findChild<QCheckBox*>("checkBox_is_show_pcl")->isEnabled());
    QCOMPARE(row_changed.count(), 2);
    DrainDeletes();
    QVERIFY(device.isNull());
    QVERIFY(r.row.Device() == nullptr);
    QCOMPARE(r.row.DisconnectDevice(), -1);  // the switch is unchecked already
  }

  // The registry deletes a device object behind the row's back: the row's reference turns null, a late state
  // update changes nothing, and a disconnect click (the code is no longer registered) resets the row.
  void deviceDeletedBehindTheRow() {
    Fixture f;
    f.AddSensor(14, "5BELTO000000005");
    QVERIFY(f.sim->Start());
    Row r(f.services, "5BELTO000000005");
    ModalWatcher boxes;
    VERIFY_RESULT(ClickConnect(f, r, boxes));
    VERIFY_RESULT(f.Await("the row's state \"Normal State\"", [&r]() { return r.State() == "Normal State"; },
                          [&r]() { return RowSeen(&r.row); }));
    DeviceManager::ErrorCode e;
    QCOMPARE(f.manager->RemoveDevice("5BELTO000000005", e), 1);
    DrainDeletes();
    QVERIFY(r.row.Device() == nullptr);
    QVERIFY(r.row.IsConnected());
    QVERIFY(QMetaObject::invokeMethod(&r.row, "MsgStatusUpdateHandle"));
    QCOMPARE(r.State(), QString("Normal State"));
    r.Click();
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(!r.row.IsConnected());
    QVERIFY(!r.Switch()->isChecked());
    QCOMPARE(r.State(), QString());
  }

  // A heartbeat loss keeps the connected row (red, "Heart Beat Lost!"); the sensor, still on the network,
  // keeps that one row at later probe updates, and the row stays its row once disconnected.
  void heartbeatLossInThePanel() {
    Fixture f;
    f.AddSensor(11, "2BELTO000000002", 300);
    QVERIFY(f.sim->Start());
    DeviceManagerWidget panel(f.services);
    f.ProbeCycle();
    QCOMPARE(panel.RowCount(), 1);
    auto* old_row = qobject_cast<DeviceListItemLidarWidget*>(panel.RowAt(0));
    QVERIFY(old_row != nullptr);
    ModalWatcher boxes;
    VERIFY_RESULT(ConnectAllByClicks(f, panel, boxes, [old_row]() { return old_row->IsConnected(); }));
    QCOMPARE(panel.findChild<QLabel*>("label_lidar_count")->text(),
             QString("Total: 1, Connected: 1, Disconnected: 0"));
    VERIFY_RESULT(f.Await("the row's heartbeat lost", [old_row]() { return !old_row->IsHeartBeatConnected(); },
                          [old_row]() { return RowSeen(old_row); }));
    QCOMPARE(old_row->findChild<QLabel*>("label_status_info")->text(), QString("Heart Beat Lost!"));
    QVERIFY(old_row->IsConnected());
    f.ProbeCycle();
    f.ProbeCycle();
    QCOMPARE(PanelIds(panel), QStringList{"2BELTO000000002"});
    QCOMPARE(panel.RowAt(0), old_row);
    QCOMPARE(panel.findChild<QLabel*>("label_lidar_count")->text(),
             QString("Total: 1, Connected: 1, Disconnected: 0"));
    QCOMPARE(old_row->DisconnectDevice(), 1);
    f.ProbeCycle();
    QCOMPARE(PanelIds(panel), QStringList{"2BELTO000000002"});
    QCOMPARE(panel.RowAt(0), old_row);
    QVERIFY(boxes.seen.isEmpty());
  }

  // Real discovery of a simulated sensor that loses its heartbeat and comes back, either staying on the
  // network or leaving it (no broadcasts) for a while: it keeps its one row all along, and that row
  // reconnects it (switch off, switch on).
  void returningSensorTakesOverItsRow_data() {
    QTest::addColumn<bool>("leaves_network");
    QTest::newRow("heartbeat lost, still broadcasting") << false;
    QTest::newRow("off the network and back") << true;
  }
  void returningSensorTakesOverItsRow() {
    QFETCH(bool, leaves_network);
    const QString code = QStringLiteral("8BELTO000000008");
    Fixture f;  // its prober is given no records: it lists what the broadcasts announce
    f.sim->Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 200);
    tavik_sim::SimSensorConfig c;
    c.address = QHostAddress(SimIp(16));
    c.code = code;
    c.points_per_second = 0;
    tavik_sim::SimSdkSensor* sensor = f.sim->Network()->AddSensor(c);
    QVERIFY(f.sim->Start());
    DeviceManagerWidget panel(f.services);
    panel.show();
    QSignalSpy updates(f.manager->prober_, &DeviceProber::MsgProbeUpdate);
    auto listed = [&f, &code]() {
      QVector<QString> list;
      f.manager->prober_->GetProbeDeviceList(list);
      return list.contains(code);
    };
    auto panel_seen = [&]() {
      return PanelSeen(panel, *f.manager) +
             QStringLiteral("; %1 probe updates, the sensor %2").arg(updates.count()).arg(listed() ? "listed" : "not listed");
    };
    // Whole probe windows after the moment of the call: what the prober lists then was heard after it.
    auto after_two_updates = [&]() {
      const int from = updates.count();
      return f.Await("two probe updates", [&updates, from]() { return updates.count() >= from + 2; }, panel_seen);
    };
    auto count_line = [&panel]() { return panel.findChild<QLabel*>("label_lidar_count")->text(); };
    VERIFY_RESULT(f.Await("a row for the sensor", [&panel]() { return panel.RowCount() == 1; }, panel_seen));
    auto* row = qobject_cast<DeviceListItemLidarWidget*>(panel.RowAt(0));
    QVERIFY(row != nullptr);
    QCOMPARE(row->DeviceId(), code);
    auto* sw = row->findChild<QCheckBox*>("checkBox_is_connected");
    auto* state = row->findChild<QLabel*>("label_status_info");
    auto click = [sw]() { QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(10, sw->height() / 2)); };
    ModalWatcher boxes;
    auto connect_from_row = [&]() {
      const WaitResult connected = ConnectByClicks(
          boxes.seen, click, [row]() { return row->IsConnected(); }, panel_seen);
      if (!connected) return connected;
      return f.Await("the row's state \"Normal State\"", [state]() { return state->text() == "Normal State"; },
                     panel_seen);
    };
    VERIFY_RESULT(connect_from_row());
    boxes.seen.clear();

    // The sensor stops answering heartbeats (and, leaving the network, broadcasting).
    sensor->SetHeartbeatSilent(true);
    if (leaves_network) sensor->SetBroadcastSilent(true);
    VERIFY_RESULT(f.Await("the row's heartbeat lost", [row]() { return !row->IsHeartBeatConnected(); }, panel_seen));
    QCOMPARE(state->text(), QString("Heart Beat Lost!"));
    if (leaves_network) VERIFY_RESULT(f.Await("the sensor off the device list", [&]() { return !listed(); }, panel_seen));
    VERIFY_RESULT(after_two_updates());
    QCOMPARE(PanelIds(panel), QStringList{code});  // the connected row stays, seen or not
    QCOMPARE(panel.RowAt(0), row);

    // It comes back: still the one row, showing the loss until the user reconnects.
    sensor->SetHeartbeatSilent(false);
    sensor->SetBroadcastSilent(false);
    VERIFY_RESULT(f.Await("the sensor on the device list", listed, panel_seen));
    VERIFY_RESULT(after_two_updates());
    QCOMPARE(PanelIds(panel), QStringList{code});
    QCOMPARE(panel.RowAt(0), row);
    QCOMPARE(count_line(), QString("Total: 1, Connected: 1, Disconnected: 0"));
    QCOMPARE(state->text(), QString("Heart Beat Lost!"));

    // Switch off, switch on: the row holds the new connection.
    click();
    QVERIFY(!row->IsConnected());
    VERIFY_RESULT(after_two_updates());
    QCOMPARE(panel.RowAt(0), row);
    VERIFY_RESULT(connect_from_row());
    QVERIFY(row->IsHeartBeatConnected());
    VERIFY_RESULT(after_two_updates());
    QCOMPARE(PanelIds(panel), QStringList{code});
    QCOMPARE(panel.RowAt(0), row);
    QCOMPARE(count_line(), QString("Total: 1, Connected: 1, Disconnected: 0"));
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.Texts().join(" | ")));
  }

  // Connect All and Disconnect All over simulated sensors; the closing steps announce the change once.
  void bulkActions() {
    Fixture f;
    f.AddSensor(12, "3BELTO000000003");
    f.AddSensor(13, "4BELTO000000004");
    QVERIFY(f.sim->Start());
    DeviceManagerWidget panel(f.services);
    f.ProbeCycle();
    QCOMPARE(panel.RowCount(), 2);
    ModalWatcher boxes;
    QSignalSpy changed(f.manager.get(), &DeviceManager::MsgLidarChanged);
    VERIFY_RESULT(ConnectAllByClicks(f, panel, boxes, [&f]() { return f.manager->DeviceCount() == 2; }));
    QVERIFY(panel.RowAt(0)->IsConnected() && panel.RowAt(1)->IsConnected());
    QVERIFY(changed.count() >= 3);  // two adds and the closing notification
    QCOMPARE(panel.findChild<QLabel*>("label_lidar_count")->text(),
             QString("Total: 2, Connected: 2, Disconnected: 0"));
    // Show and hide all points go through the rows to the pipeline.
    QStringList calls;
    f.services->set_lidar_point_enable = [&calls](const QString& code, bool on) {
      calls << QString("%1=%2").arg(code).arg(on);
    };
    panel.findChild<QAction*>("action_pcl_all_invisible")->trigger();
    QCOMPARE(calls, (QStringList{"3BELTO000000003=0", "4BELTO000000004=0"}));
    // A mode switch is refused while devices are connected.
    QTest::mouseClick(panel.findChild<QRadioButton*>("radioButton_hub"), Qt::LeftButton);
    QCOMPARE(boxes.Texts(), QStringList{"Please disconnect all devices first!"});
    QCOMPARE(panel.HubMode(), 0);
    changed.clear();
    const int recomputes = f.recomputes;
    panel.findChild<QAction*>("actionDisconnectAll")->trigger();
    QCOMPARE(f.manager->DeviceCount(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.recomputes, recomputes + 1);
    QCOMPARE(f.core->PlayMode(), 0);
    QCOMPARE(panel.findChild<QLabel*>("label_lidar_count")->text(),
             QString("Total: 2, Connected: 0, Disconnected: 2"));
  }

  // Hub mode on the registry, with a simulated hub carrying sensors in three slots: the hub row's switch
  // connects the hub and its item gets one child row per attached sensor (code order, model names, states
  // from the hub's status poll); a second hub is refused with the hub row's message, Connect All with the
  // panel's hub limit; the hub's eye reaches every child; a lost hub heartbeat turns the hub row and its
  // children red; the disconnect forgets the device object and the children.
  void hubMode() {
    Fixture f(false);
    tavik_sim::SimSensorConfig c;
    c.address = QHostAddress(SimIp(40));
    c.code = QStringLiteral("HUB000000000001");
    c.device_type = 0;
    c.points_per_second = 0;
    QVector<tavik_sim::SimHubSlot> attached;
    for (const auto& child : {std::make_tuple(9, "3MYRT0000000003", kLidarTypeMyrt),
                              std::make_tuple(1, "1BELTO000000001", kLidarTypeBelto),
                              std::make_tuple(4, "2DRAVO000000002", kLidarTypeDravo)}) {
      tavik_sim::SimHubSlot slot;
      slot.slot = uint8_t(std::get<0>(child));
      slot.code = QLatin1String(std::get<1>(child));
      slot.lidar_type = uint8_t(std::get<2>(child));
      attached.append(slot);
    }
    tavik_sim::SimHub* hub_sim = f.sim->Network()->AddHub(c, attached);
    QVERIFY(f.sim->Start());
    f.Probe("HUB000000000001", SimIp(40), kDeviceKindHub, kLidarTypeHub);
    f.Probe("HUB000000000002", SimIp(41), kDeviceKindHub, kLidarTypeHub);
    f.Probe("6BELTO000000006", SimIp(42));
    DeviceManagerWidget panel(f.services);
    ModalWatcher boxes;
    QTest::mouseClick(panel.findChild<QRadioButton*>("radioButton_hub"), Qt::LeftButton);
    f.ProbeCycle();
    QCOMPARE(PanelIds(panel), (QStringList{"HUB000000000001", "HUB000000000002"}));
    auto* first = qobject_cast<DeviceListItemHubWidget*>(panel.RowAt(0));
    auto* second = qobject_cast<DeviceListItemHubWidget*>(panel.RowAt(1));
    QVERIFY(first != nullptr && second != nullptr);
    QSignalSpy child_changed(first, &DeviceListItemHubWidget::MsgHubChildLidarChanged);
    QCheckBox* first_switch = first->findChild<QCheckBox*>("checkBox_is_connected");
    VERIFY_RESULT(ConnectByClicks(
        boxes.seen, [first_switch]() { first_switch->click(); }, [first]() { return first->IsConnected(); },
        [&]() { return RowSeen(first) + QStringLiteral("; ") + f.SimSeen(); }));
    QVERIFY(first->Device() != nullptr);
    QCOMPARE(child_changed.count(), 1);
    QCOMPARE(f.recomputes, 1);
    boxes.seen.clear();

    // The attached sensors appear under the hub, in code order, once the hub has listed them.
    QTreeWidget* tree = panel.findChild<QTreeWidget*>("treeWidget_device");
    QTreeWidgetItem* hub_item = tree->topLevelItem(0);
    VERIFY_RESULT(f.Await("three sensors under the hub", [hub_item]() { return hub_item->childCount() == 3; },
                          [hub_item]() { return QStringLiteral("%1 rows under the hub").arg(hub_item->childCount()); }));
    QVERIFY(hub_item->isExpanded());
    auto child_row = [tree, hub_item](int i) {
      return qobject_cast<DeviceListItemChildLidarWidget*>(tree->itemWidget(hub_item->child(i), 0));
    };
    const QStringList codes{"1BELTO000000001", "2DRAVO000000002", "3MYRT0000000003"};
    const QStringList models{"Belto", "DRAVO", "MYRT"};
    for (int i = 0; i < 3; ++i) {
      QVERIFY(child_row(i) != nullptr);
      QCOMPARE(child_row(i)->SensorCode(), codes[i]);
      QCOMPARE(child_row(i)->findChild<QLabel*>("label_device_type")->text(), models[i]);
      QCOMPARE(hub_item->child(i)->data(0, Qt::SizeHintRole).toSize(), QSize(child_row(i)->width(), 60));
    }
    QCOMPARE(panel.findChild<QLabel*>("label_lidar_count")->text(),
             QString("Total: 2, Connected: 1, Disconnected: 1, Child: 3"));
    // States follow the hub's status poll; a warning shows the status word.
    hub_sim->SetChildStatus("2DRAVO000000002", 1, 0x40000000u);
    auto status_of = [&child_row](int i) { return child_row(i)->findChild<QLabel*>("label_status")->text(); };
    VERIFY_RESULT(f.Await("the first sensor \"Normal State\", the second \"Warning!\"",
                          [&]() { return status_of(0) == "Normal State" && status_of(1) == "Warning!"; },
                          [&]() { return QStringLiteral("states \"%1\", \"%2\"").arg(status_of(0), status_of(1)); }));
    QCOMPARE(child_row(1)->findChild<QLabel*>("label_error_code")->text(), QString("0x40000000"));
    QCOMPARE(child_row(1)->findChild<QLabel*>("label_device_id")->styleSheet(),
             QString(DeviceListItemLidarWidget::kStyleYellow));

    // The hub's eye shows or hides the points of every attached sensor.
    first->findChild<QCheckBox*>("checkBox_is_show_pcl")->click();
    QCOMPARE(f.shown, (QMap<QString, bool>{{codes[0], false}, {codes[1], false}, {codes[2], false}}));
    for (int i = 0; i < 3; ++i) QVERIFY(!child_row(i)->findChild<QCheckBox*>("checkBox_is_show_pcl")->isChecked());

    second->findChild<QCheckBox*>("checkBox_is_connected")->click();
    QCOMPARE(boxes.Texts(), QStringList{"Cannot connect more than 1 Hub!"});
    QVERIFY(!second->findChild<QCheckBox*>("checkBox_is_connected")->isChecked());
    panel.findChild<QAction*>("actionConnectAll")->trigger();
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[1].title, QString("Error"));
    QCOMPARE(boxes.seen[1].text, QString("Cannot connect more than 1 hub!"));
    QVERIFY(!second->IsConnected());

    // A hub that stops answering its heartbeat takes its sensors with it: all rows turn red.
    hub_sim->SetHeartbeatSilent(true);
    VERIFY_RESULT(f.Await("the hub's heartbeat lost", [first]() { return !first->IsHeartBeatConnected(); },
                          [first]() { return RowSeen(first); }));
    QCOMPARE(first->findChild<QLabel*>("label_status_info")->text(), QString("Heart Beat Lost!"));
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(status_of(i), QString("Disconnected"));
      QCOMPARE(child_row(i)->findChild<QLabel*>("label_device_id")->styleSheet(),
               QString(DeviceListItemLidarWidget::kStyleRed));
      QVERIFY(child_row(i)->findChild<QLabel*>("label_error_code")->isHidden());
    }

    QPointer<DeviceHub> device(first->Device());
    first->findChild<QCheckBox*>("checkBox_is_connected")->click();
    QVERIFY(!first->IsConnected());
    DrainDeletes();
    QVERIFY(device.isNull());
    QVERIFY(first->Device() == nullptr);
    QCOMPARE(hub_item->childCount(), 0);
    QCOMPARE(boxes.seen.size(), 2);
  }

  // Connect All on an empty tree still announces the change, refreshes the count and asks for a recompute.
  void connectAllOnEmptyTree() {
    Fixture f;
    DeviceManagerWidget panel(f.services);
    QSignalSpy changed(f.manager.get(), &DeviceManager::MsgLidarChanged);
    panel.findChild<QAction*>("actionConnectAll")->trigger();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.recomputes, 1);
    QCOMPARE(panel.findChild<QLabel*>("label_lidar_count")->text(),
             QString("Total: 0, Connected: 0, Disconnected: 0"));
  }
};

QTEST_MAIN(TestDevicePanelNetns)
#include "test_device_panel_netns.moc"
