/*
 * Checks how lidar point packets are turned into per-return records, display points and index
 * lists. Synthetic packets from the builder go through the decoder, the packet walk and the column
 * readers, and the results are compared with known field values, reference arithmetic or a second
 * route through the code. Further tests pin down the tag filter, the angle and unit conversions,
 * and the byte offsets of the packet header and device record. Each test builds its own packets,
 * decoder and output, so no state passes between them and they can run in any order.
 */
#include <QTest>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>

#include "compute/angle_math.h"
#include "compute/lidar_color_coding.h"
#include "compute/packet_returns.h"
#include "compute/point_packet_decoder.h"
#include "compute/ray_converter.h"
#include "packet_builder.h"

using test_packets::Bytes;

// Qt Test runs the private slots; a slot named like another plus "_data" supplies that test's rows
// and is not run as a test itself. The column names given to addColumn must match the QFETCH
// variable names and types, or the fetch fails at run time.
class TestPointDecoder : public QObject {
  Q_OBJECT

  struct Out {
    // The batch stores the addresses of its three siblings, so an Out is filled and read in place;
    // a copy could be left pointing at the containers of the first one.
    QVector<PclPointDetail> details;
    DisplayCloud cloud;
    QVector<int> indices;
    PointBatch batch{&details, &cloud, &indices};
  };

 private slots:
  // One packet of each data type: record count, every return's fields in the type's layout, header copied.
  void onePacketPerType_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("records");
    // These count returns, not points, so a type with several returns per point adds a record for
    // each. Type 6 carries IMU data and gives no point records.
    const int expected[9] = {100, 100, 96, 96, 96, 96, 0, 90, 90};
    for (int t = 0; t < 9; ++t) QTest::newRow(qPrintable(QString("type %1").arg(t))) << t << expected[t];
  }
  void onePacketPerType() {
    QFETCH(int, type);
    QFETCH(int, records);
    const QByteArray packet = test_packets::MakePatternPacket(type);
    RayConverter converter;
    LidarColorCoding coder;
    PointPacketDecoder decoder(&converter, &coder);
    // With a prefix length of 0 in DecodeBuffer the buffer holds no device byte, so the index in
    // each record has to come from this setting.
    decoder.settings.device_index = 4;
    Out out;
    QCOMPARE(decoder.DecodeBuffer(Bytes(packet), packet.size(), 0, out.batch), qint64(packet.size()));
    QCOMPARE(out.details.size(), records);
    QCOMPARE(int(out.cloud.size()), records);  // no tag filter: every return shown
    // For type 6 the record list is empty, so the loop body, which divides by this value, is not
    // entered.
    const int returns = raw_packet::kReturnsPerPoint[type];
    for (int n = 0; n < out.details.size(); ++n) {
      const PclPointDetail& r = out.details[n];
      // Returns of one point are stored next to each other. With two returns per point, record 5
      // is point 5 / 2 = 2, return 5 % 2 = 1.
      const auto v = test_packets::PatternValues(type, n / returns, n % returns);
      QCOMPARE(int(r.device_index), 4);
      QCOMPARE(int(r.version), 5);
      QCOMPARE(int(r.slot_id), 3);
      QCOMPARE(int(r.sensor_id), 2);
      QCOMPARE(int(r.reserved), 7);
      QCOMPARE(r.status_code, 0x11223344u);
      QCOMPARE(int(r.timestamp_type), 1);
      QCOMPARE(int(r.data_type), type);
      QCOMPARE(int(r.timestamp[7]), 0xA7);
      QCOMPARE(r.index, n);
      QCOMPARE(out.indices[n], n);
      QCOMPARE(int(r.extrinsic_enable), 1);
      QCOMPARE(int(r.reflectivity), int(v.reflectivity));
      QCOMPARE(int(r.tag), int(v.tag));
      // A record keeps raw values only in the form its packet used: spherical types leave the raw
      // Cartesian fields at zero, and Cartesian types leave depth, theta and phi at zero.
      if (raw_packet::IsSpherical(type)) {
        QCOMPARE(r.depth, v.depth);
        QCOMPARE(r.theta, uint32_t(v.theta));
        QCOMPARE(r.phi, uint32_t(v.phi));
        QCOMPARE(r.raw_x, 0);
        QCOMPARE(r.raw_z, 0);
        // direction against a double-precision reference
        const double rr = v.depth / 1000.0, th = v.theta / 100.0 * M_PI / 180.0, ph = v.phi / 100.0 * M_PI / 180.0;
        // The reference is computed in double while the decoder works in single precision with a
        // shortened pi, hence a tolerance instead of equality.
        QVERIFY(std::fabs(r.ori_x - rr * std::sin(th) * std::cos(ph)) < 1e-5);
        QVERIFY(std::fabs(r.ori_y - rr * std::sin(th) * std::sin(ph)) < 1e-5);
        QVERIFY(std::fabs(r.ori_z - rr * std::cos(th)) < 1e-5);
      } else {
        QCOMPARE(r.raw_x, v.x);
        QCOMPARE(r.raw_y, v.y);
        QCOMPARE(r.raw_z, v.z);
        QCOMPARE(r.depth, 0u);
        QCOMPARE(r.theta, 0u);
        QCOMPARE(r.phi, 0u);
        QCOMPARE(r.ori_x, float(v.x) / 1000.0f);
        QCOMPARE(r.ori_z, float(v.z) / 1000.0f);
      }
      QCOMPARE(r.x, r.ori_x);  // identity converter
      QCOMPARE(out.cloud[size_t(n)].y, r.y);
    }
  }

  // One walk must cope with a change of data type at every packet, taking each length from that
  // packet's own header. The IMU packet adds nothing to the count but must be stepped over for the
  // two types after it to be reached. The decoder is also shown to work with neither a converter
  // nor a coder.
  void allTypesInOneBuffer() {
    QByteArray buffer;
    for (int t = 0; t < 9; ++t) buffer += test_packets::MakePatternPacket(t);
    PointPacketDecoder decoder(nullptr, nullptr);
    Out out;
    QCOMPARE(decoder.DecodeBuffer(Bytes(buffer), buffer.size(), 0, out.batch), qint64(buffer.size()));
    QCOMPARE(out.details.size(), 100 + 100 + 96 + 96 + 96 + 96 + 0 + 90 + 90);
  }

  // The column forms of the walk give every return as the walk does (Cartesian: its millimetres; spherical: the
  // very floats of its metres), with its reflectivity and tag, with the packet at the very end of its buffer (a
  // read past it shows under the address checker).
  void columnsMatchTheWalk_data() {
    QTest::addColumn<int>("type");
    // Type 6 is left out because it has no returns to place in columns.
    for (int t : {0, 1, 2, 3, 4, 5, 7, 8}) QTest::newRow(qPrintable(QString("type %1").arg(t))) << t;
  }
  void columnsMatchTheWalk() {
    QFETCH(int, type);
    // Seeding with the type makes every run use the same values, so a failure can be repeated.
    std::mt19937 rng(static_cast<uint32_t>(type));
    QByteArray packet = test_packets::MakePacket(type);
    for (int i = 0; i < raw_packet::kPointsPerPacket[type]; ++i)
      for (int k = 0; k < raw_packet::kReturnsPerPoint[type]; ++k) {
        test_packets::ReturnValues v;
        // The full 32-bit range is used, negatives and extremes included, so a column reader that
        // mishandles sign or byte order shows up.
        v.x = int32_t(rng());
        v.y = int32_t(rng());
        v.z = int32_t(rng());
        v.depth = uint32_t(rng());
        v.theta = uint16_t(rng());
        v.phi = uint16_t(rng());
        v.reflectivity = uint8_t(rng());
        v.tag = uint8_t(rng());
        test_packets::WriteReturn(packet, i, k, v);
      }
    const std::vector<uint8_t> exact(packet.begin(), packet.end());  // nothing after the packet
    // 100 entries match the largest return count of any packet type. Cartesian types fill the
    // integer columns and spherical types the float ones; the other set stays uninitialised and
    // must not be read.
    struct Columns {
      alignas(16) int32_t mm[3][100];
      alignas(16) float m[3][100];
      alignas(16) uint32_t attributes[100];
    } c;
    // The run-time type becomes a compile-time constant here. The if constexpr chain is needed
    // because discarded branches of a generic lambda are not instantiated, so the spherical reader
    // is not formed for a Cartesian type or the other way round.
    raw_packet::WithDataType(type, [&](auto t) {
      constexpr int kType = decltype(t)::value;
      if constexpr (kType == raw_packet::kImuDataType)
        return;
      else if constexpr (raw_packet::IsSpherical(kType))
        raw_packet::SphericalColumnsOf<kType>(exact.data(), c.m[0], c.m[1], c.m[2], c.attributes);
      else
        raw_packet::CartesianColumnsOf<kType>(exact.data(), c.mm[0], c.mm[1], c.mm[2], c.attributes);
    });
    // Mismatches are counted and checked after the walk because QCOMPARE fails by returning from
    // the enclosing function, which inside the lambda would leave only the lambda and let the test
    // carry on.
    int n = 0, differ = 0;
    raw_packet::ForEachReturn(exact.data(), type, [&](const raw_packet::PacketReturn& r) {
      // Floats are compared by their bytes, so a difference in the last bit, or between 0 and -0,
      // counts as a mismatch.
      const bool same = raw_packet::IsSpherical(type)
                            ? std::memcmp(&c.m[0][n], &r.x, 4) == 0 && std::memcmp(&c.m[1][n], &r.y, 4) == 0 &&
                                  std::memcmp(&c.m[2][n], &r.z, 4) == 0
                            : c.mm[0][n] == r.raw_x && c.mm[1][n] == r.raw_y && c.mm[2][n] == r.raw_z;
      if (!same || raw_packet::ReflectivityOf(c.attributes[n]) != r.reflectivity ||
          raw_packet::TagOf(c.attributes[n]) != r.tag)
        ++differ;
      ++n;
    });
    // Without this count, a walk that produced no returns would leave differ at 0 and pass.
    QCOMPARE(n, raw_packet::kPointsPerPacket[type] * raw_packet::kReturnsPerPoint[type]);
    QCOMPARE(differ, 0);
  }

  // Where the walk stops: partial packets, unknown data types, short buffers.
  void walkEnds_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("walked");
    QTest::addColumn<int>("records");
    const QByteArray p2 = test_packets::MakePatternPacket(2);
    const QByteArray imu = test_packets::MakePacket(6);
    QByteArray type9 = test_packets::MakePacket(2);
    // Byte 9 of the header is the data type, an offset that headerLayout checks.
    type9[9] = char(9);
    QTest::newRow("empty") << QByteArray() << 0 << 0;
    QTest::newRow("17 bytes") << p2.left(17) << 0 << 0;
    QTest::newRow("header only") << p2.left(18) << 0 << 0;
    QTest::newRow("one byte short") << p2.left(p2.size() - 1) << 0 << 0;
    // The walked length covers complete packets only, so the caller can tell where the unread tail
    // begins: here 500 bytes remain after the first packet.
    QTest::newRow("whole then partial") << p2 + p2.left(500) << p2.size() << 96;
    QTest::newRow("whole then partial header") << p2 + p2.left(10) << p2.size() << 96;
    // A packet's length follows from its type, so an unknown type gives no way to find the next
    // header. The walk stops there even though a good packet follows.
    QTest::newRow("type 9 ends the walk") << p2 + type9 + p2 << p2.size() << 96;
    // The replace changes type9 itself, so this row must come after the type 9 row. The value 0xFF
    // also catches a type byte read as signed, which would become -1 and slip under an upper-bound
    // check.
    QTest::newRow("type 255 first") << (type9.replace(9, 1, "\xff", 1) + p2) << 0 << 0;
    // The IMU packet counts towards the bytes walked but not the records: 96 + 0 + 96 = 192.
    QTest::newRow("imu between") << p2 + imu + p2 << 2 * p2.size() + imu.size() << 192;
  }
  void walkEnds() {
    QFETCH(QByteArray, buffer);
    QFETCH(int, walked);
    QFETCH(int, records);
    // the walk reads only inside a heap block of exactly the buffer's size (the sanitizer build checks it)
    std::vector<uint8_t> exact(Bytes(buffer), Bytes(buffer) + buffer.size());
    int packets = 0;
    // The bare walk and the decoder are run on the same bytes and must stop at the same place.
    const int64_t w = raw_packet::WalkPackets(exact.data(), int64_t(exact.size()), 0,
                                              [&](const uint8_t*, int, int) { ++packets; });
    QCOMPARE(int(w), walked);
    PointPacketDecoder decoder(nullptr, nullptr);
    Out out;
    QCOMPARE(int(decoder.DecodeBuffer(exact.data(), int64_t(exact.size()), 0, out.batch)), walked);
    QCOMPARE(out.details.size(), records);
  }

  // A packet handed straight to a decoder is read only within its length: a short one yields nothing.
  void shortPacketSkipped_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("cut");
    for (int t = 0; t < 9; ++t) {
      QTest::newRow(qPrintable(QString("type %1 one byte short").arg(t))) << t << 1;
      // Cutting the length minus 18 leaves exactly the 18-byte header. The next row leaves 9
      // bytes, offsets 0 to 8, so even the type byte at offset 9 is out of reach and the length
      // must be tested before the type is read.
      QTest::newRow(qPrintable(QString("type %1 header only").arg(t))) << t << raw_packet::kPacketLength[t] - 18;
      QTest::newRow(qPrintable(QString("type %1 half header").arg(t))) << t << raw_packet::kPacketLength[t] - 9;
    }
  }
  // A short packet is reported as -1 and must leave the three outputs untouched, with no partial
  // records added before the shortage is noticed.
  void shortPacketSkipped() {
    QFETCH(int, type);
    QFETCH(int, cut);
    const QByteArray packet = test_packets::MakePatternPacket(type);
    const int length = packet.size() - cut;
    std::vector<uint8_t> exact(Bytes(packet), Bytes(packet) + length);
    PointPacketDecoder decoder(nullptr, nullptr);
    Out out;
    QCOMPARE(decoder.DecodePacket(exact.data(), length, out.batch), -1);
    QVERIFY(out.details.isEmpty() && out.cloud.empty() && out.indices.isEmpty());
  }

  // Depth is in millimetres and angles in hundredths of a degree: 1000 at theta 9000 and phi 0 is
  // 1 m at 90 degrees from the z axis, so x = 1 * sin 90 * cos 0 = 1. The single-precision right
  // angle falls short of pi / 2 by about 7.5e-8, and the cosine so close to pi / 2 equals that
  // shortfall, which is why z is expected near 7.5e-8.
  void sphericalRule() {
    QByteArray packet = test_packets::MakePacket(1);
    test_packets::ReturnValues v;
    v.depth = 1000;
    v.theta = 9000;
    v.phi = 0;
    test_packets::WriteReturn(packet, 0, 0, v);
    PointPacketDecoder decoder(nullptr, nullptr);
    Out out;
    decoder.DecodePacket(Bytes(packet), packet.size(), out.batch);
    const PclPointDetail& r = out.details[0];
    QCOMPARE(r.ori_x, 1.0f);
    QCOMPARE(r.ori_y, 0.0f);
    // cos of the single-precision angle built with 3.1415925, not 0
    QVERIFY2(r.ori_z > 7.0e-8f && r.ori_z < 8.0e-8f, qPrintable(QString::number(double(r.ori_z), 'g', 9)));
    QCOMPARE(r.depth, 1000u);
    QCOMPARE(r.theta, 9000u);
    QCOMPARE(r.raw_x, 0);
    QCOMPARE(int(r.tag), 0);
  }

  // The deviation is a shift of 1 m along x, so -1500 mm gives ori_x = -1.5 and x = -1.5 + 1 =
  // -0.5. The ori and raw fields must keep the values from before the transform.
  void cartesianRule() {
    QByteArray packet = test_packets::MakePacket(2);
    test_packets::ReturnValues v;
    v.x = -1500;
    v.y = 0;
    v.z = 2000;
    v.reflectivity = 33;
    test_packets::WriteReturn(packet, 0, 0, v);
    RayConverter converter;
    ExternalDeviation d;
    d.x = 1;
    converter.set_external_deviations(d);
    PointPacketDecoder decoder(&converter, nullptr);
    Out out;
    decoder.DecodePacket(Bytes(packet), packet.size(), out.batch);
    const PclPointDetail& r = out.details[0];
    QCOMPARE(r.ori_x, -1.5f);
    QCOMPARE(r.ori_y, 0.0f);
    QCOMPARE(r.ori_z, 2.0f);
    QCOMPARE(r.x, -0.5f);  // after the transform
    QCOMPARE(r.raw_x, -1500);
    QCOMPARE(r.raw_y, 0);
    QCOMPARE(r.raw_z, 2000);
    QCOMPARE(r.depth, 0u);
    QCOMPARE(r.theta, 0u);
    QCOMPARE(r.phi, 0u);
    QCOMPARE(int(r.reflectivity), 33);
  }

  // The angle table gives, for every 16-bit centidegree value, the very floats of one sine-and-cosine
  // evaluation of the single-precision angle.
  void sineTableExact() {
    // The table has an entry for each of the 65536 values a 16-bit angle can take, including those
    // above 36000 (360 degrees), so an angle from a packet can index it without a range check.
    const tvk_math::SinCosPair* table = tvk_math::CentidegreeSinCosTable();
    int differ = 0;
    for (int v = 0; v < 65536; ++v) {
      float s = 0, c = 0;
      tvk_math::SinCos(tvk_math::CentidegreesToRadians(float(v)), s, c);
      // Bytes are compared because QCOMPARE on floats accepts small relative differences, which
      // would hide a last-bit change.
      if (std::memcmp(&s, &table[v].sin, 4) != 0 || std::memcmp(&c, &table[v].cos, 4) != 0) ++differ;
    }
    QCOMPARE(differ, 0);
  }

  // Millimetres to metres by a double product equals the single-precision division, also at the extremes
  // of the packet's integers and for values the float cannot hold exactly.
  void millimetresToMetresExact() {
    std::mt19937 rng(3);
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold. 4294967295 rounds up to
    // 2^32 as a float, while 4294967040 is the largest float below 2^32. The 64-bit type is needed
    // to hold both signed coordinates and unsigned depths.
    std::vector<int64_t> values = {0, 1, -1, 999, 1000, 1001, 1500, -1500, 16777216, 16777217, -16777217,
                                   2147483647, -2147483648LL, 4294967295LL, 4294967040LL};
    // The first batch covers the signed coordinate range, the second the unsigned depth range.
    for (int i = 0; i < 200000; ++i) values.push_back(int64_t(int32_t(rng())));
    for (int i = 0; i < 200000; ++i) values.push_back(int64_t(rng()));
    int differ = 0;
    for (int64_t v : values) {
      // Rounding to float happens once, before either route, so the comparison concerns only the
      // scaling step.
      const float mm = float(v);
      const float want = mm / 1000.0f, got = raw_packet::MillimetresToMetres(mm);
      if (std::memcmp(&want, &got, 4) != 0) ++differ;
    }
    QCOMPARE(differ, 0);
  }

  // The display path (display points only, as the live computers decode) gives the very display points and
  // record count of the path that keeps records, for every data type and colour mode, filter and transform.
  void displayPathMatchesRecordPath_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("mode");
    for (int t = 0; t < 9; ++t)
      for (int mode = 0; mode <= 7; ++mode)
        QTest::newRow(qPrintable(QString("type %1 mode %2").arg(t).arg(mode))) << t << mode;
  }
  void displayPathMatchesRecordPath() {
    QFETCH(int, type);
    QFETCH(int, mode);
    std::mt19937 rng(uint32_t(type * 16 + mode));
    QByteArray buffer;
    // The first two packets hold moderate values, up to 200 m in x and y, 20 m in z and 300 m in
    // depth. The third takes z and depth from the full 32-bit range, to push colours far beyond
    // the limits set below.
    for (int n = 0; n < 3; ++n) {
      QByteArray packet = test_packets::MakePacket(type);
      for (int i = 0; i < raw_packet::kPointsPerPacket[type]; ++i)
        for (int k = 0; k < raw_packet::kReturnsPerPoint[type]; ++k) {
          test_packets::ReturnValues v;
          v.x = int32_t(rng() % 400000) - 200000;
          v.y = int32_t(rng() % 400000) - 200000;
          v.z = n == 2 ? int32_t(rng()) : int32_t(rng() % 40000) - 20000;
          v.depth = n == 2 ? uint32_t(rng()) : rng() % 300000;
          v.theta = uint16_t(rng());
          v.phi = uint16_t(rng());
          v.reflectivity = uint8_t(rng());
          v.tag = uint8_t(rng());
          test_packets::WriteReturn(packet, i, k, v);
        }
      buffer += packet;
    }
    for (int variant = 0; variant < 4; ++variant) {
      RayConverter converter;
      ExternalDeviation d;
      d.roll = 1.5f, d.pitch = -2.0f, d.yaw = 45.0f, d.x = 0.1f, d.y = -0.2f, d.z = 1.2f;
      converter.set_external_deviations(d);
      // The coder remembers its last colour, so each path gets its own, set up alike. With one
      // shared coder, the first pass would change the starting state of the second.
      LidarColorCoding coders[2];
      for (LidarColorCoding& coder : coders) {
        coder.set_color_coding_mode(LidarColorCoding::COLOR_CODING_MODE(mode));
        coder.set_depth_limit(-5.0f, 90.0f);
        coder.set_height_limit(-3.0f, 2.5f);
        coder.set_lidar_id(7);
      }
      PointPacketDecoder shown(&converter, &coders[0]), recorded(&converter, &coders[1]);
      for (PointPacketDecoder* decoder : {&shown, &recorded}) {
        // Multiplying by 5 sets both two-bit levels to the variant number: 0, 5, 10 and 15 are
        // levels 0, 1, 2 and 3 for false points and noise together. Variant 1 also turns highlight
        // off and variant 2 the transform.
        decoder->settings.tag_filter = TagDetail(uint8_t(variant * 5));
        decoder->settings.highlight = variant != 1;
        decoder->settings.apply_transform = variant != 2;
      }
      DisplayCloud shown_cloud;
      // Null record and index lists select the display-only path. The batch must still count the
      // records it did not store, which record_count is compared for below.
      PointBatch display_only(nullptr, &shown_cloud, nullptr);
      Out out;
      QCOMPARE(shown.DecodeBuffer(Bytes(buffer), buffer.size(), 0, display_only), qint64(buffer.size()));
      QCOMPARE(recorded.DecodeBuffer(Bytes(buffer), buffer.size(), 0, out.batch), qint64(buffer.size()));
      QCOMPARE(display_only.record_count, out.details.size());
      QCOMPARE(shown_cloud.size(), out.cloud.size());
      // Raw comparison demands identical coordinates and colour words. The empty test comes first
      // because an empty container may have a null data pointer, which memcmp must not be given.
      QVERIFY(shown_cloud.empty() ||  // the IMU type shows nothing
              std::memcmp(shown_cloud.data(), out.cloud.data(), shown_cloud.size() * sizeof(DisplayPoint)) == 0);
      QCOMPARE(coders[0].color_word(), coders[1].color_word());  // the coder's last colour, for the "none" mode
    }
  }

  // Settings of a pass: device index, extrinsic flag, transform switch, colour, tag filter.
  void passSettingsAndFilter() {
    QByteArray packet = test_packets::MakePacket(3);
    for (int i = 0; i < 96; ++i) {
      test_packets::ReturnValues v;
      v.depth = 5000;
      v.theta = 9000;
      v.reflectivity = 0;
      // The tags cycle through 0 to 3, so each level occurs 96 / 4 = 24 times; a filter of 2 drops
      // levels 1 and 2, leaving 48 points.
      v.tag = uint8_t(i % 4);  // false-point levels 0..3
      test_packets::WriteReturn(packet, i, 0, v);
    }
    RayConverter converter;
    ExternalDeviation d;
    d.z = 2;
    converter.set_external_deviations(d);
    LidarColorCoding coder;
    coder.set_color_coding_mode(LidarColorCoding::REFLECTIVITY_MODE);
    PointPacketDecoder decoder(&converter, &coder);
    decoder.settings.extrinsic_flag = 0;
    decoder.settings.apply_transform = false;
    decoder.settings.highlight = false;
    decoder.settings.tag_filter = TagDetail(2);
    Out out;
    // The return value counts decoded records, not displayed points: the filter thins the cloud
    // but not the records.
    QCOMPARE(decoder.DecodePacket(Bytes(packet), packet.size(), out.batch), 96);
    QCOMPARE(out.details.size(), 96);
    QCOMPARE(int(out.cloud.size()), 48);  // tags 1 and 2 dropped, 0 and 3 kept
    for (int k = 0; k < out.indices.size(); ++k) {
      // Once points are filtered out, display position and record number differ, so the index list
      // is the only link from a shown point back to its record.
      const PclPointDetail& r = out.details[out.indices[k]];
      QVERIFY(r.tag == 0 || r.tag == 3);
      QCOMPARE(out.cloud[size_t(k)].z, r.z);
      QCOMPARE(r.z, r.ori_z);  // transform switched off
      QCOMPARE(int(r.extrinsic_enable), 0);
      QCOMPARE(out.cloud[size_t(k)].rgba, DisplayPoint::Pack(0, 0, 255, 30));
    }
    // Settings are read again on each decode, so the same decoder can be switched between passes.
    // The batch is cleared first so that details[0] belongs to the second pass.
    decoder.settings.apply_transform = true;
    out.batch.Clear();
    decoder.DecodePacket(Bytes(packet), packet.size(), out.batch);
    QCOMPARE(out.details[0].z, out.details[0].ori_z + 2.0f);
  }

  // The snapshot narrows the device index to one byte, so 300 becomes 300 - 256 = 44. Turning
  // extrinsic_enable off clears the flag but leaves apply_transform on, so the two are separate
  // switches.
  void atomicSettingsSnapshot() {
    AtomicDecodeSettings live;
    live.device_index = 300;
    live.extrinsic_enable = false;
    live.highlight = false;
    live.tag_filter = 5;
    const PointDecodeSettings s = live.Snapshot();
    QCOMPARE(int(s.device_index), 300 & 0xFF);
    QCOMPARE(int(s.extrinsic_flag), 0);
    QVERIFY(s.apply_transform);
    QVERIFY(!s.highlight);
    QCOMPARE(int(s.tag_filter.value), 5);
  }

  // Recordings: one device-index byte before each header; it selects the palette entry.
  void recordingPrefix() {
    QByteArray buffer;
    // Different ids in one buffer show that the prefix byte is applied packet by packet, not once
    // for the whole pass.
    for (int id : {2, 8}) {
      buffer += char(id);
      buffer += test_packets::MakePatternPacket(0);
    }
    buffer += char(1);
    buffer += test_packets::MakePatternPacket(2).left(100);  // cut short
    LidarColorCoding coder;
    coder.set_color_coding_mode(LidarColorCoding::LIDAR_ID_MODE);
    PointPacketDecoder decoder(nullptr, &coder);
    Out out;
    // Each complete entry takes 1 prefix byte, 18 header bytes and 1300 point bytes, 1319 in
    // total. The cut third entry adds nothing, not even its prefix byte.
    QCOMPARE(decoder.DecodeBuffer(Bytes(buffer), buffer.size(), 1, out.batch), qint64(2 * 1319));
    QCOMPARE(out.details.size(), 200);
    QCOMPARE(out.cloud[0].rgba, DisplayPoint::Pack(0, 255, 0, 255));
    // The first packet gives 100 points, so point 100 is the first one of the second packet,
    // coloured for id 8.
    QCOMPARE(out.cloud[100].rgba, DisplayPoint::Pack(74, 134, 232, 255));
    QCOMPARE(int(out.details[150].version), 5);
  }

  // Bits 0-1 hold the false-point level and bits 2-3 the noise level, in both setting and tag. A
  // point is dropped (-1) when either of its levels is nonzero and not above the setting's level
  // of the same kind; otherwise it is kept (1). Setting 2 with tag 5 drops: the false-point level
  // 1 is within 2, although noise filtering is off. Setting 12 with tag 1 keeps: the noise level
  // is 0 and false points are not filtered.
  void tagFilterRule_data() {
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("result");
    QTest::newRow("setting 0 keeps tag 1") << 0 << 1 << 1;
    QTest::newRow("setting 0 keeps tag 15") << 0 << 15 << 1;
    QTest::newRow("tag 0 always kept") << 15 << 0 << 1;
    QTest::newRow("level 1 drops tag 1") << 1 << 1 << -1;
    QTest::newRow("level 1 keeps tag 2") << 1 << 2 << 1;
    QTest::newRow("level 1 keeps tag 4") << 1 << 4 << 1;
    QTest::newRow("both level 1 drop tag 4") << 5 << 4 << -1;
    QTest::newRow("level 3 drops tag 1") << 3 << 1 << -1;
    QTest::newRow("level 3 drops tag 2") << 3 << 2 << -1;
    QTest::newRow("level 3 drops tag 3") << 3 << 3 << -1;
    QTest::newRow("noise 1 keeps noise 2") << 4 << 8 << 1;
    QTest::newRow("noise 2 drops noise 1") << 8 << 4 << -1;
    QTest::newRow("noise 2 drops noise 2") << 8 << 8 << -1;
    QTest::newRow("noise 3 keeps false-point 1") << 12 << 1 << 1;
    QTest::newRow("false-point 2 with noise tag") << 2 << 5 << -1;
    QTest::newRow("high tag bits ignored") << 3 << 0x30 << 1;
  }
  void tagFilterRule() {
    QFETCH(int, setting);
    QFETCH(int, tag);
    QFETCH(int, result);
    QCOMPARE(FilterPointsByTag(TagDetail(uint8_t(setting)), uint8_t(tag)), result);
  }

  // The noise level sits two bits above the false-point level: 2 + 3 * 4 = 14. The size check
  // keeps the type a single byte, like the tag it is matched with.
  void tagDetailLevels() {
    const TagDetail t = TagDetail::FromLevels(2, 3);
    QCOMPARE(int(t.value), 14);
    QCOMPARE(t.FalsePointLevel(), 2);
    QCOMPARE(t.NoiseLevel(), 3);
    QCOMPARE(int(sizeof(TagDetail)), 1);
  }

  // The record has no padding: 16 + 16 + 3 single bytes + 6 floats * 4 = 59. The floats begin at
  // the odd offset 35, so the struct has to stay packed; default alignment would move them and
  // break the byte layout.
  void deviceInfoLayout() {
    QCOMPARE(int(sizeof(Tvk11DeviceInfo)), 59);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, broadcast_code)), 0);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, hub_broadcast_code)), 16);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, device_index)), 32);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, device_type)), 33);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, extrinsic_enable)), 34);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, roll)), 35);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, pitch)), 39);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, yaw)), 43);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, x)), 47);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, y)), 51);
    QCOMPARE(int(offsetof(Tvk11DeviceInfo, z)), 55);
    // Zero initialisation matters here: the code copied in is 15 characters without a terminator,
    // and the zeros expected at bytes 15 and 16 come from this line.
    Tvk11DeviceInfo info{};
    std::memcpy(info.broadcast_code, "3GGDJ6K00100101", 15);
    info.device_index = 3;
    info.device_type = 6;
    info.extrinsic_enable = 1;
    info.roll = 1.5f;
    info.z = -2.0f;
    uint8_t bytes[59];
    std::memcpy(bytes, &info, 59);
    QCOMPARE(bytes[0], uint8_t('3'));
    QCOMPARE(bytes[15], uint8_t(0));
    QCOMPARE(bytes[16], uint8_t(0));
    QCOMPARE(bytes[32], uint8_t(3));
    QCOMPARE(bytes[33], uint8_t(6));
    QCOMPARE(bytes[34], uint8_t(1));
    // little-endian IEEE single: 1.5 = 0x3FC00000, -2.0 = 0xC0000000
    QCOMPARE(bytes[35], uint8_t(0x00));
    // Roll occupies bytes 35 to 38 as 00 00 C0 3F, lowest byte first, and z ends at byte 58 with
    // its top byte C0.
    QCOMPARE(bytes[37], uint8_t(0xC0));
    QCOMPARE(bytes[38], uint8_t(0x3F));
    QCOMPARE(bytes[58], uint8_t(0xC0));
  }

  // The 8-byte timestamp at offset 10 ends the header at 18, the constant used in the length
  // formula below. Type 6 is included, so the IMU length must fit the same formula for the walk to
  // step over it.
  void headerLayout() {
    QCOMPARE(int(offsetof(RawPointPacketHeader, status_code)), 4);
    QCOMPARE(int(offsetof(RawPointPacketHeader, data_type)), 9);
    QCOMPARE(int(offsetof(RawPointPacketHeader, timestamp)), 10);
    for (int t = 0; t < 9; ++t)
      QCOMPARE(raw_packet::kPacketLength[t], 18 + raw_packet::kPointsPerPacket[t] * raw_packet::kPointSize[t]);
  }
};

// The class with Q_OBJECT is defined in a source file, so the generated moc code has to be
// included after it; without that the program would not link.
QTEST_MAIN(TestPointDecoder)
#include "test_point_decoder.moc"
