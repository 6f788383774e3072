// The frame codec against frames built by the simulator's own code: the encoder byte for byte, and one table
// of scans that runs the same cases under the classic and the SDK rules.
#include <QTest>

#include "protocol/crc_v1.h"
#include "protocol/framing/frame_codec.h"
#include "sim_protocol.h"

namespace {

QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
const uint8_t* U8(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

framing::ScanRules Rules(const QString& name) {
  if (name == "classic") return framing::kClassicCommand;
  if (name == "classic, cut frames skipped") return framing::kClassicCommand.SkipCutFrames();
  if (name == "classic, every offset") return framing::kClassicCommand.AtEveryOffset();
  if (name == "classic log") return framing::kClassicLog;
  return framing::kSdkFrame;
}

// Sets byte i and writes the classic header and frame checksums again.
QByteArray ResealedClassic(QByteArray f, int i, char value) {
  f[i] = value;
  auto* b = reinterpret_cast<uint8_t*>(f.data());
  b[3] = Get_CRC8_Check_Sum(b, 3, CRC8_INIT);
  Append_CRC16_Check_Sum(b, unsigned(f.size()));
  return f;
}

}  // namespace

Q_DECLARE_METATYPE(framing::Found)

class TestFrameCodec : public QObject {
  Q_OBJECT

 private slots:
  void encode() {
    const QByteArray payload = Hex("01 02 03");
    framing::Header h;
    h.seq = 0x1234;
    h.frame_type = 2;
    QByteArray out(64, '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    QCOMPARE(framing::Encode(framing::Format::kSdk, h, U8(payload), 3, o, 16), 16);
    QCOMPARE(out.left(16), tavik_sim::BuildSdkFrame(2, 0x1234, payload));
    h.frame_type = 0;
    h.ack = true;
    h.sender = 0xAD;
    h.receiver = framing::Address(10, 0);
    h.cmd_set = 0x32;
    h.cmd_id = 0x21;
    QCOMPARE(framing::Encode(framing::Format::kClassic, h, U8(payload), 3, o, 16), 16);
    QCOMPARE(out.left(16), tavik_sim::BuildV1Frame(0x1234, 0x32, 0x21, payload));
    const framing::Header back = framing::ReadHeader(framing::Format::kClassic, o);
    QCOMPARE(int(back.seq), 0x1234);
    QVERIFY(back.ack);
    QCOMPARE(int(back.sender), 0xAD);
    QCOMPARE(int(back.cmd_id), 0x21);
    // Refused without writing: no room, or more than the classic 10-bit length holds.
    out.fill('\0');
    QCOMPARE(framing::Encode(framing::Format::kSdk, h, U8(payload), 3, o, 15), -1);
    const QByteArray big(1011, 'x');
    QByteArray room(2048, '\0');
    QCOMPARE(framing::Encode(framing::Format::kClassic, h, U8(big), big.size(),
                             reinterpret_cast<uint8_t*>(room.data()), room.size()),
             -1);
    QCOMPARE(out, QByteArray(64, '\0'));
    QCOMPARE(room, QByteArray(2048, '\0'));
  }

  void scan_data() {
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("from");
    QTest::addColumn<framing::Found>("found");
    QTest::addColumn<int>("offset");  // kNone: the end of the data
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("badChecksums");
    using F = framing::Found;
    struct Kind {
      const char* rules;
      QByteArray a, b;
      int header_crc;  // a byte covered by the header checksum only
      char other_start;
    };
    const Kind kinds[] = {
        {"classic", tavik_sim::BuildV1Frame(1, 0x32, 0x24, Hex("00 11 22")),
         tavik_sim::BuildV1Frame(2, 0x32, 0x2B, Hex("00")), 3, '\x54'},
        {"sdk", tavik_sim::BuildSdkFrame(1, 1, Hex("00 02 00 01")), tavik_sim::BuildSdkFrame(1, 2, Hex("01 05")), 7,
         '\xAB'},
    };
    for (const Kind& k : kinds) {
      const QByteArray& a = k.a;
      const QByteArray& b = k.b;
      const int ab = a.size() + b.size();
      auto row = [&](const char* what) { return &QTest::newRow(qPrintable(QString("%1: %2").arg(k.rules, what))); };
      *row("good frame") << k.rules << a << 0 << F::kFrame << 0 << a.size() << 0;
      *row("two frames, first") << k.rules << (a + b) << 0 << F::kFrame << 0 << a.size() << 0;
      *row("two frames, second") << k.rules << (a + b) << a.size() << F::kFrame << a.size() << b.size() << 0;
      const QByteArray garbage = QByteArray("\x01\x02", 2) + a.left(1) + QByteArray("\x03", 1);
      *row("garbage and a stray start byte first") << k.rules << (garbage + a) << 0 << F::kFrame << 4 << a.size() << 0;
      QByteArray badHeader = a;
      badHeader[k.header_crc] = char(badHeader[k.header_crc] ^ 0x01);
      *row("wrong header checksum") << k.rules << (badHeader + b) << 0 << F::kFrame << a.size() << b.size() << 0;
      QByteArray badBody = a;
      badBody[a.size() - 1] = char(badBody[a.size() - 1] ^ 0x01);
      *row("wrong frame checksum") << k.rules << (badBody + b) << 0 << F::kFrame << a.size() << b.size() << 1;
      QByteArray otherStart = a;
      otherStart[0] = k.other_start;
      *row("wrong start byte") << k.rules << otherStart << 0 << F::kNone << a.size() << 0 << 0;
      *row("fewer bytes than the shortest frame") << k.rules << b.left(12) << 0 << F::kNone << 12 << 0 << 0;
      // A cut frame ends a classic scan (the reader keeps its bytes); the SDK reader skips it.
      const QByteArray cut = b + a.left(a.size() - 1);
      if (QByteArray(k.rules) == "classic")
        *row("cut frame") << k.rules << cut << b.size() << F::kCut << b.size() << a.size() << 0;
      else
        *row("cut frame") << k.rules << cut << b.size() << F::kNone << ab - 1 << 0 << 0;
    }
    const QByteArray a = tavik_sim::BuildV1Frame(1, 0x32, 0x24, Hex("00 11 22"));
    const QByteArray b = tavik_sim::BuildV1Frame(2, 0x32, 0x2B, Hex("00"));
    QTest::newRow("classic, cut frames skipped: cut frame")
        << "classic, cut frames skipped" << (b + a.left(a.size() - 1)) << b.size() << F::kNone
        << b.size() + a.size() - 1 << 0 << 0;
    // The classic broadcast reader tries every offset: the start byte counts only through the header checksum.
    const QByteArray resealed = ResealedClassic(a, 0, '\x54');
    QTest::newRow("classic: start byte resealed") << "classic" << resealed << 0 << F::kNone << a.size() << 0 << 0;
    QTest::newRow("classic, every offset: start byte resealed")
        << "classic, every offset" << (Hex("00") + resealed) << 0 << F::kFrame << 1 << a.size() << 0;
    // A log frame's length field has 11 bits.
    const QByteArray log = ResealedClassic(ResealedClassic(QByteArray(1100, '\x07'), 0, '\x55'), 1, char(1100 & 0xFF));
    const QByteArray log11 = ResealedClassic(log, 2, char(1100 >> 8));
    QTest::newRow("classic log: 11-bit length") << "classic log" << log11 << 0 << F::kFrame << 0 << 1100 << 0;
    // Under the command rules the 10-bit field reads 76: a frame whose checksum fails.
    QTest::newRow("classic: the same bytes") << "classic" << log11 << 0 << F::kNone << 1100 << 0 << 1;
  }

  void scan() {
    QFETCH(QString, rules);
    QFETCH(QByteArray, data);
    QFETCH(int, from);
    QFETCH(framing::Found, found);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(int, badChecksums);
    const framing::ScanResult r = framing::Scan(U8(data), data.size(), from, Rules(rules));
    QCOMPARE(r.found, found);
    QCOMPARE(r.offset, offset);
    QCOMPARE(r.length, length);
    QCOMPARE(r.bad_checksums, badChecksums);
  }

  // The reader's capacity: a frame whose payload would not fit is skipped as damaged.
  void payloadCapacity() {
    const QByteArray a = tavik_sim::BuildSdkFrame(0, 1, Hex("00 02 00 01"));
    const QByteArray b = tavik_sim::BuildSdkFrame(0, 2, Hex("01 05"));
    const auto r = framing::Scan(U8(a + b), a.size() + b.size(), 0, framing::kSdkFrame.PayloadAtMost(3));
    QCOMPARE(r.found, framing::Found::kFrame);
    QCOMPARE(r.offset, a.size());
    QCOMPARE(framing::Scan(U8(b), b.size(), 0, framing::kSdkFrame.PayloadAtMost(-1)).found, framing::Found::kNone);
  }
};

QTEST_GUILESS_MAIN(TestFrameCodec)
#include "test_frame_codec.moc"
