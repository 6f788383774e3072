// The sample-result dialog: report texts per device state, the hub report, vanished devices and the
// detail toggle.
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTest>

#include "base/device_defs.h"
#include "ui/sample_result_dialog.h"
#include "support/wait_until.h"

namespace {
// Devices as the test states them.
class FakeSampleSource : public SampleResultSource {
 public:
  // Lidar codes come first, then hub codes, each group in the sorted key order of its QMap.
  QList<QString> ConnectedDevices() const override {
    QList<QString> codes = lidars.keys();
    codes += hubs.keys();
    return codes;
  }
  bool IsHub(const QString& code) const override { return hubs.contains(code); }
  // A code missing from the map gives false and leaves `out` untouched. A hub's code is missing
  // here too, which is what hubBesideLidarUsesLidarReport relies on.
  bool ReadLidar(const QString& code, SampleDeviceState& out) const override {
    if (!lidars.contains(code)) return false;
    out = lidars.value(code);
    return true;
  }
  bool ReadHub(const QString& code, SampleHubState& out) const override {
    if (!hubs.contains(code)) return false;
    out = hubs.value(code);
    return true;
  }
  QMap<QString, SampleDeviceState> lidars;
  QMap<QString, SampleHubState> hubs;
};

// Only these three fields are set; the status word matters to the rows that expect an error code
// and is 0 elsewhere.
SampleDeviceState State(int state, int work, uint32_t word = 0) {
  SampleDeviceState s;
  s.state = state;
  s.work_state = work;
  s.status_word = word;
  return s;
}

// The count and the grammar change together ("2 devices have", "1 device has"), so each expected
// report must pick the head that matches the length of its failed list.
const QString kHead2 = "The following 2 devices have failed to start sampling:\r\n";
const QString kHead1 = "The following 1 device has failed to start sampling:\r\n";
// The leading line break leaves a blank line after an entry that ends its own line, but only ends
// the line after one that does not, such as the text of a hub in error.
const QString kClose = "\r\nFor more detail about Error Code, please refer to SDK Communication Protocol.";
}  // namespace

// QTest::addColumn and QFETCH carry these structs through the meta-type system, which needs the
// declarations at global scope and ahead of their use in the test class.
Q_DECLARE_METATYPE(SampleDeviceState)
Q_DECLARE_METATYPE(SampleHubState)

class TestSampleResultDialog : public QObject {
  Q_OBJECT

 private slots:
  // The rows with state 0 differ only in work state, and each gets its own text. An empty text
  // stands for a combination that has no wording.
  void stateTexts_data() {
    QTest::addColumn<SampleDeviceState>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("initialising") << State(0, 0) << "Initializing state, cannot sample!";
    QTest::newRow("normal") << State(0, 1) << "Normal state";
    QTest::newRow("power saving") << State(0, 2) << "Power-saving state, cannot sample!";
    QTest::newRow("standby") << State(0, 3) << "Standby state, cannot sample!";
    QTest::newRow("normal, work state 4") << State(0, 4) << "";
    // 260 is 0x104, padded with zeros to eight hex digits. The space after the number is part of
    // the expected text.
    QTest::newRow("warning 260") << State(1, 1, 260) << "Warning state, error code: 0x00000104 ";
    QTest::newRow("error, lower-case hex") << State(2, 4, 0xABCDEF12u) << "Error state, error code: 0xabcdef12 ";
    QTest::newRow("firmware") << State(3, 0) << "Firmware exception, need upgrading firmware!";
    QTest::newRow("upgrading") << State(4, 0) << "Upgrading, other operations are not permitted!";
    QTest::newRow("heartbeat lost") << State(5, 1) << "Heartbeat lost, need reconnection!";
    QTest::newRow("unknown state") << State(6, 1) << "";
  }
  void stateTexts() {
    QFETCH(SampleDeviceState, state);
    QFETCH(QString, text);
    QCOMPARE(sample_result::DeviceStateText(state), text);
    // The child form adds a line end only when there is text, so a state without wording stays
    // entirely empty instead of becoming a blank line.
    QCOMPARE(sample_result::ChildStateText(state), text.isEmpty() ? text : text + "\r\n");
  }

  void lidarReport_data() {
    QTest::addColumn<QList<QString>>("failed");
    QTest::addColumn<QString>("report");
    QTest::newRow("standby and warning") << QList<QString>{"LIDAR_A", "LIDAR_B"}
                                         << kHead2 + "LIDAR_A: Standby state, cannot sample!\r\n" +
                                                "LIDAR_B: Warning state, error code: 0x00000104 \r\n" + kClose;
    // In the lidar report a device without state text still gets its line: the code, the colon and
    // the line end.
    QTest::newRow("state without text") << QList<QString>{"LIDAR_C"} << kHead1 + "LIDAR_C: \r\n" + kClose;
    // A device that went away after refusing the start is named, not read.
    QTest::newRow("vanished device") << QList<QString>{"GONE", "LIDAR_A"}
                                     << kHead2 + "GONE: not connected\r\n" +
                                            "LIDAR_A: Standby state, cannot sample!\r\n" + kClose;
  }
  void lidarReport() {
    QFETCH(QList<QString>, failed);
    QFETCH(QString, report);
    auto source = std::make_shared<FakeSampleSource>();
    // GONE is deliberately absent, so ReadLidar returns false for it and the report has to fall
    // back to "not connected".
    source->lidars = {{"LIDAR_A", State(0, 3)}, {"LIDAR_B", State(1, 1, 260)}, {"LIDAR_C", State(0, 4)}};
    StartSampleResultDialog dialog(nullptr);
    dialog.SetDeviceSource(source);
    dialog.SetFailedDeviceList(failed);
    QCOMPARE(dialog.DetailText(), report);
  }

  void hubReport_data() {
    QTest::addColumn<SampleHubState>("hub");
    QTest::addColumn<QString>("entry");
    SampleHubState normal;
    normal.hub = State(0, 1);
    // SENSOR_2 is listed first here while the expected report starts with SENSOR_1, so the row
    // checks sorting by code.
    normal.children = {{"SENSOR_2", State(5, 1)}, {"SENSOR_1", State(0, 1)}};
    // For a normal hub the entry has no state text of its own; it goes straight to the sensor
    // list.
    QTest::newRow("normal hub lists its sensors in code order")
        << normal
        << "\r\nChild lidar details: \r\nSENSOR_1: Normal state\r\nSENSOR_2: Heartbeat lost, need reconnection!\r\n";
    SampleHubState init;
    init.hub = State(0, 0);
    QTest::newRow("initialising hub") << init << "Initializing state, cannot sample!\r\n";
    SampleHubState standby;
    standby.hub = State(0, 3);
    // The entry is empty, so the report shows just "Hub HUB_1: " between head and closing line.
    QTest::newRow("hub in another work state") << standby << "";
    SampleHubState error;
    error.hub = State(2, 4, 0x10);
    QTest::newRow("hub in error") << error << "Error state, error code: 0x00000010 ";
  }
  void hubReport() {
    QFETCH(SampleHubState, hub);
    QFETCH(QString, entry);
    FakeSampleSource source;
    source.hubs.insert("HUB_1", hub);
    QCOMPARE(sample_result::ComposeReport({"HUB_1"}, source), kHead1 + "Hub HUB_1: " + entry + kClose);
  }

  // With a lidar beside it, a hub is reported through the lidar report (which does not read hubs).
  void hubBesideLidarUsesLidarReport() {
    FakeSampleSource source;
    source.hubs.insert("HUB_1", SampleHubState());
    source.lidars.insert("LIDAR_A", State(0, 3));
    // The failed list names only the hub; the lidar is present only in the source.
    QCOMPARE(sample_result::ComposeReport({"HUB_1"}, source), kHead1 + "HUB_1: not connected\r\n" + kClose);
  }

  void formAndDetailToggle() {
    auto source = std::make_shared<FakeSampleSource>();
    source->lidars = {{"LIDAR_A", State(0, 3)}};
    StartSampleResultDialog dialog(nullptr);
    dialog.SetDeviceSource(source);
    dialog.SetFailedDeviceList({"LIDAR_A"});
    QCOMPARE(dialog.windowTitle(), QString("Warning!"));
    QCOMPARE(dialog.findChild<QLabel*>("label")->text(), QString("   Failed to start sampling!"));
    auto* details = dialog.findChild<QPushButton*>("pushButton_detail");
    auto* ok = dialog.findChild<QPushButton*>("pushButton_ok");
    auto* area = dialog.findChild<QWidget*>("widget_detail");
    auto* edit = dialog.findChild<QTextEdit*>("textEdit");
    QVERIFY(details && ok && area && edit);
    QCOMPARE(details->text(), QString("details"));
    QVERIFY(edit->isReadOnly());
    // Child widgets count as visible only once their window is shown, so the checks of the detail
    // area need the dialog on screen.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, test_support::kStallMs));
    QVERIFY(!area->isVisible());

    // The text edit returns plain "\n" line ends while the report uses "\r\n". The replacement
    // works on a copy because QString::replace changes its object.
    const QString plain = QString(dialog.DetailText()).replace("\r\n", "\n");
    QTest::mouseClick(details, Qt::LeftButton);
    QVERIFY(area->isVisible());
    QCOMPARE(edit->toPlainText().remove('\r'), plain);
    QTest::mouseClick(details, Qt::LeftButton);
    QVERIFY(!area->isVisible());
    // Closing the details also empties the editor, so the third click has to fill it again with
    // exactly one report.
    QVERIFY(edit->toPlainText().isEmpty());
    QTest::mouseClick(details, Qt::LeftButton);
    QCOMPARE(edit->toPlainText().remove('\r'), plain);  // once, not twice

    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
  }
};

QTEST_MAIN(TestSampleResultDialog)
#include "test_sample_result_dialog.moc"
