// Client operations of the classic protocol against the simulated sensor: bytes on the wire, answers
// delivered to the registered receiver, time-outs, refusals, foreign senders and caller buffers.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <atomic>
#include <thread>
#include <QTest>
#include <functional>
#include <memory>

#include "classic_test_util.h"
#include "protocol/classic/classic_commands.h"
#include "protocol/crc_v1.h"
#include "support/wait_until.h"

using namespace classic_test;

namespace {
using Operation = std::function<int(LidarAPI&, unsigned char*)>;
// Room offered to operations that return device data. It is larger than any expected result in the
// tables, so a write past the allowed length lands inside the array and can be detected.
constexpr int kDst = 64;
const unsigned char kChunk[3] = {0xAA, 0xBB, 0xCC};
// Counts up from 0, so a shifted, reversed or shortened digest would be visible in the expected
// payload.
const unsigned char kMd5[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Device codes travel in a 16-byte field. The five characters of CODE1 are followed by 11 null
// bytes, and requests that name a device behind the hub carry this block first.
const QByteArray kCode = QByteArray("CODE1") + QByteArray(11, '\0');

// The connect's allowance is two 100 ms ticks, which a loaded machine may let expire: then it is asked again
// from a fresh link (the disconnect also starts the sequence numbers anew), as a user connects again.
bool Connect(LidarAPI& api, const QString& ip, unsigned short& port) {
  return test_support::Handshake(
      [&, again = false]() mutable {
        // The first try has nothing to close. Later tries do, and without the disconnect the
        // sequence numbers would carry on from the failed attempt.
        if (again) api.Socket_disconnect();
        again = true;
        // The explicit comparison matters because a failed connect returns -1, which would count
        // as true on its own.
        return api.Socket_connect(ip, kDevicePort, port, 0x32, 13, 5) == 1;
      },
      [] { return true; });
}
}  // namespace

// Needed to store an Operation in a test table column. The macro specialises a Qt template and so
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Operation)

// A command layer that only wants the acknowledgement's type and status.
class PartialAckReceiver : public QObject {
  Q_OBJECT
 public:
  // Types in order of arrival, which lets a test check both how many reports came and what they
  // were.
  QList<int> types;
 public slots:
  // Takes the two leading arguments of the four-argument report; Qt drops the trailing ones. The
  // onText slot below takes a string instead and serves as the incompatible case.
  void onAck(int type, int) { types.append(type); }
  void onText(QString) {}
};

// Runs the client's operations over one link that is opened in initTestCase and shared by the
// tests. Because the link persists, sequence numbers keep rising from row to row, so a test reads
// next_sequence_number() before its request instead of assuming a value. init() restores the
// simulator and empties the report list between rows. Tests that need another link state, such as
// never connected or connected twice, create their own LidarAPI and leave m_api alone.
class TestClassicOps : public QObject {
  Q_OBJECT
  std::unique_ptr<ClassicSensorSim> m_sim;
  // Members are destroyed in reverse order, so the receiver and the client go before the simulator
  // they depend on.
  std::unique_ptr<LidarAPI> m_api;
  std::unique_ptr<AckReceiver> m_rx;
  // Control port of the shared link. Frames forged by other senders are aimed at it, and the log
  // port is derived from it by adding 5001.
  unsigned short m_hostPort = 0;

  // Last frame with this id that the device received.
  ClassicSensorSim::Received lastFrame(int id) {
    const auto frames = m_sim->received(id);
    // An empty default frame stands for "nothing received", so a test fails on a comparison rather
    // than by reading from an empty list.
    return frames.isEmpty() ? ClassicSensorSim::Received() : frames.last();
  }

  // The device answers `id` busy (253); `start` makes the request, whose sequence number goes to `seq`. Returns
  // once the busy answer has been reported (status 2).
  void startAnsweredBusy(int id, const std::function<int()>& start, quint16& seq) {
    // 253 is 0xFD, the same code the tests later send by hand to repeat the busy answer. Both
    // settings must be in place before the request goes out.
    m_sim->setReturnCode(id, 253);
    m_sim->setAnswerData(id, hex("0000"));
    // Read before the start, because the request itself uses this number and later answers must
    // repeat it to be matched.
    seq = m_api->next_sequence_number();
    // A failing check here leaves only this helper and not the test that called it. Callers
    // therefore test currentTestFailed() right afterwards.
    QCOMPARE(start(), 1);
    TVK_WAIT_COMPARE(m_rx->count(id), 1);
    QCOMPARE(m_rx->last().status, 2);
  }

 private slots:
  void initTestCase() {
    qRegisterMetaType<unsigned char*>("unsigned char*");
    m_sim = std::make_unique<ClassicSensorSim>(QHostAddress(kDeviceA), kDevicePort);
    QVERIFY(m_sim->start());
    m_api = std::make_unique<LidarAPI>();
    m_rx = std::make_unique<AckReceiver>();
    // The receiver is linked before the connect, so nothing reported by the new link can be
    // missed.
    QVERIFY(m_rx->ListenTo(*m_api));
    m_api->set_host_address(kHost);
    // If the connect fails here, Qt Test skips all test functions, since none of them could work
    // without the link.
    QVERIFY(Connect(*m_api, kDeviceA, m_hostPort));
  }

  // Qt calls this before each data row and not just once per test function, so answers, silence
  // and return codes set by one row do not reach the next.
  void init() {
    m_sim->reset();
    m_sim->clearReceived();
    quiet(20);  // what is still queued from the row before is delivered, then dropped
    m_rx->acks.clear();
  }

  void cleanupTestCase() {
    // The client is torn down first, while the device it is linked to still exists.
    m_api.reset();
    m_sim.reset();
  }

  // Each row gives an operation, the exact payload it must send, what the simulator answers and
  // what the caller must get back. The rows use the waiting form where an operation offers the
  // choice, so the result is final when the call returns. Multi-byte numbers in the payloads have
  // their low byte first.
  void sendsCommandBytes_data() {
    QTest::addColumn<Operation>("op");
    QTest::addColumn<int>("cmdSet");
    QTest::addColumn<int>("cmdId");
    QTest::addColumn<int>("byte8");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("answer");     // data after the return code
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("dst");        // what the operation leaves in the caller's buffer

    // The common case needs few arguments: no answer data, result 1, untouched buffer and 0x20 in
    // byte 8. Note that byte8 comes last here but is streamed fourth, because the stream must
    // follow the order of the columns.
    auto row = [](const char* name, Operation op, int set, int id, const QByteArray& payload, const QByteArray& answer = {},
                  int result = 1, const QByteArray& dst = {}, int byte8 = 0x20) {
      QTest::newRow(name) << op << set << id << byte8 << payload << answer << result << dst;
    };
    // The payload is the offset 16 and then the length 4. The answer has eight leading bytes
    // before the data and offers six bytes, ABCDEF, of which the caller asked for four, so EF must
    // not be written.
    row("read_config", [](LidarAPI& a, unsigned char* d) { return a.read_config(d, 4, 16, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kReadConfig,
        hex("10000000 04000000"), hex("0000000000000000 41424344 4546"), 1, "ABCD");
    // Offset 2 and length 3 come first as 32-bit numbers, followed by the three bytes themselves.
    row("write_config", [](LidarAPI& a, unsigned char*) { return a.write_config(kChunk, 3, 2, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kWriteConfig,
        hex("02000000 03000000 AABBCC"));
    row("StartSample", [](LidarAPI& a, unsigned char*) { return a.StartSample(); }, classic_cmd::kCmdSetLidar, classic_cmd::kSampleStatus, hex("01"));
    row("StopSample", [](LidarAPI& a, unsigned char*) { return a.StopSample(); }, classic_cmd::kCmdSetLidar, classic_cmd::kSampleStatus, hex("00"));
    row("log_start_sample", [](LidarAPI& a, unsigned char*) { return a.log_start_sample(); }, classic_cmd::kCmdSetLidar, classic_cmd::kLogSampleStatus, hex("01"));
    row("log_stop_sample", [](LidarAPI& a, unsigned char*) { return a.log_stop_sample(); }, classic_cmd::kCmdSetLidar, classic_cmd::kLogSampleStatus, hex("00"));
    row("SetWorkingMode", [](LidarAPI& a, unsigned char*) { return a.SetWorkingMode(1); }, classic_cmd::kCmdSetLidar, classic_cmd::kWorkMode, hex("01"));
    // A 16-bit field: 300 is 0x012C and is sent as 2C 01.
    row("SetTLSBrightness", [](LidarAPI& a, unsigned char*) { return a.SetTLSBrightness(300, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kTlsBrightness, hex("2C01"));
    // The voltage is sent in tenths, so 12.5 becomes 125 = 0x7D. The first answer byte, AA, is not
    // part of the samples and must not reach the caller's buffer.
    row("ApdSample", [](LidarAPI& a, unsigned char* d) { return a.ApdSample(12.5f, 4, reinterpret_cast<char*>(d), 8, true); },
        classic_cmd::kCmdSetLidar, classic_cmd::kApdSample, hex("00 0000 7D00 0000 0400"), hex("AA 112233"), 1, hex("112233"));
    row("SetTemprature", [](LidarAPI& a, unsigned char*) { return a.SetTemprature(25, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kApdTemperature, hex("1900"));
    row("set_APD_high_volt", [](LidarAPI& a, unsigned char*) { return a.set_APD_high_volt(0x0102, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kApdHighVolt, hex("0201"));
    row("Set_Laser_Voltage", [](LidarAPI& a, unsigned char*) { return a.Set_Laser_Voltage(7, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kLaserVoltage, hex("0700"));
    // The request has no payload. Of the four answer bytes the first three are stored, and the
    // guard byte after them shows that the fourth was left out.
    row("get_version", [](LidarAPI& a, unsigned char* d) { return a.get_version(d, kDst, 13, 5, true); }, classic_cmd::kCmdSetGeneral, classic_cmd::kReadVersion,
        QByteArray(), hex("01020304"), 1, hex("010203"));
    row("enter_firmware_update_mode", [](LidarAPI& a, unsigned char*) { return a.enter_firmware_update_mode(2, true); }, classic_cmd::kCmdSetGeneral, classic_cmd::kEnterUpdate, hex("02 00 00000000 000000"));
    // The return value carries device data: the answer 2A 00 is the 16-bit number 42. A caller
    // must therefore test for -1 and not for 1 to recognise a failure. The size 1000 is sent as E8
    // 03 00 00.
    row("request_start_firmware_update",
        [](LidarAPI& a, unsigned char*) { return a.request_start_firmware_update(1000, 1, true); }, classic_cmd::kCmdSetGeneral, classic_cmd::kStartUpdate,
        hex("01 E8030000 0000000000000000"), hex("2A00"), 42);
    row("trans_firmware_data", [](LidarAPI& a, unsigned char*) { return a.trans_firmware_data(kChunk, 70000, 3, 1, true); },
        classic_cmd::kCmdSetGeneral, classic_cmd::kTransFirmware, hex("01 70110000 0300 AABBCC"));
    // The target byte precedes the 16 digest bytes, which are sent unchanged and in order.
    row("finish_firmware_update", [](LidarAPI& a, unsigned char*) { return a.finish_firmware_update(kMd5, 1, true); }, classic_cmd::kCmdSetGeneral, classic_cmd::kFinishUpdate, hex("01 000102030405060708090A0B0C0D0E0F"));
    row("restart", [](LidarAPI& a, unsigned char*) { return a.restart(9, 9, 3); }, classic_cmd::kCmdSetGeneral, classic_cmd::kRestart,
        hex("03 01 64000000 0000000000000000"));
    // The payload is the type byte, a 16-bit length and then the characters without a terminator.
    row("SetDeviceSn", [](LidarAPI& a, unsigned char*) {
      static const unsigned char sn[3] = {'A', 'B', 'C'};
      return a.SetDeviceSn(1, 3, sn);
    }, classic_cmd::kCmdSetGeneral, classic_cmd::kSetDeviceSn, hex("01 0300 414243"));
    // The answer starts with its own 16-bit length, 3 here. Only the characters after it are
    // stored.
    row("GetDeviceSn", [](LidarAPI& a, unsigned char* d) { return a.GetDeviceSn(1, d, 16); }, classic_cmd::kCmdSetGeneral, classic_cmd::kGetDeviceSn, hex("01"),
        hex("0300 58595A"), 1, "XYZ");
    // The timeout is doubled on the wire: 2000 becomes 4000 = 0x0FA0. Heartbeats carry 0x40 in
    // byte 8, unlike the other requests in this table.
    row("change_heartbeat_timeout", [](LidarAPI& a, unsigned char*) { return a.change_heartbeat_timeout(2000); }, classic_cmd::kCmdSetLidar, classic_cmd::kHeartbeat,
        hex("A00F0000"), {}, 1, {}, 0x40);
    row("read_equipment_status", [](LidarAPI& a, unsigned char* d) { return a.read_equipment_status(d, 99); }, classic_cmd::kCmdSetGeneral, classic_cmd::kEquipStatus,
        QByteArray(), hex("0102"), 1, hex("0102"));
    // The field is one byte wide, so just the low byte of 0x1FF is sent.
    row("reset_lidar", [](LidarAPI& a, unsigned char*) { return a.reset_lidar(0x1FF); }, classic_cmd::kCmdSetLidar, classic_cmd::kResetLidar, hex("FF"));
    // The configuration is passed without a length; four bytes are taken from the pointer.
    row("set_signal_config", [](LidarAPI& a, unsigned char*) {
      return a.set_signal_config(reinterpret_cast<const unsigned char*>("1234"), true);
    }, classic_cmd::kCmdSetLidar, classic_cmd::kSignalConfig, hex("31323334"));
    row("get_lidar_firmware", [](LidarAPI& a, unsigned char* d) { return a.get_lidar_firmware(d, 8, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kGetFirmware,
        hex("00"), "v1", 1, "v1");
    row("set_multi_laser_enable", [](LidarAPI& a, unsigned char*) { return a.set_multi_laser_enable(1); }, classic_cmd::kCmdSetLidar, classic_cmd::kMultiLaserEnable, hex("01000000"));
    row("set_multi_apd_enable", [](LidarAPI& a, unsigned char*) { return a.set_multi_apd_enable(2); }, classic_cmd::kCmdSetLidar, classic_cmd::kMultiApdEnable, hex("02000000"));
    // The first argument is reduced to its low byte, so 0x101 goes out as 01. The speed 600 is
    // 0x0258 in a 32-bit field.
    row("set_motor_speed_in_ram", [](LidarAPI& a, unsigned char*) { return a.set_motor_speed_in_ram(0x101, 600); }, classic_cmd::kCmdSetLidar, classic_cmd::kMotorSpeed,
        hex("01 58020000"));
    row("set_fan_speed", [](LidarAPI& a, unsigned char*) { return a.set_fan_speed(3); }, classic_cmd::kCmdSetLidar, classic_cmd::kFanSpeed, hex("03000000"));
    row("obtain_central_board_status", [](LidarAPI& a, unsigned char*) { return a.obtain_central_board_status(); }, classic_cmd::kCmdSetLidar, classic_cmd::kCbStatus,
        hex("00"));
    row("set_cb_workmode", [](LidarAPI& a, unsigned char*) { return a.set_cb_workmode(2); }, classic_cmd::kCmdSetLidar, classic_cmd::kCbWorkMode, hex("02"));
    // Two separate one-byte flags in argument order, not a combined number.
    row("set_cb_pcl_enable", [](LidarAPI& a, unsigned char*) { return a.set_cb_pcl_enable(1, 0); }, classic_cmd::kCmdSetLidar, classic_cmd::kCbPclEnable, hex("0100"));
    row("enter_cb_firmware_update_mode", [](LidarAPI& a, unsigned char*) {
      return a.enter_cb_firmware_update_mode(reinterpret_cast<const unsigned char*>("abc"), 3, true);
    }, classic_cmd::kCmdSetLidar, classic_cmd::kCbEnterUpdate, hex("01 616263"));
    // As with the direct start request, the result is a number from the answer: 07 00 gives 7. The
    // size 500 is 0x01F4.
    row("request_cb_start_firmware_update",
        [](LidarAPI& a, unsigned char*) { return a.request_cb_start_firmware_update(500, 2, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kCbStartUpdate,
        hex("02 F4010000 0000000000000000"), hex("0700"), 7);
    row("trans_cb_firmware_data", [](LidarAPI& a, unsigned char*) { return a.trans_cb_firmware_data(kChunk, 5, 3, 2, true); },
        classic_cmd::kCmdSetLidar, classic_cmd::kCbTransFirmware, hex("02 05000000 0300 AABBCC"));
    row("finish_cb_firmware_update", [](LidarAPI& a, unsigned char*) { return a.finish_cb_firmware_update(kMd5, 2, true); },
        classic_cmd::kCmdSetLidar, classic_cmd::kCbFinishUpdate, hex("02 000102030405060708090A0B0C0D0E0F"));
    // The device sends five bytes and the caller allows four, so the copy must stop at the
    // caller's limit.
    row("get_cb_update_firmware_to_lidar_status",
        [](LidarAPI& a, unsigned char* d) { return a.get_cb_update_firmware_to_lidar_status(d, 4); }, classic_cmd::kCmdSetLidar, classic_cmd::kCbUpdateStatus, hex("00"),
        hex("0A0B0C0D0E"), 1, hex("0A0B0C0D"));
    row("read_cb_lidar_3to1_param",
        [](LidarAPI& a, unsigned char* d) { return a.read_cb_lidar_3to1_param(d, 8, "CODE1", 5, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kCbRead3to1Param, kCode,
        hex("0102"), 1, hex("0102"));
    row("read_cb_lidar_external_param",
        [](LidarAPI& a, unsigned char* d) { return a.read_cb_lidar_external_param(d, 8, "CODE1", 5, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kCbReadExternalParam, kCode,
        hex("0304"), 1, hex("0304"));
    // The answer holds nothing after the return code. The call still succeeds and must leave the
    // buffer untouched, since the expected content is empty and the guard is then checked at index
    // 0.
    row("read_cb_lidar_motor_config",
        [](LidarAPI& a, unsigned char* d) { return a.read_cb_lidar_motor_config(d, 8, "CODE1", 5, true); }, classic_cmd::kCmdSetLidar, classic_cmd::kCbReadMotorConfig, kCode);
    row("read_cb_lidar_status", [](LidarAPI& a, unsigned char* d) { return a.read_cb_lidar_status(d, 8, "CODE1", 5, true); },
        classic_cmd::kCmdSetLidar, classic_cmd::kCbReadLidarStatus, kCode);
    // The 16-byte device code comes first and the eight configuration bytes follow it.
    row("write_cb_lidar_motor_config", [](LidarAPI& a, unsigned char*) {
      static const unsigned char v[8] = {1, 0, 0, 0, 2, 0, 0, 0};
      return a.write_cb_lidar_motor_config(v, "CODE1", 5, true);
    }, classic_cmd::kCmdSetLidar, classic_cmd::kCbWriteMotorConfig, kCode + hex("01000000 02000000"));
    row("get_cb_lidar_sync_sig_status", [](LidarAPI& a, unsigned char* d) { return a.get_cb_lidar_sync_sig_status(d, 8); },
        classic_cmd::kCmdSetLidar, classic_cmd::kCbSyncSigStatus, hex("00"));
    // The data block has a fixed size of 16 bytes, so the two given bytes are followed by 14
    // nulls. The third argument, 9, leads the payload, and a 32-bit zero stands between it and the
    // block.
    row("write_cb_all_lidar_config", [](LidarAPI& a, unsigned char*) {
      return a.write_cb_all_lidar_config(reinterpret_cast<const unsigned char*>("xy"), 2, 9, true);
    }, classic_cmd::kCmdSetLidar, classic_cmd::kCbWriteAllConfig, hex("09 00000000 7879") + QByteArray(14, '\0'));
    row("set_child_lidar_enter_root", [](LidarAPI& a, unsigned char*) { return a.set_child_lidar_enter_root(); }, classic_cmd::kCmdSetLidar, classic_cmd::kCbEnterRoot,
        hex("FF"));
  }

  void sendsCommandBytes() {
    QFETCH(Operation, op);
    QFETCH(int, cmdSet);
    QFETCH(int, cmdId);
    QFETCH(int, byte8);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, answer);
    QFETCH(int, result);
    QFETCH(QByteArray, dst);
    // Set before the call, because the simulator answers as soon as the request arrives.
    m_sim->setAnswerData(cmdId, answer);
    // One byte more than the largest allowed result, so the guard byte after it can be read even
    // when a result fills all kDst bytes.
    unsigned char buffer[kDst + 1];
    // 0xEE occurs in none of the expected results, so a changed byte is recognisable as written.
    std::fill(buffer, buffer + sizeof buffer, 0xEE);
    const quint16 seq = m_api->next_sequence_number();
    QCOMPARE(op(*m_api, buffer), result);
    // An operation that does not wait for an answer can return before the simulator has recorded
    // its frame.
    TVK_WAIT_VERIFY(m_sim->count(cmdId) > 0);
    const auto f = lastFrame(cmdId);
    QCOMPARE(int(f.cmdSet), cmdSet);
    QCOMPARE(int(f.byte8), byte8);
    QCOMPARE(f.receiver, quint8(0xAD));
    QCOMPARE(f.payload, payload);
    // The row with 0x40 is the heartbeat, which does not draw from the request counter and so has
    // no predictable number here.
    if (byte8 != 0x40) QCOMPARE(f.seq, seq);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), dst.size()), dst);
    QCOMPARE(buffer[dst.size()], uchar(0xEE));  // nothing beyond what the caller allowed
    quiet(50);
    QCOMPARE(m_rx->acks.size(), 0);  // waiting callers get no signal
  }

  // These rows use the form that does not wait: the call returns 1 once the request is under way,
  // and the outcome comes through the registered receiver. What the status and length mean differs
  // between commands, so both are listed row by row.
  void answerReachesReceiver_data() {
    QTest::addColumn<Operation>("op");
    QTest::addColumn<int>("cmdId");
    QTest::addColumn<int>("code");          // device's return code
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("ackType");
    QTest::addColumn<int>("ackStatus");
    QTest::addColumn<int>("ackLen");
    QTest::addColumn<QByteArray>("ackBytes");
    auto row = [](const char* name, Operation op, int id, int code, const QByteArray& answer, int type, int status, int len,
                  const QByteArray& bytes) {
      QTest::newRow(name) << op << id << code << answer << type << status << len << bytes;
    };
    Operation enter = [](LidarAPI& a, unsigned char*) { return a.enter_firmware_update_mode(1, false); };
    Operation chunk = [](LidarAPI& a, unsigned char*) { return a.trans_firmware_data(kChunk, 1, 3, 1, false); };
    // A successful firmware step passes on the raw answer including its return code, so even an
    // answer without data has length 1.
    row("enter ok", enter, classic_cmd::kEnterUpdate, 0, {}, classic_cmd::kEnterUpdate, 1, 1, hex("00"));
    // Code 167 is passed through as the status, with length 0. That keeps it apart from a refusal,
    // which gives status 0 and length -1.
    row("enter already", enter, classic_cmd::kEnterUpdate, 167, {}, classic_cmd::kEnterUpdate, 167, 0, {});
    row("enter refused", enter, classic_cmd::kEnterUpdate, 4, {}, classic_cmd::kEnterUpdate, 0, -1, {});
    // The reported bytes are the return code 00 followed by the data 2A 00, three in all. A
    // receiver has to skip the first byte to find the number.
    row("start", [](LidarAPI& a, unsigned char*) { return a.request_start_firmware_update(100, 1, false); }, classic_cmd::kStartUpdate, 0, hex("2A00"),
        classic_cmd::kStartUpdate, 1, 3, hex("002A00"));
    row("chunk ok", chunk, classic_cmd::kTransFirmware, 0, {}, classic_cmd::kTransFirmware, 1, 1, hex("00"));
    row("chunk refused", chunk, classic_cmd::kTransFirmware, 5, {}, classic_cmd::kTransFirmware, 0, -1, {});
    row("finish", [](LidarAPI& a, unsigned char*) { return a.finish_firmware_update(kMd5, 1, false); }, classic_cmd::kFinishUpdate, 0, {}, classic_cmd::kFinishUpdate, 1, 1,
        hex("00"));
    // All 12 answer bytes are reported, including the eight in front of the data and regardless of
    // the four asked for. The waiting form strips and limits them instead.
    row("read config", [](LidarAPI& a, unsigned char* d) { return a.read_config(d, 4, 16, false); }, classic_cmd::kReadConfig, 16,
        hex("0000000000000000 41424344"), classic_cmd::kReadConfig, 16, 12, hex("0000000000000000 41424344"));
    // The status of a finished write is the offset that was written, 2 here, which tells a
    // receiver which block was acknowledged.
    row("write config", [](LidarAPI& a, unsigned char*) { return a.write_config(kChunk, 3, 2, false); }, classic_cmd::kWriteConfig, 0, {}, classic_cmd::kWriteConfig, 2, 0, {});
    row("laser voltage", [](LidarAPI& a, unsigned char*) { return a.Set_Laser_Voltage(7, false); }, classic_cmd::kLaserVoltage, 0, {}, classic_cmd::kLaserVoltage, 1, 0, {});
    row("laser voltage refused", [](LidarAPI& a, unsigned char*) { return a.Set_Laser_Voltage(7, false); }, classic_cmd::kLaserVoltage, 2, {}, classic_cmd::kLaserVoltage, 0,
        -1, {});
    // The report is put together by the client: three version bytes, then the receiver type 13 and
    // index 5 that the caller asked about, each as a 32-bit number. 3 + 4 + 4 makes 11.
    row("version", [](LidarAPI& a, unsigned char* d) { return a.get_version(d, kDst, 13, 5, false); }, classic_cmd::kReadVersion, 0, hex("01020304"), classic_cmd::kReadVersion,
        1, 11, hex("010203 0D000000 05000000"));
    // For a plain read the return code is removed, so the length is that of the data alone, unlike
    // in the firmware steps above.
    row("firmware", [](LidarAPI& a, unsigned char* d) { return a.get_lidar_firmware(d, 8, false); }, classic_cmd::kGetFirmware, 0, "v1", classic_cmd::kGetFirmware, 1, 2, "v1");
    row("signal config", [](LidarAPI& a, unsigned char*) {
      return a.set_signal_config(reinterpret_cast<const unsigned char*>("1234"), false);
    }, classic_cmd::kSignalConfig, 0, {}, classic_cmd::kSignalConfig, 1, 0, {});
    row("cb status", [](LidarAPI& a, unsigned char* d) { return a.read_cb_lidar_status(d, 8, "C", 1, false); }, classic_cmd::kCbReadLidarStatus, 0,
        hex("0506"), classic_cmd::kCbReadLidarStatus, 1, 2, hex("0506"));
    // A null pointer is accepted together with a length of 0.
    row("cb enter", [](LidarAPI& a, unsigned char*) { return a.enter_cb_firmware_update_mode(nullptr, 0, false); }, classic_cmd::kCbEnterUpdate, 0, {},
        classic_cmd::kCbEnterUpdate, 1, 1, hex("00"));
    // The hub's start answer keeps its return code too, giving 00 07 00 and a length of 3.
    row("cb start", [](LidarAPI& a, unsigned char*) { return a.request_cb_start_firmware_update(5, 1, false); }, classic_cmd::kCbStartUpdate, 0,
        hex("0700"), classic_cmd::kCbStartUpdate, 1, 3, hex("000700"));
    row("cb chunk refused", [](LidarAPI& a, unsigned char*) { return a.trans_cb_firmware_data(kChunk, 1, 3, 1, false); }, classic_cmd::kCbTransFirmware, 3,
        {}, classic_cmd::kCbTransFirmware, 0, -1, {});
  }

  void answerReachesReceiver() {
    QFETCH(Operation, op);
    QFETCH(int, cmdId);
    QFETCH(int, code);
    QFETCH(QByteArray, answer);
    QFETCH(int, ackType);
    QFETCH(int, ackStatus);
    QFETCH(int, ackLen);
    QFETCH(QByteArray, ackBytes);
    m_sim->setReturnCode(cmdId, code);
    m_sim->setAnswerData(cmdId, answer);
    unsigned char buffer[kDst];
    // The 1 says just that the request was started; it is returned in the refused rows as well.
    QCOMPARE(op(*m_api, buffer), 1);
    TVK_WAIT_COMPARE(m_rx->count(ackType), 1);
    const auto ack = m_rx->last();
    QCOMPARE(ack.status, ackStatus);
    QCOMPARE(ack.len, ackLen);
    QCOMPARE(ack.bytes, ackBytes);
    // every end is reported once: no time-out report follows at the deadline
    quiet(ackType == classic_cmd::kStartUpdate || ackType == classic_cmd::kFinishUpdate ? 1200 : 400);
    // The total is checked, not the count for one type, so a stray report of any other type would
    // also fail the row.
    QCOMPARE(m_rx->acks.size(), 1);
  }

  void busyStartAnswersThenAccepted() {
    quint16 seq = 0;
    startAnsweredBusy(classic_cmd::kStartUpdate, [&] { return m_api->request_start_firmware_update(100, 1, false); }, seq);
    // The helper's checks cannot end this function, and without a busy start the sequence number
    // would be of no use below.
    if (QTest::currentTestFailed()) return;
    // Each busy answer, code FD, is reported on its own and leaves the request open. With the one
    // from the helper this makes three reports.
    for (int i = 0; i < 2; ++i) QVERIFY(m_sim->sendToClient(classic_cmd::kCmdSetGeneral, classic_cmd::kStartUpdate, seq, hex("FD 0000")));
    TVK_WAIT_COMPARE(m_rx->count(classic_cmd::kStartUpdate), 3);
    // The same sequence number still matches after three busy answers. Code 00 ends the request
    // and gives the fourth report.
    QVERIFY(m_sim->sendToClient(classic_cmd::kCmdSetGeneral, classic_cmd::kStartUpdate, seq, hex("00 2A00")));
    TVK_WAIT_COMPARE(m_rx->count(classic_cmd::kStartUpdate), 4);
    QCOMPARE(m_rx->last().status, 1);
    QCOMPARE(m_rx->last().bytes, hex("00 2A00"));
    quiet(700);  // past the re-armed deadline: the end was reported once
    QCOMPARE(m_rx->count(classic_cmd::kStartUpdate), 4);
  }

  // Through the hub a busy start stays open (status 2) past its deadline, with no time-out report, until a
  // later answer ends it.
  void busyHubStartStaysOpen() {
    quint16 seq = 0;
    startAnsweredBusy(classic_cmd::kCbStartUpdate, [&] { return m_api->request_cb_start_firmware_update(5, 1, false); }, seq);
    if (QTest::currentTestFailed()) return;
    quiet(3500);  // past the request's 3 s deadline
    QCOMPARE(m_rx->count(classic_cmd::kCbStartUpdate), 1);
    // The late answer is matched by the original sequence number, so the request must still be
    // remembered after its deadline.
    QVERIFY(m_sim->sendToClient(classic_cmd::kCmdSetLidar, classic_cmd::kCbStartUpdate, seq, hex("00 0700")));
    TVK_WAIT_COMPARE(m_rx->count(classic_cmd::kCbStartUpdate), 2);
    QCOMPARE(m_rx->last().status, 1);
    QCOMPARE(m_rx->last().bytes, hex("00 0700"));
  }

  void timeOut_data() {
    // The result tells the two forms apart: calls that do not wait return 1 and report the
    // time-out later, while waiting calls return -1 and report nothing.
    QTest::addColumn<Operation>("op");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("ackType");     // 0: none expected (the caller waited)
    QTest::addColumn<int>("ackStatus");
    QTest::newRow("enter") << Operation([](LidarAPI& a, unsigned char*) { return a.enter_firmware_update_mode(1, false); }) << 1
                           << int(classic_cmd::kEnterUpdate) << 0;
    QTest::newRow("chunk") << Operation([](LidarAPI& a, unsigned char*) { return a.trans_firmware_data(kChunk, 1, 3, 1, false); })
                           << 1 << int(classic_cmd::kTransFirmware) << 0;
    // No answer arrives here, so the status 16 can only be the offset from the request. A receiver
    // can use it to tell which block is missing.
    QTest::newRow("read config") << Operation([](LidarAPI& a, unsigned char* d) { return a.read_config(d, 4, 16, false); }) << 1
                                 << int(classic_cmd::kReadConfig) << 16;
    QTest::newRow("write config") << Operation([](LidarAPI& a, unsigned char*) { return a.write_config(kChunk, 3, 2, false); })
                                  << 1 << int(classic_cmd::kWriteConfig) << 2;
    // Status 0 with length -1 is also what a refusal of this command gives, so a receiver cannot
    // tell the two apart by these values.
    QTest::newRow("laser voltage") << Operation([](LidarAPI& a, unsigned char*) { return a.Set_Laser_Voltage(7, false); }) << 1
                                   << int(classic_cmd::kLaserVoltage) << 0;
    QTest::newRow("waiting fan") << Operation([](LidarAPI& a, unsigned char*) { return a.set_fan_speed(1); }) << -1 << 0 << 0;
    QTest::newRow("waiting chunk") << Operation([](LidarAPI& a, unsigned char*) { return a.trans_firmware_data(kChunk, 1, 3, 1, true); })
                                   << -1 << 0 << 0;
    QTest::newRow("waiting start") << Operation([](LidarAPI& a, unsigned char*) { return a.request_start_firmware_update(9, 1, true); })
                                   << -1 << 0 << 0;
  }

  void timeOut() {
    QFETCH(Operation, op);
    QFETCH(int, result);
    QFETCH(int, ackType);
    QFETCH(int, ackStatus);
    // The device still receives the frames but does not answer them, so each request runs into its
    // deadline.
    m_sim->setSilent(true);
    unsigned char buffer[kDst];
    QCOMPARE(op(*m_api, buffer), result);
    if (ackType) {
      // Waiting for the whole list to hold one entry also catches a report with the wrong type,
      // which the next comparison then names.
      TVK_WAIT_COMPARE(m_rx->acks.size(), 1);
      QCOMPARE(m_rx->last().type, ackType);
      QCOMPARE(m_rx->last().status, ackStatus);
      // Length -1 with a null pointer marks a failure. Length 0 is a success without data, so a
      // receiver must test the sign and not just for zero.
      QCOMPARE(m_rx->last().len, -1);
      QVERIFY(m_rx->last().null);
    }
    quiet(400);
    // The quiet period before this gives a duplicate report, or one wrongly sent for a waiting
    // call, time to arrive.
    QCOMPARE(m_rx->acks.size(), ackType ? 1 : 0);
  }

  // The rows use calls that wait, so the refusal has to appear in the return value. restart() has
  // no flag for this and waits too.
  void refusedFirmwareStepFails_data() {
    QTest::addColumn<Operation>("op");
    QTest::addColumn<int>("cmdId");
    QTest::newRow("enter") << Operation([](LidarAPI& a, unsigned char*) { return a.enter_firmware_update_mode(1, true); }) << int(classic_cmd::kEnterUpdate);
    QTest::newRow("chunk") << Operation([](LidarAPI& a, unsigned char*) { return a.trans_firmware_data(kChunk, 1, 3, 1, true); }) << int(classic_cmd::kTransFirmware);
    QTest::newRow("finish") << Operation([](LidarAPI& a, unsigned char*) { return a.finish_firmware_update(kMd5, 1, true); }) << int(classic_cmd::kFinishUpdate);
    QTest::newRow("restart") << Operation([](LidarAPI& a, unsigned char*) { return a.restart(1, 100, 1); }) << int(classic_cmd::kRestart);
    QTest::newRow("cb enter") << Operation([](LidarAPI& a, unsigned char*) { return a.enter_cb_firmware_update_mode(nullptr, 0, true); })
                              << int(classic_cmd::kCbEnterUpdate);
    QTest::newRow("cb chunk") << Operation([](LidarAPI& a, unsigned char*) { return a.trans_cb_firmware_data(kChunk, 1, 3, 1, true); })
                              << int(classic_cmd::kCbTransFirmware);
  }

  void refusedFirmwareStepFails() {
    QFETCH(Operation, op);
    QFETCH(int, cmdId);
    m_sim->setReturnCodeSequence(cmdId, {5, 0});  // refused once, then accepted
    unsigned char buffer[kDst];
    QCOMPARE(op(*m_api, buffer), -1);
    // The same call succeeds right after the refusal, so a refused step must not leave the client
    // busy or its request pending.
    QCOMPARE(op(*m_api, buffer), 1);
    // Two calls give two frames: the client does not repeat a refused step on its own.
    QCOMPARE(m_sim->count(cmdId), 2);
  }

  void answerMustCarryTheExpectedId() {
    m_sim->setAnswerId(classic_cmd::kFanSpeed, classic_cmd::kMotorSpeed);  // the fan request is answered as if it were the motor request
    // The answer has the right sender and sequence number, so the wrong id alone must keep it from
    // completing the request.
    QCOMPARE(m_api->set_fan_speed(1), -1);
    m_sim->reset();
    // Same request with the normal answer, which shows that the failure above came from the id and
    // did not block the client.
    QCOMPARE(m_api->set_fan_speed(1), 1);
  }

  void foreignSenderIgnored() {
    ClassicSensorSim other{QHostAddress(kDeviceB), kDevicePort};
    QVERIFY(other.start());
    // The device must stay quiet by itself, or its own answer would complete the request and hide
    // what the forged frames do.
    m_sim->setIgnored(29, true);
    quint16 seq = m_api->next_sequence_number();
    QCOMPARE(m_api->Set_Laser_Voltage(7, false), 1);
    // same frame from another address: ignored, the request times out
    QVERIFY(other.sendRaw(ClassicSensorSim::buildFrame(classic_cmd::kCmdSetLidar, classic_cmd::kLaserVoltage, seq, hex("00")), QHostAddress(kHost), m_hostPort));
    TVK_WAIT_COMPARE(m_rx->acks.size(), 1);
    // Length -1 shows that the request ran into its deadline. An accepted answer would have given
    // 0.
    QCOMPARE(m_rx->last().len, -1);
    // and from the device's address but another port
    QUdpSocket otherPort;
    // The sender is now the device's own address with the next port, so comparing addresses alone
    // would not be enough to reject it.
    QVERIFY(otherPort.bind(QHostAddress(kDeviceA), kDevicePort + 1));
    seq = m_api->next_sequence_number();
    QCOMPARE(m_api->Set_Laser_Voltage(7, false), 1);
    otherPort.writeDatagram(ClassicSensorSim::buildFrame(classic_cmd::kCmdSetLidar, classic_cmd::kLaserVoltage, seq, hex("00")), QHostAddress(kHost), m_hostPort);
    TVK_WAIT_COMPARE(m_rx->acks.size(), 2);
    QCOMPARE(m_rx->last().len, -1);
    // the very same frame from the device is taken
    seq = m_api->next_sequence_number();
    QCOMPARE(m_api->Set_Laser_Voltage(7, false), 1);
    // sendToClient still works while the simulator ignores the command, so the test decides when
    // the one valid answer leaves.
    QVERIFY(m_sim->sendToClient(classic_cmd::kCmdSetLidar, classic_cmd::kLaserVoltage, seq, hex("00")));
    TVK_WAIT_COMPARE(m_rx->acks.size(), 3);
    QCOMPARE(m_rx->last().status, 1);
    QCOMPARE(m_rx->last().len, 0);
  }

  void pointAndLogData() {
    // Room for 2 MiB, far more than the packets sent here, so the returned counts are not limited
    // by the buffer.
    std::vector<unsigned char> buf(1 << 21);
    // point batches of a known packet size are kept only while sampling, and only from the device
    QVERIFY(m_sim->sendRaw(QByteArray(1310, 'p'), QHostAddress(kHost), m_sim->clientDataPort()));
    quiet(100);
    // -1 means that nothing is stored. The packet had a valid size, so it was dropped because
    // sampling was off.
    QCOMPARE(m_api->GetDataFromStream(buf.data(), int(buf.size())), -1);
    QCOMPARE(m_api->StartSample(), 1);
    // Sent while sampling is on, but 1000 bytes is not an accepted packet size. The pause after it
    // lets it be handled before the valid packet follows.
    QVERIFY(m_sim->sendRaw(QByteArray(1000, 'q'), QHostAddress(kHost), m_sim->clientDataPort()));
    quiet(100);
    QVERIFY(m_sim->sendRaw(QByteArray(1310, 'p'), QHostAddress(kHost), m_sim->clientDataPort()));
    // taking data empties the store, so poll by hand rather than with a retrying macro
    auto take = [&](const std::function<int()>& get) {
      int got = -1;
      // The last value is kept outside the polled function, because asking again after a success
      // would find the store empty. If nothing arrives in time, the result stays at what the last
      // call returned.
      test_support::WaitUntil([&] {
        got = get();
        return got > 0;
      });
      return got;
    };
    int n = take([&] { return m_api->GetDataFromStream(buf.data(), int(buf.size())); });
    // Exactly one packet: the one from before sampling and the one of the wrong size would both
    // have raised the count, and the latter would have put a q in front.
    QCOMPARE(n, 1310);
    QCOMPARE(buf[0], uchar('p'));
    QCOMPARE(m_api->StopSample(), 1);

    // log frames arrive on the control port + 5001 once log sampling is on
    QCOMPARE(m_api->log_start_sample(), 1);
    // 13 bytes are six of header, five of text and two of checksum.
    QByteArray log(13, '\0');
    auto* l = reinterpret_cast<uint8_t*>(log.data());
    l[0] = 0x55;
    l[1] = 13;
    // The header checksum covers the three bytes before it, so those have to be filled in first.
    // The 16-bit checksum at the end covers the whole frame and is therefore added last.
    l[3] = Get_CRC8_Check_Sum(l, 3, CRC8_INIT);
    l[4] = 0x07;
    std::memcpy(l + 6, "hello", 5);
    Append_CRC16_Check_Sum(l, 13);
    QVERIFY(m_sim->sendRaw(log, QHostAddress(kHost), quint16(m_hostPort + 5001)));
    n = take([&] { return m_api->get_data_log(buf.data(), int(buf.size())); });
    // Only the text is delivered; the header and the checksum are removed.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf.data()), n), QByteArray("hello"));
    QCOMPARE(m_api->log_stop_sample(), 1);
  }

  void centralBoardStatusPush() {
    QSignalSpy pushes(m_api.get(), &LidarAPI::msg_cb_status_changed);
    // Leaves the fan request open, so that it is still pending when the push arrives.
    m_sim->setIgnored(classic_cmd::kFanSpeed, true);
    // Read before the thread starts, because the request made there takes this number.
    const quint16 seq = m_api->next_sequence_number();
    // a pending request with the same sequence number is left alone
    std::atomic<int> result{0};
    // set_fan_speed blocks until its answer or its deadline, so it needs a thread of its own while
    // this one sends the push.
    std::thread waiting([&] { result.store(m_api->set_fan_speed(1)); });
    // The push may go out only after the request has reached the device; earlier there would be no
    // pending request for it to disturb.
    TVK_WAIT_COMPARE(m_sim->count(classic_cmd::kFanSpeed), 1);
    QVERIFY(m_sim->sendToClient(classic_cmd::kCmdSetLidar, classic_cmd::kCbStatus, seq, hex("00 0102")));
    waiting.join();
    // The request must time out. Had the push been matched by sequence number alone, it would have
    // completed the request with its return code 00.
    QCOMPARE(result.load(), -1);
    TVK_WAIT_COMPARE(pushes.count(), 1);
    // The second argument is the length of the status data: two bytes, without the return code in
    // front of them.
    QCOMPARE(pushes.first().at(1).toInt(), 2);
  }

  void deviceDataBoundedByCapacity_data() {
    QTest::addColumn<Operation>("op");
    QTest::addColumn<int>("cmdId");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("written");
    // The announced length is 0x0010 = 16, but the caller has room for 8. The serial is refused as
    // a whole rather than cut, so nothing is written.
    QTest::newRow("serial longer than buffer") << Operation([](LidarAPI& a, unsigned char* d) { return a.GetDeviceSn(1, d, 8); })
                                               << int(classic_cmd::kGetDeviceSn) << (hex("1000") + QByteArray(16, 'S')) << -1 << 0;
    // The length says 5 but two bytes follow. Trusting the count would read past the end of the
    // received datagram.
    QTest::newRow("serial count beyond datagram") << Operation([](LidarAPI& a, unsigned char* d) { return a.GetDeviceSn(1, d, 16); })
                                                  << int(classic_cmd::kGetDeviceSn) << hex("0500 4142") << -1 << 0;
    // After the eight leading bytes come 40 bytes of data where four were asked for. Unlike a
    // serial number, this is cut to the requested length and counts as success.
    QTest::newRow("config longer than asked") << Operation([](LidarAPI& a, unsigned char* d) { return a.read_config(d, 4, 0, true); })
                                              << int(classic_cmd::kReadConfig) << (QByteArray(8, '\0') + QByteArray(40, 'C')) << 1 << 4;
    QTest::newRow("status longer than buffer") << Operation([](LidarAPI& a, unsigned char* d) { return a.read_equipment_status(d, 3); })
                                               << int(classic_cmd::kEquipStatus) << QByteArray(50, 'E') << 1 << 3;
  }

  void deviceDataBoundedByCapacity() {
    QFETCH(Operation, op);
    QFETCH(int, cmdId);
    QFETCH(QByteArray, answer);
    QFETCH(int, result);
    QFETCH(int, written);
    m_sim->setAnswerData(cmdId, answer);
    unsigned char buffer[kDst];
    std::fill(buffer, buffer + kDst, 0xEE);
    QCOMPARE(op(*m_api, buffer), result);
    int changed = 0;
    // Ends as the index of the last changed byte plus one, so a stray write far behind the
    // expected data counts even if the bytes between are untouched.
    for (int i = 0; i < kDst; ++i) changed = buffer[i] != 0xEE ? i + 1 : changed;
    QCOMPARE(changed, written);
  }

  void encryptionKeyFromConfiguration() {
    const QByteArray block = hex("00112233445566778899aabbccddeeff");
    const auto* b = reinterpret_cast<const unsigned char*>(block.constData());
    LidarAPI fresh;  // no key configured
    // Without a configured key the request is refused on the client side.
    QCOMPARE(fresh.set_lidar_enc_type(1, b, 16), -1);
    // the shipped defaults hold no key
    QVERIFY(!m_api->LoadCipherKey(qEnvironmentVariable("TVK_SOURCE_DIR") + "/data/config/defaults/classic.ini"));
    // A failed load leaves the client without a key, and the count below confirms that no frame
    // left for the device.
    QCOMPARE(m_api->set_lidar_enc_type(1, b, 16), -1);
    QCOMPARE(m_sim->count(classic_cmd::kEncType), 0);
    QTemporaryDir dir;
    const QString path = dir.filePath("classic.ini");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[classic]\naes_key=000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0\n"
            "aes_iv=00000000000000000000000000000000\n");
    // Closing writes the buffered text to disk, so the load that follows sees the complete file.
    f.close();
    QVERIFY(m_api->LoadCipherKey(path));
    // The block must be exactly 16 bytes long; 15 is refused even though a key is now loaded.
    QCOMPARE(m_api->set_lidar_enc_type(1, b, 15), -1);
    QCOMPARE(m_api->set_lidar_enc_type(4, b, 16), 1);
    // The payload is the 16 encrypted bytes followed by the type, 4, which stays unencrypted.
    QCOMPARE(lastFrame(0x2C).payload, hex("8ea2b7ca516745bfeafc49904b496089 04"));
    // One frame in total: none of the refused calls before it, with no key or a short block,
    // reached the device.
    QCOMPARE(m_sim->count(classic_cmd::kEncType), 1);
  }

  // The first caller holds the client while it waits; it waits for the start request, whose answer window is
  // 30 ticks (3 s), so the second caller is refused and the answer sent well inside that window even on a
  // loaded machine. The answer comes only after the refusal: the first caller cannot end before it.
  void busyClientRefusesSecondCaller() {
    m_sim->setIgnored(classic_cmd::kStartUpdate, true);
    // Written by the second thread and read here after the join. It starts at 0, which is neither
    // the success nor the failure value of StartSample.
    std::atomic<int> other{0};
    std::thread second([&] {
      QElapsedTimer t;
      t.start();
      while (m_sim->count(classic_cmd::kStartUpdate) == 0 && t.elapsed() < test_support::kStallMs) QThread::msleep(1);
      other.store(m_api->StartSample());  // the first one waits for its answer meanwhile
      // The sequence number is taken from the frame the device recorded, so the answer is sure to
      // fit the request that is waiting.
      const auto start = m_sim->received(classic_cmd::kStartUpdate);
      // If the request never arrived there is nothing to answer. The first caller then runs into
      // its own deadline and the test fails on the comparison instead of hanging.
      if (!start.isEmpty())
        m_sim->sendToClient(start.first().cmdSet, classic_cmd::kStartUpdate, start.first().seq, hex("00 2A00"));
    });
    const int first = m_api->request_start_firmware_update(9, 1, true);
    second.join();
    // The answer 2A 00 is 42, so the refused second call did not disturb the wait of the first.
    QCOMPARE(first, 42);
    QCOMPARE(other.load(), -1);
    QCOMPARE(m_sim->count(classic_cmd::kStartUpdate), 1);
    QCOMPARE(m_sim->count(classic_cmd::kSampleStatus), 0);  // the refused caller sent nothing
  }

  void refusedBeforeSendingReportedOnce() {
    LidarAPI idle;  // never connected: nothing can be sent
    AckReceiver rx;
    QVERIFY(rx.ListenTo(idle));
    // Returns 1 even though no link exists. A caller of this form learns of the failure from the
    // report alone.
    QCOMPARE(idle.enter_firmware_update_mode(1, false), 1);
    TVK_WAIT_COMPARE(rx.acks.size(), 1);
    QCOMPARE(rx.last().type, int(classic_cmd::kEnterUpdate));
    QCOMPARE(rx.last().len, -1);
    // The waiting form returns the failure directly and adds no report, which the unchanged count
    // at the end confirms.
    QCOMPARE(idle.set_fan_speed(1), -1);
    quiet(400);
    QCOMPARE(rx.acks.size(), 1);
  }

  // The link takes the receiver's signal or slot by its signature string; a member with fewer arguments
  // gets the leading ones, an unknown or incompatible member is refused.
  void linkByMemberSignature() {
    LidarAPI idle;
    AckReceiver rx;
    PartialAckReceiver partial;
    QVERIFY(!idle.register_callback_signal(&rx, SIGNAL(NoSuchAck(int, int, unsigned char*, int))));
    QVERIFY(!idle.register_callback_signal(&partial, SLOT(onText(QString))));
    // SIGNAL() and SLOT() put a marker character in front of the signature. A bare string lacks
    // it, so it is refused although the slot exists.
    QVERIFY(!idle.register_callback_signal(&partial, "onAck(int,int)"));  // neither SIGNAL() nor SLOT()
    // The refused attempts before this must not prevent a valid link for the same object.
    QVERIFY(idle.register_callback_signal(&partial, SLOT(onAck(int, int))));
    QVERIFY(rx.ListenTo(idle));
    // One failed request on an unconnected client is enough to produce a report, which must reach
    // both linked receivers.
    QCOMPARE(idle.enter_firmware_update_mode(1, false), 1);
    TVK_WAIT_COMPARE(rx.acks.size(), 1);
    TVK_WAIT_COMPARE(partial.types.size(), 1);
    // 7 is the id of the request to enter update mode, and the two-argument slot gets it as its
    // first argument.
    QCOMPARE(partial.types.first(), 7);
    QCOMPARE(rx.last().type, 7);
  }

  // Two links in a row give their first request the same sequence number, so the number cannot
  // tell an old answer from a new one. The sender has to decide.
  void lateAnswerFromEarlierLinkIgnored() {
    ClassicSensorSim first{QHostAddress("192.0.2.12"), kDevicePort};
    ClassicSensorSim second{QHostAddress("192.0.2.13"), kDevicePort};
    QVERIFY(first.start());
    QVERIFY(second.start());
    LidarAPI api;
    AckReceiver rx;
    QVERIFY(rx.ListenTo(api));
    api.set_host_address(kHost);
    unsigned short port = 0;
    QVERIFY(Connect(api, "192.0.2.12", port));
    // Holds the answer back long enough for the first link to be closed and the second one opened
    // before it is sent.
    first.setAnswerDelay(1000);
    QCOMPARE(api.request_start_firmware_update(100, 1, false), 1);  // sequence number 1
    QCOMPARE(api.Socket_disconnect(), 1);
    QVERIFY(Connect(api, "192.0.2.13", port));
    // The second device stays quiet, so the only answer that could complete the new request is the
    // late one from the first.
    second.setIgnored(classic_cmd::kStartUpdate, true);
    // The connect of the new link took number 0, which confirms that the counter restarted and
    // that the two requests share number 1.
    QCOMPARE(api.next_sequence_number(), quint16(1));
    QCOMPARE(api.request_start_firmware_update(100, 1, false), 1);  // sequence number 1 again
    // The first device must really have received its request; otherwise no late answer would exist
    // and the test would prove nothing.
    TVK_WAIT_COMPARE(first.count(classic_cmd::kStartUpdate), 1);
    TVK_WAIT_COMPARE(rx.acks.size(), 1);
    QCOMPARE(rx.last().type, int(classic_cmd::kStartUpdate));
    QCOMPARE(rx.last().len, -1);  // the earlier device's late answer did not complete it
  }
};

QTEST_MAIN(TestClassicOps)
#include "test_classic_ops.moc"
