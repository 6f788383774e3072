// Classic frame layer, parsers, receiver packaging and AES, without sockets.
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "protocol/classic/aes.h"
#include "protocol/classic/classic_commands.h"
#include "protocol/classic/lidar_protocol.h"
#include "protocol/classic/lidar_receiver_thread.h"
#include "protocol/crc_v1.h"
#include "classic_frame_builder.h"

namespace {

// Spaces are dropped before decoding, so the expected bytes below can be written in groups, one
// group per field.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// A frame layer whose frames are collected instead of sent.
struct FrameCapture {
  Lidar_protocol proto{nullptr};
  QList<QByteArray> frames;
  // The sink captures this, so a FrameCapture must stay where it was constructed: a copy or a move
  // would leave the lambda appending to the old object. It returns the full length, as a complete
  // send would.
  FrameCapture() {
    proto.set_frame_sink([this](const unsigned char* d, unsigned n) {
      frames.append(QByteArray(reinterpret_cast<const char*>(d), int(n)));
      return int(n);
    });
  }
};

using classic_test::LogFrame;

using Encoder = std::function<int(Lidar_protocol&)>;

}  // namespace

// QtTest carries column values as QVariant, so the std::function type must be known to the
// meta-type system before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Encoder)

class TestClassicFrames : public QObject {
  Q_OBJECT
 private slots:
  void exampleFrames() {
    FrameCapture c;
    QCOMPARE(c.proto.DL_socket_connect("192.168.1.50", 50002), 19);
    QCOMPARE(c.proto.DL_socket_disconnect(), 14);
    QCOMPARE(c.frames.value(0), hex("55 13 04 03 0A AD 00 00 80 32 21 32 01 A8 C0 52 C3 D3 38"));
    // The payload is a single zero byte, hence 14 bytes in all. The sequence bytes are 00 00 as in
    // the frame before, so sending does not advance seq_num; the caller sets it.
    QCOMPARE(c.frames.value(1), hex("55 0E 04 66 0A AD 00 00 20 32 22 00 40 10"));
  }

  // Each row pairs one encoder call with the command set, command id, byte 8 and payload its frame
  // must carry. Sequence number, lengths and checksums are common to all rows and are checked in
  // encoders().
  void encoders_data() {
    QTest::addColumn<Encoder>("encode");
    QTest::addColumn<int>("cmdSet");
    QTest::addColumn<int>("cmdId");
    QTest::addColumn<int>("byte8");
    QTest::addColumn<QByteArray>("payload");
    const unsigned char opt[4] = {1, 2, 3, 4};
    // Static, because the lambdas name these arrays without capturing them and run only later in
    // encoders(), when this function has returned.
    static const unsigned char chunk[3] = {0xAA, 0xBB, 0xCC};
    static const unsigned char md5[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // 16 characters and the terminator; the rows below expect just the 16 characters in the
    // payload.
    static const char code[17] = "ABCDEFGHIJKLMNOP";
    Q_UNUSED(opt);
    // The value is doubled on the wire: 2000 becomes 4000, which is 0x0FA0 and is sent as A0 0F 00
    // 00.
    QTest::newRow("heartbeat 2000") << Encoder([](Lidar_protocol& p) { return p.DL_heart_beat(2000); }) << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kHeartbeat) << 0x40 << hex("A00F0000");
    QTest::newRow("read version") << Encoder([](Lidar_protocol& p) { return p.DL_read_version(13, 5); }) << int(classic_cmd::kCmdSetGeneral) << int(classic_cmd::kReadVersion) << 0x20 << QByteArray();
    QTest::newRow("enter update") << Encoder([](Lidar_protocol& p) {
      static const unsigned char o[4] = {1, 2, 3, 4};
      return p.DL_enter_firmware_update_mode(2, 9, o);
    }) << int(classic_cmd::kCmdSetGeneral) << int(classic_cmd::kEnterUpdate) << 0x20 << hex("02 09 01020304 000000");
    // The payload order differs from the argument order: the second argument comes first as one
    // byte, then the 32-bit value lowest byte first, then eight zero bytes.
    QTest::newRow("start update") << Encoder([](Lidar_protocol& p) { return p.DL_requeset_start_firmware_update(0x01020304, 3); })
                                  << int(classic_cmd::kCmdSetGeneral) << int(classic_cmd::kStartUpdate) << 0x20 << hex("03 04030201 0000000000000000");
    // The last argument leads as one byte, followed by 7 in four bytes, the size 3 in two bytes
    // and the data itself. These 7 bytes ahead of the data count towards the payload limit tested
    // in oversizedPayloadIsRefused().
    QTest::newRow("chunk") << Encoder([](Lidar_protocol& p) { return p.DL_trans_firmware_data(chunk, 7, 3, 1); })
                           << int(classic_cmd::kCmdSetGeneral) << int(classic_cmd::kTransFirmware) << 0x20 << hex("01 07000000 0300 AABBCC");
    QTest::newRow("finish") << Encoder([](Lidar_protocol& p) { return p.DL_finish_firmware_data(md5, 1); })
                            << int(classic_cmd::kCmdSetGeneral) << int(classic_cmd::kFinishUpdate) << 0x20 << hex("01 000102030405060708090A0B0C0D0E0F");
    // Third argument first, then the first, then 100 (0x64) as four bytes and eight zero bytes.
    QTest::newRow("restart") << Encoder([](Lidar_protocol& p) { return p.DL_restart(1, 100, 2); }) << int(classic_cmd::kCmdSetGeneral) << int(classic_cmd::kRestart) << 0x20
                             << hex("02 01 64000000 0000000000000000");
    QTest::newRow("read config") << Encoder([](Lidar_protocol& p) { return p.DL_read_config_table(16, 32); }) << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kReadConfig)
                                 << 0x20 << hex("10000000 20000000");
    QTest::newRow("write config") << Encoder([](Lidar_protocol& p) { return p.DL_write_config_table(1, chunk, 3); }) << int(classic_cmd::kCmdSetLidar)
                                  << int(classic_cmd::kWriteConfig) << 0x20 << hex("01000000 03000000 AABBCC");
    QTest::newRow("sample") << Encoder([](Lidar_protocol& p) { return p.DL_set_sample_status(1); }) << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kSampleStatus) << 0x20 << hex("01");
    // Only two fields are set, and they land at payload offsets 3 and 7 as 16-bit values. The
    // zeros expected elsewhere rely on the struct's own defaults, since a is declared without an
    // initialiser.
    QTest::newRow("apd sample") << Encoder([](Lidar_protocol& p) {
      _APD_CALIBRATION_DETAIL_ a;
      a.value10 = 125;
      a.count = 4;
      return p.DL_APDCali_read_sample(&a);
    }) << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kApdSample) << 0x20 << hex("00 0000 7D00 0000 0400");
    // A negative speed travels as a 32-bit two's complement number: -2 is 0xFFFFFFFE, lowest byte
    // first.
    QTest::newRow("fan") << Encoder([](Lidar_protocol& p) { return p.DL_set_fan_speed(-2); }) << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kFanSpeed) << 0x20 << hex("FEFFFFFF");
    QTest::newRow("motor") << Encoder([](Lidar_protocol& p) { return p.DL_set_motor_speed_in_ram(1, 600); }) << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kMotorSpeed) << 0x20
                           << hex("01 58020000");
    QTest::newRow("device sn") << Encoder([](Lidar_protocol& p) {
      static const unsigned char sn[3] = {'A', 'B', 'C'};
      return p.DL_set_device_sn(1, 3, sn);
    }) << int(classic_cmd::kCmdSetGeneral) << int(classic_cmd::kSetDeviceSn) << 0x20 << hex("01 0300 414243");
    QTest::newRow("equip status") << Encoder([](Lidar_protocol& p) { return p.DL_get_equip_status(); }) << int(classic_cmd::kCmdSetGeneral) << int(classic_cmd::kEquipStatus) << 0x20 << QByteArray();
    QTest::newRow("cb motor write") << Encoder([](Lidar_protocol& p) { return p.DL_cb_write_lidar_motor_config(code, 1, 2); })
                                    << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kCbWriteMotorConfig) << 0x20 << (QByteArray(code, 16) + hex("01000000 02000000"));
    // The first three numbers are sent as IEEE 754 floats and the last three as 32-bit integers,
    // all lowest byte first: 1.0f is 0x3F800000, so 00 00 80 3F, and -1 is FF FF FF FF.
    QTest::newRow("cb external write") << Encoder([](Lidar_protocol& p) {
      return p.DL_cb_write_lidar_external_param(code, 1.0f, 0.0f, -2.0f, 10, -1, 3);
    }) << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kCbWriteExternalParam) << 0x20 << (QByteArray(code, 16) + hex("0000803F 00000000 000000C0 0A000000 FFFFFFFF 03000000"));
    QTest::newRow("cb all config") << Encoder([](Lidar_protocol& p) {
      CB_LIDAR_CONFIG_DETAIL_t c;
      c.value = 7;
      c.data[0] = 0x11;
      return p.DL_cb_write_all_lidar_config(c);
    }) << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kCbWriteAllConfig) << 0x20 << hex("07 00000000 11000000000000000000000000000000");
    QTest::newRow("cb root") << Encoder([](Lidar_protocol& p) { return p.DL_cb_set_child_lidar_enter_root(); }) << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kCbEnterRoot) << 0x20 << hex("FF");
    // Without a list the payload is still two zero bytes. With a list, as in the next row, it is
    // 01 and then the listed bytes, and their number is not written: it follows from the frame
    // length.
    QTest::newRow("cb enter none") << Encoder([](Lidar_protocol& p) { return p.DL_cb_enter_firmware_update_mode(nullptr, 0); })
                                   << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kCbEnterUpdate) << 0x20 << hex("0000");
    QTest::newRow("cb enter 3") << Encoder([](Lidar_protocol& p) { return p.DL_cb_enter_firmware_update_mode(chunk, 3); })
                                << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kCbEnterUpdate) << 0x20 << hex("01 AABBCC");
    QTest::newRow("cb status") << Encoder([](Lidar_protocol& p) { return p.DL_cb_get_update_firwmare_to_lidar_status(); })
                               << int(classic_cmd::kCmdSetLidar) << int(classic_cmd::kCbUpdateStatus) << 0x20 << hex("00");
  }

  void encoders() {
    QFETCH(Encoder, encode);
    QFETCH(int, cmdSet);
    QFETCH(int, cmdId);
    QFETCH(int, byte8);
    QFETCH(QByteArray, payload);
    FrameCapture c;
    // Two different bytes, so that a swapped byte order shows: 0x34 has to come first, at offset
    // 6.
    c.proto.seq_num = 0x1234;
    c.proto.set_receiver_detail(13, 5);
    QVERIFY(encode(c.proto) > 0);
    QCOMPARE(c.frames.size(), 1);
    const QByteArray f = c.frames.first();
    // Every frame adds 13 bytes to its payload: 11 in front and the 2 of the CRC16 behind. The
    // heartbeat row with its 4-byte payload gives 17.
    QCOMPARE(f.size(), payload.size() + 13);
    QCOMPARE(uchar(f[6]), uchar(0x34));
    QCOMPARE(uchar(f[7]), uchar(0x12));
    QCOMPARE(int(uchar(f[8])), byte8);
    QCOMPARE(int(uchar(f[9])), cmdSet);
    QCOMPARE(int(uchar(f[10])), cmdId);
    QCOMPARE(f.mid(11, payload.size()), payload);
    // The first checksum covers the header alone, three bytes and the CRC8 as the fourth, so a
    // parser can judge the length field before the rest has arrived. The CRC16 covers the whole
    // frame.
    QVERIFY(Verify_CRC8_Check_Sum(reinterpret_cast<const uint8_t*>(f.constData()), 4));
    QVERIFY(Verify_CRC16_Check_Sum(reinterpret_cast<const uint8_t*>(f.constData()), unsigned(f.size())));
  }

  // Byte 5 holds the receiver as index << 5 | type: (13, 5) gives 0xAD and (13, 6) gives 0xCD. The
  // heartbeat keeps to the first receiver set, while other commands follow the latest one. Only
  // clear_receiver_detail() lets the heartbeat take a new receiver, here (1, 2).
  void heartbeatGoesToSavedReceiver() {
    FrameCapture c;
    c.proto.set_receiver_detail(13, 5);
    c.proto.set_receiver_detail(13, 6);
    c.proto.DL_heart_beat(2000);
    c.proto.DL_get_firmware();
    QCOMPARE(uchar(c.frames.value(0)[5]), uchar(0xAD));
    QCOMPARE(uchar(c.frames.value(1)[5]), uchar(0xCD));
    c.proto.clear_receiver_detail();
    c.proto.set_receiver_detail(1, 2);
    c.proto.DL_heart_beat(2000);
    QCOMPARE(uchar(c.frames.value(2)[5]), uchar((2 << 5) | 1));
  }

  void oversizedPayloadIsRefused() {
    FrameCapture c;
    QByteArray big(1005, 'x');
    // 1004 data bytes and the 7 in front of them make a payload of 1011 and a frame of 1024 bytes.
    // The encoder must return -1 and hand nothing to the sink.
    QCOMPARE(c.proto.DL_trans_firmware_data(reinterpret_cast<const unsigned char*>(big.constData()), 0, 1004, 0), -1);
    QCOMPARE(c.frames.size(), 0);
    // With neither a socket nor a frame sink there is nowhere to send, and that too is reported as
    // -1.
    Lidar_protocol unattached(nullptr);
    QCOMPARE(unattached.DL_get_firmware(), -1);
  }

  void encryptionNeedsConfiguredKey() {
    FrameCapture c;
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray iv(16, '\0');
    const QByteArray block = hex("00112233445566778899aabbccddeeff");
    const auto* b = reinterpret_cast<const unsigned char*>(block.constData());
    // Without a key the command fails before anything reaches the sink, so the block never goes
    // out unencrypted.
    QCOMPARE(c.proto.DL_set_enc_type(3, b, 16), -1);
    QCOMPARE(c.frames.size(), 0);
    QVERIFY(c.proto.set_cipher_key(key, iv));
    QCOMPARE(c.proto.DL_set_enc_type(3, b, 16), 1);
    // The 16 encrypted bytes come first; the type 3 follows them in the clear.
    QCOMPARE(c.frames.value(0).mid(11, 17), hex("8ea2b7ca516745bfeafc49904b496089 03"));
  }

  void commandStream_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("ids");       // ids of the frames taken, in order
    QTest::addColumn<int>("left");             // bytes left in the stream afterwards
    const QByteArray a = classic_test::CommandFrame(0x32, 0x24, 1, hex("00 11 22"));
    const QByteArray b = classic_test::CommandFrame(0x32, 0x2B, 2, hex("00"));
    // One flipped bit in byte 3, the CRC8, makes the header invalid, while the same flip in the
    // last byte of badCrc leaves the header valid and breaks just the CRC16.
    QByteArray badHeader = a;
    badHeader[3] = char(badHeader[3] ^ 0x01);
    QByteArray badCrc = a;
    badCrc[badCrc.size() - 1] = char(badCrc[badCrc.size() - 1] ^ 0x01);
    // A length of 5 is below the 13 bytes every frame needs. The header gets a correct CRC8, so
    // only a check of the length itself can reject it; the filler holds no 0x55 that could pass
    // for another start.
    QByteArray shortLen = hex("55 05 04 00");
    shortLen[3] = char(Get_CRC8_Check_Sum(reinterpret_cast<const uint8_t*>(shortLen.constData()), 3, CRC8_INIT));
    shortLen += QByteArray(12, '\x01');
    QTest::newRow("two frames") << (a + b) << QList<int>{0x24, 0x2B} << 0;
    QTest::newRow("garbage before") << (hex("0102 55 03") + a) << QList<int>{0x24} << 0;
    // Only five bytes of the damaged frame precede the good one. A parser that skipped by the
    // damaged header's length would jump over the start of b and lose it.
    QTest::newRow("damaged header right before a frame") << (badHeader.left(5) + b) << QList<int>{0x2B} << 0;
    QTest::newRow("damaged crc then frame") << (badCrc + b) << QList<int>{0x2B} << 0;
    QTest::newRow("length 5 skipped") << (shortLen + b) << QList<int>{0x2B} << 0;
    const QByteArray c = classic_test::CommandFrame(0x32, 0x26, 3, QByteArray(10, '\x05'));
    // c is 23 bytes long and its first 15 include a whole header, so the parser has to wait for
    // the rest and leave all 15 in the stream.
    QTest::newRow("incomplete last frame kept") << (a + c.left(15)) << QList<int>{0x24} << 15;
    // b is 14 bytes long, so just its last CRC byte is missing.
    QTest::newRow("incomplete alone kept") << b.left(13) << QList<int>{} << 13;
    // Three bytes cannot hold a complete header, and here they are discarded, not kept for the
    // next call.
    QTest::newRow("short tail dropped") << (a + hex("55 01 02")) << QList<int>{0x24} << 0;
  }

  void commandStream() {
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, ids);
    QFETCH(int, left);
    Lidar_protocol p(nullptr);
    QByteArray buf = stream;
    int length = buf.size();
    unsigned char payload[1024];
    QList<int> got;
    for (int guard = 0; guard < 100 && length > 0; ++guard) {
      _ORQ_LASER_STREAM_DESCRIPTOR_s_ d;
      const int before = length;
      const int n = p.DL_get_ctrl_cmd_from_stream(reinterpret_cast<unsigned char*>(buf.data()), payload, length, &d);
      if (n > 0) got.append(d.cmd_id);
      // A return of 0 alone does not end the loop, since a call may have only discarded damaged
      // bytes. It ends when nothing was consumed either; guard bounds it should the parser never
      // settle.
      if (n == 0 && length == before) break;
    }
    QCOMPARE(got, ids);
    QCOMPARE(length, left);
    // The unread rest must have been moved to the front of the buffer, because the next received
    // bytes are appended right behind it.
    if (left) QCOMPARE(buf.left(left), stream.right(left));
  }

  // The 23-byte frame arrives as 15 and then 8 bytes. The first call must leave both the length
  // and the buffer as they are, so that the rest can be added at offset 15 and the second call
  // sees the whole frame.
  void incompleteFrameCompletesOnNextCall() {
    Lidar_protocol p(nullptr);
    const QByteArray b = classic_test::CommandFrame(0x32, 0x24, 7, hex("00 AB 01 02 03 04 05 06 07 08"));
    QByteArray buf(64, '\0');
    std::copy(b.begin(), b.begin() + 15, buf.begin());
    int length = 15;
    unsigned char payload[1024];
    _ORQ_LASER_STREAM_DESCRIPTOR_s_ d;
    QCOMPARE(p.DL_get_ctrl_cmd_from_stream(reinterpret_cast<unsigned char*>(buf.data()), payload, length, &d), 0);
    QCOMPARE(length, 15);
    std::copy(b.begin() + 15, b.end(), buf.begin() + 15);
    length = b.size();
    // The count of 10 includes the return code: it is payload[0] as well as d.ret_code, so the
    // answer's own data starts at payload[1].
    QCOMPARE(p.DL_get_ctrl_cmd_from_stream(reinterpret_cast<unsigned char*>(buf.data()), payload, length, &d), 10);
    QCOMPARE(d.seq, quint16(7));
    QCOMPARE(d.ret_code, quint8(0));
    QCOMPARE(payload[1], uchar(0xAB));
  }

  void logStream() {
    Lidar_protocol p(nullptr);
    const QByteArray f = LogFrame(0x0102, "hello");
    // One stray byte, a complete 13-byte log frame and the first 6 bytes of another. The first
    // call has to skip the stray byte and return the 5 data bytes.
    QByteArray buf = hex("AA") + f + f.left(6);
    int length = buf.size();
    unsigned char data[2048];
    unsigned short tag = 0;
    QCOMPARE(p.DL_get_V0_data_from_stream(reinterpret_cast<unsigned char*>(buf.data()), data, length, tag), 5);
    QCOMPARE(tag, quint16(0x0102));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(data), 5), QByteArray("hello"));
    QCOMPARE(p.DL_get_V0_data_from_stream(reinterpret_cast<unsigned char*>(buf.data()), data, length, tag), 0);
    QCOMPARE(length, 0);  // an incomplete log frame is dropped
  }

  // The thread is never started: handle_ctrl_stream() runs here in the test's thread, so the spies
  // have their counts as soon as it returns.
  void receiverPackages() {
    Lidar_receiver_thread rx(nullptr, nullptr);
    QSignalSpy packages(&rx, &Lidar_receiver_thread::msg_get_package);
    QSignalSpy heartbeats(&rx, &Lidar_receiver_thread::msg_heart_beat);
    const QByteArray s = classic_test::CommandFrame(0x32, 0x2B, 4, hex("00 01 02")) + classic_test::CommandFrame(0x32, 0x2B, 5, hex("01")) +
                         classic_test::CommandFrame(0x32, 0x23, 6, hex("00")) + classic_test::CommandFrame(0x32, 0x26, 8, hex("02 AA")) +
                         classic_test::CommandFrame(0x32, 0x26, 9, QByteArray());
    rx.handle_ctrl_stream(reinterpret_cast<const unsigned char*>(s.constData()), s.size(), 3);
    QCOMPARE(heartbeats.count(), 1);
    // Only the frames with sequence numbers 4 and 8 become packages. The 0x2B answer holding just
    // a return code and the 0x26 frame without any payload are passed over, and 0x23 is reported
    // as a heartbeat.
    QCOMPARE(packages.count(), 2);
    _GET_PACKAGE_MSG_DETAIL_ p;
    QCOMPARE(rx.get_one_package_detail(p), 1);
    QCOMPARE(p.cmd_id, 0x2Bu);
    QCOMPARE(p.seq, quint16(4));
    // The return code has been split off into ret_code, so the payload 00 01 02 leaves a length of
    // 2 and data[1] is 0x02. The epoch is the 3 given to handle_ctrl_stream().
    QCOMPARE(p.length, 2);
    QCOMPARE(p.epoch, 3u);
    QCOMPARE(p.data[1], uchar(0x02));
    QCOMPARE(rx.get_one_package_detail(p), 1);
    QCOMPARE(p.cmd_id, 0x26u);
    QCOMPARE(p.ret_code, 2u);
    // Packages come out in order of arrival, each once; -1 says that none is left.
    QCOMPARE(rx.get_one_package_detail(p), -1);
  }

  void aesFips197() {
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // With a zero iv the chaining XOR leaves the first block unchanged, so the plain AES-256
    // example of FIPS-197 applies to it.
    const QByteArray iv(16, '\0');
    const QByteArray plain = hex("00112233445566778899aabbccddeeff");
    const QByteArray cipher = hex("8ea2b7ca516745bfeafc49904b496089");
    unsigned char block[16];
    // The key belongs to the aes functions and not to an object, so one set by an earlier test
    // would otherwise still be in force here.
    aes_clear_key();
    std::copy(plain.begin(), plain.end(), block);
    QCOMPARE(aes_encrypt(block), -1);  // no configured key
    QVERIFY(aes_set_key(reinterpret_cast<const unsigned char*>(key.constData()), reinterpret_cast<const unsigned char*>(iv.constData())));
    QCOMPARE(aes_encrypt(block), 1);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(block), 16), cipher);
    std::copy(plain.begin(), plain.end(), block);
    QCOMPARE(aes_encrypt(block), 1);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(block), 16), cipher);  // the chaining block does not advance
    QCOMPARE(aes_decrypt(block), 1);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(block), 16), plain);

    QByteArray two = plain + plain;
    QCOMPARE(aes_encrypt_block(reinterpret_cast<unsigned char*>(two.data()), 32), 1);
    QCOMPARE(two.left(16), cipher);
    // Equal plaintext blocks must encrypt differently, because the second is chained to the first
    // one's ciphertext.
    QVERIFY(two.mid(16) != cipher);
    // Key and iv are set again so that decryption starts from the same chaining block as the
    // encryption did.
    QVERIFY(aes_set_key(reinterpret_cast<const unsigned char*>(key.constData()), reinterpret_cast<const unsigned char*>(iv.constData())));
    QCOMPARE(aes_decrypt_block(reinterpret_cast<unsigned char*>(two.data()), 32), 1);
    QCOMPARE(two, plain + plain);
    aes_clear_key();
  }
};

QTEST_MAIN(TestClassicFrames)
#include "test_classic_frames.moc"
