/*
 * Checks how a device's state changes when events arrive, and how the raw bytes behind those
 * events are decoded. The state tests build a new StubDevice for each case, set its starting
 * state, send it one event or proposal, then compare the stored state and the returned flags. The
 * decoding tests call free functions on fixed byte strings and need no device. Slots ending in
 * _data supply rows to the slot of the same name, so the column names and types must agree between
 * the two.
 */
#include <QTest>

#include "device/device_base.h"

namespace {
// The smallest concrete device: the state rule lives in the base.
class StubDevice : public DeviceBase {
 public:
  // defaults() sees the values left by this call, so a change in what it sets shows up there.
  StubDevice() { InitDeviceDefaults(kDeviceKindLidar, kLidarTypeCorra); }
  int ConnectDevice(uint32_t, uint16_t, uint32_t, uint16_t, DeviceProtocolType) override { return -1; }
  int DisconnectDevice() override { return 1; }
  int Reboot() override { return -1; }
  int StartSample() override { return -1; }
  int StopSample() override { return 1; }
  int SetRecvPointsEnable(bool) override { return 1; }
  int SetCoordinateType(PointCoordinateType) override { return -1; }
  int SetIpDetail(LidarIpDetail) override { return -1; }
  int ReadIpDetail(LidarIpDetail&) override { return -1; }
  void SetUpgradeState(bool) override {}
  int InitSettingsFromDevice() override { return 1; }
};
}  // namespace

class TestDeviceState : public QObject {
  Q_OBJECT
 private slots:
  void defaults() {
    StubDevice d;
    QCOMPARE(d.state_, int(kDeviceStatusNormal));
    QCOMPARE(d.coordinate_type_, 0);
    QVERIFY(!d.is_connected_ && !d.is_sampling_ && !d.rain_fog_suppression_);
    QVERIFY(d.info_.probe_code.isEmpty() && d.info_.registered_code.isEmpty() && d.info_.firmware_version.isEmpty());
    // Indexed by state, giving that state's priority. States 0 and 1 share priority 0, so each can
    // replace the other, while state 5 has the highest and gives way to no other state by
    // comparison. A state added without a value here would be compared with zero.
    const int expected[kDeviceStatusCount] = {0, 0, 1, 2, 3, 4};
    for (int i = 0; i < kDeviceStatusCount; ++i) QCOMPARE(d.priority_[i], expected[i]);
    QCOMPARE(d.host_ip_, 0u);
    QCOMPARE(int(d.host_cmd_port_), 0);
  }

  // applied and notify are separate results: a refused heartbeat can still notify, and a firmware
  // reply can change the state without notifying.
  void stateEvents_data() {
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QVariant>("arg");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<bool>("notify");
    const QVariant none;
    // The top two bits select the case: 00 for n, 01 for w, 10 for e10 and 11 for e11. The low
    // bits set in n and e11 must have no effect.
    const uint n = 0x0000ABCDu, w = 0x40000000u, e10 = 0x80000000u, e11 = 0xC0000001u;
    // event              initial  proto  event          arg       state applied notify
    QTest::newRow("sdk connect")            << 0 << 0 << "sdk"       << none << 0 << true << true;
    QTest::newRow("sdk connect after loss") << 5 << 0 << "sdk"       << none << 5 << false << false;
    QTest::newRow("classic connect")        << 0 << 1 << "classic"   << none << 3 << true << true;
    QTest::newRow("normal hb from warning") << 1 << 0 << "hb"        << QVariant(n) << 0 << true << true;
    QTest::newRow("warning hb from normal") << 0 << 0 << "hb"        << QVariant(w) << 1 << true << true;
    // A warning proposes state 1 with priority 0, which loses to state 2 with priority 1. The
    // state stays, yet notify is still true.
    QTest::newRow("warning hb keeps exc")   << 2 << 0 << "hb"        << QVariant(w) << 2 << false << true;
    QTest::newRow("normal hb keeps fw exc") << 3 << 0 << "hb"        << QVariant(n) << 3 << false << true;
    QTest::newRow("normal hb after loss")   << 5 << 0 << "hb"        << QVariant(n) << 5 << false << true;
    // Unlike a refused heartbeat, a word with the top bit set proposes nothing, so notify is false
    // as well.
    QTest::newRow("hb bits 10 ignored")     << 1 << 0 << "hb"        << QVariant(e10) << 1 << false << false;
    QTest::newRow("hb bits 11 ignored")     << 0 << 0 << "hb"        << QVariant(e11) << 0 << false << false;
    QTest::newRow("heartbeat lost")         << 4 << 0 << "lost"      << none << 5 << true << true;
    QTest::newRow("exception")              << 1 << 0 << "exception" << none << 2 << true << true;
    QTest::newRow("exception under fw exc") << 3 << 1 << "exception" << none << 3 << false << true;
    QTest::newRow("upgrade start")          << 0 << 0 << "up"        << none << 4 << true << true;
    QTest::newRow("upgrade start after loss") << 5 << 0 << "up"      << none << 5 << false << false;
    QTest::newRow("upgrade end classic")    << 4 << 1 << "upend"     << none << 3 << true << true;
    // Going from 4 to 0 would fail the priority comparison (0 against 3), so the end of an upgrade
    // assigns the state directly. Only the protocol decides between 0 and 3 here, and a lost
    // device stays at 5.
    QTest::newRow("upgrade end sdk")        << 4 << 0 << "upend"     << none << 0 << true << true;
    QTest::newRow("upgrade end assigns")    << 2 << 0 << "upend"     << none << 0 << true << true;
    QTest::newRow("upgrade end after loss") << 5 << 1 << "upend"     << none << 5 << false << false;
    // A firmware reply also assigns past the priorities: App lowers 3 to 0. States 4 and 5 are the
    // exceptions that it leaves alone.
    QTest::newRow("fw info App")            << 3 << 0 << "fminfo"    << QVariant("App") << 0 << true << false;
    QTest::newRow("fw info loader")         << 0 << 0 << "fminfo"    << QVariant("Loader") << 3 << true << false;
    QTest::newRow("fw info assigns")        << 2 << 0 << "fminfo"    << QVariant("App") << 0 << true << false;
    QTest::newRow("fw info after loss")     << 5 << 0 << "fminfo"    << QVariant("App") << 5 << false << false;
    QTest::newRow("fw info while upgrading") << 4 << 0 << "fminfo"   << QVariant("App") << 4 << false << false;
  }
  void stateEvents() {
    QFETCH(int, initial);
    QFETCH(int, protocol);
    QFETCH(QString, event);
    QFETCH(QVariant, arg);
    QFETCH(int, expected);
    QFETCH(bool, applied);
    QFETCH(bool, notify);
    StubDevice d;
    // Written directly so that the row starts in exactly this state, with no earlier event
    // involved.
    d.state_ = initial;
    d.protocol_type_ = uint32_t(protocol);
    DeviceStateChange c;
    // An event name missing from this chain ends in QFAIL, so a mistyped row can't pass on a
    // default result.
    if (event == "sdk") c = d.OnSdkConnected();
    else if (event == "classic") c = d.OnClassicConnected();
    else if (event == "hb") c = d.OnHeartbeat(arg.toUInt());
    else if (event == "lost") c = d.OnHeartbeatLost();
    else if (event == "exception") c = d.OnExceptionMessage();
    else if (event == "up") c = d.OnUpgradeStateChanged(true);
    else if (event == "upend") c = d.OnUpgradeStateChanged(false);
    else if (event == "fminfo") c = d.OnFirmwareInfoReply(arg.toString());
    else QFAIL("unknown event");
    QCOMPARE(d.state_, expected);
    QCOMPARE(c.applied, applied);
    QCOMPARE(c.notify, notify);
  }

  // Every pair of states against the priority table.
  void priorityRule() {
    for (int current = 0; current < kDeviceStatusCount; ++current) {
      for (int proposed = 0; proposed < kDeviceStatusCount; ++proposed) {
        StubDevice d;
        d.state_ = current;
        // Equal priority passes, so 0 to 1 and a repeat of the same state are accepted; 2 to 3
        // passes (2 against 1) and 3 to 2 does not. The expectation is computed from the table, so
        // this checks the comparison, while defaults() pins the numbers.
        const bool pass = DeviceBase::kDefaultPriority[proposed] >= DeviceBase::kDefaultPriority[current];
        QCOMPARE(d.ProposeState(proposed), pass);
        QCOMPARE(d.state_, pass ? proposed : current);
      }
    }
    StubDevice d;
    // Values outside the table, on either side, must be refused and leave the state unchanged.
    QVERIFY(!d.ProposeState(6));
    QVERIFY(!d.ProposeState(-1));
    QCOMPARE(d.state_, 0);
  }

  void heartbeatPayload_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("work");
    QTest::addColumn<uint>("status");
    // Byte 0 is the work state and bytes 2 to 5 hold the status word, lowest byte first: 78 56 34
    // 12 gives 0x12345678. The two trailing bytes are ignored.
    QTest::newRow("normal") << QByteArray::fromHex("0100785634124455") << true << 1 << 0x12345678u;
    QTest::newRow("warning bits") << QByteArray::fromHex("030000000040") << true << 3 << 0x40000000u;
    // Byte 1 is ff here and affects neither result.
    QTest::newRow("high bits") << QByteArray::fromHex("04ff000000c0") << true << 4 << 0xC0000000u;
    // Five bytes, one short of the end of the status word.
    QTest::newRow("short") << QByteArray::fromHex("0100785634") << false << 0 << 0u;
    QTest::newRow("empty") << QByteArray() << false << 0 << 0u;
  }
  void heartbeatPayload() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, ok);
    QFETCH(int, work);
    QFETCH(uint, status);
    // The nines mark the output, so a failed decode that wrote to it would be noticed.
    DeviceStatusDetail d{9, 9, 9};
    QCOMPARE(DecodeDeviceStatusDetail(reinterpret_cast<const uint8_t*>(payload.constData()), payload.size(), d), ok);
    QCOMPARE(int(d.work_state), ok ? work : 9);
    QCOMPARE(uint(d.status_word), ok ? status : 9u);
  }

  void proposedFromStatusWord_data() {
    QTest::addColumn<uint>("word");
    QTest::addColumn<int>("proposed");
    // All thirty lower bits are set and the result is still 0, so only the top two count.
    QTest::newRow("00") << 0x3FFFFFFFu << 0;
    QTest::newRow("01") << 0x40000000u << 1;
    // -1 means no state is proposed, which is why such heartbeats are ignored in stateEvents.
    QTest::newRow("10") << 0x80000000u << -1;
    QTest::newRow("11") << 0xFFFFFFFFu << -1;
  }
  void proposedFromStatusWord() {
    QFETCH(uint, word);
    QFETCH(int, proposed);
    QCOMPARE(ProposedStateFromStatusWord(word), proposed);
  }

  void firmwareText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("3.7.3.2") << QByteArray::fromHex("03070302") << "03.07.0302";
    QTest::newRow("1.2.3.4") << QByteArray::fromHex("01020304") << "01.02.0304";
    QTest::newRow("zeros") << QByteArray::fromHex("00000000") << "00.00.0000";
    // Two digits is a minimum width, not a limit: 0a, 00, 63 and ff become 10, 00, 99 and 255,
    // with no dot between the last two.
    QTest::newRow("wide") << QByteArray::fromHex("0a0063ff") << "10.00.99255";
  }
  void firmwareText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // Only a pointer is passed, without a length, so each row must supply all four bytes.
    QCOMPARE(FirmwareVersionText(reinterpret_cast<const uint8_t*>(bytes.constData())), text);
  }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDeviceState)
#include "test_device_state.moc"
