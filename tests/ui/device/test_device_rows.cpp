// The sensor row without a network: state texts and colours, status-word tooltips, error-code messages,
// folding, the eye box and the switch's refusals.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QTest>
#include <memory>

#include "app/viewer_core.h"
#include "files/tvk/pcl_saver.h"
#include "support/modal_watcher.h"
#include "support/wait_until.h"
#include "ui/device/device_list_item_child_lidar_widget.h"
#include "ui/device/device_list_item_hub_widget.h"
#include "ui/device/device_list_item_lidar_widget.h"
#include "ui/device/device_panel_services.h"
#include "ui/device/device_status_texts.h"

namespace {

// Turns a style sheet back into a short name, so a failed comparison prints a colour word and not
// a sheet. The three row styles are tested before the empty case, and "none" therefore means a
// label whose sheet is empty because nothing has styled it since the test blanked it, which is
// different from "clear", the style a row sets itself.
const char* StyleName(const QString& sheet) {
  if (sheet == QLatin1String(DeviceListItemLidarWidget::kStyleRed)) return "red";
  if (sheet == QLatin1String(DeviceListItemLidarWidget::kStyleYellow)) return "yellow";
  if (sheet == QLatin1String(DeviceListItemLidarWidget::kStyleClear)) return "clear";
  if (sheet.isEmpty()) return "none";
  return "other";
}

// A sensor row with the tree item it writes its size hint to. The item is declared before the row
// because members are built in order and destroyed in reverse: the row gets a pointer to a
// finished item, and the item outlives it. The row is not put into a tree, so tests read the size
// hint from the item directly.
struct RowUnderTest {
  QTreeWidgetItem item;
  DeviceListItemLidarWidget row;
  explicit RowUnderTest(DevicePanelServicesPtr services, int type = 6, const QString& code = "0TFDH7600100101")
      : row(type, code, &item, std::move(services)) {}
  // Finds a child by its Qt object name and returns null when none matches. The names used in the
  // tests must therefore match those set in the row's form, or the next dereference crashes.
  QLabel* Label(const char* name) { return row.findChild<QLabel*>(name); }
  QCheckBox* Box(const char* name) { return row.findChild<QCheckBox*>(name); }
};

}  // namespace

// Drives the device rows directly, without a tree model or a registry behind them. Qt Test runs
// init() and cleanup() around each test function, and again for each data row, so no case sees the
// core, callbacks or play mode of the one before. A slot named like a test with _data appended
// supplies its table, and the test reads the columns back by name with QFETCH. Values streamed
// into a row must have exactly the column's type, hence the u suffix on the quint32 words.
class TestDeviceRows : public QObject {
  Q_OBJECT

 private slots:
  // Fills in only the play mode source. A test that needs the saver or a callback sets it on
  // services_ itself, before it builds its row.
  void init() {
    core_.reset(new ViewerCore(ViewerCore::Bare{}));
    services_ = std::make_shared<DevicePanelServices>();
    services_->play_mode = core_.get();
  }
  // services_ holds a raw pointer to the core, so it is released first. The rows are locals of the
  // test functions and are already gone by now, along with their shares in services_.
  void cleanup() {
    services_.reset();
    core_.reset();
  }

  // The table spells out the layout of the sensor's status word. Bits 0-1, 2-3, 4-5 and 6-7 are
  // the levels for temperature, voltage, motor and dirt, bit 8 is firmware, bit 9 PPS, bit 11 the
  // fan, bit 13 the 1588 signal, and bits 14-16 the kind of synchronicity. Lines come out in
  // ascending bit order. PPS, 1588 and a synchronicity value of 0 give a line even when their bits
  // are clear, so a zero word still yields three lines.
  void statusWordTooltip_data() {
    QTest::addColumn<quint32>("word");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("zero") << 0u << QStringList{"No PPS Signal", "No 1588 Signal", "No Synchronicity"};
    // With every bit set the two-bit levels are 3 and the synchronicity field is 7. Neither has a
    // text, so only the single-bit lines remain.
    QTest::newRow("all bits") << 0xFFFFFFFFu
                              << QStringList{"Firmware Abnormal", "PPS Signal is OK", "Motor Failure", "Fan Abnormal",
                                             "System Heating", "1588 Signal is OK"};
    // The word is 0x4055: level 1 in each of the four two-bit fields (0x55) and 1 in the field at
    // bit 14 (0x4000).
    QTest::newRow("level 1 everywhere, PTP sync")
        << (1u | 1u << 2 | 1u << 4 | 1u << 6 | 1u << 14)
        << QStringList{"Temperature Exception", "Voltage High", "Motor in Warning State", "Dirty or Blocked",
                       "No PPS Signal", "No 1588 Signal", "1588 Synchronicity"};
    // The word is 0xA2AA. Four levels of 2 are set but only three level lines are expected: dirt
    // has a text for level 1 and none for level 2.
    QTest::newRow("level 2 everywhere, GPS sync")
        << (2u | 2u << 2 | 2u << 4 | 2u << 6 | 2u << 14 | 1u << 9 | 1u << 13)
        << QStringList{"Temperature Extremely Exception", "Voltage Extremely High",
                       "Motor in Error State, Unable to Work", "PPS Signal is OK", "1588 Signal is OK",
                       "GPS Synchronicity"};
    QTest::newRow("dirt 3, PPS sync") << (3u << 6 | 3u << 14)
                                      << QStringList{"No PPS Signal", "No 1588 Signal", "PPS Synchronicity"};
    // 4 << 14 is bit 16 alone, which proves that the synchronicity field is three bits wide. A
    // two-bit mask would read 0 here and report "No Synchronicity".
    QTest::newRow("sync abnormal") << (4u << 14) << QStringList{"No PPS Signal", "No 1588 Signal",
                                                              "Synchronicity Abnormal"};
    QTest::newRow("sync 5: no line") << (5u << 14) << QStringList{"No PPS Signal", "No 1588 Signal"};
    QTest::newRow("bits 17-31 ignored") << 0xFFFE0000u
                                        << QStringList{"No PPS Signal", "No 1588 Signal", "No Synchronicity"};
  }
  void statusWordTooltip() {
    QFETCH(quint32, word);
    QFETCH(QStringList, lines);
    const QString text = LidarStatusWordTooltip(word);
    // The lines are joined by CR LF with none after the last, so a word without lines gives an
    // empty tooltip.
    QCOMPARE(text, lines.join("\r\n"));
    QCOMPARE(LidarStatusWordTooltip(word), text);  // no state survives a call
  }

  // State 0 defers to the work state, while states 1 to 5 decide the text themselves, whatever the
  // work state is. The word has two meanings: a percentage while initialising (state 0, work 0),
  // and a status word shown in hex for states 1 and 2.
  void stateDisplay_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("work");
    QTest::addColumn<quint32>("word");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("code");  // empty: label hidden
    QTest::addColumn<bool>("heartbeat");
    QTest::newRow("initialising") << 0 << 0 << 42u << "Initializing: 42%" << "clear" << "" << true;
    QTest::newRow("normal") << 0 << 1 << 0u << "Normal State" << "clear" << "" << true;
    QTest::newRow("power saving") << 0 << 2 << 0u << "Power-saving State" << "clear" << "" << true;
    QTest::newRow("standby") << 0 << 3 << 0u << "Standby State" << "clear" << "" << true;
    QTest::newRow("error work state") << 0 << 4 << 0u << "Error State" << "clear" << "" << true;
    // An unknown work state keeps the old text but still clears the colour and hides the code. An
    // unknown state, such as 6 below, leaves all three alone.
    QTest::newRow("work state 7 keeps the text") << 0 << 7 << 0u << "Upgrading State" << "clear" << "" << true;
    QTest::newRow("warning") << 1 << 1 << 0x40000201u << "Warning!" << "yellow" << "0x40000201" << true;
    // The code label shows eight lower-case hex digits with leading zeros kept, so 0x8000ABCD
    // reads "0x8000abcd".
    QTest::newRow("exception") << 2 << 4 << 0x8000ABCDu << "Critical Error!" << "red" << "0x8000abcd" << true;
    // A firmware exception is red but carries no status word, so its code label is hidden.
    QTest::newRow("firmware exception") << 3 << 1 << 0u << "Firmware exception, please upgrade firmware!" << "red"
                                        << "" << true;
    QTest::newRow("upgrading") << 4 << 1 << 0u << "Upgrading State" << "clear" << "" << true;
    QTest::newRow("heartbeat lost") << 5 << 1 << 0u << "Heart Beat Lost!" << "red" << "" << false;
    QTest::newRow("state 6 changes nothing") << 6 << 1 << 0u << "Upgrading State" << "none" << "" << true;
  }
  void stateDisplay() {
    QFETCH(int, state);
    QFETCH(int, work);
    QFETCH(quint32, word);
    QFETCH(QString, text);
    QFETCH(QString, style);
    QFETCH(QString, code);
    QFETCH(bool, heartbeat);
    RowUnderTest r(services_);
    r.row.ShowDeviceState(4, 1, 0);  // a text to keep
    // The priming call above has already styled the label. Blanking the sheet lets "none" prove
    // that the tested call left the colour alone.
    r.Label("label_device_id")->setStyleSheet(QString());
    // Made visible beforehand, so that finding it hidden later can only be the work of the tested
    // call.
    r.Label("label_error_code")->show();
    // Only state 5 clears the heartbeat flag (set by a connect, which needs a registry: see the netns test).
    QCOMPARE(DeviceListItemLidarWidget::StateViewFor(state, work, word).heartbeat_lost, !heartbeat);
    r.row.ShowDeviceState(state, work, word);
    QCOMPARE(r.Label("label_status_info")->text(), text);
    // StyleName returns a plain C string. It is wrapped in QString because QCOMPARE wants the same
    // type on both sides.
    QCOMPARE(QString(StyleName(r.Label("label_device_id")->styleSheet())), style);
    if (state > 5) {
      QVERIFY(!r.Label("label_error_code")->isHidden());  // untouched
      return;
    }
    // isHidden() is used and not isVisible(), because the row itself is never shown here: a child
    // of an unshown parent is not visible even when nobody has hidden it.
    QCOMPARE(r.Label("label_error_code")->isHidden(), code.isEmpty());
    if (!code.isEmpty()) {
      QCOMPARE(r.Label("label_error_code")->text(), code);
      // Checks only that the row remembers the word for its tooltip. What the text says for a
      // given word is covered by statusWordTooltip.
      QCOMPARE(r.row.ErrorCodeTooltip(), LidarStatusWordTooltip(word));
    }
  }


  // The child row's details line: like the sensor row, except that a sensor in its error work state is red
  // with its status word, a lost one (or one the hub no longer lists) reads "Disconnected", and states it has
  // no word for change nothing at all.
  void childStateDisplay_data() {
    QTest::addColumn<bool>("listed");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("work");
    QTest::addColumn<quint32>("word");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("code");  // empty: hidden; "-": untouched
    QTest::newRow("initialising") << true << 0 << 0 << 63u << "Initializing: 63%" << "clear" << "";
    QTest::newRow("normal") << true << 0 << 1 << 0u << "Normal State" << "clear" << "";
    QTest::newRow("power saving") << true << 0 << 2 << 0u << "Power-saving State" << "clear" << "";
    QTest::newRow("standby") << true << 0 << 3 << 0u << "Standby State" << "clear" << "";
    // Here the child row parts from the sensor row, which shows the same state and work state in
    // the clear style and without a code.
    QTest::newRow("error work state") << true << 0 << 4 << 0x00000410u << "Error State" << "red" << "0x00000410";
    QTest::newRow("work state 9 keeps everything") << true << 0 << 9 << 0u << "kept" << "none" << "-";
    QTest::newRow("warning") << true << 1 << 1 << 0x40000001u << "Warning!" << "yellow" << "0x40000001";
    QTest::newRow("exception") << true << 2 << 1 << 0x8000abcdu << "Critical Error!" << "red" << "0x8000abcd";
    QTest::newRow("firmware exception keeps everything") << true << 3 << 1 << 0u << "kept" << "none" << "-";
    QTest::newRow("upgrading") << true << 4 << 1 << 0u << "Upgrading State" << "clear" << "";
    QTest::newRow("heartbeat lost") << true << 5 << 1 << 0u << "Disconnected" << "red" << "";
    QTest::newRow("state 6 keeps everything") << true << 6 << 1 << 0u << "kept" << "none" << "-";
    // State 0 with work state 1 would read "Normal State". Not being listed outranks both.
    QTest::newRow("no longer listed") << false << 0 << 1 << 0u << "Disconnected" << "red" << "";
  }
  void childStateDisplay() {
    QFETCH(bool, listed);
    QFETCH(int, state);
    QFETCH(int, work);
    QFETCH(quint32, word);
    QFETCH(QString, text);
    QFETCH(QString, style);
    QFETCH(QString, code);
    QTreeWidgetItem item;
    DeviceListItemChildLidarWidget row("HUB000000000001", "1BELTO000000001", &item, services_);
    auto* status = row.findChild<QLabel*>("label_status");
    auto* id = row.findChild<QLabel*>("label_device_id");
    auto* error_code = row.findChild<QLabel*>("label_error_code");
    // A new child row has already set its own text and colour, "Disconnected" in red, as childRow
    // checks. These sentinels replace them, so a state that must change nothing can be told from
    // one that sets the same values again.
    status->setText("kept");
    id->setStyleSheet(QString());
    error_code->setText("-");
    error_code->show();
    // Two steps: the static StateViewFor turns the numbers into a view without touching a widget,
    // and ShowState applies that view. The word is passed again for the code label and its
    // tooltip.
    row.ShowState(DeviceListItemChildLidarWidget::StateViewFor(listed, state, work, word), word);
    QCOMPARE(status->text(), text);
    QCOMPARE(QString(StyleName(id->styleSheet())), style);
    if (code == "-") {
      QVERIFY(!error_code->isHidden());
      QCOMPARE(error_code->text(), QString("-"));
      return;
    }
    QCOMPARE(error_code->isHidden(), code.isEmpty());
    if (!code.isEmpty()) {
      QCOMPARE(error_code->text(), code);
      QCOMPARE(row.ErrorCodeTooltip(), LidarStatusWordTooltip(word));
    }
  }

  // The child row by itself: model names, a row the hub does not list, folding, the eye box and the
  // recording lock.
  void childRow() {
    // Child rows write most names in capitals, unlike the sensor row's own table in modelNames.
    // Types 0 and 4 are hubs and have no sensor name.
    const QPair<int, const char*> names[] = {{1, "CORRA"}, {2, "DRAVO"}, {3, "ESSAL"}, {5, "Fennet"},
                                             {6, "Belto"}, {7, "MYRT"},  {0, "Type Error"}, {4, "Type Error"}};
    for (const auto& n : names) QCOMPARE(DeviceListItemChildLidarWidget::ModelName(n.first), QString(n.second));
    // The saver and both callbacks are set before the row is built. The callbacks refer to locals
    // declared ahead of the row, which therefore outlive it.
    PclSaver* saver = new PclSaver;
    services_->saver = saver;
    QMap<QString, bool> shown;
    int recomputes = 0;
    services_->set_lidar_point_enable = [&](const QString& code, bool on) { shown[code] = on; };
    services_->recompute_cur_pcl = [&]() { ++recomputes; };
    QTreeWidgetItem item;
    DeviceListItemChildLidarWidget row("HUB000000000001", "1BELTO000000001", &item, services_);
    // Without a registered hub the table does not list the sensor.
    QCOMPARE(row.findChild<QLabel*>("label_status")->text(), QString("Disconnected"));
    QCOMPARE(QString(StyleName(row.findChild<QLabel*>("label_device_id")->styleSheet())), QString("red"));
    QCOMPARE(row.findChild<QLabel*>("label_device_id")->text(), QString("1BELTO000000001"));
    QCOMPARE(row.DeviceType(), 1);
    QSignalSpy resized(&row, &DeviceListItemChildLidarWidget::MsgItemResize);
    // The second call finds the row unfolded already and must not signal again, so the count stays
    // at 1.
    row.Expand();
    row.Expand();
    QCOMPARE(resized.count(), 1);
    QCOMPARE(item.data(0, Qt::SizeHintRole).toSize().height(), 60);
    QCOMPARE(row.height(), 60);
    row.findChild<QPushButton*>("pushButton_less")->click();
    QCOMPARE(resized.count(), 2);
    QCOMPARE(item.data(0, Qt::SizeHintRole).toSize().height(), 34);
    // The eye box starts checked and enabled; SetPclShowEnable never recomputes, a click does.
    auto* eye = row.findChild<QCheckBox*>("checkBox_is_show_pcl");
    QVERIFY(eye->isChecked() && eye->isEnabled());
    // Setting the box from code passes the choice on for this sensor but leaves the recompute to
    // the caller. The sensor row's method of the same name does recompute, see eyeBox.
    row.SetPclShowEnable(false);
    QCOMPARE(shown, (QMap<QString, bool>{{"1BELTO000000001", false}}));
    QCOMPARE(recomputes, 0);
    // The box was unchecked by the call above, so the click checks it again: the choice goes back
    // to true and the first recompute is counted.
    eye->click();
    QCOMPARE(shown["1BELTO000000001"], true);
    QCOMPARE(recomputes, 1);
    emit saver->MsgRecordStatusChanged(true);
    QVERIFY(!eye->isEnabled());
    row.SetPclShowEnable(false);  // locked while recording: nothing happens
    QVERIFY(eye->isChecked());
    QCOMPARE(shown["1BELTO000000001"], true);
    emit saver->MsgRecordStatusChanged(false);
    QVERIFY(eye->isEnabled());
    // services_ lives on until cleanup(), so its raw pointer is cleared before the saver is
    // deleted. The row still exists here, and Qt drops its signal connections when the saver is
    // destroyed.
    services_->saver = nullptr;
    delete saver;
  }

  // The hub's word has its own layout: bits 0-1 are the synchronization source, bits 2-3 the
  // temperature level, bit 4 the sensor state, bit 5 the sensor connection and bit 6 the sensor
  // firmware. Of these only the source has a text for 0.
  void hubStatusWordTooltip_data() {
    QTest::addColumn<quint32>("word");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("zero") << 0u << QStringList{"No synchronization signal"};
    // Source value 3 has no text, and with nothing else set the tooltip is empty.
    QTest::newRow("sync exception only") << 3u << QStringList();
    // The word is 0x29: source 1, temperature level 2 (8) and bit 5 (32).
    QTest::newRow("1588, extreme temperature, link") << (1u | 2u << 2 | 1u << 5)
                                                     << QStringList{"1588 synchronization",
                                                                    "Temperature Extremely Exception",
                                                                    "LiDAR Connection is Abnormal"};
    QTest::newRow("GPS, temperature, sensor state and firmware")
        << (2u | 1u << 2 | 1u << 4 | 1u << 6)
        << QStringList{"GPS synchronization", "Temperature Exception", "LiDAR State is Abnormal",
                       "LiDAR Firmware is Abnormal"};
    QTest::newRow("bits 7-31 ignored") << 0xFFFFFF80u << QStringList{"No synchronization signal"};
  }
  void hubStatusWordTooltip() {
    QFETCH(quint32, word);
    QFETCH(QStringList, lines);
    QCOMPARE(HubStatusWordTooltip(word), lines.join("\r\n"));
  }

  // The hub row shows states like the sensor row, with the hub's own tooltip texts.
  void hubRow() {
    QTreeWidgetItem item;
    // The type code and DeviceType() are separate numberings: a hub is created with code 0 and
    // reports 2, while sensor rows report 1 for any code.
    DeviceListItemHubWidget row(0, "HUB000000000001", &item, nullptr, services_);
    QCOMPARE(row.findChild<QLabel*>("label_device_type")->text(), QString("Hub"));
    QCOMPARE(row.findChild<QLabel*>("label_device_id")->text(), QString("HUB000000000001"));
    QCOMPARE(row.DeviceType(), 2);
    QVERIFY(!row.findChild<QCheckBox*>("checkBox_is_show_pcl")->isEnabled());
    QSignalSpy resized(&row, &DeviceListItemHubWidget::MsgUpdate);
    row.findChild<QPushButton*>("pushButton_more")->click();
    // The second click must not signal, because the row is unfolded already.
    row.findChild<QPushButton*>("pushButton_more")->click();
    QCOMPARE(resized.count(), 1);
    QCOMPARE(item.data(0, Qt::SizeHintRole).toSize().height(), 60);
    // A warning with a zero word still shows its code label. Visibility follows the state, not the
    // value of the word.
    row.ShowDeviceState(1, 1, 0);
    QCOMPARE(row.findChild<QLabel*>("label_status_info")->text(), QString("Warning!"));
    QCOMPARE(row.findChild<QLabel*>("label_error_code")->text(), QString("0x00000000"));
    QCOMPARE(row.ErrorCodeTooltip(), QString("No synchronization signal"));
    QCOMPARE(StyleName(row.findChild<QLabel*>("label_device_id")->styleSheet()), "yellow");
    row.ShowDeviceState(0, 5, 0);  // keeps the text, clears the colour, hides the word
    QCOMPARE(row.findChild<QLabel*>("label_status_info")->text(), QString("Warning!"));
    QCOMPARE(StyleName(row.findChild<QLabel*>("label_device_id")->styleSheet()), "clear");
    QVERIFY(row.findChild<QLabel*>("label_error_code")->isHidden());
    QTreeWidgetItem other_item;
    DeviceListItemHubWidget other(4, "HUB000000000002", &other_item, nullptr, services_);
    QCOMPARE(other.findChild<QLabel*>("label_device_type")->text(), QString("Type Error"));
    // The watcher is created before the call so that it is in place when the message box opens.
    // Code 4 is refused with -1 before any connect is tried.
    ModalWatcher boxes;
    QCOMPARE(other.ConnectDevice(), -1);
    QCOMPARE(boxes.Texts(), QStringList{"Invalid device type!"});
  }

  // An empty title stands for an error that is swallowed without a message. The two directions
  // have separate tables: 6 is an address conflict on connect and silent on disconnect.
  void hubErrorMessages_data() {
    QTest::addColumn<bool>("connect");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    // Stored as int because the icon column is int. Streaming the enum itself would not match the
    // column's type.
    const int warning = QMessageBox::Warning;
    const int critical = QMessageBox::Critical;
    QTest::newRow("c1") << true << 1 << "Warning!" << "A deivce with the same SN already exists!" << warning;
    QTest::newRow("c2") << true << 2 << "Warning!" << "Cannot connect more than 1 Hub!" << warning;
    QTest::newRow("c3") << true << 3 << "Error!" << "Device not exist in the net, please retry!" << critical;
    QTest::newRow("c4") << true << 4 << "Warning!"
                        << "Tavik Viewer is not in the same subnet as Hub! Hub IP: 10.0.0.9 , Viewer IP: 192.0.2.1"
                        << warning;
    QTest::newRow("c5") << true << 5 << "Error!" << "Failed to connect Hub!" << critical;
    QTest::newRow("c6") << true << 6 << "Error!"
                        << "The IP address of Hub conflicts with other devices! The serial numbers of these devices "
                           "are as follows: \r\nX1;"
                        << critical;
    QTest::newRow("c7 silent") << true << 7 << "" << "" << warning;
    QTest::newRow("c255") << true << 255 << "Error!" << "Undefined Error!" << critical;
    // Disconnect errors carry the warning icon although their title is "Error!", unlike the
    // connect errors with that title.
    QTest::newRow("d5") << false << 5 << "Error!" << "Failed to diconnect Hub!" << warning;
    QTest::newRow("d7") << false << 7 << "Error!" << "Cannot disconnect Hub while upgrading firmware!" << warning;
    QTest::newRow("d8") << false << 8 << "Error!" << "Cannot disconnect Hub while calibrating extrinsic parameters!"
                        << warning;
    QTest::newRow("d255") << false << 255 << "Error!" << "Undefined Error!" << warning;
    QTest::newRow("d6 silent") << false << 6 << "" << "" << warning;
  }
  void hubErrorMessages() {
    QFETCH(bool, connect);
    QFETCH(int, error);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, icon);
    const auto m = connect ? DeviceListItemHubWidget::ConnectErrorMessage(error, "10.0.0.9", "192.0.2.1", {"X1"})
                           : DeviceListItemHubWidget::DisconnectErrorMessage(error);
    QCOMPARE(m.show, !title.isEmpty());
    QCOMPARE(m.title, title);
    QCOMPARE(m.text, text);
    // The icon of a silent error has no meaning, so the value given in those rows is only a
    // filler.
    if (m.show) QCOMPARE(int(m.icon), icon);
  }

  // The tooltip follows the mouse over the error-code label and shows the last warning's details.
  void errorCodeTooltipOnHover() {
    RowUnderTest r(services_);
    r.row.show();
    // The word is 0x40000800. Bit 30 is ignored and bit 11 is the fan, so the fan's line sits
    // between the PPS and 1588 lines.
    r.row.ShowDeviceState(1, 1, 0x40000000u | 1u << 11);
    QLabel* label = r.Label("label_error_code");
    QEvent enter(QEvent::Enter);
    // The filter is called directly, with no real mouse. It has to return false, or the label
    // would never receive its own enter and leave events.
    QCOMPARE(r.row.eventFilter(label, &enter), false);
    QCOMPARE(QToolTip::text(), QString("No PPS Signal\r\nFan Abnormal\r\nNo 1588 Signal\r\nNo Synchronicity"));
    QEvent leave(QEvent::Leave);
    QCOMPARE(r.row.eventFilter(label, &leave), false);
    // Qt takes a tooltip down after a short delay, and QToolTip::text() is empty only once it is
    // gone, hence the wait.
    TVK_WAIT_VERIFY(QToolTip::text().isEmpty());
  }

  // The tooltip of a warning stays while the mouse rests on the status word of a row in the panel's tree: across
  // the tooltip request the tree gets when the mouse stops (it has no tooltip of its own) and across the state
  // updates that come every second.
  void errorCodeTooltipStaysInTheTree() {
    QTreeWidget tree;
    tree.setColumnCount(1);
    tree.setHeaderHidden(true);
    tree.resize(400, 200);
    // The tree owns the item, and setItemWidget hands it the row as well, so neither is deleted
    // here.
    auto* item = new QTreeWidgetItem(&tree);
    // The hint gives the item the unfolded height from the start, leaving room for the details
    // line that holds the status word.
    item->setData(0, Qt::SizeHintRole, QSize(380, 60));
    auto* row = new DeviceListItemLidarWidget(6, "0TFDH7600100101", item, services_);
    tree.setItemWidget(item, 0, row);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    row->ShowDeviceState(1, 1, 0x40000000u | 1u << 11);
    row->findChild<QPushButton*>("pushButton_more")->click();  // the details line, as a connect unfolds it
    QLabel* label = row->findChild<QLabel*>("label_error_code");
    // The layout settles only after events have been processed. Until then the label's rectangle
    // can be empty and its centre would not be a point on the word.
    TVK_WAIT_VERIFY(label->isVisible() && !label->rect().isEmpty());
    QTest::mouseMove(label, label->rect().center());
    TVK_WAIT_VERIFY(QToolTip::isVisible());
    const QString text = QToolTip::text();
    QCOMPARE(text, QString("No PPS Signal\r\nFan Abnormal\r\nNo 1588 Signal\r\nNo Synchronicity"));
    // Each round rests, checks, then sends the same state again. Round 1 tests the resting mouse
    // alone, and rounds 2 and 3 also test that the update ending the previous round did not hide
    // or change the tooltip.
    for (int second = 1; second <= 3; ++second) {
      test_support::QuietWindow(1000);  // a second with the mouse resting on the word
      QVERIFY2(QToolTip::isVisible(), qPrintable(QString("hidden after %1 s").arg(second)));
      QCOMPARE(QToolTip::text(), text);
      row->ShowDeviceState(1, 1, 0x40000000u | 1u << 11);
    }
  }

  // Having a name does not make a type connectable: 5 is named "Fennet" and is still refused, as
  // switchRefusals shows.
  void modelNames_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("connectable");
    QTest::newRow("0 hub") << 0 << "Type Error" << false;
    QTest::newRow("1") << 1 << "Corra" << true;
    QTest::newRow("2") << 2 << "Dravo" << true;
    QTest::newRow("3") << 3 << "Essal" << true;
    QTest::newRow("4 hub 2") << 4 << "Type Error" << false;
    QTest::newRow("5") << 5 << "Fennet" << false;
    QTest::newRow("6") << 6 << "Belto" << true;
    QTest::newRow("7") << 7 << "MYRT" << true;
    QTest::newRow("8") << 8 << "Type Error" << false;
    QTest::newRow("255") << 255 << "Type Error" << false;
  }
  void modelNames() {
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(bool, connectable);
    RowUnderTest r(services_, type);
    QCOMPARE(r.Label("label_device_type")->text(), name);
    QCOMPARE(DeviceListItemLidarWidget::IsConnectableType(type), connectable);
    QCOMPARE(r.Label("label_device_id")->text(), QString("0TFDH7600100101"));
    QCOMPARE(r.row.DeviceType(), 1);
    QVERIFY(r.Box("checkBox_is_show_pcl")->isChecked());
    // The eye box starts checked but disabled in a sensor row, while a child row starts with it
    // enabled.
    QVERIFY(!r.Box("checkBox_is_show_pcl")->isEnabled());
  }

  // Two connect errors depend on more than their number: 4 needs the sensor's address and 6 at
  // least one conflicting serial number. Without that detail there is nothing to tell, and the
  // message is suppressed.
  void errorMessages_data() {
    QTest::addColumn<bool>("connect");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("lidar_ip");
    QTest::addColumn<QStringList>("conflicts");
    QTest::addColumn<QString>("title");  // empty: no message
    QTest::addColumn<QString>("text");
    QTest::newRow("c1") << true << 1 << "" << QStringList() << "Warning!"
                        << "A deivce with the same SN already exists!";
    QTest::newRow("c2 silent") << true << 2 << "" << QStringList() << "" << "";
    QTest::newRow("c3") << true << 3 << "" << QStringList() << "Error!" << "Device not exist in the net, please retry!";
    QTest::newRow("c4") << true << 4 << "10.0.0.7" << QStringList() << "Warning!"
                        << "Tavik Viewer is not in the same subnet as LiDAR! LiDAR IP: 10.0.0.7 , Viewer IP: 192.0.2.1";
    QTest::newRow("c4 without probe record") << true << 4 << "" << QStringList() << "" << "";
    QTest::newRow("c5") << true << 5 << "" << QStringList() << "Error!" << "Failed to connect LiDAR!";
    // Each serial number is followed by a semicolon, the last one too, so AAA and BBB give
    // "AAA;BBB;".
    QTest::newRow("c6") << true << 6 << "" << QStringList{"AAA", "BBB"} << "Error!"
                        << "The IP address of LiDAR conflicts with other devices! The serial numbers of these devices "
                           "are as follows: \r\nAAA;BBB;";
    QTest::newRow("c6 empty list") << true << 6 << "" << QStringList() << "" << "";
    QTest::newRow("c7 silent") << true << 7 << "" << QStringList() << "" << "";
    QTest::newRow("c255") << true << 255 << "" << QStringList() << "Error!" << "Undefined Error!";
    QTest::newRow("d1 silent") << false << 1 << "" << QStringList() << "" << "";
    QTest::newRow("d5") << false << 5 << "" << QStringList() << "Error!" << "Failed to diconnect LiDAR!";
    QTest::newRow("d7") << false << 7 << "" << QStringList() << "Error!"
                        << "Cannot disconnect LiDAR while upgrading firmware!";
    QTest::newRow("d8") << false << 8 << "" << QStringList() << "Error!"
                        << "Cannot disconnect LiDAR while calibrating extrinsic parameters!";
    QTest::newRow("d255") << false << 255 << "" << QStringList() << "Error!" << "Undefined Error!";
  }
  void errorMessages() {
    QFETCH(bool, connect);
    QFETCH(int, error);
    QFETCH(QString, lidar_ip);
    QFETCH(QStringList, conflicts);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const auto m = connect ? DeviceListItemLidarWidget::ConnectErrorMessage(error, lidar_ip, "192.0.2.1", conflicts)
                           : DeviceListItemLidarWidget::DisconnectErrorMessage(error);
    QCOMPARE(m.show, !title.isEmpty());
    QCOMPARE(m.title, title);
    QCOMPARE(m.text, text);
  }

  // Unfolding and folding: heights 60 and 34 in the item's size hint, one signal per real change.
  void foldAndUnfold() {
    RowUnderTest r(services_);
    QSignalSpy spy(&r.row, &DeviceListItemLidarWidget::MsgUpdte);
    auto* more = r.row.findChild<QPushButton*>("pushButton_more");
    auto* less = r.row.findChild<QPushButton*>("pushButton_less");
    QWidget* details = r.row.findChild<QWidget*>("widget_property");
    QVERIFY(details->isHidden());
    less->click();  // folded already
    QCOMPARE(spy.count(), 0);
    more->click();
    QCOMPARE(spy.count(), 1);
    QVERIFY(!details->isHidden());
    QCOMPARE(r.item.data(0, Qt::SizeHintRole).toSize().height(), 60);
    QCOMPARE(r.row.height(), 60);
    // In the unfolded row the "more" button only changes its look. It can still be clicked, which
    // is why the next click has to be ignored by the row and not by the button.
    QVERIFY(more->isFlat());
    QCOMPARE(more->styleSheet(), QString(DeviceListItemLidarWidget::kStyleMoreHidden));
    more->click();  // unfolded already
    QCOMPARE(spy.count(), 1);
    less->click();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(r.item.data(0, Qt::SizeHintRole).toSize().height(), 34);
    QCOMPARE(more->styleSheet(), QString(DeviceListItemLidarWidget::kStyleMoreArrow));
  }

  // The eye box: disabled until connected (SetPclShowEnable then does nothing); a stopped recording enables
  // it on every row, after which a click passes the choice on and recomputes.
  void eyeBox() {
    PclSaver* saver = new PclSaver;
    services_->saver = saver;
    QStringList calls;
    int recomputes = 0;
    services_->set_lidar_point_enable = [&calls](const QString& code, bool on) {
      // QString::arg() prints a bool as 1 or 0, so hiding the sensor is recorded as
      // "0TFDH7600100101=0".
      calls << QString("%1=%2").arg(code).arg(on);
    };
    services_->recompute_cur_pcl = [&recomputes]() { ++recomputes; };
    {
      // The inner block ends the row's life before the saver is deleted below.
      RowUnderTest r(services_);
      QCheckBox* eye = r.Box("checkBox_is_show_pcl");
      r.row.SetPclShowEnable(false);
      QVERIFY(eye->isChecked());
      QVERIFY(calls.isEmpty());
      // The end of a recording enables the box without looking at the connection, which lets this
      // test use it with no device.
      emit saver->MsgRecordStatusChanged(false);
      QVERIFY(eye->isEnabled());
      r.row.SetPclShowEnable(false);
      QVERIFY(!eye->isChecked());
      QCOMPARE(calls, QStringList{"0TFDH7600100101=0"});
      // Unlike in the child row, setting the box from code already recomputes, so the click that
      // follows brings the count to 2.
      QCOMPARE(recomputes, 1);
      // The click is aimed near the left edge, where the indicator is. A check box reacts only
      // over its indicator and text, and the middle of a wide one may miss both.
      QTest::mouseClick(eye, Qt::LeftButton, {}, QPoint(5, 5));
      QVERIFY(eye->isChecked());
      QCOMPARE(calls.last(), QString("0TFDH7600100101=1"));
      QCOMPARE(recomputes, 2);
      emit saver->MsgRecordStatusChanged(true);
      QVERIFY(!eye->isEnabled());
    }
    services_->saver = nullptr;
    delete saver;
  }

  // Refusals of the switch put it back without a signal of its own and show the message.
  void switchRefusals_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QString>("text");
    QTest::newRow("Fennet") << 5 << false << "Invalid device type!";
    QTest::newRow("hub code") << 0 << false << "Invalid device type!";
    QTest::newRow("playback") << 6 << true << "Please stop playback first!";
  }
  void switchRefusals() {
    QFETCH(int, type);
    QFETCH(bool, playing);
    QFETCH(QString, text);
    core_->SetPclPlayMode(playing ? ViewerCore::kPlayRecording : ViewerCore::kPlayNothing);
    // Play mode and running state are set separately. The row is refused for playback only when
    // is_playing returns true: switchWithPausedPlayback uses the same mode with false and gets no
    // such message.
    services_->is_playing = [playing]() { return playing; };
    RowUnderTest r(services_, type);
    r.row.show();
    QCheckBox* sw = r.Box("checkBox_is_connected");
    // The spy is attached after the row is built, so it counts only what the click causes.
    QSignalSpy toggled(sw, &QCheckBox::toggled);
    ModalWatcher boxes;
    QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(10, sw->height() / 2));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QString("Warning!"));
    QCOMPARE(boxes.seen[0].text, text);
    QCOMPARE(boxes.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
    QVERIFY(!sw->isChecked());
    QCOMPARE(toggled.count(), 1);  // the click's own toggle; the restore is silent
    QVERIFY(!r.row.IsConnected());
    // The refusal must also leave the row unlocked, so that the user can try the switch again.
    QVERIFY(!r.row.IsWidgetLock());
  }

  // With playback paused the click goes through to the registry (none here: the connect fails silently).
  void switchWithPausedPlayback() {
    core_->SetPclPlayMode(ViewerCore::kPlayRecording);
    services_->is_playing = []() { return false; };
    RowUnderTest r(services_, 6);
    r.row.show();
    QCheckBox* sw = r.Box("checkBox_is_connected");
    ModalWatcher boxes;
    QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(10, sw->height() / 2));
    QVERIFY(!sw->isChecked());
    // Only the playback message is ruled out. The switch still ends up off, because the connect
    // fails.
    QVERIFY(!boxes.Texts().contains("Please stop playback first!"));
  }

 private:
  std::unique_ptr<ViewerCore> core_;
  std::shared_ptr<DevicePanelServices> services_;  // shared by the rows made in a test
};

// The macro creates the QApplication that widgets cannot exist without. The include after it is
// needed because a class with Q_OBJECT declared in a .cpp file has its generated code compiled
// into that same file.
QTEST_MAIN(TestDeviceRows)
#include "test_device_rows.moc"
