// The lidar command layer's answer decoders and the device object's state handling, fed with crafted
// acknowledgements (no device on the wire). Runs in the private namespace: every device object carries an
// SDK client with its worker threads.
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>

#include "device/classic_link.h"
#include "device/device_lidar.h"
#include "device/lidar_operation_handler.h"
#include "device_answers.h"


namespace {
// Blanks only group the bytes by field: "01 00 01000000" gives six bytes.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Puts a two-byte length, low byte first, in front of the text. Passing claimed makes the length
// disagree with the text: 40 in front of the 13 characters of "FmType:Loader" announces more than
// was sent. The default -1 stands for the true size.
QByteArray FirmwarePayload(const QByteArray& text, int claimed = -1) {
  QByteArray p;
  const int l = claimed >= 0 ? claimed : text.size();
  p.append(char(l & 0xFF));
  p.append(char(l >> 8));
  p.append(text);
  return p;
}

// Calls the handler directly, so the caller can check the device as soon as this returns. The
// first two bytes of ack are passed on as separate arguments, so ack needs at least two bytes even
// when it plays a timeout. The default length is -2 because -1 is a real input here, used by the
// "timed out" row.
void Feed(DeviceLidar& d, const QByteArray& ack, int claimed_len = -2) {
  d.GetOperationHandler()->MsgSdkAckHandle(uchar(ack.at(0)), uchar(ack.at(1)), ack,
                                           claimed_len == -2 ? ack.size() : claimed_len);
}

// A classic link that records what the device asks of it.
class FakeClassicLink : public ClassicLink {
 public:
  // Static because the device gets its link from the factory and the test holds no pointer to it.
  // Nothing resets these values, so the counts run across all instances; classicSeam is the one
  // test that uses them.
  static inline int connects = 0;
  static inline int disconnects = 0;
  static inline QObject* receiver = nullptr;
  static inline QByteArray signal;
  static inline QString host;
  static inline int result = 1;
  void SetHostAddress(const QString& h) override { host = h; }
  int SocketConnect(const QString&, uint16_t, uint16_t& host_port) override {
    ++connects;
    // Output parameter: this port must turn up in the device's host_cmd_port_.
    host_port = 50123;
    return result;
  }
  int SocketDisconnect() override {
    ++disconnects;
    return 1;
  }
  void RegisterCallbackSignal(QObject* r, const char* s) override {
    receiver = r;
    // Copies the text, so the later check does not depend on how long the caller's string lives.
    signal = s;
  }
};
}  // namespace

// Tests set and read the device's fields directly, so renaming one of those fields breaks them.
// Each test that needs a device builds a new one, which keeps state from leaking between rows;
// only the statics of FakeClassicLink outlive a device.
class TestLidarOperationHandler : public QObject {
  Q_OBJECT
 private slots:
  void firmwareInformation_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("start_state");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("entries");
    // Two blank-separated key:value tokens make two entries, and type App moves the state from 3
    // to 0.
    QTest::newRow("app and hardware") << FirmwarePayload("FmType:App HwVer:1") << 3 << 0 << 2;
    QTest::newRow("loader") << FirmwarePayload("FmType:Loader") << 0 << 3 << 1;
    // One trailing blank is enough to lose the whole text: no entries, and therefore state 3
    // although App was sent.
    QTest::newRow("trailing space") << FirmwarePayload("FmType:App ") << 0 << 3 << 0;
    // The repeated key counts once, so three tokens leave two entries; the test body checks that
    // "a" kept the value 1.
    QTest::newRow("first key wins") << FirmwarePayload("a:1 a:2 FmType:App") << 3 << 0 << 2;
    // A reply without FmType ends in the same state as a loader, 3.
    QTest::newRow("no firmware type") << FirmwarePayload("HwVer:1") << 0 << 3 << 1;
    QTest::newRow("empty reply") << QByteArray() << 0 << 3 << 9;  // 9: map left as it was
    // Short or inconsistent answers are ignored: state and map stay.
    QTest::newRow("length past the answer") << FirmwarePayload("FmType:Loader", 40) << 0 << 0 << 9;
    // One byte cannot hold the two-byte length. Unlike the empty reply above, which sets state 3,
    // this one changes nothing.
    QTest::newRow("one byte") << QByteArray(1, '\x05') << 0 << 0 << 9;
    // A late reply does not lift a lost heartbeat.
    QTest::newRow("after heartbeat loss") << FirmwarePayload("FmType:App") << 5 << 5 << 1;
    QTest::newRow("empty after heartbeat loss") << QByteArray() << 5 << 5 << 9;
  }
  void firmwareInformation() {
    QFETCH(QByteArray, payload);
    QFETCH(int, start_state);
    QFETCH(int, state);
    QFETCH(int, entries);
    DeviceLidar d("c", "c", kLidarTypeBelto);
    // Nine old entries show that an accepted reply replaces the map instead of merging into it:
    // the "app and hardware" row must end with 2 entries, not 11.
    d.firmware_info_.insert("old", "x");
    for (int i = 0; i < 8; ++i) d.firmware_info_.insert(QString::number(i), "x");  // 9 entries
    d.state_ = start_state;
    QSignalSpy spy(&d, &DeviceLidar::MsgLidarStateUpdate);
    Feed(d, Ack(0, 255, 0, payload));
    QCOMPARE(d.state_, state);
    QCOMPARE(d.firmware_info_.size(), entries);
    // Only the "first key wins" row meets this condition.
    if (entries == 2 && state == 0 && payload.contains("a:1")) QCOMPARE(d.firmware_info_.value("a"), QString("1"));
    // Firmware replies change the state without emitting the update signal.
    QCOMPARE(spy.count(), 0);
  }

  // The work state is preset to 7, so a 7 in that column means the heartbeat left it alone. The
  // state follows from the top two bits of the status word: 00 gives 0 and 01 gives 1, unless the
  // device is already in state 2 or 5.
  void heartbeat_data() {
    QTest::addColumn<QByteArray>("ack");
    QTest::addColumn<int>("claimed");
    QTest::addColumn<int>("start_state");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("work_state");
    QTest::addColumn<quint32>("status_word");
    QTest::addColumn<int>("notified");
    // Six payload bytes: the work state comes first and the last four are the status word, low
    // byte first, so 01000000 reads as 1.
    QTest::newRow("normal") << Ack(0, 3, 0, Hex("01 00 01000000")) << -2 << 1 << 0 << 1 << 1u << 1;
    // 00000040 reads as 0x40000000, whose top two bits are 01.
    QTest::newRow("warning") << Ack(0, 3, 0, Hex("01 00 00000040")) << -2 << 0 << 1 << 1 << 0x40000000u << 1;
    // Top bits 10 store the word and do nothing else in a heartbeat. The same bits in an exception
    // message set state 2, see exceptionMessage.
    QTest::newRow("bits 10: nothing but the word") << Ack(0, 3, 0, Hex("02 00 00000080")) << -2 << 0 << 0 << 7
                                                  << 0x80000000u << 0;
    // A warning must not lower state 2 to 1. The word is still stored and listeners are still
    // told, but the work state is not taken over.
    QTest::newRow("warning while exception") << Ack(0, 3, 0, Hex("01 00 00000040")) << -2 << 2 << 2 << 7
                                             << 0x40000000u << 1;
    QTest::newRow("refused: lost") << Ack(0, 3, 1) << -2 << 0 << 5 << 7 << 0u << 1;
    // The size 2 is given explicitly because the literal starts with a zero byte, where a plain C
    // string would end. Length -1 reports the timeout.
    QTest::newRow("timed out: lost") << QByteArray("\x00\x03", 2) << -1 << 0 << 5 << 7 << 0u << 1;
    // State 5 is sticky: a good heartbeat does not clear it, though it still notifies.
    QTest::newRow("normal after loss") << Ack(0, 3, 0, Hex("01 00 00000000")) << -2 << 5 << 5 << 7 << 0u << 1;
    // Five bytes instead of six. A malformed answer is dropped and, unlike a refusal, does not
    // count as a loss.
    QTest::newRow("short payload ignored") << Ack(0, 3, 0, Hex("01 00 000000")) << -2 << 1 << 1 << 7 << 0u << 0;
    // The claimed length has to be checked against the real array, or the decoder would read past
    // its end.
    QTest::newRow("claimed longer than sent") << Ack(0, 3, 0, Hex("01 00")) << 40 << 1 << 1 << 7 << 0u << 0;
  }
  void heartbeat() {
    QFETCH(QByteArray, ack);
    QFETCH(int, claimed);
    QFETCH(int, start_state);
    QFETCH(int, state);
    QFETCH(int, work_state);
    QFETCH(quint32, status_word);
    QFETCH(int, notified);
    DeviceLidar d("c", "c", kLidarTypeBelto);
    d.state_ = start_state;
    d.work_state_ = 7;
    QSignalSpy spy(&d, &DeviceLidar::MsgLidarStateUpdate);
    Feed(d, ack, claimed);
    QCOMPARE(d.state_, state);
    QCOMPARE(d.work_state_, work_state);
    QCOMPARE(d.status_word_, status_word);
    QCOMPARE(spy.count(), notified);
  }

  void exceptionMessage_data() {
    QTest::addColumn<QByteArray>("msg");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("notified");
    // The message is two identifying bytes plus the status word, so exactly six bytes are
    // accepted; 01000080 reads as 0x80000001.
    QTest::newRow("six bytes") << Hex("00 07 01000080") << 2 << 1;
    QTest::newRow("seven bytes ignored") << Hex("00 07 01000080 00") << 0 << 0;
    QTest::newRow("five bytes ignored") << Hex("00 07 010000") << 0 << 0;
  }
  void exceptionMessage() {
    QFETCH(QByteArray, msg);
    QFETCH(int, state);
    QFETCH(int, notified);
    // No state is preset, so the ignored rows rely on a new device starting at 0.
    DeviceLidar d("c", "c", kLidarTypeBelto);
    QSignalSpy spy(&d, &DeviceLidar::MsgLidarStateUpdate);
    Feed(d, msg);
    QCOMPARE(d.state_, state);
    QCOMPARE(spy.count(), notified);
    if (state == 2) {
      // The message has no byte for the work state; the handler sets 4 itself.
      QCOMPARE(d.work_state_, 4);
      QCOMPARE(d.status_word_, 0x80000001u);
    }
  }

  // The field column names the member that replies() turns into text for comparison. Members are
  // preset to 9 (7, 1 and 2 for the address details), so those values mean the reply was ignored.
  void replies_data() {
    QTest::addColumn<QByteArray>("ack");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    // The first two bytes are followed by dots and the last two are joined.
    QTest::newRow("version") << Ack(0, 2, 0, Hex("03 07 03 02")) << "version" << "03.07.0302";
    QTest::newRow("version short") << Ack(0, 2, 0, Hex("03 07 03")) << "version" << "";
    QTest::newRow("version refused") << Ack(0, 2, 1, Hex("03 07 03 02")) << "version" << "";
    // One mode byte, then address, mask and gateway of four bytes each, 13 in all. These are read
    // high byte first, unlike the status word.
    QTest::newRow("ip 13") << Ack(0, 9, 0, Hex("01 C000020A FFFFFF00 C0000201")) << "ip" << "1 ffffff00 c0000201";
    // The short form carries mode and address only, so mask and gateway become 0 instead of
    // keeping their old values.
    QTest::newRow("ip 5") << Ack(0, 9, 0, Hex("00 C000020A")) << "ip" << "0 0 0";
    QTest::newRow("ip 9 ignored") << Ack(0, 9, 0, Hex("00 C000020A FFFFFF00")) << "ip" << "7 1 2";
    // After three leading bytes each pair is a two-byte key, a two-byte length, both low byte
    // first, and the value. Key 1 fills high_sensitivity_ and key 2 repetitive_scan_.
    QTest::newRow("pairs two") << Ack(0, 12, 0, Hex("0000 00  0100 0100 01  0200 0100 01")) << "pairs" << "1 1";
    // The second pair claims five bytes where one is left. Parsing stops there, but the first pair
    // stays applied.
    QTest::newRow("pairs second overruns") << Ack(0, 12, 0, Hex("0000 00  0100 0100 01  0200 0500 01"))
                                           << "pairs" << "1 9";
    QTest::newRow("pairs header cut") << Ack(0, 12, 0, Hex("0000 00  0100 0100 01  0200 01")) << "pairs" << "1 9";
    // A zero-length value leaves its setting alone, and parsing goes on with the next pair.
    QTest::newRow("pairs empty value") << Ack(0, 12, 0, Hex("0000 00  0100 0000  0200 0100 01")) << "pairs"
                                       << "9 1";
    QTest::newRow("pairs status only") << Ack(0, 12, 0, Hex("0000 00")) << "pairs" << "9 9";
    QTest::newRow("fan") << Ack(1, 5, 0, Hex("00")) << "fan" << "0";
    QTest::newRow("fan no byte") << Ack(1, 5, 0) << "fan" << "9";
    QTest::newRow("echo") << Ack(1, 7, 0, Hex("02")) << "echo" << "2";
    QTest::newRow("echo refused") << Ack(1, 7, 1, Hex("02")) << "echo" << "9";
    QTest::newRow("imu") << Ack(1, 9, 0, Hex("01")) << "imu" << "1";
    QTest::newRow("imu no byte") << Ack(1, 9, 0) << "imu" << "9";
    // Three floats for the angles, then three signed 32-bit offsets in millimetres, stored as
    // metres: FB000000 is 251, so 0.251, and FEFFFFFF is -2, so -0.002.
    QTest::newRow("extrinsic") << Ack(1, 2, 0, Hex("0000803F 00000040 00004040 FB000000 FEFFFFFF E8030000"))
                               << "extrinsic" << "1 2 3 0.251 -0.002 1";
    // One byte short of 24, so not even the complete leading fields are taken.
    QTest::newRow("extrinsic short") << Ack(1, 2, 0, Hex("0000803F 00000040 00004040 FB000000 FEFFFFFF E80300"))
                                     << "extrinsic" << "9 9 9 9 9 9";
  }
  void replies() {
    QFETCH(QByteArray, ack);
    QFETCH(QString, field);
    QFETCH(QString, value);
    DeviceLidar d("c", "c", kLidarTypeBelto);
    d.ip_detail_ = LidarIpDetail{7, 0xC000020A, 1, 2};
    d.high_sensitivity_ = d.repetitive_scan_ = 9;
    d.fan_on_ = d.echo_type_ = d.imu_freq_ = 9;
    d.external_param_ = LidarExternalParam{9, 9, 9, 9, 9, 9};
    QSignalSpy ext(&d, &DeviceLidar::MsgExtrinsicParamChanged);
    Feed(d, ack);
    QString got;
    if (field == "version") got = d.info_.firmware_version;
    if (field == "ip")
      got = QStringLiteral("%1 %2 %3").arg(d.ip_detail_.ip_mode).arg(d.ip_detail_.net_mask, 0, 16).arg(
          d.ip_detail_.gateway, 0, 16);
    if (field == "pairs") got = QStringLiteral("%1 %2").arg(d.high_sensitivity_).arg(d.repetitive_scan_);
    if (field == "fan") got = QString::number(d.fan_on_);
    if (field == "echo") got = QString::number(d.echo_type_);
    if (field == "imu") got = QString::number(d.imu_freq_);
    if (field == "extrinsic") {
      const LidarExternalParam& p = d.external_param_;
      got = QStringLiteral("%1 %2 %3 %4 %5 %6").arg(p.roll).arg(p.pitch).arg(p.yaw).arg(p.x).arg(p.y).arg(p.z);
      // A value starting with 9 marks the ignored row; only an accepted reply emits the signal and
      // sets external_get_ok_.
      QCOMPARE(ext.count(), value.startsWith('9') ? 0 : 1);
      QCOMPARE(d.GetOperationHandler()->external_get_ok_, !value.startsWith('9'));
    }
    QCOMPARE(got, value);
    QCOMPARE(d.ip_detail_.ip, 0xC000020Au);  // the connected address is never replaced
  }

  void offsetRounding_data() {
    QTest::addColumn<float>("metres");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("mm");
    QTest::newRow("0.251") << 0.251f << true << 251;
    // Rounds to the nearest millimetre; truncation would give 1 here and -1 for -0.0019.
    QTest::newRow("0.0015") << 0.0015f << true << 2;
    QTest::newRow("-0.0019") << -0.0019f << true << -2;
    QTest::newRow("-0.0004") << -0.0004f << true << 0;
    QTest::newRow("12.3456") << 12.3456f << true << 12346;
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << false << 0;
    QTest::newRow("inf") << std::numeric_limits<float>::infinity() << false << 0;
    // 3.0e6 m is 3.0e9 mm, above the 32-bit limit of 2147483647.
    QTest::newRow("too far") << 3.0e6f << false << 0;
  }
  void offsetRounding() {
    QFETCH(float, metres);
    QFETCH(bool, ok);
    QFETCH(int, mm);
    int32_t got = 0;
    QCOMPARE(DeviceLidar::OffsetToMillimetres(metres, got), ok);
    if (ok) QCOMPARE(got, mm);
  }

  void upgradeAndLoss() {
    DeviceLidar d("c", "c", kLidarTypeBelto);
    QSignalSpy spy(&d, &DeviceLidar::MsgLidarStateUpdate);
    d.SetUpgradeState(true);
    QCOMPARE(d.state_, 4);
    d.SetUpgradeState(false);
    QCOMPARE(d.state_, 0);
    QCOMPARE(spy.count(), 2);
    // A loss report has no data, so the handler must cope with a null pointer and length 0.
    d.GetOperationHandler()->MsgApiAckHandle(35, 1, nullptr, 0);  // the classic loss report counts too
    QCOMPARE(d.state_, 5);
    d.SetUpgradeState(false);
    d.SetUpgradeState(true);
    QCOMPARE(d.state_, 5);
    // Two upgrade changes plus one loss. After the loss SetUpgradeState neither changes state 5
    // nor notifies.
    QCOMPARE(spy.count(), 3);
  }

  void configsCacheOnlyKnownKeys() {
    // Nothing connected: the client refuses, nothing is cached.
    DeviceLidar d("c", "c", kLidarTypeMyrt);
    const uint8_t one = 1;
    QVector<SdkLidarConfigPair> pairs{SdkLidarConfigPair(1, 1, &one), SdkLidarConfigPair(3, 1, &one)};
    QCOMPARE(d.SetConfigs(pairs), -1);
    QCOMPARE(d.high_sensitivity_, uint8_t(0));
  }

  void classicSeam() {
    // Without a classic client the classic path fails.
    {
      DeviceLidar d("c", "c", kLidarTypeCorra);
      // Has to run before the factory is set below.
      QCOMPARE(d.ConnectDevice(0xC0000201, 0, 0xC000020A, 65000, kDeviceProtocolClassic), -1);
      QVERIFY(!d.is_connected_);
    }
    SetClassicLinkFactory([]() { return new FakeClassicLink; });
    {
      DeviceLidar d("c", "c", kLidarTypeCorra);
      QSignalSpy spy(&d, &DeviceLidar::MsgLidarStateUpdate);
      QCOMPARE(d.ConnectDevice(0xC0000201, 0, 0xC000020A, 65000, kDeviceProtocolClassic), 1);
      QCOMPARE(FakeClassicLink::host, QString("192.0.2.1"));
      QCOMPARE(d.state_, 3);
      QCOMPARE(d.host_cmd_port_, quint16(50123));
      QCOMPARE(d.protocol_type_, uint32_t(kDeviceProtocolClassic));
      QCOMPARE(spy.count(), 1);
      QCOMPARE(FakeClassicLink::receiver, static_cast<QObject*>(d.GetOperationHandler()));
      // Tested with contains because Qt's SIGNAL macro puts a code digit before the signature.
      QVERIFY(FakeClassicLink::signal.contains("MsgApiAck(int,int,unsigned char*,int)"));
      QCOMPARE(d.InitSettingsFromDevice(), 1);
      // The engine's loss report arrives through the registered signal.
      QVERIFY(QMetaObject::invokeMethod(d.GetOperationHandler(), "MsgApiAck", Qt::DirectConnection, Q_ARG(int, 35),
                                        Q_ARG(int, 1), Q_ARG(unsigned char*, nullptr), Q_ARG(int, 0)));
      QCOMPARE(d.state_, 5);
      QCOMPARE(d.DisconnectDevice(), 1);
      // Read while the device still exists, so only the explicit DisconnectDevice call can account
      // for it.
      QCOMPARE(FakeClassicLink::disconnects, 1);
    }
    // The factory setting outlives the devices, so it is removed again here.
    SetClassicLinkFactory(nullptr);
  }
};

QTEST_MAIN(TestLidarOperationHandler)
#include "test_lidar_operation_handler.moc"
