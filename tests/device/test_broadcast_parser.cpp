/*
 * Checks how broadcast datagrams of the SDK and the classic protocol become probe records. Built
 * frames, whole or damaged, go to one listener per protocol through GetSnFromData; GetProbeResult
 * then hands over each listener's window, and MergeProbeWindows joins the two into one map that is
 * compared as text. Smaller tests call the device type tables and the frame head search directly,
 * and pin the return values for a negative and a zero length.
 */
#include <QTest>

#include "broadcast_frames.h"
#include "device/broadcast_parser.h"
#include "device/device_broadcast_handler.h"
#include "device/device_prober.h"

namespace {
using test_frames::SdkBroadcast;
using test_frames::V1Broadcast;

const uint32_t kFirstSender = 0xC000020A;  // 192.0.2.10; datagram i comes from 192.0.2.(10 + i)
const uint16_t kSdkSenderPort = 41000;

const uint8_t* U8(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

// "code|kind|model|protocol|port|last octet"
QString Describe(const QString& key, const DeviceProbeDetail& d) {
  // Only the last octet of the address is kept, which is enough to tell which datagram of a row
  // supplied the record: 10 for the first, 11 for the second.
  return QStringLiteral("%1|%2|%3|%4|%5|%6")
      .arg(key)
      .arg(d.device_kind)
      .arg(d.lidar_type)
      .arg(d.protocol_type)
      .arg(d.port)
      .arg(d.ip & 0xFF);
}

// Works on its own copy, so frames shared between rows stay intact. Flipping one bit always
// changes the byte, and the offset must lie inside the frame.
QByteArray Corrupt(QByteArray f, int offset) {
  f[offset] = char(f[offset] ^ 0x01);
  return f;
}
}  // namespace

class TestBroadcastParser : public QObject {
  Q_OBJECT
 private slots:
  // The test frame builders agree with known frames of both protocols.
  void builderKnownAnswers() {
    // Fixed bytes keep the builders honest: a mistake shared by builder and parser would otherwise
    // pass unnoticed. The third byte, 0f, is the frame length: 9 header bytes, 2 of payload and 4
    // of CRC-32 make 15.
    QCOMPARE(test_frames::SdkFrame(QByteArray::fromHex("0003")).toHex(), QByteArray("aa010f00000000006a00034d03eaf1"));
    QCOMPARE(test_frames::V1Frame(0x00, 0x07, QByteArray::fromHex("01"), 5).toHex(), QByteArray("550e04660aad05004000070137e2"));
    QCOMPARE(SdkBroadcast("X", 1).size(), device_broadcast::kSdkBroadcastLength);
    QCOMPARE(V1Broadcast("X", 1, 1).size(), device_broadcast::kV1BroadcastLength);
  }

  void parse_data() {
    QTest::addColumn<QByteArrayList>("sdk");  // datagrams to the SDK listener, in arrival order
    QTest::addColumn<QByteArrayList>("v1");   // datagrams to the classic listener
    QTest::addColumn<QStringList>("expected");

    const QByteArray s1 = SdkBroadcast("3GGDJ1234500101", 1);
    const QByteArray s2 = SdkBroadcast("HUB000000000077", 0);
    const QByteArray c1 = V1Broadcast("1PQDH7600103271", 0, 65000);
    QTest::newRow("sdk lidar") << QByteArrayList{s1} << QByteArrayList{} << QStringList{"3GGDJ1234500101|1|1|0|41000|10"};
    QTest::newRow("sdk hub") << QByteArrayList{s2} << QByteArrayList{} << QStringList{"HUB000000000077|2|0|0|41000|10"};
    // A classic record takes its port from the frame, here 65000, while an SDK record takes the
    // sender's port, 41000.
    QTest::newRow("classic lidar") << QByteArrayList{} << QByteArrayList{c1} << QStringList{"1PQDH7600103271|1|1|1|65000|10"};
    // A device type outside the table does not drop the device: it is listed with kind 0 and model
    // 0.
    QTest::newRow("sdk unknown type 9") << QByteArrayList{SdkBroadcast("T9", 9)} << QByteArrayList{} << QStringList{"T9|0|0|0|41000|10"};
    QTest::newRow("sdk negative type") << QByteArrayList{SdkBroadcast("TN", -3)} << QByteArrayList{} << QStringList{"TN|0|0|0|41000|10"};
    // The expected list follows the map's text order of codes, not arrival, so C12 comes before
    // C2.
    QTest::newRow("classic types 2 3 12") << QByteArrayList{}
                                          << QByteArrayList{V1Broadcast("C2", 2, 1) + V1Broadcast("C3", 3, 2) + V1Broadcast("C12", 12, 3)}
                                          << QStringList{"C12|1|255|1|3|10", "C2|1|255|1|1|10", "C3|1|255|1|2|10"};
    // Offset 33 is the last byte of the CRC-32 that closes the 34-byte frame.
    QTest::newRow("sdk bad crc32") << QByteArrayList{Corrupt(s1, 33)} << QByteArrayList{} << QStringList{};
    // Offset 7 lies in the header's own checksum, just before the payload starts at offset 9.
    QTest::newRow("sdk bad header crc") << QByteArrayList{Corrupt(s1, 7)} << QByteArrayList{} << QStringList{};
    QTest::newRow("sdk payload bit flip") << QByteArrayList{Corrupt(s1, 15)} << QByteArrayList{} << QStringList{};
    QTest::newRow("sdk command id 1") << QByteArrayList{SdkBroadcast("X1", 1, 0, 1)} << QByteArrayList{} << QStringList{};
    QTest::newRow("sdk command set 1") << QByteArrayList{SdkBroadcast("X1", 1, 1, 0)} << QByteArrayList{} << QStringList{};
    QTest::newRow("sdk 33 bytes") << QByteArrayList{s1.left(33)} << QByteArrayList{} << QStringList{};
    // A well-formed frame with command set 0 and id 0, but 9 + 22 + 4 = 35 bytes long, one more
    // than a broadcast.
    QTest::newRow("sdk other length") << QByteArrayList{test_frames::SdkFrame(QByteArray(22, '\0'))} << QByteArrayList{} << QStringList{};
    QTest::newRow("classic bad crc16") << QByteArrayList{} << QByteArrayList{Corrupt(c1, 31)} << QStringList{};
    QTest::newRow("classic bad crc8") << QByteArrayList{} << QByteArrayList{Corrupt(c1, 3)} << QStringList{};
    QTest::newRow("classic wrong id") << QByteArrayList{} << QByteArrayList{V1Broadcast("X", 0, 1, 0x32, 0x22)} << QStringList{};
    QTest::newRow("classic wrong set") << QByteArrayList{} << QByteArrayList{V1Broadcast("X", 0, 1, 0x00, 0x21)} << QStringList{};
    QTest::newRow("classic 31 bytes") << QByteArrayList{} << QByteArrayList{c1.left(31)} << QStringList{};
    QTest::newRow("sdk frame to classic port") << QByteArrayList{} << QByteArrayList{s1} << QStringList{};
    QTest::newRow("classic frame to sdk port") << QByteArrayList{c1} << QByteArrayList{} << QStringList{};
    QTest::newRow("two sdk frames in one datagram")
        << QByteArrayList{s1 + s2} << QByteArrayList{} << QStringList{"3GGDJ1234500101|1|1|0|41000|10", "HUB000000000077|2|0|0|41000|10"};
    QTest::newRow("two classic frames in one datagram")
        << QByteArrayList{} << QByteArrayList{V1Broadcast("A", 7, 10) + V1Broadcast("B", 6, 11)} << QStringList{"A|1|5|1|10|10", "B|2|4|1|11|10"};
    // noise in front: stray start bytes whose length fields point far beyond the datagram must not
    // swallow the broadcast behind them
    QTest::newRow("noise before sdk") << QByteArrayList{QByteArray::fromHex("00aa01ffff00aa12aa") + s1} << QByteArrayList{}
                                      << QStringList{"3GGDJ1234500101|1|1|0|41000|10"};
    // The cut frame still has an intact header claiming 34 bytes, which would reach 14 bytes into
    // s1. The scan must not skip that claimed length, or it would miss the start of s1.
    QTest::newRow("truncated sdk before sdk") << QByteArrayList{s2.left(20) + s1} << QByteArrayList{}
                                              << QStringList{"3GGDJ1234500101|1|1|0|41000|10"};
    // Here the first frame is complete and fails only at its CRC-32, whose first byte is at offset
    // 30.
    QTest::newRow("corrupt sdk before sdk") << QByteArrayList{Corrupt(s2, 30) + s1} << QByteArrayList{}
                                            << QStringList{"3GGDJ1234500101|1|1|0|41000|10"};
    QTest::newRow("noise before classic") << QByteArrayList{} << QByteArrayList{QByteArray::fromHex("0155ff0355") + c1}
                                          << QStringList{"1PQDH7600103271|1|1|1|65000|10"};
    // The 12 bytes left claim a 32-byte frame, so they would cover the first 20 bytes of the good
    // one.
    QTest::newRow("truncated classic before classic") << QByteArrayList{} << QByteArrayList{c1.left(12) + V1Broadcast("B", 1, 9)}
                                                      << QStringList{"B|1|2|1|9|10"};
    QTest::newRow("trailing bytes dropped") << QByteArrayList{s1 + s2.left(30)} << QByteArrayList{}
                                            << QStringList{"3GGDJ1234500101|1|1|0|41000|10"};
    // SDK type 6 and classic type 8 both map to kind 1, model 6, so the protocol and port columns
    // show which record was kept.
    QTest::newRow("code on both ports listed with sdk record")
        << QByteArrayList{SdkBroadcast("BOTH1", 6)} << QByteArrayList{V1Broadcast("BOTH1", 8, 60000)} << QStringList{"BOTH1|1|6|0|41000|10"};
    // Had the second datagram won, the record would read model 2 and last octet 11.
    QTest::newRow("first broadcast of a code wins")
        << QByteArrayList{SdkBroadcast("SAME", 1), SdkBroadcast("SAME", 2)} << QByteArrayList{} << QStringList{"SAME|1|1|0|41000|10"};
    QTest::newRow("first in datagram wins")
        << QByteArrayList{SdkBroadcast("SAME", 3) + SdkBroadcast("SAME", 2)} << QByteArrayList{} << QStringList{"SAME|1|3|0|41000|10"};
    // The code field may be filled without a terminator; the record keeps 15 characters so that
    // its code still ends in a zero byte.
    QTest::newRow("code of 16 characters cut to 15")
        << QByteArrayList{SdkBroadcast("ABCDEFGHIJKLMNOP", 1)} << QByteArrayList{} << QStringList{"ABCDEFGHIJKLMNO|1|1|0|41000|10"};
    // The code is the key of the map, so a broadcast without one gives no record.
    QTest::newRow("empty code skipped") << QByteArrayList{SdkBroadcast("", 1)} << QByteArrayList{V1Broadcast("", 1, 5)} << QStringList{};
    QTest::newRow("empty datagram") << QByteArrayList{QByteArray()} << QByteArrayList{QByteArray()} << QStringList{};
  }
  // Sends one row through both listeners and the merge. The listeners are new for each row because
  // they gather records until the window is fetched.
  void parse() {
    QFETCH(QByteArrayList, sdk);
    QFETCH(QByteArrayList, v1);
    QFETCH(QStringList, expected);
    DeviceBroadcastHandler sdk_listener;
    DeviceV1BroadcastHandler v1_listener;
    for (int i = 0; i < sdk.size(); ++i) {
      // datagrams are copied to exactly sized buffers so that ASan sees any read beyond them
      std::vector<uint8_t> copy(sdk.at(i).begin(), sdk.at(i).end());
      sdk_listener.GetSnFromData(copy.data(), int(copy.size()), kFirstSender + uint32_t(i), kSdkSenderPort);
    }
    for (int i = 0; i < v1.size(); ++i) {
      std::vector<uint8_t> copy(v1.at(i).begin(), v1.at(i).end());
      // The sender port 12345 appears in no expected record, so using it in place of the frame's
      // port would show.
      v1_listener.GetSnFromData(copy.data(), int(copy.size()), kFirstSender + uint32_t(i), 12345);
    }
    QMap<QString, DeviceProbeDetail> sdk_window, v1_window, probe;
    sdk_listener.GetProbeResult(sdk_window);
    v1_listener.GetProbeResult(v1_window);
    DeviceProber::MergeProbeWindows(probe, sdk_window, v1_window);
    QStringList got;
    for (auto it = probe.constBegin(); it != probe.constEnd(); ++it) {
      // The code inside the record must be terminated and equal to its key.
      QCOMPARE(QString::fromLatin1(it.value().code), it.key());
      got << Describe(it.key(), it.value());
    }
    // QMap iterates in key order, so rows must list their expected records sorted by code.
    QCOMPARE(got, expected);

    // the window is handed over once
    sdk_listener.GetProbeResult(sdk_window);
    // The same map is passed again, so the call must leave it empty rather than add to what it
    // held.
    QVERIFY(sdk_window.isEmpty());
  }

  void negativeLength() {
    DeviceBroadcastHandler sdk_listener;
    DeviceV1BroadcastHandler v1_listener;
    const uint8_t b = 0;
    // The pointer is valid here, so it is the negative length alone that gives -1. A null pointer
    // with length 0 counts as an empty datagram and returns 0.
    QCOMPARE(sdk_listener.GetSnFromData(&b, -1, 0, 0), -1);
    QCOMPARE(v1_listener.GetSnFromData(&b, -1, 0, 0), -1);
    QCOMPARE(v1_listener.GetSnFromData(nullptr, 0, 0, 0), 0);
  }

  // The device type byte of an SDK and of a classic (v1) broadcast -> device kind and model.
  void deviceTypes_data() {
    QTest::addColumn<bool>("sdk");
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("kind");
    QTest::addColumn<uint>("model");
    // Indexed by the type byte; for types 0 to 7 the SDK model equals the type, and types 0 and 4
    // are hubs, kind 2.
    const uint sdk_kinds[] = {2, 1, 1, 1, 2, 1, 1, 1};
    for (int t = 0; t < 8; ++t) QTest::addRow("sdk type %d", t) << true << t << sdk_kinds[t] << uint(t);
    QTest::newRow("sdk type 8") << true << 8 << 0u << 0u;
    QTest::newRow("sdk type 127") << true << 127 << 0u << 0u;
    // The type byte is signed, so negative values must fall to the unknown case and not index a
    // table.
    QTest::newRow("sdk type -1") << true << -1 << 0u << 0u;
    QTest::newRow("sdk type -128") << true << -128 << 0u << 0u;
    // Classic types have their own numbering: type 4 is model 3, and types 5 and 6 are the hubs,
    // models 0 and 4. Beyond the table the answer is kind 1 with model 255, unlike the SDK's 0 and
    // 0.
    const uint v1_kinds[] = {1, 1, 1, 1, 1, 2, 2, 1, 1, 1};
    const uint v1_models[] = {1, 2, 255, 255, 3, 0, 4, 5, 6, 7};
    for (int t = 0; t < 10; ++t) QTest::addRow("v1 type %d", t) << false << t << v1_kinds[t] << v1_models[t];
    QTest::newRow("v1 type 10") << false << 10 << 1u << 255u;
    QTest::newRow("v1 type 127") << false << 127 << 1u << 255u;
    QTest::newRow("v1 type -1") << false << -1 << 1u << 255u;
  }
  void deviceTypes() {
    QFETCH(bool, sdk);
    QFETCH(int, type);
    QFETCH(uint, kind);
    QFETCH(uint, model);
    // No row expects 99, so an output left unwritten fails the comparison.
    uint32_t k = 99, m = 99;
    if (sdk)
      device_broadcast::SdkDeviceTypeToModel(int8_t(type), k, m);
    else
      device_broadcast::V1DeviceTypeToModel(int8_t(type), k, m);
    QCOMPARE(uint(k), kind);
    QCOMPARE(uint(m), model);
  }

  void frameHead() {
    const QByteArray a = QByteArray::fromHex("0102aa03");
    QCOMPARE(device_broadcast::FindFrameHead(U8(a), a.size()), 2);
    // Not found is reported as the length itself. The AA at index 2 lies outside the two bytes
    // given, so this 2 means none, while the 2 above is a position; callers must compare the
    // result with the length.
    QCOMPARE(device_broadcast::FindFrameHead(U8(a), 2), 2);
    QCOMPARE(device_broadcast::FindFrameHead(U8(a), 0), 0);
  }
};

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestBroadcastParser)
#include "test_broadcast_parser.moc"
