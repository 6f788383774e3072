/*
 * Pins the CRC-8, CRC-16 and CRC-32 routines to fixed check values, to zlib, and to their
 * behaviour on short, empty and null input. Each private slot is a separate test that builds its
 * own buffers, so no state passes between them; checkValues runs once for each row that
 * checkValues_data adds. The frame tests write a trailer, confirm that it verifies, then damage
 * the frame and expect a refusal.
 */
#include <QTest>
#include <zlib.h>

#include "protocol/crc_sdk.h"
#include "protocol/crc_v1.h"

class TestCrc : public QObject {
  Q_OBJECT
 private:
  static const uint8_t* digits() { return reinterpret_cast<const uint8_t*>("123456789"); }

 private slots:
  void checkValues_data() {
    QTest::addColumn<QString>("routine");
    QTest::addColumn<uint>("seed");
    QTest::addColumn<uint>("expected");
    QTest::newRow("crc8 0x77") << "crc8" << 0x77u << 0xFBu;
    QTest::newRow("crc8 maxim") << "crc8" << 0u << 0xA1u;
    QTest::newRow("classic crc16 0x3692") << "crc16v1" << 0x3692u << 0x7109u;
    QTest::newRow("sdk crc16 0x5441") << "crc16" << 0x5441u << 0xA240u;
    QTest::newRow("crc16 kermit") << "crc16" << 0u << 0x2189u;
    QTest::newRow("crc16 mcrf4xx") << "crc16" << 0xFFFFu << 0x6F91u;
    QTest::newRow("crc32 0") << "crc32" << 0u << 0xCBF43926u;
    QTest::newRow("crc32 sdk seed") << "crc32" << 0x56494B0Au << 0x2169B643u;
    QTest::newRow("itu xmodem") << "itu" << 0u << 0x31C3u;
    QTest::newRow("itu ccitt-false") << "itu" << 0xFFFFu << 0x29B1u;
  }
  void checkValues() {
    QFETCH(QString, routine);
    QFETCH(uint, seed);
    QFETCH(uint, expected);
    // No row expects 0, so a routine name that matches no branch below fails the comparison
    // instead of passing unnoticed.
    uint got = 0;
    if (routine == "crc8") got = Get_CRC8_Check_Sum(digits(), 9, uint8_t(seed));
    if (routine == "crc16v1") got = Get_CRC16_Check_Sum(digits(), 9, uint16_t(seed));
    if (routine == "crc16") got = get_crc16_checksum(digits(), 9, uint16_t(seed));
    if (routine == "crc32") got = get_crc32_checksum(digits(), 9, seed);
    if (routine == "itu") got = get_itu_crc16_checksum(digits(), 9, uint16_t(seed));
    QCOMPARE(got, expected);
  }

  void crc32MatchesZlibContinued() {
    QByteArray data;
    // The shift keeps the pattern from repeating every 256 bytes: i = 0 gives 0, while i = 256
    // gives 9472 ^ 32, whose low byte is 32.
    for (int i = 0; i < 1000; ++i) data.append(char((i * 37) ^ (i >> 3)));
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    for (uint32_t seed : {0u, 0x56494B0Au, 0xDEADBEEFu}) {
      // zlib takes a finished CRC as its first argument, not the raw register, so agreement for
      // non-zero seeds shows the same convention here.
      const uLong ref = crc32(seed, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
      QCOMPARE(get_crc32_checksum(p, unsigned(data.size()), seed), uint32_t(ref));
      // two pieces, the second seeded with the first result
      const uint32_t first = get_crc32_checksum(p, 400, seed);
      QCOMPARE(get_crc32_checksum(p + 400, unsigned(data.size() - 400), first), uint32_t(ref));
    }
  }

  void zeroLengthReturnsSeed() {
    const uint8_t b = 0;
    QCOMPARE(uint(Get_CRC8_Check_Sum(&b, 0, 0x77)), 0x77u);
    QCOMPARE(uint(Get_CRC16_Check_Sum(&b, 0, 0x3692)), 0x3692u);
    QCOMPARE(uint(get_crc16_checksum(&b, 0, 0x5441)), 0x5441u);
    QCOMPARE(get_crc32_checksum(&b, 0, 0x56494B0A), 0x56494B0Au);
    QCOMPARE(uint(get_itu_crc16_checksum(&b, 0, 0x1234)), 0x1234u);
  }

  void headerVerifyRejectsEveryBitFlip() {
    uint8_t h[9] = {0xAA, 0x01, 0x20, 0x00, 0x00, 0x05, 0x00, 0, 0};
    const uint16_t c = get_crc16_checksum(h, 7, sdk_crc16_init);
    h[7] = uint8_t(c & 0xFF);
    h[8] = uint8_t(c >> 8);
    QCOMPARE(verify_crc16_checksum(h, 9, sdk_crc16_init), 1);
    // Nine bytes make 72 bits, so the two CRC bytes are flipped too; bit 13, for example, is bit 5
    // of h[1].
    for (int bit = 0; bit < 72; ++bit) {
      h[bit / 8] ^= uint8_t(1 << (bit % 8));
      QCOMPARE(verify_crc16_checksum(h, 9, sdk_crc16_init), 0);
      // Flipping the same bit again restores the frame, so each round tests exactly one wrong bit.
      h[bit / 8] ^= uint8_t(1 << (bit % 8));
    }
  }

  void crc32TrailerIsLittleEndian() {
    uint8_t f[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
    // The length of 12 includes the trailer: bytes 0 to 7 are covered and the CRC lands in bytes 8
    // to 11.
    QCOMPARE(append_crc32_checksum(f, 12, sdk_crc32_init), 1);
    QCOMPARE(verify_crc32_checksum(f, 12, sdk_crc32_init), 1);
    std::swap(f[8], f[11]);
    std::swap(f[9], f[10]);
    QCOMPARE(verify_crc32_checksum(f, 12, sdk_crc32_init), 0);
  }

  void shortRangesAreRefused() {
    uint8_t b[4] = {1, 2, 3, 4};
    QCOMPARE(verify_crc16_checksum(b, 1, 0), 0);
    QCOMPARE(verify_crc32_checksum(b, 3, 0), 0);
    QCOMPARE(append_crc16_checksum(b, 1, 0), 0);
    QCOMPARE(append_crc32_checksum(b, 3, 0), 0);
    QCOMPARE(verify_crc16_checksum(nullptr, 9, 0), 0);
    QCOMPARE(Verify_CRC8_Check_Sum(b, 2), 0u);
    QCOMPARE(Verify_CRC16_Check_Sum(nullptr, 9), 0u);
    // Null input gives 0xFFFF, not the seed, unlike the zero-length case.
    QCOMPARE(uint(Get_CRC16_Check_Sum(nullptr, 9, 0x3692)), 0xFFFFu);
    const uint8_t before[4] = {1, 2, 3, 4};
    Append_CRC8_Check_Sum(b, 2);
    Append_CRC16_Check_Sum(b, 2);
    // Also covers the refused appends further up, which must have left b untouched.
    QVERIFY(memcmp(b, before, 4) == 0);
  }

  void classicHeaderRoundTrip() {
    uint8_t h[4] = {0x55, 0x10, 0x00, 0};
    Append_CRC8_Check_Sum(h, 4);
    QCOMPARE(h[3], Get_CRC8_Check_Sum(h, 3, CRC8_INIT));
    QCOMPARE(Verify_CRC8_Check_Sum(h, 4), 1u);
    uint8_t f[10] = {0x55, 1, 2, 3, 4, 5, 6, 7, 0, 0};
    Append_CRC16_Check_Sum(f, 10);
    QCOMPARE(Verify_CRC16_Check_Sum(f, 10), 1u);
    f[4] ^= 0x40;
    QCOMPARE(Verify_CRC16_Check_Sum(f, 10), 0u);
  }
};

QTEST_APPLESS_MAIN(TestCrc)
#include "test_crc.moc"
