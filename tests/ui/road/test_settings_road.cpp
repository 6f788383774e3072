// The device panel's hub mode and the device settings dialog through the real window, on an X screen of the
// test's own (Xvfb with a window manager), against simulated devices inside the private network namespace.
// Input comes as a user gives it (X pointer and keys); what the user sees is read from the X server's
// screenshots; what the devices received is read from the simulator.
//
// Sensor mode: five sensors of every connectable model are connected; the gear button opens the dialog; each
// model's page shows its sensor's settings and writes one of them (the simulator receives the bytes); a
// refused write puts the box back and shows the error; the IP editor sends its configuration; a reboot is
// asked for and sent. Hub mode: a hub with sensors in three slots shows a hub row with three child rows; the
// menu entry opens the dialog, where the hub's page and its sensors' pages write through the hub; a hub that
// stops answering its heartbeat turns its sensors' rows red "Disconnected".
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSurfaceFormat>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVTKOpenGLNativeWidget.h>
#include <QTest>
#include <functional>
#include <memory>

#include "app/viewer_core.h"
#include "base/config_manager.h"
#include "base/device_defs.h"
#include "device/device_hub.h"
#include "device/device_manager.h"
#include "protocol/sdk/sdk_commands.h"
#include "sim_hub.h"
#include "sim_network.h"
#include "sim_sdk_sensor.h"
#include "support/modal_watcher.h"
#include "support/screen/screen_image.h"
#include "support/screen/x_screen.h"
#include "ui/device/device_list_item_child_lidar_widget.h"
#include "ui/device/device_list_item_hub_widget.h"
#include "ui/device/device_list_item_lidar_widget.h"
#include "ui/device/device_manager_window.h"
#include "ui/device/device_settings_dialog.h"
#include "ui/device/settings_widget.h"
#include "ui/viewer_mainwindow.h"
#include "ui_viewer_mainwindow.h"
#include "support/wait_until.h"

namespace {

constexpr int kLong = 20000;  // ms: generous bound of every wait for the window or a device

struct SimSensor {
  const char* code;
  int model;
  int host;  // 192.0.2.host
};
// Every connectable model; the Corra's code names host range 1 (11..80) in its 15th character.
const SimSensor kSensors[] = {{"1CORRA000000011", kLidarTypeCorra, 11}, {"2DRAVO000000021", kLidarTypeDravo, 13},
                              {"3ESSAL000000031", kLidarTypeEssal, 14}, {"6BELTO000000061", kLidarTypeBelto, 10},
                              {"7MYRT0000000071", kLidarTypeMyrt, 12}};
const char* const kHubCode = "HUBSIM000000001";
struct SimChild {
  const char* code;
  int model;
  int slot;
};
const SimChild kChildren[] = {{"5FENNET00000052", kLidarTypeFennet, 2},
                              {"6BELTO000000062", kLidarTypeBelto, 5},
                              {"7MYRT0000000072", kLidarTypeMyrt, 8}};

QRect ScreenRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray b;
  for (int v : values) b.append(char(v));
  return b;
}

// Red as the rows paint a lost or faulty device's code: the dominant colour of the label on the screen.
bool IsRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80; }
bool IsYellow(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 80; }

}  // namespace

class TestSettingsRoad : public QObject {
  Q_OBJECT
 public:
  explicit TestSettingsRoad(screen::XScreen* x) : x_(x) {}

 private slots:
  void initTestCase();
  void sensorPagesReadAndWrite();
  void hubRowsAndHubPages();
  void cleanupTestCase();

 private:
  // ---- input as a user gives it ----
  bool Click(const QWidget* w, QPoint local = QPoint(-1, -1)) {
    if (local.x() < 0) local = QPoint(w->width() / 2, w->height() / 2);
    Reveal(w);
    return x_->Click(w->mapToGlobal(local));
  }
  // Scrolls a page so that `w` is in view, as a user scrolls to what he wants to click, and waits until the
  // screen shows the scrolled page.
  void Reveal(const QWidget* w) {
    for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
      auto* area = qobject_cast<QScrollArea*>(p);
      if (area == nullptr) continue;
      const QImage before = Shot(area);
      const int position = area->verticalScrollBar()->value();
      area->ensureWidgetVisible(const_cast<QWidget*>(w));
      if (area->verticalScrollBar()->value() != position) (void)ScreenChanges(area, before);
      return;
    }
  }
  // Opens the combo box's list with the pointer and clicks the item. Qt takes the release that ends the
  // opening click for a choice of the current item, and closes the list again, when it handles that release
  // more than the double-click interval after the press (a starved machine): the user then opens the list with
  // the keyboard (F4), which no release follows.
  bool Choose(QComboBox* combo, int index) {
    const quint64 popups = x_->PopupsMapped();
    if (!Click(combo)) return false;
    QAbstractItemView* view = combo->view();
    bool closed_again = false;
    if (!QTest::qWaitFor(
            [&] {
              closed_again = !view->isVisible() && x_->PopupsMapped() > popups && !x_->PopupShown();
              return view->isVisible() || closed_again;
            },
            kLong))
      return false;
    if (closed_again) {
      qInfo("the list of %s closed again as it opened: opened with the keyboard", qPrintable(combo->objectName()));
      if (!x_->KeyTo(combo->window()->winId(), QStringLiteral("F4")) || !QTest::qWaitFor([view] { return view->isVisible(); }, kLong))
        return false;
    }
    const QRect item = view->visualRect(view->model()->index(index, 0));
    if (!x_->Click(view->viewport()->mapToGlobal(item.center()))) return false;
    return QTest::qWaitFor([view] { return !view->isVisible(); }, kLong);
  }
  bool ClickItem(QTreeWidget* tree, QTreeWidgetItem* item) {
    tree->scrollToItem(item);
    return x_->Click(tree->viewport()->mapToGlobal(tree->visualItemRect(item).center()));
  }
  bool ClickAction(QToolBar* bar, QAction* action) { return Click(bar->widgetForAction(action)); }
  // Replaces an editor's text by typing.
  bool TypeInto(QLineEdit* edit, const QString& text) {
    return Click(edit) && QTest::qWaitFor([edit] { return edit->hasFocus(); }, kLong) && x_->Key("ctrl+a") &&
           x_->Type(text);
  }

  // ---- reading the screen ----
  QImage Shot(const QWidget* w) const { return x_->Grab(ScreenRect(w)); }
  // Text drawn on the label's place of the screen (a plain label shows nothing but its background).
  bool ShowsText(const QLabel* label) const { return label->isVisible() && screen::NonBlankPixels(Shot(label)) > 15; }
  QRgb ColourOf(const QWidget* w) const { return screen::DominantColour(Shot(w)); }
  // Waits until the widget's place on the screen differs from `before`.
  bool ScreenChanges(const QWidget* w, const QImage& before) const {
    return QTest::qWaitFor([&] { return screen::Changed(Shot(w), before, 5); }, kLong);
  }

  // ---- modal windows: the boxes seen on the screen and answered with the pointer, the settings dialog ----
  // Runs `scenario` while the settings dialog (opened by `open`, a click) is on the screen, then closes it as
  // a user does; false when the dialog did not open or close. The dialog runs with exec(): the scenario runs
  // in the dialog's own loop, queued there by the watcher (see support/modal_watcher.h).
  bool WithDialog(const std::function<bool()>& open, const std::function<void()>& scenario) {
    const bool done = modals_->WithDialog(
        open, [](QWidget* w) { return qobject_cast<DeviceSettingsDialog*>(w) != nullptr; },
        [&](QWidget*) {
          scenario();
          if (QTest::currentTestFailed())
            qWarning("the screen at the failure: %s",
                     qPrintable(screen::Keep(x_->Grab(), QTest::currentTestFunction())));
        });
    if (!done) qWarning("%s", qPrintable(modals_->Error()));
    return done;
  }
  DeviceSettingsDialog* SettingsDialog() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<DeviceSettingsDialog*>(w)) return d;
    return nullptr;
  }
  QTreeWidgetItem* TreeItem(const QString& text_start) const {
    QTreeWidget* tree = SettingsDialog()->DeviceTree();
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it)
      if ((*it)->text(0).startsWith(text_start)) return *it;
    return nullptr;
  }
  // Clicks the device's item and waits for its page.
  SettingsWidget* ShowPage(const QString& code) {
    DeviceSettingsDialog* dialog = SettingsDialog();
    QTreeWidgetItem* item = TreeItem(code);
    const QImage before = Shot(dialog->Pages());
    const bool other_page = dialog->Pages()->currentWidget() != dialog->PageOf(code) || dialog->PageOf(code) == nullptr;
    if (item == nullptr || !ClickItem(dialog->DeviceTree(), item)) return nullptr;
    if (!QTest::qWaitFor([&] {
          return dialog->PageOf(code) != nullptr && dialog->Pages()->currentWidget() == dialog->PageOf(code);
        }, kLong))
      return nullptr;
    SettingsWidget* page = dialog->PageOf(code);
    // The page is drawn in place of the one before, its model name on the screen.
    if (other_page && !ScreenChanges(dialog->Pages(), before)) return nullptr;
    if (!QTest::qWaitFor([&] { return ShowsText(Label(page, "label_device_type")); }, kLong)) return nullptr;
    return page;
  }
  static QLabel* Label(QWidget* page, const char* name) { return page->findChild<QLabel*>(name); }
  static QComboBox* Combo(QWidget* page, const char* name) { return page->findChild<QComboBox*>(name); }
  tavik_sim::SimSdkSensor* Sensor(const QString& code) const {
    for (tavik_sim::SimDevice* d : sim_->Network()->Devices())
      if (auto* s = qobject_cast<tavik_sim::SimSdkSensor*>(d))
        if (s->Code() == code) return s;
    return nullptr;
  }
  // Waits until the device has received command (set, id) `count` times, following its count of them; the
  // data of the last one.
  QByteArray Received(tavik_sim::SimSdkSensor* s, int set, int id, int count = 1) const {
    const test_support::WaitResult r = test_support::WaitFor(
        QStringLiteral("%1 receiving command %2/%3 %4 times").arg(s->Code()).arg(set).arg(id).arg(count),
        [&] { return s->ReceivedFor(set, id).size() >= count; },
        [&] {
          const int n = s->ReceivedFor(set, id).size();
          return test_support::Progress{quint64(n), QStringLiteral("%1 received").arg(n), false};
        },
        kLong);
    if (!r) qWarning("%s", qPrintable(r.message));
    const QList<tavik_sim::SimReceived> got = s->ReceivedFor(set, id);
    return got.size() == count ? got.last().data : QByteArray("count ") + QByteArray::number(got.size());
  }
  // Chooses an item and checks what the sensor receives and what the page then shows.
  void WriteAndCheck(SettingsWidget* page, const char* combo, int index, tavik_sim::SimSdkSensor* device, int set,
                     int id, const QByteArray& bytes, const char* label = nullptr, const char* text = nullptr) {
    const int before = device->ReceivedFor(set, id).size();
    QLabel* value = label ? Label(page, label) : nullptr;
    const QImage shown = value ? Shot(value) : QImage();
    const QString shown_text = value ? value->text() : QString();
    QVERIFY(Choose(Combo(page, combo), index));
    QCOMPARE(Received(device, set, id, before + 1), bytes);
    QCOMPARE(Combo(page, combo)->currentIndex(), index);
    if (value != nullptr) {
      QTRY_COMPARE_WITH_TIMEOUT(value->text(), QString(text), kLong);
      // What the device now reports stands on the screen.
      if (shown_text != value->text()) QVERIFY(ScreenChanges(value, shown));
    }
  }

  screen::XScreen* x_;
  std::unique_ptr<tavik_sim::SimRunner> sim_;
  tavik_sim::SimHub* hub_sim_ = nullptr;
  std::unique_ptr<ViewerCore> core_;
  std::unique_ptr<ViewerMainwindow> window_;
  DeviceManagerWidget* panel_ = nullptr;
  std::unique_ptr<ModalWatcher> modals_;
};

void TestSettingsRoad::initTestCase() {
  if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  QVERIFY2(!x_->Display().isEmpty(), qPrintable(x_->Error()));
  sim_.reset(new tavik_sim::SimRunner);
  uint32_t index = 0;
  for (const SimSensor& s : kSensors) {
    tavik_sim::SimSensorConfig c;
    c.code = QLatin1String(s.code);
    c.address = QHostAddress(QStringLiteral("192.0.2.%1").arg(s.host));
    c.device_type = int8_t(s.model);
    c.points_per_second = 0;
    c.sensor_index = index++;
    sim_->Network()->AddSensor(c);
  }
  tavik_sim::SimSensorConfig hub;
  hub.code = QLatin1String(kHubCode);
  hub.address = QHostAddress(QStringLiteral("192.0.2.20"));
  hub.device_type = 0;
  hub.points_per_second = 0;
  hub.sensor_index = index;
  QVector<tavik_sim::SimHubSlot> attached;
  for (const SimChild& c : kChildren) {
    tavik_sim::SimHubSlot slot;
    slot.slot = uint8_t(c.slot);
    slot.code = QLatin1String(c.code);
    slot.lidar_type = uint8_t(c.model);
    attached.append(slot);
  }
  hub_sim_ = sim_->Network()->AddHub(hub, attached);
  sim_->Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 200);
  QVERIFY(sim_->Start());

  core_.reset(new ViewerCore);
  window_.reset(new ViewerMainwindow(MainWindowServices::FromCore()));
  window_->setWindowTitle(QStringLiteral("Tavik Viewer"));
  window_->showMaximized();
  QVERIFY2(x_->WaitForWindow("^Tavik Viewer", QCoreApplication::applicationPid()).IsValid(), qPrintable(x_->WaitError()));
  QVERIFY(QTest::qWaitForWindowExposed(window_.get(), test_support::kStallMs));
  modals_.reset(new ModalWatcher(screen::ModalScreenOf(x_)));
  QAction* adapter = nullptr;
  for (QAction* a : window_->AdapterActions())
    if (a->text().startsWith(QStringLiteral("192.0.2.1 "))) adapter = a;
  QVERIFY2(adapter, "no menu entry for the namespace's adapter");
  adapter->trigger();
  panel_ = window_->findChild<DeviceManagerWidget*>();
  QVERIFY(panel_);
}

void TestSettingsRoad::sensorPagesReadAndWrite() {
  // Every sensor gets its row; Connect All connects them.
  QTRY_COMPARE_WITH_TIMEOUT(panel_->RowCount(), 5, kLong);
  auto* panel_bar = panel_->findChild<QToolBar*>("toolBar");
  // A connect's handshake allows a single 100 ms tick: on a busy machine one can fail, and the user presses
  // Connect All once more (it leaves connected rows alone).
  QAction* connect_all = panel_->findChild<QAction*>("actionConnectAll");
  int pressed = 0;
  connect(connect_all, &QAction::triggered, this, [&pressed] { ++pressed; });
  for (int attempt = 0; attempt < 3 && core_->device_manager_->DeviceCount() < 5; ++attempt) {
    QVERIFY(ClickAction(panel_bar, connect_all));
    QTRY_VERIFY_WITH_TIMEOUT(pressed == attempt + 1 && panel_->IsUpdateEnabled(), kLong);  // the action ran
  }
  disconnect(connect_all, nullptr, this, nullptr);
  QCOMPARE(core_->device_manager_->DeviceCount(), 5);
  QVERIFY2(modals_->Boxes().isEmpty(), qPrintable(modals_->Texts().join(" | ")));

  // The gear button opens the dialog; each model's page reads its sensor and writes to it.
  QToolBar* tools = window_->Form()->toolBar_basic_function;
  const bool done = WithDialog([&] { return ClickAction(tools, window_->Actions()->actionSettings); }, [&] {
    DeviceSettingsDialog* dialog = SettingsDialog();
    QCOMPARE(dialog->DeviceTree()->topLevelItemCount(), 5);
    QCOMPARE(dialog->DeviceTree()->topLevelItem(0)->text(0), QString("1CORRA000000011"));

    // Belto: what the sensor reported, a return mode written, a refused one rolled back, an IP configuration
    // typed (the "." keys move from field to field) and sent.
    SettingsWidget* belto = ShowPage("6BELTO000000061");
    QVERIFY(belto);
    tavik_sim::SimSdkSensor* belto_sim = Sensor("6BELTO000000061");
    QCOMPARE(Label(belto, "label_device_type")->text(), QString("BELTO"));
    QTRY_COMPARE_WITH_TIMEOUT(Label(belto, "label_work_state")->text(), QString("Normal State"), kLong);
    QCOMPARE(Label(belto, "label_firmware_version")->text(), QString("03.07.0302"));
    QCOMPARE(Label(belto, "label_ip_addr")->text(), QString("192.0.2.10"));
    QCOMPARE(Label(belto, "label_subnet_mask")->text(), QString("255.255.255.0"));
    QCOMPARE(Label(belto, "label_gateway")->text(), QString("192.0.2.1"));
    QTRY_VERIFY_WITH_TIMEOUT(ShowsText(Label(belto, "label_ip_addr")), kLong);
    WriteAndCheck(belto, "comboBox_echo_type", 2, belto_sim, 1, 0x06, Bytes({2}), "label_echo_type", "Dual Return");
    if (QTest::currentTestFailed()) return;
    belto_sim->SetRefuse(1, 0x06, 1);
    QVERIFY(Choose(Combo(belto, "comboBox_echo_type"), 1));
    QTRY_COMPARE_WITH_TIMEOUT(modals_->Boxes().size(), 1, kLong);
    QCOMPARE(modals_->Boxes()[0].text, QString("Failed to set echo type, please check connection or firmware version of "
                                     "device!"));
    QCOMPARE(modals_->Boxes()[0].title, QString("Error"));
    QVERIFY(modals_->Boxes()[0].on_screen);
    QCOMPARE(Combo(belto, "comboBox_echo_type")->currentIndex(), 2);  // back to the accepted item
    QCOMPARE(belto_sim->ReceivedFor(sdk_cmd::kSetEchoType).size(), 2);              // the restore wrote nothing
    QCOMPARE(belto_sim->ReceivedFor(sdk_cmd::kSetEchoType).last().data, Bytes({1}));
    QCOMPARE(Label(belto, "label_echo_type")->text(), QString("Dual Return"));
    belto_sim->SetRefuse(1, 0x06, 0);
    QVERIFY(TypeInto(belto->findChild<QLineEdit*>("lineEdit_ip_a"), "192.0.2.30"));
    QTRY_COMPARE_WITH_TIMEOUT(belto->findChild<QLineEdit*>("lineEdit_ip_d")->text(), QString("30"), kLong);
    QCOMPARE(belto->findChild<QLineEdit*>("lineEdit_ip_a")->text(), QString("192"));
    QVERIFY(Click(belto->findChild<QPushButton*>("pushButton_set_ip_confirm")));
    QCOMPARE(Received(belto_sim, 0, 0x08),
             Bytes({1, 192, 0, 2, 30, 255, 255, 255, 0, 192, 0, 2, 1}));
    QTRY_COMPARE_WITH_TIMEOUT(modals_->Boxes().size(), 2, kLong);
    QCOMPARE(modals_->Boxes()[1].text, QString("Set ip detail successfully, please reboot this device!"));

    // Corra: rain/fog suppression, and its fixed network (the host range of its code).
    SettingsWidget* corra = ShowPage("1CORRA000000011");
    QVERIFY(corra);
    tavik_sim::SimSdkSensor* corra_sim = Sensor("1CORRA000000011");
    QCOMPARE(Label(corra, "label_device_type")->text(), QString("VESK"));
    QCOMPARE(Label(corra, "label_fan_ctrl")->text(), QString("ON"));
    WriteAndCheck(corra, "comboBox_rain_suppression", 1, corra_sim, 1, 0x03, Bytes({1}), "label_rain_suppression",
                  "ON");
    if (QTest::currentTestFailed()) return;
    QCOMPARE(corra->findChild<QLineEdit*>("lineEdit_ip_d")->text(), QString("11"));
    QVERIFY(!corra->findChild<QLineEdit*>("lineEdit_ip_a")->isEnabled());
    QVERIFY(Click(corra->findChild<QPushButton*>("pushButton_set_ip_confirm")));
    QCOMPARE(Received(corra_sim, 0, 0x08), Bytes({1, 192, 168, 1, 11, 255, 255, 255, 0, 192, 168, 1, 1}));
    QTRY_COMPARE_WITH_TIMEOUT(modals_->Boxes().size(), 3, kLong);

    // Myrt: scan pattern and triple return through configuration pairs and the return mode.
    SettingsWidget* myrt = ShowPage("7MYRT0000000071");
    QVERIFY(myrt);
    tavik_sim::SimSdkSensor* myrt_sim = Sensor("7MYRT0000000071");
    QCOMPARE(Label(myrt, "label_device_type")->text(), QString("MYRT"));
    QTRY_COMPARE_WITH_TIMEOUT(Label(myrt, "label_repetitive_scan")->text(), QString("Repetitive"), kLong);
    WriteAndCheck(myrt, "comboBox_repetitive_scan", 0, myrt_sim, 0, 0x0B, Bytes({2, 0, 1, 0, 0}),
                  "label_repetitive_scan", "No Repetitive");
    if (QTest::currentTestFailed()) return;
    WriteAndCheck(myrt, "comboBox_echo_type", 3, myrt_sim, 1, 0x06, Bytes({3}), "label_echo_type", "Triple Return");
    if (QTest::currentTestFailed()) return;

    // Dravo: fan and IMU rate.
    SettingsWidget* dravo = ShowPage("2DRAVO000000021");
    QVERIFY(dravo);
    tavik_sim::SimSdkSensor* dravo_sim = Sensor("2DRAVO000000021");
    QCOMPARE(Label(dravo, "label_device_type")->text(), QString("DRAVO"));
    WriteAndCheck(dravo, "comboBox_fan_ctrl", 0, dravo_sim, 1, 0x04, Bytes({0}), "label_fan_ctrl", "OFF");
    if (QTest::currentTestFailed()) return;
    WriteAndCheck(dravo, "comboBox_imu_freq", 1, dravo_sim, 1, 0x08, Bytes({1}), "label_imu_freq", "200Hz");
    if (QTest::currentTestFailed()) return;

    // Essal: the work mode, which the state panel then reports; then a reboot, asked for first.
    SettingsWidget* essal = ShowPage("3ESSAL000000031");
    QVERIFY(essal);
    tavik_sim::SimSdkSensor* essal_sim = Sensor("3ESSAL000000031");
    QCOMPARE(Label(essal, "label_device_type")->text(), QString("ESSAL"));
    QVERIFY(!Combo(essal, "comboBox_repetitive_scan")->isVisible());
    const QImage work_state = Shot(Label(essal, "label_work_state"));
    WriteAndCheck(essal, "comboBox_workmode", 2, essal_sim, 1, 0x00, Bytes({3}));
    if (QTest::currentTestFailed()) return;
    QTRY_COMPARE_WITH_TIMEOUT(Label(essal, "label_work_state")->text(), QString("Standby State"), kLong);
    QVERIFY(ScreenChanges(Label(essal, "label_work_state"), work_state));
    QVERIFY(Click(essal->findChild<QPushButton*>("pushButton_reboot")));
    QTRY_COMPARE_WITH_TIMEOUT(modals_->Boxes().size(), 5, kLong);
    QCOMPARE(modals_->Boxes()[3].text, QString("This action will cause the device to be disconnected, do you want to continue?"));
    QCOMPARE(modals_->Boxes()[4].text, QString("Reboot successfully, please reconnect this LiDAR!"));
    QCOMPARE(essal_sim->ReceivedFor(sdk_cmd::kReboot).size(), 1);
  });
  QVERIFY(done);
  if (QTest::currentTestFailed()) return;
  for (const ModalWatcher::Seen& b : modals_->Boxes()) QVERIFY2(b.on_screen, qPrintable(b.text));
  modals_->seen.clear();

  // Back to no device: Disconnect All. The dialog follows while closed: its pages go, the placeholder stays.
  QPointer<SettingsWidget> belto_page = SettingsDialog()->PageOf("6BELTO000000061");
  QVERIFY(belto_page);
  QVERIFY(ClickAction(panel_bar, panel_->findChild<QAction*>("actionDisconnectAll")));
  QTRY_COMPARE_WITH_TIMEOUT(core_->device_manager_->DeviceCount(), 0, kLong);
  QTRY_VERIFY_WITH_TIMEOUT(belto_page.isNull(), kLong);
  for (const SimSensor& s : kSensors) QVERIFY(SettingsDialog()->PageOf(QLatin1String(s.code)) == nullptr);
  QCOMPARE(SettingsDialog()->DeviceTree()->topLevelItemCount(), 0);
  QCOMPARE(SettingsDialog()->Pages()->count(), 1);
}

void TestSettingsRoad::hubRowsAndHubPages() {
  // Hub mode: the hub gets a row; its switch connects it; three child rows follow, drawn on the screen.
  QVERIFY(Click(panel_->findChild<QRadioButton*>("radioButton_hub"), QPoint(8, 8)));
  QTRY_VERIFY_WITH_TIMEOUT(panel_->HubMode() == 1 && panel_->RowCount() == 1, kLong);
  auto* hub_row = qobject_cast<DeviceListItemHubWidget*>(panel_->RowAt(0));
  QVERIFY(hub_row);
  QCOMPARE(hub_row->DeviceId(), QString(kHubCode));
  QCheckBox* hub_switch = hub_row->findChild<QCheckBox*>("checkBox_is_connected");
  QTRY_VERIFY_WITH_TIMEOUT(hub_switch->isVisible(), kLong);
  // As with Connect All, a handshake missed on a busy machine ends in "Failed to connect Hub!", and the user
  // switches once more; so does a user whose click a busy screen did not take (nothing happened at all).
  const auto connect_hub = [&] {
    for (int attempt = 0; attempt < 3 && !hub_row->IsConnected(); ++attempt) {
      const int seen = modals_->Boxes().size();
      if (!Click(hub_switch)) return false;
      if (!test_support::WaitUntil([&] { return hub_row->IsConnected() || modals_->Boxes().size() > seen; }, kLong))
        continue;
      if (!hub_row->IsConnected() && modals_->Boxes().last().text != QString("Failed to connect Hub!")) return false;
    }
    return hub_row->IsConnected();
  };
  QVERIFY2(connect_hub(), qPrintable(modals_->Texts().join(" | ")));
  // The hub's settings are read once, at connect, and its page shows what was read. On a busy machine a read
  // can run out of time; the user then connects the hub again. The slot power is the last of those reads.
  const auto settings_read = [&] {
    const DeviceHub* hub = core_->device_manager_->GetHubPtr(kHubCode);
    return hub != nullptr && hub->slot_power_mask_ != 0;
  };
  for (int again = 0; again < 2 && !test_support::WaitUntil(settings_read, kLong); ++again) {
    qInfo("the hub's slot power was not read at connect (a busy machine): connecting it again");
    QVERIFY(ClickAction(panel_->findChild<QToolBar*>("toolBar"), panel_->findChild<QAction*>("actionDisconnectAll")));
    QTRY_COMPARE_WITH_TIMEOUT(core_->device_manager_->DeviceCount(), 0, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(panel_->RowCount() == 1 && panel_->RowAt(0) != nullptr, kLong);
    hub_row = qobject_cast<DeviceListItemHubWidget*>(panel_->RowAt(0));
    QVERIFY(hub_row);
    hub_switch = hub_row->findChild<QCheckBox*>("checkBox_is_connected");
    QTRY_VERIFY_WITH_TIMEOUT(hub_switch->isVisible() && !hub_row->IsConnected(), kLong);
    QVERIFY2(connect_hub(), qPrintable(modals_->Texts().join(" | ")));
  }
  QVERIFY2(settings_read(), "the hub's slot power was not read at connect");
  modals_->seen.clear();
  auto* tree = panel_->findChild<QTreeWidget*>("treeWidget_device");
  QTreeWidgetItem* hub_item = tree->topLevelItem(0);
  QTRY_COMPARE_WITH_TIMEOUT(hub_item->childCount(), 3, kLong);
  auto child_row = [tree, hub_item](int i) {
    return qobject_cast<DeviceListItemChildLidarWidget*>(tree->itemWidget(hub_item->child(i), 0));
  };
  for (int i = 0; i < 3; ++i) {
    QVERIFY(child_row(i));
    QCOMPARE(child_row(i)->SensorCode(), QString(kChildren[i].code));
    QLabel* id = child_row(i)->findChild<QLabel*>("label_device_id");
    QTRY_VERIFY_WITH_TIMEOUT(ShowsText(id), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(child_row(i)->findChild<QLabel*>("label_status")->text(), QString("Normal State"), kLong);
  }
  QCOMPARE(panel_->findChild<QLabel*>("label_lidar_count")->text(),
           QString("Total: 1, Connected: 1, Disconnected: 0, Child: 3"));
  // A warning of one sensor shows on its row in yellow.
  hub_sim_->SetChildStatus(kChildren[1].code, 1, 0x40000000u);
  QTRY_VERIFY_WITH_TIMEOUT(IsYellow(ColourOf(child_row(1)->findChild<QLabel*>("label_device_id"))), kLong);
  QCOMPARE(child_row(1)->findChild<QLabel*>("label_error_code")->text(), QString("0x40000000"));
  hub_sim_->SetChildStatus(kChildren[1].code, 1, 0);

  // The Tools menu's entry opens the dialog: the hub with its sensors by slot.
  QMenuBar* bar = window_->menuBar();
  QMenu* tools_menu = window_->Form()->menuTools;
  const bool done = WithDialog(
      [&] {
        if (!x_->Click(bar->mapToGlobal(bar->actionGeometry(tools_menu->menuAction()).center()))) return false;
        if (!QTest::qWaitFor([tools_menu] { return tools_menu->isVisible(); }, kLong)) return false;
        return x_->Click(
            tools_menu->mapToGlobal(tools_menu->actionGeometry(window_->Actions()->action_tools_settings).center()));
      },
      [&] {
        DeviceSettingsDialog* dialog = SettingsDialog();
        QTreeWidget* devices = dialog->DeviceTree();
        QCOMPARE(devices->topLevelItemCount(), 1);
        QTreeWidgetItem* top = devices->topLevelItem(0);
        QCOMPARE(top->text(0), QString(kHubCode));
        QCOMPARE(top->childCount(), 3);
        for (int i = 0; i < 3; ++i)
          QCOMPARE(top->child(i)->text(0), QString("%1 (slot:%2)").arg(kChildren[i].code).arg(kChildren[i].slot));

        // The hub's page: slot power and coordinate type, and a refused slot switch put back.
        SettingsWidget* hub = ShowPage(kHubCode);
        QVERIFY(hub);
        QCOMPARE(Label(hub, "label_device_type")->text(), QString("HUB"));
        QCOMPARE(Label(hub, "label_ip_addr")->text(), QString("192.0.2.20"));
        QCheckBox* slot5 = hub->findChild<QCheckBox*>("checkBox_slot_power_5");
        QTRY_VERIFY_WITH_TIMEOUT(slot5->isChecked(), kLong);
        QVERIFY(Click(slot5, QPoint(8, slot5->height() / 2)));
        QCOMPARE(Received(hub_sim_, 2, 0x02), Bytes({5, 0}));
        QTRY_VERIFY_WITH_TIMEOUT(!slot5->isChecked(), kLong);
        hub_sim_->SetRefuse(2, 0x02, 1);
        QVERIFY(Click(slot5, QPoint(8, slot5->height() / 2)));
        QTRY_COMPARE_WITH_TIMEOUT(modals_->Boxes().size(), 1, kLong);
        QCOMPARE(modals_->Boxes()[0].text, QString("Failed to enable slot 5!"));
        QVERIFY(!slot5->isChecked());
        QCOMPARE(Received(hub_sim_, 2, 0x02, 2), Bytes({5, 1}));
        hub_sim_->SetRefuse(2, 0x02, 0);
        WriteAndCheck(hub, "comboBox_coordinate_type", 1, hub_sim_, 0, 0x05, Bytes({1}), "label_coordinate_type",
                      "Spherical");
        if (QTest::currentTestFailed()) return;
        // The hub's static address lies on 192.168.1.x: only the host number (here the hub's own, 20) is open.
        QCOMPARE(hub->findChild<QLineEdit*>("lineEdit_ip_d")->text(), QString("20"));
        QVERIFY(hub->findChild<QLineEdit*>("lineEdit_ip_d")->isEnabled());
        QVERIFY(!hub->findChild<QLineEdit*>("lineEdit_gateway_a")->isEnabled());
        QCOMPARE(hub->findChild<QLineEdit*>("lineEdit_gateway_c")->text(), QString("1"));
        const int seen = modals_->Boxes().size();
        QVERIFY(Click(hub->findChild<QPushButton*>("pushButton_set_ip_confirm")));
        QCOMPARE(Received(hub_sim_, 0, 0x08), Bytes({1, 192, 168, 1, 20, 255, 255, 255, 0, 192, 168, 1, 1}));
        QTRY_COMPARE_WITH_TIMEOUT(modals_->Boxes().size(), seen + 1, kLong);
        QCOMPARE(modals_->Boxes().last().text, QString("Set ip detail successfully, please reboot this device!"));

        // A Myrt behind the hub: its page writes through the hub; no IP editor, no reboot.
        SettingsWidget* myrt = ShowPage(kChildren[2].code);
        QVERIFY(myrt);
        QCOMPARE(Label(myrt, "label_device_type")->text(), QString("MYRT"));
        QVERIFY(!myrt->findChild<QWidget*>("groupBox_ip_setting")->isVisible());
        QVERIFY(!myrt->findChild<QWidget*>("pushButton_reboot")->isVisible());
        QVERIFY(!Combo(myrt, "comboBox_coordinate_type")->isEnabled());
        QByteArray echo = Bytes({1});
        echo.append(QByteArray(kChildren[2].code).leftJustified(16, '\0'));
        echo.append(char(3));
        WriteAndCheck(myrt, "comboBox_echo_type", 3, hub_sim_, 2, 0x0B, echo, "label_echo_type", "Triple Return");
        if (QTest::currentTestFailed()) return;

        // The Fennet behind the hub has the Essal/Fennet page.
        SettingsWidget* fennet = ShowPage(kChildren[0].code);
        QVERIFY(fennet);
        QCOMPARE(Label(fennet, "label_device_type")->text(), QString("FENNET"));
        QByteArray fan = Bytes({1});
        fan.append(QByteArray(kChildren[0].code).leftJustified(16, '\0'));
        fan.append(char(0));
        WriteAndCheck(fennet, "comboBox_fan_ctrl", 0, hub_sim_, 2, 0x09, fan, "label_fan_ctrl", "OFF");
      });
  QVERIFY(done);
  if (QTest::currentTestFailed()) return;
  for (const ModalWatcher::Seen& b : modals_->Boxes()) QVERIFY2(b.on_screen, qPrintable(b.text));

  // The hub stops answering its heartbeat: its row and its sensors' rows turn red, "Disconnected".
  hub_sim_->SetHeartbeatSilent(true);
  QTRY_VERIFY_WITH_TIMEOUT(!hub_row->IsHeartBeatConnected(), 3 * kLong);
  QTRY_VERIFY_WITH_TIMEOUT(IsRed(ColourOf(hub_row->findChild<QLabel*>("label_device_id"))), kLong);
  QCOMPARE(hub_row->findChild<QLabel*>("label_status_info")->text(), QString("Heart Beat Lost!"));
  for (int i = 0; i < 3; ++i) {
    QTRY_COMPARE_WITH_TIMEOUT(child_row(i)->findChild<QLabel*>("label_status")->text(), QString("Disconnected"),
                              kLong);
    QLabel* id = child_row(i)->findChild<QLabel*>("label_device_id");
    QTRY_VERIFY_WITH_TIMEOUT(IsRed(ColourOf(id)), kLong);
    QVERIFY(ShowsText(child_row(i)->findChild<QLabel*>("label_status")));
  }
  screen::Keep(x_->Grab(), QStringLiteral("settings_road_hub_lost"));
}

void TestSettingsRoad::cleanupTestCase() {
  modals_.reset();
  if (window_) window_->close();
  if (core_) core_->Shutdown();
  window_.reset();
  core_.reset();
  if (sim_) sim_->Stop();
}

int main(int argc, char** argv) {
  // The test's own X screen, with a window manager; the application shows its windows there.
  screen::XScreen x;
  if (qgetenv("TVK_NETNS_INSIDE") == "1" && x.Start()) x.UseInThisProcess();
  // The 3D view needs its surface format before the application exists.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(resources);  // the icons compiled into the application library, as the start-up does
  TestSettingsRoad test(&x);
  return QTest::qExec(&test, argc, argv);
}

#include "test_settings_road.moc"
