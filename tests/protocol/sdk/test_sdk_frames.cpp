// Frame building and parsing, command-datagram analysis and the point ring (no sockets).
#include <QSignalSpy>
#include <QTest>
#include <cstring>

#include "protocol/sdk/sdk_answer.h"
#include "protocol/sdk/sdk_cmd_thread.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "protocol/sdk/sdk_protocol_parser.h"
#include "sim_protocol.h"

namespace {
// Checks frame building and parsing, datagram analysis, the point ring and answer reading on byte
// arrays held in memory, with no I/O. Expected bytes come either from literal hex or from the
// tavik_sim builders, so the parser is compared with data it did not produce itself. The
// data-driven tests pair a _data slot, which fills rows, with a slot that fetches one row per run.
// The worker and ring objects are called directly from the test, so each result can be checked as
// soon as the call returns.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
QByteArray Frame(uint16_t seq, const QByteArray& payload, int type = 1) {
  return tavik_sim::BuildSdkFrame(uint8_t(type), seq, payload);
}
}  // namespace

// Qt Test runs the private slots as test functions and treats a slot ending in _data as the row
// source for its namesake. A failing QCOMPARE returns from the current slot, so later checks there
// depend on the earlier ones having passed.
class TestSdkFrames : public QObject {
  Q_OBJECT

 private slots:
  void heartbeatExample() {
    SdkProtocolParser p;
    p.set_seq_num(0);
    uint8_t out[64];
    const uint8_t payload[2] = {0x00, 0x03};
    const int n = p.AssembleSdkFrame(payload, 2, out, sizeof(out));
    // A 2-byte payload gives 15 bytes: 9 of header, the payload, then 4 trailing bytes. The total
    // is stored low byte first at offset 2, hence 0F 00.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(out), n), Hex("AA 01 0F 00 00 00 00 00 6A 00 03 4D 03 EA F1"));
    int len = n;
    SdkFrameHeader h;
    uint8_t pl[1500];
    QCOMPARE(SdkProtocolParser::DisassembleSdkFrame(out, len, h, pl, sizeof(pl)), 2);
    // The length is passed by reference and reduced by what was consumed; zero means the whole
    // frame was taken.
    QCOMPARE(len, 0);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(pl), 2), Hex("00 03"));
  }

  void classicExample() {
    SdkProtocolParser p;
    p.set_seq_num(5);
    uint8_t out[64];
    const uint8_t payload[1] = {0x01};
    const int n = p.AssembleV1Frame(payload, 1, out, sizeof(out), 0x00, 0x07);
    // This format also adds 13 bytes, but the command set and id (00 07) sit in the header just
    // before the payload, and only 2 bytes follow it. The second byte, 0E, is the total of 14.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(out), n), Hex("55 0E 04 66 0A AD 05 00 40 00 07 01 37 E2"));
    int len = n;
    V1FrameHeader h;
    uint8_t pl[1024];
    QCOMPARE(SdkProtocolParser::DisassembleV1Frame(out, len, h, pl, sizeof(pl)), 1);
    QCOMPARE(int(h.cmd_set()), 0);
    QCOMPARE(int(h.cmd_id()), 7);
    QCOMPARE(int(pl[0]), 1);
    QCOMPARE(len, 0);
  }

  void assembleCapacity() {
    SdkProtocolParser p;
    QByteArray payload(2035, 'x');
    std::vector<uint8_t> out(2048);
    // 2034 + 13 = 2047 bytes is accepted. One payload byte more would fill the 2048-byte buffer
    // exactly, and that is already refused with -1.
    QCOMPARE(p.AssembleSdkFrame(reinterpret_cast<const uint8_t*>(payload.constData()), 2034, out.data(), 2048), 2047);
    QCOMPARE(p.AssembleSdkFrame(reinterpret_cast<const uint8_t*>(payload.constData()), 2035, out.data(), 2048), -1);
  }

  // Each row: datagram bytes, capacity, then the payload lengths the successive calls must return
  // (the last call returns 0 and empties the buffer).
  void disassemble_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QList<int>>("results");
    const QByteArray a = Frame(1, Hex("00 02 00 01 02 03 04"));
    const QByteArray b = Frame(2, Hex("01 05 00 01"));
    QTest::newRow("two frames back to back") << (a + b) << 1500 << QList<int>{7, 4, 0};
    // The stray AA bytes look like frame starts, so the parser has to reject each candidate and go
    // on searching until it reaches the real header.
    QTest::newRow("garbage and stray start bytes first") << (Hex("01 AA 02 AA AA 00") + a) << 1500 << QList<int>{7, 0};
    // One byte short of the smallest possible frame, which is 13 bytes with an empty payload.
    QTest::newRow("twelve bytes") << Hex("AA 01 0F 00 00 00 00 00 6A 00 03 4D") << 1500 << QList<int>{0};
    QByteArray trunc = a;
    trunc.chop(1);
    QTest::newRow("frame runs past the data") << trunc << 1500 << QList<int>{0};
    // The frame is valid but carries 7 bytes for a 6-byte output; it is discarded, not cut short,
    // and the buffer still ends up empty.
    QTest::newRow("payload above capacity") << a << 6 << QList<int>{0};
    const QByteArray big = Frame(3, QByteArray(1387, 'p'));
    QTest::newRow("1400-byte frame, capacity 1387") << big << 1387 << QList<int>{1387, 0};
    // a header with a valid CRC-16 but total length 1401 / 12 is rejected
    for (int total : {1401, 12}) {
      // 1388 + 13 = 1401, so the first declared length matches the real size and only the limit of
      // 1400 can reject it. The capacity of 1500 is large enough not to be the cause.
      QByteArray f = Frame(4, QByteArray(1388, 'q'));
      f[2] = char(total & 0xFF);
      f[3] = char(total >> 8);
      // Must follow the length patch, because the checksum covers bytes 0 to 6, which include the
      // length at 2 and 3. With a stale checksum the header would fail for that reason and the
      // length check would go untested.
      const uint16_t crc = get_crc16_checksum_for_test(f);
      f[7] = char(crc & 0xFF);
      f[8] = char(crc >> 8);
      QTest::newRow(qPrintable(QString("declared length %1").arg(total))) << f << 1500 << QList<int>{0};
    }
  }
  void disassemble() {
    QFETCH(QByteArray, datagram);
    QFETCH(int, capacity);
    QFETCH(QList<int>, results);
    QByteArray buf = datagram;
    int len = buf.size();
    std::vector<uint8_t> out(size_t(qMax(capacity, 1)));
    for (int expected : results) {
      SdkFrameHeader h;
      // Every call gets the same start address, so the parser must move the unread bytes to the
      // front of the buffer. That is why it works on a copy of the row's datagram.
      QCOMPARE(SdkProtocolParser::DisassembleSdkFrame(reinterpret_cast<uint8_t*>(buf.data()), len, h, out.data(),
                                                      capacity),
               expected);
    }
    QCOMPARE(len, 0);
  }

  // A frame without payload must not stop the frames behind it in the same datagram.
  void emptyPayloadDoesNotHideLaterFrames() {
    SdkCmdThread worker;
    // The spy records only signals emitted after it is attached, so it has to exist before the
    // analysis call.
    QSignalSpy spy(&worker, &SdkCmdThread::MsgNewDataRecv);
    QByteArray dg = Frame(9, QByteArray()) + Frame(10, Hex("00 03 00 01 00 00 00 00 00")) + Frame(11, Hex("01 05 00 01"));
    worker.AnalyzeFrameData(reinterpret_cast<uint8_t*>(dg.data()), dg.size());
    // Three frames yield two signals: the empty one, sequence 9, is neither announced nor queued.
    QCOMPARE(spy.count(), 2);
    SdkCmdThread::SdkFrameDetail d;
    QCOMPARE(worker.GetRcvData(d), 1);
    QCOMPARE(int(d.seq_num), 10);
    QCOMPARE(d.cmd_set, 0);
    QCOMPARE(d.cmd_id, 3);
    // The length counts the whole payload, including the two leading bytes that supply the command
    // set and id.
    QCOMPARE(d.data_len, 9);
    QCOMPARE(d.frame_type, 1);
    QCOMPARE(worker.GetRcvData(d), 1);
    QCOMPARE(int(d.seq_num), 11);
    // Frames come out in arrival order, and an empty queue answers -1.
    QCOMPARE(worker.GetRcvData(d), -1);
  }

  void classicDatagramAnalysis() {
    SdkCmdThread worker;
    QSignalSpy spy(&worker, &SdkCmdThread::MsgNewV1DataRecv);
    // The noise contains 55, the start byte of this format, so a false start precedes the first
    // real frame.
    QByteArray dg = Hex("00 55 13") + tavik_sim::BuildV1Frame(5, 0x32, 0xC0, QByteArray()) +
                    tavik_sim::BuildV1Frame(6, 0x00, 0x07, Hex("A7"));
    worker.AnalyzeV1Data(reinterpret_cast<uint8_t*>(dg.data()), dg.size());
    QCOMPARE(spy.count(), 2);
    SdkCmdThread::SdkFrameDetail d;
    QCOMPARE(worker.GetV1RcvData(d), 1);
    QCOMPARE(d.cmd_set, 0x32);
    // Unlike the other format, an empty payload is still delivered here, because the command is in
    // the header.
    QCOMPARE(d.data_len, 0);
    QCOMPARE(worker.GetV1RcvData(d), 1);
    QCOMPARE(int(d.seq_num), 6);
    QCOMPARE(d.data_len, 1);
    QCOMPARE(int(d.data[0]), 0xA7);
  }

  void ringAppendsWholeOrDrops() {
    SdkPclThread ring;
    const int cap = SdkPclThread::kRingSize;
    QByteArray dg(1362, 'a');
    const auto* p = reinterpret_cast<const uint8_t*>(dg.constData());
    int appended = 0;
    while (ring.RingBufferPutData(p, dg.size()) == dg.size()) ++appended;
    // One byte of the ring always stays unused, so cap - 1 is the usable size and the division
    // gives the number of whole datagrams that fit.
    QCOMPARE(appended, (cap - 1) / 1362);
    QCOMPARE(ring.RingPending(), appended * 1362);
    // exactly n bytes free: a datagram of n bytes is dropped; n - 1 fits and leaves one byte free
    const int free_bytes = cap - ring.RingPending();
    QByteArray exact(free_bytes, 'b');
    QCOMPARE(ring.RingBufferPutData(reinterpret_cast<const uint8_t*>(exact.constData()), free_bytes), -1);
    // This remainder equals (cap - 1) % 1362. It must not be zero, or no 'b' would be stored and
    // the last-byte check below would fail.
    QCOMPARE(ring.RingBufferPutData(reinterpret_cast<const uint8_t*>(exact.constData()), free_bytes - 1),
             free_bytes - 1);
    QCOMPARE(ring.RingPending(), cap - 1);
    // a consumer with a smaller buffer fails and the data stays; a big enough one takes everything
    std::vector<uint8_t> small(size_t(cap - 2));
    QCOMPARE(ring.RingBufferGetData(small.data(), int(small.size())), -1);
    QCOMPARE(ring.RingPending(), cap - 1);
    std::vector<uint8_t> all(static_cast<size_t>(cap));
    QCOMPARE(ring.RingBufferGetData(all.data(), cap), cap - 1);
    QCOMPARE(all[0], uint8_t('a'));
    QCOMPARE(all[size_t(cap - 2)], uint8_t('b'));
    QCOMPARE(ring.RingBufferGetData(all.data(), cap), 0);
  }

  void ringWrapsAround() {
    SdkPclThread ring;
    std::vector<uint8_t> out(SdkPclThread::kRingSize);
    // fill up to 100,000 bytes before the end of the ring, so the next datagram wraps
    QByteArray filler((SdkPclThread::kRingSize - 100000) / 2, 'f');
    const auto* f = reinterpret_cast<const uint8_t*>(filler.constData());
    QCOMPARE(ring.RingBufferPutData(f, filler.size()), filler.size());
    QCOMPARE(ring.RingBufferPutData(f, filler.size()), filler.size());
    // Draining empties the ring but leaves its positions near the end, which is what makes the
    // next write wrap.
    QCOMPARE(ring.RingBufferGetData(out.data(), int(out.size())), 2 * filler.size());
    QByteArray wrap(300000, '\0');
    // The values repeat only every 256 bytes, so misplaced parts show up. If the two pieces were
    // swapped, the output would start with the value for i = 100000, which is 96, instead of 0.
    for (int i = 0; i < wrap.size(); ++i) wrap[i] = char(i * 7);
    QCOMPARE(ring.RingBufferPutData(reinterpret_cast<const uint8_t*>(wrap.constData()), wrap.size()), wrap.size());
    QCOMPARE(ring.RingBufferGetData(out.data(), int(out.size())), wrap.size());
    QCOMPARE(QByteArray(reinterpret_cast<char*>(out.data()), wrap.size()), wrap);
  }

  // Answers are read only as far as they reach; a text length beyond the answer is an error.
  void answerReading_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("text_result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value_result");
    QTest::addColumn<int>("error_key");
    // Bytes 3 and 4 are read low byte first in two ways: FirmwareText takes 6 as the text length,
    // ConfigStatus takes 0x0006 as the key.
    QTest::newRow("firmware text") << Hex("00 FF 00 06 00") + QByteArray("FmType") << 1 << "FmType" << 1 << 0x0006;
    // The declared length 0x7FFF is 32767 but only two text bytes follow, so the text fails while
    // the key is still readable.
    QTest::newRow("text length past the end") << Hex("00 FF 00 FF 7F 41 42") << -1 << "" << 1 << 0x7FFF;
    QTest::newRow("refused, no text") << Hex("00 FF 01 05 00") << 1 << "" << -1 << 0x0005;
    // The answer ends before the key bytes, so the key is reported as -1.
    QTest::newRow("return code only") << Hex("01 05 00") << 1 << "" << -1 << -1;
    QTest::newRow("no return code") << Hex("01 05") << 1 << "" << -1 << -1;
  }
  void answerReading() {
    QFETCH(QByteArray, answer);
    QFETCH(int, text_result);
    QFETCH(QString, text);
    QFETCH(int, value_result);
    QFETCH(int, error_key);
    const auto* d = reinterpret_cast<const uint8_t*>(answer.constData());
    QString t;
    QCOMPARE(sdk_answer::FirmwareText(d, answer.size(), t), text_result);
    QCOMPARE(t, text);
    uint8_t v = 0;
    QCOMPARE(sdk_answer::ValueByte(d, answer.size(), v), value_result);
    // The key starts at 0, so the rows expecting -1 prove that ConfigStatus writes it even when
    // the answer is too short.
    int rc = 0, key = 0, err = 0;
    sdk_answer::ConfigStatus(d, answer.size(), rc, key, err);
    QCOMPARE(key, error_key);
  }

  void pointPatternLayouts_data() {
    QTest::addColumn<int>("dt");
    for (int dt = 0; dt <= 8; ++dt) QTest::newRow(qPrintable(QString("type %1").arg(dt))) << dt;
  }
  void pointPatternLayouts() {
    QFETCH(int, dt);
    // Indexed by data type. Where the stride is used below, the size is 18 header bytes plus whole
    // points: type 2 is 18 + 96 * 14 = 1362 and type 7 is 18 + 30 * 42 = 1278.
    static const int lengths[9] = {1318, 918, 1362, 978, 1362, 786, 42, 1278, 678};
    tavik_sim::PacketIds ids;
    ids.slot = 3;
    ids.sensor_id = 2;
    ids.sensor_index = 1;
    const QByteArray pkt = tavik_sim::BuildPointPacket(dt, ids, 12345);
    QCOMPARE(pkt.size(), lengths[dt]);
    const auto* b = reinterpret_cast<const uint8_t*>(pkt.constData());
    QCOMPARE(int(b[1]), 3);
    QCOMPARE(int(b[2]), 2);
    QCOMPARE(int(b[9]), dt);
    uint32_t status;
    std::memcpy(&status, b + 4, 4);
    QCOMPARE(status, 12345u);
    // point 7 of the packet, as the README states
    const int k = 7;
    if (dt == 2 || dt == 4 || dt == 7) {
      const int size = dt == 2 ? 14 : (dt == 4 ? 28 : 42);
      int32_t x, y, z;
      // Copied with memcpy because the fields need not be aligned for int32_t. For type 2, point 7
      // starts at 18 + 14 * 7 = 116 and holds x = 20007, y = 12345, z = -8.
      std::memcpy(&x, b + 18 + size * k, 4);
      std::memcpy(&y, b + 18 + size * k + 4, 4);
      std::memcpy(&z, b + 18 + size * k + 8, 4);
      QCOMPARE(x, 10000 * 2 + k);
      QCOMPARE(y, 12345);
      QCOMPARE(z, -(k + 1));
      QCOMPARE(int(b[18 + size * k + 12]), (12345 + k) & 0xFF);
      QCOMPARE(int(b[18 + size * k + 13]), k & 0x0F);
    }
    if (dt == 5) {
      uint16_t theta;
      uint32_t depth2;
      std::memcpy(&theta, b + 18 + 16 * k, 2);
      std::memcpy(&depth2, b + 18 + 16 * k + 10, 4);
      // (86415 + 7) % 18000 = 14422; the modulo keeps the value within uint16_t.
      QCOMPARE(int(theta), (12345 * 7 + k) % 18000);
      QCOMPARE(depth2, uint32_t(1000 * 2 + k + 100));
    }
  }

 private:
  static uint16_t get_crc16_checksum_for_test(const QByteArray& f);
};

#include "protocol/crc_sdk.h"
// Covers the 7 header bytes in front of the checksum field, so the result belongs at offsets 7 and
// 8, low byte first.
uint16_t TestSdkFrames::get_crc16_checksum_for_test(const QByteArray& f) {
  return get_crc16_checksum(reinterpret_cast<const uint8_t*>(f.constData()), 7, sdk_crc16_init);
}

// Supplies main(). The .moc include after it is needed because the Q_OBJECT class is defined in a
// source file, not a header.
QTEST_MAIN(TestSdkFrames)
#include "test_sdk_frames.moc"
