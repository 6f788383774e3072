// The settings pages without a network, over a stand-in sensor proxy: what each combo index sends, what each
// reported value shows, the roll-back of refused writes, the work-mode answers, the state panel's words, the
// IP editor's rules, the "." key, the hub-attached rule, the loader view, and the retirement of a page whose
// device goes while one of its handlers waits.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <cstring>
#include <functional>
#include <memory>

#include "device/lidar_proxy.h"
#include "device/lidar_proxy_manager.h"
#include "support/modal_watcher.h"
#include "ui/device/device_settings_dialog.h"
#include "ui/device/sensor_settings_pages.h"
#include "ui/device/settings_widget.h"
#include "ui/device/settings_widget_hub.h"
#include "support/wait_until.h"

namespace {

const QString kCode = QStringLiteral("0TFDH7600100121");  // 15th character '1': hosts 11..80

// A sensor proxy that records what the page sends and answers as told; an accepted write updates the
// snapshot as the device layer's cache does.
class FakeProxy : public LidarProxy {
 public:
  // Builds a sensor in its normal state with a static address, so a page that is activated without
  // more setup shows index 0 in its work mode box and a checked static IP button. Tests change
  // prop afterwards to report something else.
  FakeProxy(uint32_t model, int kind, const QString& code) {
    lidar_type_ = model;
    kind_ = kind;
    broadcast_code_ = code;
    prop.work_state = kWorkStateNormal;
    prop.firmware_version = QStringLiteral("03.07.0302");
    // The snapshot holds an address with its first octet in the top byte: 0xC0A80139 is
    // C0.A8.01.39, that is 192.168.1.57. The addresses a page sends are compared byte by byte in
    // memory order instead, so the two forms must not be mixed.
    prop.ip_detail = LidarIpDetail{1, 0xC0A80139u, 0xFFFFFF00u, 0xC0A80101u};  // 192.168.1.57/24 via .1
  }

  LidarProxyProperty prop;
  // One entry per setter call, with the setter's short name and its value as an int, in call
  // order. Refused calls are listed too, so the size of the list tells whether a roll-back wrote a
  // second time.
  QList<QPair<QString, int>> calls;
  // Zero or more counts as accepted and updates the snapshot; a negative value is a refused or
  // unanswered write and leaves the snapshot as it was.
  int result = 1;       // what the setters return
  // The tests use 0 for accepted, 1 for refused and 2 for switching; another number such as 7 has
  // to be treated by the page as a failure.
  int mode_answer = 0;  // the sensor's answer to a work mode
  LidarIpDetail last_ip;
  // It runs after the call is listed and before the snapshot changes, which is the moment at which
  // a real write would be waiting. Tests use it to change the reported state or to retire the page
  // in the middle of a write.
  std::function<void()> while_writing;  // runs inside every setter, before it returns

  // Keeps the whole detail even when the write is refused, because the list of calls has room for
  // the mode alone. The reported ip_detail stays as it is, so tests must read the sent address
  // from last_ip.
  int SetIpDetail(const LidarIpDetail& d) override {
    last_ip = d;
    return Record("ip", d.ip_mode, [] {});
  }
  int Reboot() override { return Record("reboot", 0, [] {}); }
  int SetCoordinateType(const PointCoordinateType& t) override {
    return Record("coordinate", t, [this, t] { prop.coordinate_type = t; });
  }
  // The answer is filled in before the result is known, so a negative result can come with an
  // answer of 0 and the page must look at the result first. The reported work_state does not
  // follow the requested mode; a test that needs another state sets it itself.
  int ChangeLidarMode(const LidarWorkMode& mode, int& answer) override {
    answer = mode_answer;
    return Record("mode", mode, [] {});
  }
  int SetEchoType(const LidarEchoType& t) override { return Record("echo", t, [this, t] { prop.return_mode = uint8_t(t); }); }
  int SetFanCtrlState(bool on) override { return Record("fan", on, [this, on] { prop.fan_on = on; }); }
  int SetRainSuppressionState(int s) override {
    return Record("rain", s, [this, s] { prop.rain_fog_suppression = s != 0; });
  }
  int SetImuFreqType(const LidarImuFreqType& t) override { return Record("imu", t, [this, t] { prop.imu_rate = uint8_t(t); }); }
  int SetHighSensitivityEnable(bool on) override {
    return Record("high", on, [this, on] { prop.high_sensitivity = on; });
  }
  int SetRepetitiveEnable(bool on) override { return Record("repetitive", on, [this, on] { prop.repetitive_scan = on; }); }
  // Returns a copy, so a page sees a change made to prop at its next read and cannot alter the
  // fake's state through what it got.
  LidarProxyProperty Property() override { return prop; }
  void MsgUpdateRawDataHandle() override {}

 private:
  // The shared path of the setters: list the call, run the hook, apply the change if the result
  // allows it, return the result. The result is read after the hook, so a hook may still decide
  // the outcome of the write it runs in.
  int Record(const char* name, int value, const std::function<void()>& apply) {
    calls.append({QLatin1String(name), value});
    if (while_writing) while_writing();
    if (result >= 0) apply();
    return result;
  }
};

// One page of a model over one fake proxy, registered with a proxy manager of its own.
struct PageRig {
  // Declared first so that it is destroyed last: the page, which was given a pointer to this
  // manager, is deleted in the destructor body before the members go.
  LidarProxyManager manager{nullptr};
  FakeProxy* proxy;
  // A guarded pointer, because a retired page deletes itself. It then reads as null, and the
  // delete in the destructor does nothing instead of freeing the page twice.
  QPointer<SettingsWidget> page;

  // Leaves the page created but not activated, so its labels and boxes do not show the device yet.
  // A test first shapes the proxy's snapshot and then calls Active.
  explicit PageRig(uint32_t model, int kind = LidarProxy::kDirect, const QString& code = kCode)
      : proxy(new FakeProxy(model, kind, code)) {
    // The rebuilder supplies the manager's map of proxies, keyed by broadcast code, and has to be
    // set before RefreshLidar so that the page created below can find its device by that code. The
    // lambda holds this, so a rig must not be copied or moved.
    manager.SetRebuilder([this](QMap<QString, LidarProxy*>& proxies) { proxies.insert(proxy->broadcast_code_, proxy); });
    manager.RefreshLidar();
    page = DeviceSettingsDialog::CreateSettingsPage(model, code, {nullptr, &manager});
  }
  ~PageRig() { delete page.data(); }
  template <class T>
  T* Find(const QString& name) const {
    // Gives null when the form has no child of that name and type; the Corra form, for one, has no
    // mask editors. Text reads the result without a check, so its name must exist on the page
    // under test.
    return page->findChild<T*>(name);
  }
  QComboBox* Combo(const QString& name) const { return Find<QComboBox>(name); }
  QString Text(const QString& name) const { return Find<QLabel>(name)->text(); }
  QLineEdit* Edit(const QString& name) const { return Find<QLineEdit>(name); }
};

// Sets the snapshot field shown by a combo box so that the standard view puts the box at `index`.
void ShowIndex(FakeProxy* proxy, const QString& combo, int index) {
  LidarProxyProperty& p = proxy->prop;
  // Work states start at 0 for initialising, which has no item in the box, so the items are one
  // behind: state 1 is index 0 and standby, state 3, is index 2.
  if (combo == "comboBox_workmode") p.work_state = index + 1;
  if (combo == "comboBox_coordinate_type") p.coordinate_type = index;
  if (combo == "comboBox_echo_type") p.return_mode = uint8_t(index);
  if (combo == "comboBox_imu_freq") p.imu_rate = uint8_t(index);
  if (combo == "comboBox_fan_ctrl") p.fan_on = uint8_t(index);
  if (combo == "comboBox_rain_suppression") p.rain_fog_suppression = index != 0;
  if (combo == "comboBox_repetitive_scan") p.repetitive_scan = uint8_t(index);
  if (combo == "comboBox_high_sensitivity") p.high_sensitivity = uint8_t(index);
}

}  // namespace

// Drives the real pages as a user would and looks at both ends: what reaches FakeProxy in its list
// of calls, and what its snapshot turns into on the labels and boxes. A slot named with _data
// supplies the rows for the slot of the same name, which runs once per row. A ModalWatcher has to
// exist before the step that may open a message box, since a modal box holds up the click or index
// change until it is answered.
class TestSettingsPages : public QObject {
  Q_OBJECT

 private slots:
  // Each page's combo index -> the setter called and the value it sends; an accepted write becomes the
  // remembered index and the page re-reads the device.
  void comboWrites_data() {
    // QFETCH reads a column by its name and needs exactly the type declared here, and the values
    // of a row are streamed in the order of these calls. Changing a type or the order means
    // changing the fetches or the rows as well.
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("setter");
    QTest::addColumn<int>("value");
    struct Row {
      int model;
      const char* combo;
      int from, index;
      const char* setter;
      int value;
    };
    // For most parameters the value sent is the index itself; the work mode is one higher, so
    // index 2 sends 3. The from and index of a row must differ, because a combo box signals a
    // change of index and would stay silent if the same one were set again.
    const Row rows[] = {
        {kLidarTypeBelto, "comboBox_workmode", 0, 1, "mode", 2},
        {kLidarTypeBelto, "comboBox_workmode", 0, 2, "mode", 3},
        {kLidarTypeBelto, "comboBox_workmode", 2, 0, "mode", 1},
        {kLidarTypeBelto, "comboBox_echo_type", 0, 2, "echo", 2},
        {kLidarTypeBelto, "comboBox_coordinate_type", 0, 1, "coordinate", 1},
        {kLidarTypeCorra, "comboBox_rain_suppression", 0, 1, "rain", 1},
        {kLidarTypeCorra, "comboBox_rain_suppression", 1, 0, "rain", 0},
        {kLidarTypeCorra, "comboBox_fan_ctrl", 1, 0, "fan", 0},
        {kLidarTypeCorra, "comboBox_coordinate_type", 1, 0, "coordinate", 0},
        {kLidarTypeCorra, "comboBox_workmode", 0, 2, "mode", 3},
        {kLidarTypeMyrt, "comboBox_echo_type", 0, 3, "echo", 3},
        {kLidarTypeMyrt, "comboBox_imu_freq", 0, 1, "imu", 1},
        {kLidarTypeMyrt, "comboBox_repetitive_scan", 1, 0, "repetitive", 0},
        {kLidarTypeMyrt, "comboBox_repetitive_scan", 0, 1, "repetitive", 1},
        {kLidarTypeMyrt, "comboBox_high_sensitivity", 0, 1, "high", 1},
        {kLidarTypeMyrt, "comboBox_high_sensitivity", 1, 0, "high", 0},
        {kLidarTypeDravo, "comboBox_imu_freq", 1, 0, "imu", 0},
        {kLidarTypeDravo, "comboBox_echo_type", 0, 1, "echo", 1},
        {kLidarTypeDravo, "comboBox_fan_ctrl", 0, 1, "fan", 1},
        {kLidarTypeDravo, "comboBox_high_sensitivity", 0, 1, "high", 1},
        {kLidarTypeDravo, "comboBox_workmode", 0, 1, "mode", 2},
        {kLidarTypeEssal, "comboBox_imu_freq", 0, 1, "imu", 1},
        {kLidarTypeEssal, "comboBox_echo_type", 2, 0, "echo", 0},
        {kLidarTypeFennet, "comboBox_fan_ctrl", 1, 0, "fan", 0},
        {kLidarTypeFennet, "comboBox_coordinate_type", 0, 1, "coordinate", 1},
    };
    for (const Row& r : rows)
      QTest::addRow("model %d %s %d->%d", r.model, r.combo, r.from, r.index)
          << r.model << r.combo << r.from << r.index << r.setter << r.value;
  }
  void comboWrites() {
    QFETCH(int, model);
    QFETCH(QString, combo);
    QFETCH(int, from);
    QFETCH(int, index);
    QFETCH(QString, setter);
    QFETCH(int, value);
    // The braces matter: with parentheses this line would declare a function that takes a uint32_t
    // named model, and there would be no rig.
    PageRig rig{uint32_t(model)};
    ShowIndex(rig.proxy, combo, from);
    rig.page->Active();
    QComboBox* box = rig.Combo(combo);
    QVERIFY(box != nullptr);
    QCOMPARE(box->currentIndex(), from);
    // Active moves the boxes from code, which raises the same signal as a user's choice. If the
    // page did not hold that signal back, opening it would write the device's own settings back to
    // it.
    QVERIFY(rig.proxy->calls.isEmpty());  // showing the device writes nothing
    ModalWatcher boxes;
    // Stands for the user's choice. The write happens inside this call, so the list of calls can
    // be checked right after it without running an event loop.
    box->setCurrentIndex(index);
    // Compares the whole list, so a second write caused by the page reading the device again would
    // fail here as well as a wrong setter or value.
    QCOMPARE(rig.proxy->calls, (QList<QPair<QString, int>>{{setter, value}}));
    // For the work mode this also shows that the box keeps the requested item although the fake
    // still reports the old state.
    QCOMPARE(box->currentIndex(), index);
    auto* page = qobject_cast<SettingsPage*>(rig.page.data());
    QVERIFY(page != nullptr);
    const SettingsParam params[] = {SettingsParam::kCoordinate, SettingsParam::kWorkMode, SettingsParam::kEcho,
                                    SettingsParam::kImu, SettingsParam::kFan, SettingsParam::kRain,
                                    SettingsParam::kRepetitive, SettingsParam::kHighSensitivity};
    // Looks up the parameter that belongs to the combo box by name. The remembered index is what a
    // later refusal goes back to, so it has to move on with an accepted write and not stay at the
    // index first shown.
    for (SettingsParam p : params)
      if (combo == QLatin1String(settings_param::ComboName(p))) QCOMPARE(page->RememberedIndex(p), index);
    QVERIFY(boxes.seen.isEmpty());
  }

  // A refused write puts the box back to its remembered item without writing again, then says which
  // parameter failed.
  void refusedWriteRollsBack_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("text");
    // The cast to int is needed because the column is declared as int and a streamed value must
    // have the column's own type.
    QTest::newRow("Belto echo") << int(kLidarTypeBelto) << "comboBox_echo_type"
                                << "Failed to set echo type, please check connection or firmware version of device!";
    // The texts are compared character by character, including the space before the exclamation
    // mark here and the two spaces before "of" in the fan control text.
    QTest::newRow("Belto coordinate")
        << int(kLidarTypeBelto) << "comboBox_coordinate_type"
        << "Failed to set coordinate type, please check connection or firmware version of device !";
    QTest::newRow("Corra fan")
        << int(kLidarTypeCorra) << "comboBox_fan_ctrl"
        << "Failed to set fan control state, please check connection or firmware version  of device!";
    QTest::newRow("Corra rain")
        << int(kLidarTypeCorra) << "comboBox_rain_suppression"
        << "Failed to set rain/fog suppression state, please check connection or firmware version of device!";
    QTest::newRow("Myrt high sensitivity")
        << int(kLidarTypeMyrt) << "comboBox_high_sensitivity"
        << "Failed to set high sensitivity state, please check connection or firmware version of device!";
    QTest::newRow("Myrt scan mode") << int(kLidarTypeMyrt) << "comboBox_repetitive_scan"
                                    << "Failed to set scan mode, please check connection or firmware version of device!";
    QTest::newRow("Dravo imu") << int(kLidarTypeDravo) << "comboBox_imu_freq"
                               << "Failed to set imu frequency, please check connection or firmware version of device!";
    QTest::newRow("Essal fan")
        << int(kLidarTypeEssal) << "comboBox_fan_ctrl"
        << "Failed to set fan control state, please check connection or firmware version  of device!";
  }
  void refusedWriteRollsBack() {
    QFETCH(int, model);
    QFETCH(QString, combo);
    QFETCH(QString, text);
    PageRig rig{uint32_t(model)};
    // Starts from index 1 and tries 0, so a page that merely reset the box to its first item on
    // failure would be caught: the box has to come back to 1.
    ShowIndex(rig.proxy, combo, 1);
    rig.page->Active();
    QComboBox* box = rig.Combo(combo);
    QCOMPARE(box->currentIndex(), 1);
    // Set after the first view, so the page has already remembered index 1. The negative result
    // also keeps the fake from applying the change.
    rig.proxy->result = -1;
    ModalWatcher boxes;
    // A combo box index is never below -1, so -2 remains as proof if the message box did not open
    // and the callback did not run.
    int shown_while_open = -2;
    boxes.WhileOpen([&]() { shown_while_open = box->currentIndex(); });
    box->setCurrentIndex(0);
    // Putting the box back changes its index again, from 0 to 1. Without a guard in the page that
    // change would be sent as a second write to a device that has just refused one.
    QCOMPARE(rig.proxy->calls.size(), 1);  // the restore wrote nothing
    QCOMPARE(box->currentIndex(), 1);
    QCOMPARE(shown_while_open, 1);  // restored before the box opened
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, text);
    QCOMPARE(boxes.seen[0].title, QString("Error"));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    // A plain notice with a single button: Yes serves as its acknowledgement and there is no
    // choice to make.
    QCOMPARE(boxes.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
  }

  // The sensor's answer to a work mode: accepted, switching, refused (by the work state it is in), failed.
  void workModeAnswers_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("answer");
    // A refusal does not say why; the page has to read the work state after the write and choose
    // its words from that.
    QTest::addColumn<int>("state_after");  // the work state the sensor reports when it refuses
    // 2 means the box stays at the item the test picks, 0 means it goes back to the item
    // remembered from the first view.
    QTest::addColumn<int>("index_after");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("accepted") << 1 << 0 << 1 << 2 << "" << "";
    // Switching is treated as success for the box, which stays at 2, yet the user is told to wait.
    QTest::newRow("switching") << 1 << 2 << 1 << 2 << "Attention" << "Work State is switching, please wait for a moment!";
    QTest::newRow("refused initialising")
        << 1 << 1 << 0 << 0 << "Warning"
        << "Cannot change work mode while initializing, please wait until initialization is finished!";
    QTest::newRow("refused in error") << 1 << 1 << 4 << 0 << "Error"
                                      << "Cannot switch out of error state, please check error code!";
    QTest::newRow("refused normal") << 1 << 1 << 1 << 0 << "Error" << "Failed to change work mode!";
    // An answer without a known meaning ends like a refusal in the normal state, with the box put
    // back and the general text shown.
    QTest::newRow("other answer") << 1 << 7 << 1 << 0 << "Error" << "Failed to change work mode!";
    // The answer is 0 here, which would mean accepted, but the call itself failed. The result has
    // to win, or a sensor that did not reply would look switched.
    QTest::newRow("no answer") << -1 << 0 << 1 << 0 << "Error" << "Failed to change work mode!";
  }
  void workModeAnswers() {
    QFETCH(int, result);
    QFETCH(int, answer);
    QFETCH(int, state_after);
    QFETCH(int, index_after);
    QFETCH(QString, title);
    QFETCH(QString, text);
    PageRig rig(kLidarTypeBelto);
    rig.page->Active();
    rig.proxy->result = result;
    rig.proxy->mode_answer = answer;
    // The state changes during the write and not before it, so the first view still sees a normal
    // sensor. A page that used the state it had read earlier would choose the wrong text for the
    // initialising and error rows.
    rig.proxy->while_writing = [&]() { rig.proxy->prop.work_state = state_after; };
    ModalWatcher boxes;
    rig.Combo("comboBox_workmode")->setCurrentIndex(2);
    QCOMPARE(rig.proxy->calls, (QList<QPair<QString, int>>{{"mode", 3}}));
    QCOMPARE(rig.Combo("comboBox_workmode")->currentIndex(), index_after);
    QCOMPARE(boxes.Texts(), text.isEmpty() ? QStringList() : QStringList{text});
    // The title is checked just for rows that expect a box, since the list of seen boxes is empty
    // otherwise and has no first element.
    if (!title.isEmpty()) QCOMPARE(boxes.seen[0].title, title);
  }

  // The state panel: the work state and the status word's fields in words; initialising empties the
  // fields; the firmware exception freezes the panel.
  void statePanel_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("work_state");
    QTest::addColumn<quint32>("word");
    QTest::addColumn<QStringList>("expected");  // label=text pairs
    QTest::newRow("normal, zero word")
        << int(kLidarTypeCorra) << 1 << 0u
        << QStringList{"label_work_state=Normal State", "label_temprature=Normal", "label_dirty_warn=Not Dirty",
                       "label_pps_state=No PPS", "label_fan_state=Normal", "label_ptp_state=No 1588 Signal",
                       "label_time_sync=No Sync", "label_system_state=Normal"};
    QTest::newRow("every field set")
        << int(kLidarTypeDravo) << 2 << ((3u << 30) | (1u << 14) | (1u << 13) | (1u << 12) | (1u << 11) |
                                         (1u << 10) | (1u << 9) | (1u << 8) | (1u << 6) | (2u << 4) | (2u << 2) | 1u)
        << QStringList{"label_work_state=Power Saving State", "label_temprature=High or Low",
                       "label_voltage_state=Extremely High", "label_motor_state=Error", "label_dirty_warn=Dirty",
                       "label_firmware=Abnormal", "label_pps_state=PPS Signal", "label_motor_failure=Warning",
                       "label_fan_state=Not work", "label_self_heating=Heating", "label_ptp_state=1588 Signal",
                       "label_time_sync=1588 Sync", "label_system_state=Normal"};  // 3: no word, unchanged
    // 5 << 14 puts 5 into the time sync field, for which the page has the word Undefined, and 1 <<
    // 30 puts 1 into the system state field at the top of the word, shown as Warning.
    QTest::newRow("time sync 5, standby") << int(kLidarTypeEssal) << 3 << ((5u << 14) | (1u << 30))
                                          << QStringList{"label_work_state=Standby State",
                                                         "label_time_sync=Undefined", "label_system_state=Warning"};
    // The word 37 is 32 + 4 + 1, so several low bits are set. The labels must still end up empty,
    // which shows that the initialising state takes precedence over what the word says.
    QTest::newRow("initialising empties the fields")
        << int(kLidarTypeCorra) << 0 << 37u
        << QStringList{"label_work_state=Init State", "label_temprature=", "label_fan_state=", "label_time_sync=",
                       "label_system_state="};
    QTest::newRow("error state") << int(kLidarTypeBelto) << 4 << (2u << 30)
                                 << QStringList{"label_work_state=Error State", "label_system_state=Error"};
  }
  void statePanel() {
    QFETCH(int, model);
    QFETCH(int, work_state);
    QFETCH(quint32, word);
    QFETCH(QStringList, expected);
    PageRig rig{uint32_t(model)};
    // This first view also gives the second one something to leave alone: in the row with system
    // state 3 the label must keep the Normal written here.
    rig.page->Active();  // normal state, status word 0: every label has a word
    rig.proxy->prop.work_state = work_state;
    rig.proxy->prop.status_word = word;
    rig.page->Active();
    // An expected entry is cut at the equals sign into label name and text, and the pair is put
    // together again for the comparison, so that a failure names the label. An entry with nothing
    // after the sign expects an empty label.
    for (const QString& e : expected) QCOMPARE(e.section('=', 0, 0) + "=" + rig.Text(e.section('=', 0, 0)), e);
    QCOMPARE(rig.Text("label_firmware_version"), QString("03.07.0302"));
    QCOMPARE(rig.Find<QGroupBox>("groupBox_current_status")->title(), QString("Current Status (%1)").arg(kCode));
  }

  // The firmware exception: the loader view, and a panel that no longer follows the device.
  void loaderView_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("device_type");
    // Labels that the loader view must clear, although they had text in the view before.
    QTest::addColumn<QStringList>("emptied");
    // Labels whose text from the normal view must survive the change to the loader view. The lists
    // differ per page: Dravo clears its fan label while Corra keeps it.
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("Belto") << int(kLidarTypeBelto) << "BELTO" << QStringList{"label_echo_type", "label_coordinate_type"}
                           << QStringList{"label_ip_mode"};
    QTest::newRow("Myrt") << int(kLidarTypeMyrt) << "MYRT"
                          << QStringList{"label_imu_freq", "label_coordinate_type", "label_echo_type"}
                          << QStringList{"label_repetitive_scan", "label_high_sensitivity", "label_ip_mode"};
    QTest::newRow("Dravo") << int(kLidarTypeDravo) << "DRAVO"
                           << QStringList{"label_imu_freq", "label_coordinate_type", "label_echo_type",
                                          "label_fan_ctrl"}
                           << QStringList{"label_high_sensitivity", "label_ip_mode"};
    QTest::newRow("Fennet") << int(kLidarTypeFennet) << "FENNET"
                            << QStringList{"label_imu_freq", "label_coordinate_type", "label_echo_type",
                                           "label_fan_ctrl"}
                            << QStringList{"label_repetitive_scan", "label_ip_mode"};
    QTest::newRow("Corra") << int(kLidarTypeCorra) << "VESK"
                           << QStringList{"label_rain_suppression", "label_coordinate_type"}
                           << QStringList{"label_fan_ctrl", "label_ip_mode"};
  }
  void loaderView() {
    QFETCH(int, model);
    QFETCH(QString, device_type);
    QFETCH(QStringList, emptied);
    QFETCH(QStringList, kept);
    PageRig rig{uint32_t(model)};
    rig.page->Active();
    QCOMPARE(rig.Text("label_device_type"), device_type);
    QMap<QString, QString> before;
    for (const QString& k : kept) before[k] = rig.Text(k);
    // The kept labels must have text to begin with. Otherwise a view that emptied them could not
    // be told from one that left them alone.
    for (const QString& k : kept) QVERIFY2(!before[k].isEmpty(), qPrintable(k));
    rig.page->Deactive();
    rig.proxy->prop.device_state = kDeviceStatusFirmwareException;
    // Address, mask and work state all change together with the exception, so the checks below can
    // tell which labels still follow the device and which are frozen.
    rig.proxy->prop.ip_detail.ip = 0x0A000005u;  // 10.0.0.5
    rig.proxy->prop.ip_detail.net_mask = 0xFF000000u;
    rig.proxy->prop.work_state = kWorkStateError;
    rig.page->Active();
    // The snapshot says error state, but the firmware exception comes first and replaces the words
    // for the work state.
    QCOMPARE(rig.Text("label_work_state"), QString("Firmware exception"));
    QCOMPARE(rig.Text("label_firmware_version"), QString());
    QCOMPARE(rig.Text("label_ip_addr"), QString("10.0.0.5"));
    for (const QString& e : emptied) QCOMPARE(rig.Text(e), QString());
    for (const QString& k : kept) QCOMPARE(rig.Text(k), before[k]);
    if (model == kLidarTypeBelto || model == kLidarTypeMyrt)
      QCOMPARE(rig.Text("label_subnet_mask"), QString("255.0.0.0"));
    else if (rig.Find<QLabel>("label_subnet_mask") != nullptr)
      QCOMPARE(rig.Text("label_subnet_mask"), QString("255.255.255.0"));
  }

  // What the standard view shows for reported values that the page has, and has not, a word for.
  void reportedValues_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");  // "-" : the label keeps its text
    QTest::addColumn<int>("index");
    // Belto has no word for echo value 3: its label stays as it was and its box falls back to the
    // first item, while the Myrt page in the next row shows Triple Return at index 3.
    QTest::newRow("Belto echo 3") << int(kLidarTypeBelto) << "comboBox_echo_type" << 3 << "label_echo_type" << "-" << 0;
    QTest::newRow("Myrt echo 3") << int(kLidarTypeMyrt) << "comboBox_echo_type" << 3 << "label_echo_type"
                                 << "Triple Return" << 3;
    QTest::newRow("Myrt echo 4") << int(kLidarTypeMyrt) << "comboBox_echo_type" << 4 << "label_echo_type" << "-" << 0;
    QTest::newRow("Myrt imu 2") << int(kLidarTypeMyrt) << "comboBox_imu_freq" << 2 << "label_imu_freq" << "Undefined"
                                << 0;
    QTest::newRow("Myrt high 2") << int(kLidarTypeMyrt) << "comboBox_high_sensitivity" << 2
                                 << "label_high_sensitivity" << "Undefined" << 0;
    // This box ends at index 1, where the first view put it, and not at 0 as the other unknown
    // values do.
    QTest::newRow("Myrt repetitive 2") << int(kLidarTypeMyrt) << "comboBox_repetitive_scan" << 2
                                       << "label_repetitive_scan" << "-" << 1;
    QTest::newRow("Dravo fan 2") << int(kLidarTypeDravo) << "comboBox_fan_ctrl" << 2 << "label_fan_ctrl" << "-" << 0;
    QTest::newRow("Dravo fan 1") << int(kLidarTypeDravo) << "comboBox_fan_ctrl" << 1 << "label_fan_ctrl" << "ON" << 1;
    QTest::newRow("Essal imu 2") << int(kLidarTypeEssal) << "comboBox_imu_freq" << 2 << "label_imu_freq"
                                 << "Undefined" << 0;
    QTest::newRow("Corra rain on") << int(kLidarTypeCorra) << "comboBox_rain_suppression" << 1
                                   << "label_rain_suppression" << "ON" << 1;
    QTest::newRow("Corra coordinate 1") << int(kLidarTypeCorra) << "comboBox_coordinate_type" << 1
                                        << "label_coordinate_type" << "Spherical" << 1;
  }
  void reportedValues() {
    QFETCH(int, model);
    QFETCH(QString, combo);
    QFETCH(int, value);
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(int, index);
    PageRig rig{uint32_t(model)};
    // The first view gives the label a text and the box a non-zero index. A kept text and a fall
    // back to index 0 can both be recognised only from such a start.
    ShowIndex(rig.proxy, combo, 1);  // a first view with the value 1
    rig.page->Active();
    const QString first = rig.Text(label);
    rig.page->Deactive();
    ShowIndex(rig.proxy, combo, value);
    rig.page->Active();
    QCOMPARE(rig.Text(label), text == "-" ? first : text);
    QCOMPARE(rig.Combo(combo)->currentIndex(), index);
    // The box may have moved to an item that does not match the device, as with echo value 4 on
    // Myrt. That move must not be sent, or looking at the page would change the sensor.
    QVERIFY(rig.proxy->calls.isEmpty());
  }

  // Model names of the state panel, with each page's own text for model code 7.
  void deviceTypeTexts_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("std");
    QTest::addColumn<QString>("loader");
    QTest::newRow("Corra") << int(kLidarTypeCorra) << "VESK" << "VESK";
    QTest::newRow("Essal") << int(kLidarTypeEssal) << "ESSAL" << "ESSAL";
    QTest::newRow("Myrt") << int(kLidarTypeMyrt) << "MYRT" << "MYRT";
  }
  void deviceTypeTexts() {
    QFETCH(int, model);
    QFETCH(QString, std);
    QFETCH(QString, loader);
    PageRig rig{uint32_t(model)};
    rig.page->Active();
    QCOMPARE(rig.Text("label_device_type"), std);
    rig.proxy->prop.device_state = kDeviceStatusFirmwareException;
    rig.page->Active();
    QCOMPARE(rig.Text("label_device_type"), loader);
    // The second argument is the caller's own name for this one model code, so the same code can
    // read differently from page to page. Codes 4 and 0 do not take that name and give Type Error.
    QCOMPARE(settings_text::DeviceTypeText(kLidarTypeMyrt, "BELTOPro"), QString("BELTOPro"));
    QCOMPARE(settings_text::DeviceTypeText(4, "MYRT"), QString("Type Error"));
    QCOMPARE(settings_text::DeviceTypeText(0, "MYRT"), QString("Type Error"));
  }

  // The hub's status word in the hub page's words.
  void hubStatusWords_data() {
    // The hub's word is laid out differently from a sensor's: the system state is in the two
    // lowest bits and the sync state in the two highest, where the sensor has its system state.
    // Temperature starts at bit 2, so 2 << 2 means extreme and 1 << 2 means high or low.
    QTest::addColumn<quint32>("word");
    QTest::addColumn<QStringList>("words");  // sync, temperature, lidar, link, firmware, system ("-": unchanged)
    QTest::newRow("zero") << 0u << QStringList{"No Sync", "Normal", "Normal", "Normal", "Normal", "Normal"};
    QTest::newRow("1588, extreme, link")
        << ((1u << 30) | (1u << 5) | (2u << 2) | 1u)
        << QStringList{"1588 Sync", "Extremely High or Low", "Normal", "Abnormal", "Normal", "Warning"};
    QTest::newRow("GPS, lidar, firmware, error")
        << ((2u << 30) | (1u << 6) | (1u << 4) | (1u << 2) | 2u)
        << QStringList{"PPS&GPRMC Sync", "High or Low", "Abnormal", "Normal", "Abnormal", "Error"};
    // With both bits set, sync has a word of its own, Sync Exception, while temperature and system
    // state have none for 3 and leave their labels unchanged.
    QTest::newRow("undefined values") << ((3u << 30) | (3u << 2) | 3u)
                                      << QStringList{"Sync Exception", "-", "Normal", "Normal", "Normal", "-"};
  }
  void hubStatusWords() {
    QFETCH(quint32, word);
    QFETCH(QStringList, words);
    const QVector<settings_text::PanelLine> lines = settings_text::HubStatusPanel(word);
    // Checked before the loop, which takes six lines for granted when it indexes into the vector.
    QCOMPARE(lines.size(), 6);
    const char* labels[] = {"label_sync_state", "label_temperature", "label_lidar_state",
                            "label_lidar_link_state", "label_firmware_state", "label_system_state"};
    for (int i = 0; i < 6; ++i) {
      QCOMPARE(QString(lines[i].label), QString(labels[i]));
      // A null text means that the label is to be left alone, which differs from an empty text
      // that would blank it. Hence the test is isNull and not isEmpty.
      QCOMPARE(lines[i].text.isNull() ? QString("-") : lines[i].text, words[i]);
    }
  }

  // The IP editor's rules, in the order the user hears about the faults.
  void ipRules_data() {
    // The number is cast to SettingsIpRule in the test, so the values of that enum must stay in
    // this order.
    QTest::addColumn<int>("rule");  // 0 free, 1 fixed network, 2 hub
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("dynamic");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("verdict");  // "send a.b.c.d" or "title|text"
    // On the fixed network the last character of the code selects a block of 70 hosts: '1' gives
    // 11 to 80, '2' gives 81 to 150 and '3' gives 151 to 220. Other endings and codes of another
    // length select none.
    const QString c1 = kCode;                  // '1'
    const QString c2 = "0TFDH7600100122";      // '2'
    const QString c3 = "0TFDH7600100123";      // '3'
    const QString c0 = "0TFDH7600100120";      // '0'
    const QString cA = "0TFDH760010012A";      // a letter
    const QString cShort = "0TFDH7600100";     // too short
    // The same text answers an octet that is missing and one that is malformed, such as 256, +10
    // or 01.
    const char* full = "Warning|Please enter a complete IP address!";
    // free rule
    QTest::newRow("free ok") << 0 << c1 << false << "192.168.1.10" << "255.255.255.0" << "192.168.1.1"
                             << "send 192.168.1.10";
    // Splitting three periods gives four empty octets, which would fail as a static address. A
    // dynamic entry must be sent without looking at them.
    QTest::newRow("free dynamic ignores the editor") << 0 << c1 << true << "..." << "..." << "..." << "send dynamic";
    QTest::newRow("free empty address") << 0 << c1 << false << "192.168..10" << "255.255.255.0" << "192.168.1.1" << full;
    QTest::newRow("free empty mask") << 0 << c1 << false << "192.168.1.10" << "255..255.0" << "192.168.1.1"
                                     << "Warning|Please enter a complete subnet mask!";
    QTest::newRow("free empty gateway") << 0 << c1 << false << "192.168.1.10" << "255.255.255.0" << "192.168.1."
                                        << "Warning|Please enter a complete gateway!";
    // 127 lies inside the range 1 to 223, so it needs a check of its own ahead of the range check.
    QTest::newRow("free 127") << 0 << c1 << false << "127.0.0.1" << "255.0.0.0" << "127.0.0.2"
                              << "Error|IP address starting with 127 is invalid!";
    QTest::newRow("free 0") << 0 << c1 << false << "0.1.2.3" << "255.0.0.0" << "0.1.2.4"
                            << "Error|Invalid IP address, valid IP should be 1.X.X.X-223.X.X.X!";
    QTest::newRow("free 224") << 0 << c1 << false << "224.1.2.3" << "255.0.0.0" << "224.1.2.4"
                              << "Error|Invalid IP address, valid IP should be 1.X.X.X-223.X.X.X!";
    QTest::newRow("free 1") << 0 << c1 << false << "1.1.2.3" << "255.0.0.0" << "1.1.2.4" << "send 1.1.2.3";
    QTest::newRow("free 223") << 0 << c1 << false << "223.1.2.3" << "255.255.0.0" << "223.1.9.9" << "send 223.1.2.3";
    QTest::newRow("free other subnet") << 0 << c1 << false << "192.168.1.10" << "255.255.255.0" << "192.168.2.1"
                                       << "Error|IP address is not in the same subnet as gateway!";
    // A plain number conversion would read +10 as 10, so the check has to look at the characters
    // and not just at the value.
    QTest::newRow("free octet with a sign") << 0 << c1 << false << "192.168.1.+10" << "255.255.255.0"
                                            << "192.168.1.1" << full;
    QTest::newRow("free octet 256") << 0 << c1 << false << "192.168.1.256" << "255.255.255.0" << "192.168.1.1" << full;
    QTest::newRow("free leading zero") << 0 << c1 << false << "192.168.01.10" << "255.255.255.0" << "192.168.1.1"
                                       << full;
    // the fixed network of the Corra page
    QTest::newRow("fixed 1: 11") << 1 << c1 << false << "192.168.1.11" << "" << "" << "send 192.168.1.11";
    QTest::newRow("fixed 1: 80") << 1 << c1 << false << "192.168.1.80" << "" << "" << "send 192.168.1.80";
    QTest::newRow("fixed 1: 10") << 1 << c1 << false << "192.168.1.10" << "" << ""
                                 << "Error|Invalid IP address, valid IP should be 192.168.1.11~192.168.1.80!";
    QTest::newRow("fixed 1: 81") << 1 << c1 << false << "192.168.1.81" << "" << ""
                                 << "Error|Invalid IP address, valid IP should be 192.168.1.11~192.168.1.80!";
    QTest::newRow("fixed 2: 81") << 1 << c2 << false << "192.168.1.81" << "" << "" << "send 192.168.1.81";
    QTest::newRow("fixed 2: 150") << 1 << c2 << false << "192.168.1.150" << "" << "" << "send 192.168.1.150";
    QTest::newRow("fixed 2: 80") << 1 << c2 << false << "192.168.1.80" << "" << ""
                                 << "Error|Invalid IP address, valid IP should be 192.168.1.81~192.168.1.150!";
    QTest::newRow("fixed 2: 151") << 1 << c2 << false << "192.168.1.151" << "" << ""
                                  << "Error|Invalid IP address, valid IP should be 192.168.1.81~192.168.1.150!";
    QTest::newRow("fixed 3: 151") << 1 << c3 << false << "192.168.1.151" << "" << "" << "send 192.168.1.151";
    QTest::newRow("fixed 3: 220") << 1 << c3 << false << "192.168.1.220" << "" << "" << "send 192.168.1.220";
    QTest::newRow("fixed 3: 150") << 1 << c3 << false << "192.168.1.150" << "" << ""
                                  << "Error|Invalid IP address, valid IP should be 192.168.1.151~192.168.1.220!";
    QTest::newRow("fixed 3: 221") << 1 << c3 << false << "192.168.1.221" << "" << ""
                                  << "Error|Invalid IP address, valid IP should be 192.168.1.151~192.168.1.220!";
    const char* bad_code = "Error|Invalid broadcast serial number, IP settings cannot be confirmed!";
    QTest::newRow("fixed code 0") << 1 << c0 << false << "192.168.1.20" << "" << "" << bad_code;
    QTest::newRow("fixed code letter") << 1 << cA << false << "192.168.1.20" << "" << "" << bad_code;
    QTest::newRow("fixed code short") << 1 << cShort << false << "192.168.1.20" << "" << "" << bad_code;
    // Both the host and the code are unusable here. The incomplete address is reported first, as
    // the user can correct that one.
    QTest::newRow("fixed empty host first") << 1 << c0 << false << "192.168.1." << "" << "" << full;
    // Host 20 would be inside the block of this code, so the report has to come from the
    // comparison of the network part.
    QTest::newRow("fixed other network") << 1 << c1 << false << "10.1.1.20" << "" << ""
                                         << "Error|IP address is not in the same subnet as gateway!";
    // Host 5 is outside 11 to 80 as well, so this row fixes the order: the first octet is judged
    // before the host.
    QTest::newRow("fixed 127 before the range") << 1 << c1 << false << "127.168.1.5" << "" << ""
                                                << "Error|IP address starting with 127 is invalid!";
    // The code is needed to judge a static host number and nothing else, so a device with an
    // unusable code can still be set to dynamic.
    QTest::newRow("fixed dynamic") << 1 << c0 << true << "..." << "" << "" << "send dynamic";
    // the hub's rule
    QTest::newRow("hub 11") << 2 << c0 << false << "192.168.1.11" << "255.255.255.0" << "192.168.1.1"
                            << "send 192.168.1.11";
    // The hub's hosts span the three sensor blocks, 11 to 220, whatever its code ends in; the code
    // used here would be refused under the fixed network rule.
    QTest::newRow("hub 220") << 2 << c0 << false << "192.168.1.220" << "255.255.255.0" << "192.168.1.1"
                             << "send 192.168.1.220";
    QTest::newRow("hub 10") << 2 << c0 << false << "192.168.1.10" << "255.255.255.0" << "192.168.1.1"
                            << "Error|Invalid IP address, valid IP should be 192.168.1.11~192.168.1.220!";
    QTest::newRow("hub 221") << 2 << c0 << false << "192.168.1.221" << "255.255.255.0" << "192.168.1.1"
                             << "Error|Invalid IP address, valid IP should be 192.168.1.11~192.168.1.220!";
    QTest::newRow("hub empty host") << 2 << c0 << false << "192.168.1." << "255.255.255.0" << "192.168.1.1" << full;
    // Host 5 would fail the hub's range too, but the report must be about the first octet, 224.
    QTest::newRow("hub 224 before the host") << 2 << c0 << false << "224.168.1.5" << "255.255.255.0"
                                             << "224.168.1.1"
                                             << "Error|Invalid IP address, valid IP should be 1.X.X.X-223.X.X.X!";
    QTest::newRow("hub other subnet") << 2 << c0 << false << "192.168.1.20" << "255.255.255.0" << "192.168.2.1"
                                      << "Error|IP address is not in the same subnet as gateway!";
  }
  void ipRules() {
    QFETCH(int, rule);
    QFETCH(QString, code);
    QFETCH(bool, dynamic);
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QString, verdict);
    SettingsIpEntry entry;
    entry.dynamic = dynamic;
    // Splitting keeps empty parts, so 192.168..10 gives four octets with the third one empty, just
    // as four editors with one left blank would.
    entry.address = address.split('.');
    // Splitting an empty string gives a list with one empty octet. Skipping it leaves the list
    // empty, which is how an entry without mask rows looks.
    if (!mask.isEmpty()) entry.mask = mask.split('.');
    if (!gateway.isEmpty()) entry.gateway = gateway.split('.');
    const SettingsIpVerdict v = CheckIpEntry(SettingsIpRule(rule), entry, code);
    if (verdict.startsWith("send")) {
      QVERIFY2(v.send, qPrintable(v.text));
      uint8_t ip[4], net[4], gw[4];
      // Copies the bytes as they lie in memory, which is the order they go out on the wire.
      // Printing them one by one gives the dotted address on a machine of either byte order.
      std::memcpy(ip, &v.detail.ip, 4);
      std::memcpy(net, &v.detail.net_mask, 4);
      std::memcpy(gw, &v.detail.gateway, 4);
      if (verdict == "send dynamic") {
        QCOMPARE(v.detail.ip_mode, 0);
        // A dynamic request carries no leftovers from the editor: with the three numbers joined by
        // OR, a single set bit in one of them would show.
        QCOMPARE(v.detail.ip | v.detail.net_mask | v.detail.gateway, 0u);
        return;
      }
      QCOMPARE(v.detail.ip_mode, 1);
      QCOMPARE(QString("send %1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]), verdict);
      const QString sent_mask = QString("%1.%2.%3.%4").arg(net[0]).arg(net[1]).arg(net[2]).arg(net[3]);
      const QString sent_gateway = QString("%1.%2.%3.%4").arg(gw[0]).arg(gw[1]).arg(gw[2]).arg(gw[3]);
      QCOMPARE(sent_mask, mask.isEmpty() ? QString("255.255.255.0") : mask);
      QCOMPARE(sent_gateway, gateway.isEmpty() ? QString("192.168.1.1") : gateway);
    } else {
      QVERIFY(!v.send);
      QCOMPARE(v.title + "|" + v.text, verdict);
      // Title and icon do not go together: range and subnet faults are titled Error but carry the
      // warning icon, and the critical icon belongs to the 127 text.
      const bool critical = v.text.contains("127");
      QCOMPARE(v.icon, critical ? QMessageBox::Critical : QMessageBox::Warning);
    }
  }

  // What an octet editor accepts.
  void octetEditor_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("0") << "0" << "0";
    QTest::newRow("255") << "255" << "255";
    // The keys are judged one at a time against the text they would produce. After 2 and 5 the
    // field holds 25, the 6 would make 256 and is dropped, and the 25 remains.
    QTest::newRow("256") << "256" << "25";
    // A zero may stand alone but not lead, so the 1 is refused once the field holds 0.
    QTest::newRow("01") << "01" << "0";
    QTest::newRow("letter") << "1a2" << "12";
    QTest::newRow("minus") << "-5" << "5";
  }
  void octetEditor() {
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    PageRig rig(kLidarTypeBelto);
    QLineEdit* edit = rig.Edit("lineEdit_gateway_d");
    // The events go straight to the editor, so the page needs neither to be shown nor to have the
    // focus here.
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), kept);
  }

  // "." moves from the a, b and c editors to the next field and is itself refused; in a d editor it is only
  // refused.
  void periodKey() {
    PageRig rig(kLidarTypeEssal);
    rig.page->show();
    // Asked to take the keyboard only once the server shows it: a window not yet mapped cannot have the focus.
    QVERIFY(QTest::qWaitForWindowExposed(rig.page, test_support::kStallMs));
    rig.page->activateWindow();
    // Focus changes between widgets take effect in the active window, and the test follows them
    // through focusWidget, so the page has to be active before the first key.
    QApplication::setActiveWindow(rig.page);
    QVERIFY(QTest::qWaitForWindowActive(rig.page, test_support::kStallMs));
    rig.Edit("lineEdit_ip_a")->setFocus();
    TVK_WAIT_COMPARE(QApplication::focusWidget(), rig.Edit("lineEdit_ip_a"));
    // The keys go to whichever widget has the focus at that moment. The whole address can land in
    // four fields only if a period moves the focus on, and a period that was also typed would show
    // up in the texts checked below.
    for (const QChar c : QString("192.168.1.57"))
      QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    QCOMPARE(rig.Edit("lineEdit_ip_a")->text(), QString("192"));
    QCOMPARE(rig.Edit("lineEdit_ip_b")->text(), QString("168"));
    QCOMPARE(rig.Edit("lineEdit_ip_c")->text(), QString("1"));
    QCOMPARE(rig.Edit("lineEdit_ip_d")->text(), QString("57"));
    // There is no field after d to go to, so the focus stays, and the text must remain 57 without
    // a period.
    QTest::keyClick(QApplication::focusWidget(), '.');
    QCOMPARE(QApplication::focusWidget(), rig.Edit("lineEdit_ip_d"));
    QCOMPARE(rig.Edit("lineEdit_ip_d")->text(), QString("57"));
    rig.Edit("lineEdit_gateway_c")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), '.');
    QCOMPARE(QApplication::focusWidget(), rig.Edit("lineEdit_gateway_d"));
  }

  // The IP editor through the pages: the radio buttons fill and lock the editor as the page's rule says,
  // Confirm sends what passes the checks (wire order) and reports the outcome.
  void ipEditorOnThePages() {
    {  // free rule: the static button fills the three rows from the labels
      PageRig rig(kLidarTypeBelto);
      rig.page->Active();
      QVERIFY(rig.Find<QRadioButton>("radioButton_static_ip")->isChecked());
      QCOMPARE(rig.Edit("lineEdit_ip_d")->text(), QString("57"));
      QCOMPARE(rig.Edit("lineEdit_subnet_mask_c")->text(), QString("255"));
      QVERIFY(rig.Edit("lineEdit_ip_a")->isEnabled());
      rig.Edit("lineEdit_ip_d")->setText("58");
      ModalWatcher boxes;
      rig.Find<QPushButton>("pushButton_set_ip_confirm")->click();
      QCOMPARE(boxes.Texts(), QStringList{"Set ip detail successfully, please reboot this device!"});
      const uint8_t expected[4] = {192, 168, 1, 58};
      // Compares the bytes in memory order. The same value held with the first octet in the top
      // byte, as in the snapshot, would fail on a little-endian machine.
      QCOMPARE(std::memcmp(&rig.proxy->last_ip.ip, expected, 4), 0);
      // The second attempt sends the same address and is refused. The user should be able to try
      // again without typing it once more, so the editor is checked afterwards.
      rig.proxy->result = -1;
      rig.Find<QPushButton>("pushButton_set_ip_confirm")->click();
      QCOMPARE(boxes.Texts().last(), QString("Failed to set ip detail!"));
      QCOMPARE(rig.Edit("lineEdit_ip_d")->text(), QString("58"));  // the editor keeps its text
      // dynamic: cleared and locked, and mode 0 is sent whatever the editor held
      rig.proxy->result = 1;
      rig.Find<QRadioButton>("radioButton_dynamic_ip")->click();
      QCOMPARE(rig.Edit("lineEdit_ip_d")->text(), QString());
      QVERIFY(!rig.Edit("lineEdit_gateway_a")->isEnabled());
      rig.Find<QPushButton>("pushButton_set_ip_confirm")->click();
      QCOMPARE(rig.proxy->last_ip.ip_mode, 0);
    }
    {  // fixed network (Corra): only the host number is editable
      PageRig rig(kLidarTypeCorra);
      rig.proxy->prop.ip_detail.ip = 0x0A000005u;  // 10.0.0.5
      rig.page->Active();
      QCOMPARE(rig.Edit("lineEdit_ip_a")->text(), QString("192"));
      QCOMPARE(rig.Edit("lineEdit_ip_c")->text(), QString("1"));
      QCOMPARE(rig.Edit("lineEdit_ip_d")->text(), QString("5"));
      QVERIFY(!rig.Edit("lineEdit_ip_a")->isEnabled());
      QVERIFY(rig.Edit("lineEdit_ip_d")->isEnabled());
      QVERIFY(rig.Edit("lineEdit_subnet_mask_a") == nullptr);
      ModalWatcher boxes;
      rig.Find<QPushButton>("pushButton_set_ip_confirm")->click();  // host 5 is outside 11..80
      QCOMPARE(boxes.Texts(), QStringList{"Invalid IP address, valid IP should be 192.168.1.11~192.168.1.80!"});
      // The range check comes before the write, so a wrong host costs a message and does not reach
      // the device.
      QVERIFY(rig.proxy->calls.isEmpty());  // nothing sent
      rig.Edit("lineEdit_ip_d")->setText("80");
      rig.Find<QPushButton>("pushButton_set_ip_confirm")->click();
      const uint8_t ip[4] = {192, 168, 1, 80}, mask[4] = {255, 255, 255, 0}, gateway[4] = {192, 168, 1, 1};
      QCOMPARE(std::memcmp(&rig.proxy->last_ip.ip, ip, 4), 0);
      // The page has no editors for mask and gateway, yet the sensor needs both for a static
      // address, so the fixed values are sent along.
      QCOMPARE(std::memcmp(&rig.proxy->last_ip.net_mask, mask, 4), 0);
      QCOMPARE(std::memcmp(&rig.proxy->last_ip.gateway, gateway, 4), 0);
    }
    {  // neither button checked: the static checks run on what was typed
      // The page is not activated, so no radio button has been set from a device and the editors
      // are empty. This state must count as static, or Confirm would send an address change nobody
      // chose.
      PageRig rig(kLidarTypeEssal);
      ModalWatcher boxes;
      rig.Find<QPushButton>("pushButton_set_ip_confirm")->click();
      QCOMPARE(boxes.Texts(), QStringList{"Please enter a complete IP address!"});
    }
  }

  // Reboot: a question first; No ends it, Yes reboots and reports.
  void reboot() {
    PageRig rig(kLidarTypeDravo);
    rig.page->Active();
    // The watcher answers a box while the click is still being handled, so it needs its answer in
    // advance; No is the first case.
    ModalWatcher boxes(QMessageBox::No);
    rig.Find<QPushButton>("pushButton_reboot")->click();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(rig.proxy->calls.isEmpty());
    boxes.SetAnswer(QMessageBox::Yes);
    rig.Find<QPushButton>("pushButton_reboot")->click();
    // Two boxes have been answered by now in this round, the question and the report, but the
    // device was asked to reboot once.
    QCOMPARE(rig.proxy->calls, (QList<QPair<QString, int>>{{"reboot", 0}}));
    QCOMPARE(boxes.Texts().last(), QString("Reboot successfully, please reconnect this LiDAR!"));
    rig.proxy->result = -1;
    rig.Find<QPushButton>("pushButton_reboot")->click();
    QCOMPARE(boxes.Texts().last(), QString("Failed to reboot this LiDAR!"));
  }

  // A sensor attached to a hub: no IP controls, no reboot, a locked coordinate type; the Essal/Fennet page
  // never shows its scan-mode row.
  void hubAttachedRule_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("kind");
    // Kind 1 is a sensor behind a hub and kind 0 one that is connected directly.
    QTest::newRow("Belto attached") << int(kLidarTypeBelto) << 1;
    QTest::newRow("Corra attached") << int(kLidarTypeCorra) << 1;
    QTest::newRow("Myrt attached") << int(kLidarTypeMyrt) << 1;
    QTest::newRow("Dravo attached") << int(kLidarTypeDravo) << 1;
    QTest::newRow("Essal attached") << int(kLidarTypeEssal) << 1;
    QTest::newRow("Fennet direct") << int(kLidarTypeFennet) << 0;
    QTest::newRow("Belto direct") << int(kLidarTypeBelto) << 0;
  }
  void hubAttachedRule() {
    QFETCH(int, model);
    QFETCH(int, kind);
    PageRig rig(uint32_t(model), kind);
    // A child widget counts as visible only if its window is shown, so without this call the rows
    // for direct sensors would fail. The page is not activated, which shows that the rule is
    // applied without a first view of the device.
    rig.page->show();
    const bool attached = kind == 1;
    for (const char* name : {"groupBox_ip_setting", "pushButton_reboot", "label_ip_addr", "label_ip_mode",
                             "label_ip_mode_title", "label_ip_address_title", "label_subnet_mask",
                             "label_gateway", "label_subnet_mask_title", "label_gateway_title"}) {
      QWidget* w = rig.Find<QWidget>(name);
      if (w == nullptr) continue;  // the Corra form has no mask and gateway rows
      QCOMPARE(w->isVisible(), !attached);
    }
    QCOMPARE(rig.Combo("comboBox_coordinate_type")->isEnabled(), !attached);
    // The work mode remains the user's to change behind a hub, unlike the coordinate type.
    QVERIFY(rig.Combo("comboBox_workmode")->isEnabled());
    // Checked for both kinds, so the row is hidden because of the page and not because of the hub.
    if (model == kLidarTypeEssal || model == kLidarTypeFennet)
      for (const char* name : {"label_8", "comboBox_repetitive_scan", "label_5", "label_25"})
        QVERIFY(!rig.Find<QWidget>(name)->isVisible());
  }

  // A page whose device goes while one of its handlers waits (a blocking write, a message box) is retired by
  // the dialog; it must not be deleted under that handler, and goes once the handler has returned.
  void retiredWhileItsHandlerWaits() {
    ModalWatcher boxes;
    {
      // Retired inside the blocking write (in its local event loop): no box, no restore, deleted afterwards.
      PageRig rig(kLidarTypeBelto);
      rig.page->Active();
      // A guarded pointer of the test's own, copied into the hook below. It turns null when the
      // page is deleted, which is how the moment of deletion is observed.
      QPointer<SettingsWidget> page = rig.page;
      rig.proxy->result = -1;
      rig.proxy->while_writing = [page]() {
        page->Retire();
        // Carries out pending deferred deletes at once, as the waiting event loop of a blocking
        // write could. A page that Retire had simply marked for deletion would be gone before its
        // handler got control back.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
      };
      rig.Combo("comboBox_echo_type")->setCurrentIndex(2);
      QCOMPARE(rig.proxy->calls.size(), 1);
      // The write failed, which would normally open a box. A retired page has nobody to tell, and
      // a box would hold up its removal.
      QVERIFY(boxes.seen.isEmpty());
      QVERIFY(!page.isNull());  // still there until the handler returned
      // The deletion is queued once the handler has returned, and the test runs no event loop that
      // would carry it out, so it is done by hand.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QVERIFY(page.isNull());
    }
    // Retired while its failure box is open: the box's own event loop does not delete it.
    PageRig rig(kLidarTypeDravo);
    // Puts the fan box at index 1, so that choosing 0 below is a real change and leads to a write.
    rig.proxy->prop.fan_on = 1;
    rig.page->Active();
    QPointer<SettingsWidget> page = rig.page;
    rig.proxy->result = -1;
    bool alive_in_box = false;
    // Starts as true, and alive_in_box as false, so that both checks fail if the box does not open
    // and the callback is not run.
    bool refreshing_in_box = true;
    boxes.WhileOpen([&]() {
      page->Retire();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      alive_in_box = !page.isNull();
      // The alive check comes first so that the page is not touched if it has already been
      // deleted.
      refreshing_in_box = alive_in_box && qobject_cast<SettingsPage*>(page.data())->IsRefreshing();
    });
    // Returns after the failure box has been closed, so the handler is still on the stack while
    // the callback retires the page.
    rig.Combo("comboBox_fan_ctrl")->setCurrentIndex(0);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(alive_in_box);
    // Retiring stops the periodic refresh at once, although the page itself lives on until its
    // handler is done.
    QVERIFY(!refreshing_in_box);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(page.isNull());
  }

  // The refresh runs once a second while the page is active, and stops with Deactive; a page without its
  // device changes nothing.
  void refreshFollowsActivation() {
    PageRig rig(kLidarTypeEssal);
    auto* page = qobject_cast<SettingsPage*>(rig.page.data());
    QVERIFY(!page->IsRefreshing());
    page->Active();
    QVERIFY(page->IsRefreshing());
    rig.proxy->prop.work_state = kWorkStateStandby;
    // The change has to arrive through the timer, as nothing else calls into the page. Five
    // seconds leave a slow machine several periods of one second.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("label_work_state"), QString("Standby State"), 5000);
    QCOMPARE(rig.Combo("comboBox_workmode")->currentIndex(), 0);  // the timer reads the panel only
    page->Deactive();
    QVERIFY(!page->IsRefreshing());
    // No proxy: nothing happens, no message.
    std::unique_ptr<SettingsWidget> orphan(DeviceSettingsDialog::CreateSettingsPage(
        kLidarTypeBelto, "NOSUCHCODE00000", {nullptr, LidarProxyManager::Instance()}));
    // The manager asked here is the shared instance and not one with a fake in it. Active, a
    // changed box and the reboot button must each cope with a lookup that finds no device.
    orphan->Active();
    ModalWatcher boxes;
    orphan->findChild<QComboBox*>("comboBox_echo_type")->setCurrentIndex(1);
    orphan->findChild<QPushButton*>("pushButton_reboot")->click();
    QVERIFY(boxes.seen.isEmpty());
    // The label is still empty although Active was called: without a device there is no state to
    // put into words.
    QCOMPARE(orphan->findChild<QLabel*>("label_work_state")->text(), QString());
  }

  // Page classes by model code; the wheel changes no combo box.
  // Every page's state panel title "Current Status (code)" has the room of its whole text: the style cuts the
  // title at the room it gives it.
  void statusTitleWhole_data() {
    QTest::addColumn<uint>("model");
    for (uint model : {1u, 2u, 3u, 6u, 7u}) QTest::newRow(qPrintable(QString::number(model))) << model;
  }
  void statusTitleWhole() {
    QFETCH(uint, model);
    const QString code = QStringLiteral("SCREENSET000012");
    PageRig r(model, LidarProxy::kDirect, code);
    r.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.page));
    // Active fills the page from the device, and Deactive stops the refresh again so that the page
    // does not change while it is measured.
    r.page->Active();
    r.page->Deactive();
    auto* box = r.Find<QGroupBox>("groupBox_current_status");
    QCOMPARE(box->title(), SettingsPage::StatusTitle(code));
    // The option is filled in by hand because the group box's own method for it is protected. It
    // has to describe the box as it is drawn, with the same text and alignment, or the style would
    // answer for another title.
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    // This is the rectangle in which the style draws the title, and text wider than it is cut. It
    // is compared with the width of the text in the box's own font.
    const QRect room = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    QVERIFY2(room.width() >= box->fontMetrics().horizontalAdvance(box->title()),
             qPrintable(QString("room %1 px for %2 px").arg(room.width()).arg(
                 box->fontMetrics().horizontalAdvance(box->title()))));
  }

  void pageClasses() {
    // Codes 0 and 4 both lead to the hub's page. No parent and no manager are passed, so a page
    // must be creatable without either.
    for (uint32_t model : {0u, 4u}) {
      std::unique_ptr<SettingsWidget> p(DeviceSettingsDialog::CreateSettingsPage(model, kCode, {}));
      QVERIFY(qobject_cast<SettingsWidgetHub*>(p.get()) != nullptr);
    }
    // Each model's page is of its own class (the widget report names it so), with its own form.
    struct Page {
      uint32_t model;
      const QMetaObject* page_class;
      const char* form;
    };
    // Codes 3 and 5 share one class and one form; the other codes listed have a class and a form
    // to themselves.
    const Page pages[] = {{1, &SettingsWidgetCorra::staticMetaObject, "settings_widget_corra"},
                          {2, &SettingsWidgetDravo::staticMetaObject, "dravo_settings_widget"},
                          {3, &SettingsWidgetStdLidar::staticMetaObject, "lidar_settings_widget"},
                          {5, &SettingsWidgetStdLidar::staticMetaObject, "lidar_settings_widget"},
                          {6, &SettingsWidgetBelto::staticMetaObject, "settings_widget_belto"},
                          {7, &SettingsWidgetBeltopro::staticMetaObject, "settings_widget_beltopro"}};
    for (const Page& p : pages) {
      std::unique_ptr<SettingsWidget> page(DeviceSettingsDialog::CreateSettingsPage(p.model, kCode, {}));
      // Compares the exact class name, since a cast would also accept a page of a derived class.
      // The common base is checked separately on the next line.
      QCOMPARE(page->metaObject()->className(), p.page_class->className());
      QVERIFY(page->inherits("SettingsPage"));
      QCOMPARE(page->objectName(), QString(p.form));
      QComboBox* box = page->findChild<QComboBox*>("comboBox_workmode");
      QCOMPARE(box->count(), 3);
      // One notch down, which would take an ordinary combo box from the first item to the second.
      // On these pages that would write a setting to the device while the user merely meant to
      // scroll.
      QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(box, &wheel);
      QCOMPARE(box->currentIndex(), 0);
    }
    // An unknown model gives null and not an empty page, so callers have to check the result
    // before using it.
    QVERIFY(DeviceSettingsDialog::CreateSettingsPage(8, kCode, {}) == nullptr);
    QVERIFY(DeviceSettingsDialog::CreateSettingsPage(kLidarTypeInvalid, kCode, {}) == nullptr);
  }
};

// Supplies main with a QApplication, which the widgets need, and runs the slots. The moc output is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestSettingsPages)
#include "test_settings_pages.moc"
