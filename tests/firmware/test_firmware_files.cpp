// Firmware file formats: files made by the generator are read as the formats say; every corrupted header
// field, a wrong name and a wrong model are refused; the combined file is laid out byte by byte.
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "protocol/crc_v1.h"
#include "firmware/big_pack_file.h"
#include "firmware/firmware_enc_file.h"
#include "firmware/firmware_file_check.h"
#include "firmware/firmware_file_v1.h"
#include "firmware_generator.h"

namespace {

// Takes ints and casts each one, because brace initialisation from an int variable to uint8_t
// would be rejected as narrowing. The fields run from the major number down, so V(3, 7, 0, 12) is
// the version written 03.07.0012.
fwgen::Version V(int a, int b, int c, int d) { return fwgen::Version{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}; }

// Builds a whole classic file in memory: 41 header bytes, the payload, then 16 trailing bytes. The
// default of 900 payload bytes therefore gives 957 bytes.
QByteArray Classic(int payload = 900, fwgen::Version v = V(3, 7, 0, 12)) {
  fwgen::ClassicFirmwareParams s;
  s.version = v;
  s.payload_size = payload;
  return fwgen::ClassicFirmware(s);
}

// Builds a whole SDK file: 286 header bytes, the payload and a 16-byte MD5 digest, so the default
// payload of 3000 gives 3302 bytes. The default model and version belong together, as model 6 is
// accepted only with major 10 in the name rule rows below.
QByteArray Sdk(int model = 6, fwgen::Version v = V(10, 3, 0, 12), int payload = 3000) {
  fwgen::SdkFirmwareParams s;
  s.model = model;
  s.version = v;
  s.payload_size = payload;
  return fwgen::SdkFirmware(s);
}

// Stores the low byte first and overwrites in place. Both at and at + 1 must already lie inside
// the array.
void Le16(QByteArray& b, int at, uint16_t v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}
// Recomputes the classic header CRC after an edit.
void ReCrcClassic(QByteArray& b) {
  // The CRC covers bytes 0 to 38 and sits right behind them at 39 and 40, so it never covers
  // itself. The sum is finished before Le16 writes.
  Le16(b, 39, Get_CRC16_Check_Sum(reinterpret_cast<const uint8_t*>(b.constData()), 39, CRC_INIT));
}
// Recomputes the SDK header CRC and the trailing digest after an edit.
void ReSealSdk(QByteArray& b) {
  // The CRC has to be renewed before the digest, because the digest covers the header with its
  // CRC. In the other order the digest would be stale at once. This CRC starts from 0, the classic
  // one from CRC_INIT.
  Le16(b, 284, Get_CRC16_Check_Sum(reinterpret_cast<const uint8_t*>(b.constData()), 284, 0));
  // The old digest must go before hashing, since the new one is taken over everything that stays:
  // header and payload.
  b.chop(16);
  b += QCryptographicHash::hash(b, QCryptographicHash::Md5);
}

}  // namespace

// Each test builds a valid file in memory, edits it where a refusal is wanted, writes it to disk
// and opens it with the reader under test. Slots ending in _data supply the rows; Qt Test runs the
// slot of the same name once per row. File names matter as much as contents, since several checks
// compare the two.
class TestFirmwareFiles : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

  // Stores the bytes under an exact name in the shared directory and returns the full path. A
  // failed write aborts the whole run through qFatal, so a test never goes on to judge a file that
  // was not written.
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    if (!fwgen::WriteFile(path, bytes)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  // A valid classic file announces its size minus 57, yet delivers every byte after the header, the trailing
  // 16 included, through successive reads; its digest is taken from the header.
  void classicFileReadsAsAnnounced() {
    const QByteArray bytes = Classic(900);
    QCOMPARE(bytes.size(), 41 + 900 + 16);
    // The second argument selects the mode: 1 reads a classic file with its header, 0 takes the
    // whole file as payload.
    FirmwareEncFile f(Write("TAVIK_VESK_FW_03.07.0012.bin", bytes), 1);
    QVERIFY(f.IsFileAvailable());
    // 957 bytes in the file less 57 for header and trailer leaves 900.
    QCOMPARE(f.Size(), 900);
    QCOMPARE(f.version_text, QString("03.07.0012"));
    QByteArray md5;
    f.GetMd5(md5);
    QCOMPARE(md5, fwgen::ClassicDigest(bytes));
    // The digest covers the payload alone: it starts after the 41 header bytes and stops before
    // the 16 trailing ones.
    QCOMPARE(md5, QCryptographicHash::hash(bytes.mid(41, 900), QCryptographicHash::Md5));
    QByteArray got;
    unsigned char buf[100];
    int n = 0;
    while ((n = f.ReadFile(buf, 100)) > 0) got.append(reinterpret_cast<const char*>(buf), n);
    // 916 bytes arrive, in nine reads of 100 and a last one of 16. That is 16 more than Size()
    // announces, so a caller that counts must not take Size() as the number of bytes ReadFile
    // delivers.
    QCOMPARE(got, bytes.mid(41));
    QCOMPARE(f.ReadFile(buf, 100), 0);
    f.Reset();
    // After Reset the next read yields header bytes, unlike the first read after opening, which
    // began at offset 41.
    QCOMPARE(f.ReadFile(buf, 10), 10);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buf), 10), bytes.left(10));  // Reset goes to offset 0
  }

  void classicCorruptionRefused_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("recrc");  // the CRC is made right again, so the field's own check must refuse it
    QTest::newRow("format word byte 1") << 1 << 0x02 << true;
    QTest::newRow("format word byte 2") << 2 << 0x01 << true;
    QTest::newRow("format word byte 3") << 3 << 0x01 << true;
    QTest::newRow("format word byte 4") << 4 << 0x00 << true;
    QTest::newRow("byte 9 = 0") << 9 << 0 << true;
    QTest::newRow("byte 9 = 2") << 9 << 2 << true;
    // A value of -1 asks the test to flip bits of the byte instead of setting it. These rows leave
    // the CRC alone, so the mismatch between header and CRC is what must refuse the file.
    QTest::newRow("CRC low") << 39 << -1 << false;
    QTest::newRow("CRC high") << 40 << -1 << false;
    QTest::newRow("unread byte 0, CRC stale") << 0 << -1 << false;
    QTest::newRow("version byte, CRC stale") << 6 << -1 << false;
    QTest::newRow("digest byte, CRC stale") << 30 << -1 << false;
  }
  void classicCorruptionRefused() {
    QFETCH(int, offset);
    QFETCH(int, value);
    QFETCH(bool, recrc);
    QByteArray b = Classic(500, V(3, 7, 0, 12));
    // The XOR with a nonzero constant changes the byte whatever it held, so a flipped row can
    // never leave the file valid by chance.
    b[offset] = value < 0 ? char(b[offset] ^ 0x41) : char(value);
    if (recrc) ReCrcClassic(b);
    FirmwareEncFile f(Write("TAVIK_VESK_FW_03.07.0012.bin", b), 1);
    QVERIFY(!f.IsFileAvailable());
    // The version text is formed whatever the checks give.
    const QString expected = offset == 6 ? QString("03.07.%1").arg(uint8_t(b[6]), 2, 10, QChar('0')) + "12"
                                         : QString("03.07.0012");
    // Byte 6 holds the third version field. It is 0 in the valid file, the flip makes it 0x41,
    // which is 65, and the text becomes 03.07.6512.
    QCOMPARE(f.version_text, expected);
  }

  void classicShortOrMissingRefused_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("40 bytes") << 40;
    // Classic(0) is 57 bytes long, header and trailer with no payload, so 56 is one byte below the
    // smallest complete file.
    QTest::newRow("header without trailer (56 bytes)") << 56;
    QTest::newRow("missing") << -1;
  }
  void classicShortOrMissingRefused() {
    QFETCH(int, size);
    // Adding 1 keeps the name free of a minus sign: the missing row looks for short_0.bin, which
    // no row writes, while the empty row uses short_1.bin.
    const QString path = dir_.filePath(QString("short_%1.bin").arg(size + 1));
    if (size >= 0) Write(QFileInfo(path).fileName(), Classic(0).left(size));
    FirmwareEncFile f(path, 1);
    QVERIFY(!f.IsFileAvailable());
    // Subtracting 57 from a 40-byte file would give -17; a refused file must not report such a
    // size.
    QVERIFY(f.Size() >= 0);
  }

  // Mode 0 (the combined file): the whole file is payload; any other mode is refused.
  void combinedModeReadsWholeFile() {
    const QByteArray bytes = fwgen::Payload(2500, 9);
    const QString path = Write("combined.bin", bytes);
    FirmwareEncFile f(path, 0);
    QVERIFY(f.IsFileAvailable());
    QCOMPARE(f.Size(), 2500);
    QVERIFY(f.version_text.isEmpty());
    unsigned char buf[1024];
    // Moves the read position to 1000 before the digest is asked for, so that a digest which
    // disturbed the position would show in the next read.
    QCOMPARE(f.ReadFile(buf, 1000), 1000);
    QByteArray md5;
    f.GetMd5(md5);
    QCOMPARE(md5, QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
    QCOMPARE(f.ReadFile(buf, 1024), 1024);  // the digest kept the read position
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buf), 1024), bytes.mid(1000, 1024));
    // The last read is short: 2500 - 1000 - 1024 leaves 476 bytes.
    QCOMPARE(f.ReadFile(buf, 1024), 476);
    QCOMPARE(f.ReadFile(buf, 1024), 0);
    QVERIFY(!FirmwareEncFile(path, 2).IsFileAvailable());
    QVERIFY(!FirmwareEncFile(dir_.filePath("absent.bin"), 0).IsFileAvailable());
  }

  // A valid SDK file for model codes 6 and 7: the property record from the header, payload reads by offset.
  void sdkFileValid() {
    fwgen::SdkFirmwareParams s;
    s.model = 7;
    s.version = V(11, 1, 2, 3);
    s.payload_size = 2048;
    const QByteArray bytes = fwgen::SdkFirmware(s);
    FirmwareFileV1 f(Write("TAVIK_MYRT_FW_11.01.0203.bin", bytes), kLidarTypeMyrt);
    QVERIFY(f.IsFileAvailable());
    const FirmwareFileV1Property p = f.Property();
    QCOMPARE(p.payload_length, 2048u);
    QCOMPARE(p.model_code, uint8_t(7));
    QCOMPARE(p.format_byte, uint8_t(1));
    QCOMPARE(p.request_byte, s.request_byte);
    QCOMPARE(p.finish_byte_1, s.finish_byte_1);
    QCOMPARE(p.finish_byte_2, s.finish_byte_2);
    // The finish block is 256 raw header bytes starting at offset 20.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(p.finish_block), 256), bytes.mid(20, 256));
    unsigned char buf[1024];
    // Only 100 payload bytes remain from offset 1948. The read stops there although the buffer has
    // room and the 16 digest bytes follow in the file.
    QCOMPARE(f.ReadFile(2048 - 100, buf, 1024), 100);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buf), 100), bytes.mid(286 + 1948, 100));
    QCOMPARE(f.ReadFile(2048, buf, 1024), 0);
    // Reading from 0 after a read at the end works because each call names its own offset; no
    // position carries over.
    QCOMPARE(f.ReadFile(0, buf, 1024), 1024);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buf), 1024), bytes.mid(286, 1024));
    QCOMPARE(f.ReadFile(-1, buf, 10), 0);
    // The same file checked for another model is refused.
    QVERIFY(!FirmwareFileV1(dir_.filePath("TAVIK_MYRT_FW_11.01.0203.bin"), kLidarTypeBelto).IsFileAvailable());
  }

  void sdkCorruptionRefused_data() {
    QTest::addColumn<QString>("edit");
    QTest::newRow("CRC") << "crc";
    // In the rows marked sealed, CRC and digest are made right again after the edit, so the check
    // of the field itself has to refuse the file. The other rows leave at least one of the two
    // stale or change the file's length.
    QTest::newRow("length larger, sealed") << "len+";
    QTest::newRow("length smaller, sealed") << "len-";
    QTest::newRow("length huge, sealed") << "lenhuge";
    QTest::newRow("model byte, sealed") << "model";
    QTest::newRow("format byte 0, sealed") << "format";
    QTest::newRow("request byte, CRC stale") << "request";
    QTest::newRow("finish block, CRC stale") << "block";
    QTest::newRow("digest") << "md5";
    QTest::newRow("payload byte") << "payload";
    QTest::newRow("one byte appended") << "append";
    QTest::newRow("payload cut") << "cut";
    QTest::newRow("header only") << "headeronly";
    QTest::newRow("version in header, sealed") << "version";
  }
  void sdkCorruptionRefused() {
    QFETCH(QString, edit);
    QByteArray b = Sdk(6, V(10, 3, 0, 12), 3000);
    auto setLen = [&b](uint32_t n) {
      // Writes the payload length at bytes 8 to 11, lowest byte first: 3001 is 0x0BB9 and is
      // stored as B9 0B 00 00.
      for (int i = 0; i < 4; ++i) b[8 + i] = char(uint8_t(n >> (8 * i)));
    };
    if (edit == "crc") b[284] = char(b[284] ^ 1);
    // The comma keeps both calls under the one if; a semicolon in its place would reseal the file
    // for every row and hide the stale CRC and digest that other rows rely on.
    if (edit == "len+") setLen(3001), ReSealSdk(b);
    if (edit == "len-") setLen(2999), ReSealSdk(b);
    // With 302 bytes of header and digest added, this length wraps to 286 in 32 bits, which is
    // less than the real 3302 bytes. The row catches a size check that adds in 32 bits and only
    // looks for a file that is too short.
    if (edit == "lenhuge") setLen(0xFFFFFFF0u), ReSealSdk(b);
    if (edit == "model") b[13] = 7, ReSealSdk(b);
    if (edit == "format") b[14] = 0, ReSealSdk(b);
    if (edit == "request") b[12] = char(b[12] ^ 0x10);
    if (edit == "block") b[100] = char(b[100] ^ 0x10);
    if (edit == "md5") b[b.size() - 1] = char(b[b.size() - 1] ^ 1);
    // Offset 500 lies behind the 286-byte header, so the header CRC still holds and only the
    // digest gives the change away.
    if (edit == "payload") b[500] = char(b[500] ^ 1);
    if (edit == "append") b.append('\0');
    if (edit == "cut") b.remove(1000, 10);
    if (edit == "headeronly") b = b.left(286);
    if (edit == "version") b[4] = 13, ReSealSdk(b);  // the name no longer carries the header's version
    FirmwareFileV1 f(Write("TAVIK_BELTO_FW_10.03.0012.bin", b), kLidarTypeBelto);
    QVERIFY(!f.IsFileAvailable());
    unsigned char buf[16];
    // A refused file hands out nothing: reads return 0 and the property record stays zeroed, even
    // where the header itself could be parsed.
    QCOMPARE(f.ReadFile(0, buf, 16), 0);
    QCOMPARE(f.Property().payload_length, 0u);
  }

  void sdkNameRule_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("major");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ok");
    QTest::newRow("Belto") << 6 << 10 << "TAVIK_BELTO_FW_10.03.0012.bin" << true;
    QTest::newRow("lower case") << 6 << 10 << "tavik_belto_fw_10.03.0012.bin" << false;
    QTest::newRow("suffix BIN") << 6 << 10 << "TAVIK_BELTO_FW_10.03.0012.BIN" << false;
    QTest::newRow("five parts") << 6 << 10 << "TAVIK_BELTO_FW_10.03.0012_X.bin" << false;
    QTest::newRow("other version") << 6 << 10 << "TAVIK_BELTO_FW_10.03.0013.bin" << false;
    QTest::newRow("other model word") << 6 << 10 << "TAVIK_MYRT_FW_10.03.0012.bin" << false;
    QTest::newRow("empty part") << 6 << 10 << "TAVIK__BELTO_FW_10.03.0012.bin" << false;
    // Name and header agree on 11 here, so nothing but the rule that ties the major number to the
    // model can refuse the file. The rows pair model 5 with 4, 6 with 10 and 7 with 11.
    QTest::newRow("major 11 for Belto") << 6 << 11 << "TAVIK_BELTO_FW_11.03.0012.bin" << false;
    QTest::newRow("major 9 for Belto") << 6 << 9 << "TAVIK_BELTO_FW_09.03.0012.bin" << false;
    QTest::newRow("Myrt major 11") << 7 << 11 << "TAVIK_MYRT_FW_11.03.0012.bin" << true;
    QTest::newRow("Fennet major 4") << 5 << 4 << "TAVIK_FENNET_FW_04.03.0012.bin" << true;
    QTest::newRow("Fennet named BELTO") << 5 << 4 << "TAVIK_BELTO_FW_04.03.0012.bin" << false;
    QTest::newRow("model code 8") << 8 << 10 << "TAVIK_BELTO_FW_10.03.0012.bin" << false;
  }
  void sdkNameRule() {
    QFETCH(int, model);
    QFETCH(int, major);
    QFETCH(QString, name);
    QFETCH(bool, ok);
    // Each row gets a directory of its own, removed when the row ends, so names that differ only
    // in case cannot meet on a file system that ignores case.
    QTemporaryDir sub(dir_.filePath("nameXXXXXX"));
    const QString path = sub.filePath(name);
    QVERIFY(fwgen::WriteFile(path, Sdk(model, V(major, 3, 0, 12), 64)));
    QCOMPARE(FirmwareFileV1(path, LidarType(model)).IsFileAvailable(), ok);
    // The standalone check must give the same verdict as opening the file.
    QCOMPARE(firmware_check::CheckSdkFirmwareFile(path, LidarType(model)), ok);
  }

  // The classic pickers' check: name rule, header checks, model word and major of the picker's type.
  void classicNameCheck_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("result");
    // Type 1 goes with VESK and major 3, type 2 with DRAVO and 7, type 3 with ESSAL and 6, type 4
    // with HUB and 8. A result of 1 accepts the file and -1 refuses it.
    QTest::newRow("Corra picker") << "TAVIK_VESK_FW_03.07.0012.bin" << 3 << 1 << 1;
    QTest::newRow("Essal picker, VESK file") << "TAVIK_VESK_FW_03.07.0012.bin" << 3 << 3 << -1;
    QTest::newRow("lower-case prefix") << "tavik_VESK_FW_03.07.0012.bin" << 3 << 1 << -1;
    QTest::newRow("lower-case fw") << "TAVIK_VESK_fw_03.07.0012.bin" << 3 << 1 << -1;
    QTest::newRow("other version in name") << "TAVIK_VESK_FW_03.07.0013.bin" << 3 << 1 << -1;
    // The header is written with major 4 as well, so name and header agree and the major number of
    // the picker's type is what refuses the file.
    QTest::newRow("major 04") << "TAVIK_VESK_FW_04.07.0012.bin" << 4 << 1 << -1;
    QTest::newRow("no .bin") << "TAVIK_VESK_FW_03.07.0012" << 3 << 1 << -1;
    QTest::newRow("hub") << "TAVIK_HUB_FW_08.07.0012.bin" << 8 << 4 << 1;
    QTest::newRow("hub file, Dravo picker") << "TAVIK_HUB_FW_08.07.0012.bin" << 8 << 2 << -1;
    QTest::newRow("Dravo") << "TAVIK_DRAVO_FW_07.07.0012.bin" << 7 << 2 << 1;
    QTest::newRow("Essal") << "TAVIK_ESSAL_FW_06.07.0012.bin" << 6 << 3 << 1;
    QTest::newRow("type 6") << "TAVIK_ESSAL_FW_06.07.0012.bin" << 6 << 6 << -1;
  }
  void classicNameCheck() {
    QFETCH(QString, name);
    QFETCH(int, major);
    QFETCH(int, type);
    QFETCH(int, result);
    QTemporaryDir sub(dir_.filePath("classicXXXXXX"));
    const QString path = sub.filePath(name);
    QVERIFY(fwgen::WriteFile(path, Classic(100, V(major, 7, 0, 12))));
    QCOMPARE(firmware_check::CheckClassicFirmwareFile(path, type), result);
  }

  void versionFieldsFromName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("fields");
    QTest::newRow("Dravo") << "TAVIK_DRAVO_FW_07.02.0103.bin" << true << QByteArray("\x07\x02\x01\x03", 4);
    QTest::newRow("Corra") << "/a/b/TAVIK_VESK_FW_03.07.0012.bin" << true << QByteArray("\x03\x07\x00\x0C", 4);
    // A part that is not a number counts as 0 and the call still succeeds, so success alone does
    // not prove that the name carried a real version. The explicit length of 4 is needed because
    // the bytes contain zeros, which would end a C string early.
    QTest::newRow("not a number") << "TAVIK_VESK_FW_xx.07.0012.bin" << true << QByteArray("\x00\x07\x00\x0C", 4);
    QTest::newRow("three parts") << "TAVIK_VESK_03.07.0012.bin" << false << QByteArray();
    QTest::newRow("two version texts") << "TAVIK_VESK_FW_03.0712.bin" << false << QByteArray();
  }
  void versionFieldsFromName() {
    QFETCH(QString, name);
    QFETCH(bool, ok);
    QFETCH(QByteArray, fields);
    uint8_t f[4] = {};
    QCOMPARE(firmware_check::VersionFieldsFromName(name, f), ok);
    // The fields are compared only on success; a refused name makes no promise about what the
    // array holds.
    if (ok) QCOMPARE(QByteArray(reinterpret_cast<const char*>(f), 4), fields);
  }

  // Two models packed in the given order: header, entry heads and files byte by byte.
  void combinedFileLayout() {
    const QByteArray corra = Classic(700, V(3, 7, 0, 12));
    const QByteArray essal = Classic(300, V(6, 1, 2, 3));
    const QString p1 = Write("TAVIK_VESK_FW_03.07.0012.bin", corra);
    const QString p3 = Write("TAVIK_ESSAL_FW_06.01.0203.bin", essal);
    const QString out = dir_.filePath("pack.bin");
    QCOMPARE(big_pack::WriteBigPackFile(out, {{1, p1}, {3, p3}}), 1);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    // An 11-byte file header, then a 10-byte head before each file: 11 + 10 + 757 + 10 + 357 =
    // 1145 bytes.
    QCOMPARE(b.size(), 11 + 10 + corra.size() + 10 + essal.size());
    auto le32 = [&b](int at) {
      // Each byte goes through uint8_t first, because char may be signed. The first entry's length
      // is 767, or 0x2FF, and its low byte FF would otherwise widen to 0xFFFFFFFF and spoil the
      // whole value.
      return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16) |
             (uint32_t(uint8_t(b[at + 3])) << 24);
    };
    QCOMPARE(b.left(4), QByteArray("UFSJ"));
    QCOMPARE(le32(4), uint32_t(b.size()));
    QCOMPARE(int(b[8]), 1);
    QCOMPARE(int(b[9]), 2);
    // The CRC8 covers the ten bytes before it, total size and file count included, so it can only
    // be computed once both are known.
    QCOMPARE(uint8_t(b[10]), Get_CRC8_Check_Sum(reinterpret_cast<const uint8_t*>(b.constData()), 10, CRC8_INIT));
    QCOMPARE(int(b[11]), 1);
    // The length in an entry head counts the head itself: 10 + 757 = 767. Added to the entry's
    // start at 11 it leads to the next entry at 778.
    QCOMPARE(le32(12), uint32_t(10 + corra.size()));
    QCOMPARE(b.mid(16, 5), QByteArray("\x01\x03\x07\x00\x0C", 5));
    QCOMPARE(b.mid(21, corra.size()), corra);
    const int e2 = 21 + corra.size();
    QCOMPARE(int(b[e2]), 3);
    QCOMPARE(le32(e2 + 1), uint32_t(10 + essal.size()));
    QCOMPARE(b.mid(e2 + 5, 5), QByteArray("\x01\x06\x01\x02\x03", 5));
    QCOMPARE(b.mid(e2 + 10), essal);
  }

  void combinedFileFailures_data() {
    QTest::addColumn<QString>("second");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("empty path") << "";
    QTest::newRow("name without version") << "nover";
  }
  void combinedFileFailures() {
    QFETCH(QString, second);
    const QString p1 = Write("TAVIK_VESK_FW_03.07.0012.bin", Classic(100));
    QString p2;
    // The name carries a well-formed version, so it is the absent file that must make the packing
    // fail.
    if (second == "missing") p2 = dir_.filePath("TAVIK_VESK_FW_03.07.0099.bin");
    if (second == "nover") p2 = Write("firmware.bin", Classic(100));
    const QString out = dir_.filePath("pack_fail.bin");
    // The first entry is good and the second is bad, so the failure comes after packing could
    // already have begun.
    QCOMPARE(big_pack::WriteBigPackFile(out, {{1, p1}, {2, p2}}), -1);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.read(11), QByteArray(11, '\0'));  // the header is never filled in
  }
};

QTEST_GUILESS_MAIN(TestFirmwareFiles)
#include "test_firmware_files.moc"
