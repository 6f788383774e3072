// Recording readers: hand-written files of each layout indexed with their progress values, and a table of
// damaged files, each refused (-1) or indexed up to the damage (101) without hanging or reading outside.
#include <QBuffer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "files/tvk/recording_format.h"
#include "files/tvk/tvk_ver10_file.h"
#include "files/tvk/tvk_ver11_file.h"
#include "recording_fixture.h"

namespace {
using fixture::Device;

// The two devices differ in what tests look for: A has a pose and no hub, B has a hub and an index
// (5) that is not its place in the list.
const Device kDevA{"3GGDJ1234500101", "", 0, 9, 1, 0.5f, -1.5f, 90.f, 1.f, 2.f, 3.f};
const Device kDevB{"1HDDH3200104171", "0TFDG3U99101431", 5, 3, 0, 0, 0, 0, 0, 0, 0};

QByteArray Payload(int n, char seed) {
  QByteArray b(n, '\0');
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>(seed + i * 13);
  return b;
}

// Version 1.1, two devices, two frames; 1000 bytes: frames [147, 500) and [500, 1000).
QByteArray GoodVer11() {
  // 24 header bytes, 4 for the duration and 1 for the device count make 29; two records of 59
  // bring the first frame to 147.
  QByteArray f = fixture::PublicHeader(1, 1);
  fixture::AppendU32(f, 50);
  fixture::AppendU8(f, 2);
  f += fixture::Ver11Record(kDevA) + fixture::Ver11Record(kDevB);
  f += fixture::Ver11Frame(147, 0, Payload(500 - 147 - 24, 1));
  f += fixture::Ver11Frame(500, 1, Payload(1000 - 500 - 24, 2));
  return f;
}

// Version 1.0, one device, two frames of one package each; 2785 bytes, frames at 83 and 1434.
QByteArray GoodVer10() {
  // 24 + 1 + 58 = 83 puts the first frame there; each frame is 32 + 1319 = 1351 bytes, so the
  // second starts at 1434.
  QByteArray f = fixture::PublicHeader(1, 0);
  fixture::AppendU8(f, 1);
  f += fixture::OldRecord(kDevB);
  f += fixture::OldFrame(83, 1, 5);
  f += fixture::OldFrame(1434, 1, 5);
  return f;
}

// "zub_V1.0": two devices, data offset 200 (after a gap), one frame of two packages and 100 stray bytes
// whose stored package count (7) disagrees with its length.
QByteArray GoodZub() {
  QByteArray f(44, '\0');
  std::memcpy(f.data(), "zub_V1.0", 8);
  // Low byte of the little-endian data offset; the bytes above it stay zero.
  f[16] = static_cast<char>(200);
  fixture::AppendU8(f, 2);
  f += fixture::OldRecord(kDevA) + fixture::OldRecord(kDevB);
  // The records end at 45 + 2 x 58 = 161, so 39 zero bytes fill the gap. A reader that ignored the
  // stored offset would look for a frame at 161.
  f += QByteArray(200 - f.size(), '\0');
  f += fixture::OldFrame(200, 2, 0, 100, 7);
  return f;
}

// Takes the array by value, so one good recording can serve many damaged rows without being
// changed.
QByteArray SetU64(QByteArray f, int pos, uint64_t v) {
  for (int i = 0; i < 8; ++i) f[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return f;
}
QByteArray SetByte(QByteArray f, int pos, uint8_t v) {
  f[pos] = static_cast<char>(v);
  return f;
}

// Filled in place through a reference: the progress lambda keeps the address of this object and
// the reader uses its buffer, so it must stay where it is while indexing runs.
struct Indexed {
  QList<int> percents;
  int frames = 0;
  int devices = 0;
  std::unique_ptr<PointCloudFile> reader;
  QBuffer buffer;
};

void Index(const QByteArray& bytes, int format, Indexed& out) {
  out.buffer.setData(bytes);
  out.buffer.open(QIODevice::ReadOnly);
  // 2 selects the 1.1 reader; other values go to the reader for both older layouts.
  if (format == 2) {
    out.reader = std::make_unique<TvkVer11File>();
  } else {
    out.reader = std::make_unique<TvkVer10File>();
  }
  // Connected before InitFile, which reports while it runs; a later connection would miss those
  // values.
  QObject::connect(out.reader.get(), &PointCloudFile::MsgInitFilePercent, [&out](int p) { out.percents.append(p); });
  out.reader->SetDevice(&out.buffer);
  out.reader->InitFile();
  out.frames = out.reader->FrameCount();
  out.devices = out.reader->DeviceList().size();
}
}  // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data", or once if
// there is none. The expected numbers follow from the byte positions of the fixtures above, so a
// change to a fixture's size moves offsets and percentages here too.
class TestRecordingReaders : public QObject {
  Q_OBJECT

 private slots:
  void recognition_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("format");
    QTest::newRow("1.1") << fixture::PublicHeader(1, 1) << 2;
    // Replaces bytes 20 to 23 and still expects 2: those four bytes do not decide the format.
    QTest::newRow("1.1 any magic") << fixture::PublicHeader(1, 1).left(20) + QByteArray("\1\2\3\4", 4) << 2;
    QTest::newRow("1.0") << fixture::PublicHeader(1, 0) << 1;
    QTest::newRow("1.2") << fixture::PublicHeader(1, 2) << 0;
    QTest::newRow("1.1.0.1") << fixture::PublicHeader(1, 1, 0, 1) << 0;
    // The explicit length keeps the NUL after the name in the array. The next row puts another
    // byte there and is no longer recognised.
    QTest::newRow("zub") << QByteArray("zub_V1.0\0", 9) << 1;
    QTest::newRow("zub followed by a byte") << QByteArray("zub_V1.0X\0", 10) << 0;
    QTest::newRow("other signature") << fixture::PublicHeader(1, 1, 0, 0, "tavik_tecx") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
  }
  void recognition() {
    QFETCH(QByteArray, head);
    QFETCH(int, format);
    // The same bytes are judged twice, from memory and through a file, and both ways must agree.
    QCOMPARE(tvk_format::FormatVersionOf(tvk_format::DetectKind(head)), format);
    QTemporaryDir dir;
    QFile f(dir.filePath("r.tvk"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(head);
    // Closing flushes the bytes before the check opens the file by name.
    f.close();
    QCOMPARE(tvk_format::CheckFileFormat(f.fileName()), format);
    // A file that cannot be opened gives -2, distinct from 0 for an unknown format.
    QCOMPARE(tvk_format::CheckFileFormat(dir.filePath("missing.tvk")), -2);
  }

  void ver11Fixture() {
    Indexed r;
    Index(GoodVer11(), 2, r);
    // Each value is the end of a frame as a share of the file: 500 / 1000 gives 50, 1000 / 1000
    // gives 100, and 101 marks the end of indexing.
    QCOMPARE(r.percents, (QList<int>{50, 100, 101}));
    QCOMPARE(r.frames, 2);
    QCOMPARE(r.reader->FrameDuration(), 50u);
    QCOMPARE(r.reader->FormatVersion(), 2);
    const QList<Tvk11DeviceInfo> devs = r.reader->DeviceList();
    QCOMPARE(devs.size(), 2);
    QCOMPARE(tvk_format::SerialFromField(devs[1].hub_broadcast_code), QString("0TFDG3U99101431"));
    const float yaw = devs[0].yaw;  // packed record: copy before comparing
    QCOMPARE(yaw, 90.f);
    QCOMPARE(devs[1].device_index, uint8_t(5));
    auto* v11 = static_cast<TvkVer11File*>(r.reader.get());
    QCOMPARE(v11->DataOffset(), 147ull);
    QCOMPARE(v11->FrameList()[1].offset, 500ull);
    QCOMPARE(v11->FrameList()[1].length, 500ull);
    // The marker text shows that a refused read leaves the caller's array alone. Index 2 is one
    // past the last frame.
    QByteArray data("untouched");
    QCOMPARE(r.reader->ReadFrame(2, data), -1);
    QCOMPARE(data, QByteArray("untouched"));
    QCOMPARE(r.reader->ReadFrame(0, data), 1);
    // A frame is returned with its 24-byte header: 353 bytes from 147 up to 500.
    QCOMPARE(data, GoodVer11().mid(147, 353));
  }

  void ver10Fixture() {
    Indexed r;
    Index(GoodVer10(), 1, r);
    // The first frame ends at 1434 of 2785 bytes, 51.49 percent, which is cut to 51.
    QCOMPARE(r.percents, (QList<int>{51, 100, 101}));
    QCOMPARE(r.frames, 2);
    // This layout stores no duration in the fixture, yet the reader must still answer 50.
    QCOMPARE(r.reader->FrameDuration(), 50u);
    QCOMPARE(r.reader->FormatVersion(), 1);
    const Tvk11DeviceInfo d = r.reader->DeviceList().value(0);
    QCOMPARE(tvk_format::SerialFromField(d.broadcast_code), QString("1HDDH3200104171"));
    QCOMPARE(tvk_format::SerialFromField(d.hub_broadcast_code), QString("0TFDG3U99101431"));
    QCOMPARE(d.device_index, uint8_t(5));
    QCOMPARE(d.device_type, uint8_t(3));
    QCOMPARE(d.extrinsic_enable, uint8_t(0));
    // Old records carry filler where a pose could be, so a zero sum shows that it was not taken
    // over.
    const float sum = d.roll + d.pitch + d.yaw + d.x + d.y + d.z;
    QCOMPARE(sum, 0.f);
    auto* v10 = static_cast<TvkVer10File*>(r.reader.get());
    QCOMPARE(v10->DataOffset(), 83ull);
    QCOMPARE(v10->FrameList()[1].offset, 1434ull);
    QCOMPARE(v10->FrameList()[1].length, 1351ull);
    QCOMPARE(v10->FrameList()[1].package_count, 1u);
  }

  void zubFixture() {
    Indexed r;
    Index(GoodZub(), 1, r);
    QCOMPARE(r.percents, (QList<int>{100, 101}));
    QCOMPARE(r.frames, 1);
    QCOMPARE(r.devices, 2);
    auto* v10 = static_cast<TvkVer10File*>(r.reader.get());
    // 200 comes from the file header; the records themselves end at 161.
    QCOMPARE(v10->DataOffset(), 200ull);
    QCOMPARE(v10->FrameList()[0].length, 32ull + 2 * 1319 + 100);
    QCOMPARE(v10->FrameList()[0].package_count, 7u);  // stored value; playback uses the length
  }

  // `last` is the closing report, `frames` the number listed, damaged ones included, and `devices`
  // how many records were accepted before indexing stopped. Damage in headers or records is
  // expected to end in -1, damage in the frame chain in 101 with the frames found so far.
  void damaged_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("devices");
    const QByteArray v11 = GoodVer11();
    const QByteArray v10 = GoodVer10();
    const QByteArray zub = GoodZub();
    QTest::newRow("1.1 empty file") << QByteArray() << 2 << -1 << 0 << 0;
    QTest::newRow("1.1 header of 28 bytes") << v11.left(28) << 2 << -1 << 0 << 0;
    QTest::newRow("1.1 bad signature") << SetByte(v11, 0, 'x') << 2 << -1 << 0 << 0;
    QTest::newRow("1.1 wrong version") << SetByte(v11, 17, 2) << 2 << -1 << 0 << 0;
    QTest::newRow("1.1 zero devices") << SetByte(v11, 28, 0) << 2 << -1 << 0 << 0;
    // 29 + 59 + 32 = 120 is the index byte of the second record. The first device already uses 0,
    // so one device remains.
    QTest::newRow("1.1 duplicate device index") << SetByte(v11, 29 + 59 + 32, 0) << 2 << -1 << 0 << 1;
    QTest::newRow("1.1 device index 27") << SetByte(v11, 29 + 59 + 32, 27) << 2 << -1 << 0 << 1;
    // 26 is the highest index accepted; the row before it tries 27.
    QTest::newRow("1.1 device index 26") << SetByte(v11, 29 + 59 + 32, 26) << 2 << 101 << 2 << 2;
    // Ends at 118, 30 bytes into the second record, so only the first one counts.
    QTest::newRow("1.1 device record cut") << v11.left(29 + 59 + 30) << 2 << -1 << 0 << 1;
    // 147 bytes hold exactly two records; the promised third has no bytes left.
    QTest::newRow("1.1 device count beyond records") << SetByte(v11.left(147), 28, 200) << 2 << -1 << 0 << 2;
    QTest::newRow("1.1 no frame") << v11.left(147) << 2 << 101 << 0 << 2;
    // 508 is the next-offset field of the frame at 500, and 1001 lies one byte beyond the
    // 1000-byte file.
    QTest::newRow("1.1 next past the end") << SetU64(v11, 508, 1001) << 2 << 101 << 1 << 2;
    QTest::newRow("1.1 next before current") << SetU64(v11, 508, 400) << 2 << 101 << 1 << 2;
    QTest::newRow("1.1 frame points at itself") << SetU64(v11, 508, 500) << 2 << 101 << 1 << 2;
    // 510 is ahead of the frame's start but inside its header, which runs from 500 to 524.
    QTest::newRow("1.1 next inside its header") << SetU64(v11, 508, 510) << 2 << 101 << 1 << 2;
    // 155 is the next-offset field of the first frame. Following it would loop forever, so nothing
    // is listed, yet the file is not refused.
    QTest::newRow("1.1 first frame points at itself") << SetU64(v11, 155, 147) << 2 << 101 << 0 << 2;
    // A header naming another place as its own is listed damaged when the chain resumes behind it.
    QTest::newRow("1.1 current offset points back") << SetU64(v11, 500, 147) << 2 << 101 << 2 << 2;
    // All-ones offsets would wrap around if a reader added a header length to them before
    // comparing.
    QTest::newRow("1.1 huge offsets") << SetU64(SetU64(v11, 500, ~0ull), 508, ~0ull) << 2 << 101 << 1 << 2;
    QTest::newRow("1.1 cut in the second frame") << v11.left(800) << 2 << 101 << 1 << 2;
    QTest::newRow("1.1 cut in a frame header") << v11.left(510) << 2 << 101 << 1 << 2;
    // Ten bytes are too few for a 24-byte frame header, so the two frames before them still count.
    QTest::newRow("1.1 trailing bytes") << v11 + QByteArray(10, '\x7f') << 2 << 101 << 2 << 2;
    // The 24-byte header is whole, but the device count would be at byte 24.
    QTest::newRow("1.0 device count missing") << v10.left(24) << 1 << -1 << 0 << 0;
    QTest::newRow("1.0 header cut") << v10.left(20) << 1 << -1 << 0 << 0;
    QTest::newRow("1.0 zero devices") << SetByte(v10, 24, 0) << 1 << -1 << 0 << 0;
    // With the count raised to 2, the bytes from 83 on, really the first frame, are read as a
    // second record. Its index byte at 115 is set to 30, above the limit.
    QTest::newRow("1.0 second record index 30") << SetByte(SetByte(v10, 24, 2), 25 + 58 + 32, 30) << 1 << -1 << 0 << 1;
    QTest::newRow("1.0 frame cut") << v10.left(2000) << 1 << 101 << 1 << 1;
    QTest::newRow("1.0 frame points at itself") << SetU64(v10, 83 + 8, 83) << 1 << 101 << 0 << 1;
    // This reader does not insist on the signature: the changed file is indexed like the good one.
    QTest::newRow("1.0 other signature read as 1.0") << SetByte(v10, 0, 'Q') << 1 << 101 << 2 << 1;
    QTest::newRow("zub header cut") << zub.left(30) << 1 << -1 << 0 << 0;
    QTest::newRow("zub device count missing") << zub.left(44) << 1 << -1 << 0 << 0;
    QTest::newRow("zub duplicate device index") << SetByte(zub, 45 + 58 + 32, 0) << 1 << -1 << 0 << 1;
    // 100 lies before 161, where the records end, so both devices are read before the refusal.
    QTest::newRow("zub data offset inside records") << SetByte(zub, 16, 100) << 1 << -1 << 0 << 2;
    // Byte 19 is the fourth byte of the offset, so 0x40 there means 0x40000000, about 1 GiB.
    // Unlike an offset inside the records, this gives an empty listing.
    QTest::newRow("zub data offset past the end") << SetByte(SetByte(zub, 16, 0), 19, 0x40) << 1 << 101 << 0 << 2;
    QTest::newRow("zub frame past the end") << zub.left(zub.size() - 1) << 1 << 101 << 0 << 2;
  }

  void damaged() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, format);
    QFETCH(int, last);
    QFETCH(int, frames);
    QFETCH(int, devices);
    Indexed r;
    Index(bytes, format, r);
    QVERIFY(!r.percents.isEmpty());
    QCOMPARE(r.percents.last(), last);
    // -1 or 101 comes once and ends the report; values before it rise within 1..100.
    QCOMPARE(r.percents.count(last), 1);
    // Stops one short of the end, because the closing -1 or 101 is outside 1..100.
    for (int i = 0; i + 1 < r.percents.size(); ++i) {
      QVERIFY(r.percents[i] >= 1 && r.percents[i] <= 100);
      if (i > 0) QVERIFY(r.percents[i] > r.percents[i - 1]);
    }
    QCOMPARE(r.frames, frames);
    QCOMPARE(r.devices, devices);
    if (last == -1) {
      QVERIFY(!r.reader->LastError().isEmpty());
    }
    // A listing that stopped short of the end, or that holds a damaged frame, says so.
    const tvk_format::FrameListing listing = r.reader->Listing();
    // Checked in both directions: damage must produce a text, and an undamaged listing must
    // produce none.
    QCOMPARE(!r.reader->DamageText().isEmpty(), listing.chain_broken || listing.damaged_frames > 0);
    // Every listed frame lies inside the data: a sound one is read back whole, a damaged one reads empty.
    for (int i = 0; i < r.frames; ++i) {
      QByteArray data;
      const bool damaged = listing.frames[i].damaged;
      // 0 means listed but damaged; -1 is kept for a frame that is not listed or cannot be read in
      // full.
      QCOMPARE(r.reader->ReadFrame(static_cast<unsigned>(i), data), damaged ? 0 : 1);
      QCOMPARE(data.isEmpty(), damaged);
    }
  }

  // The damage text counts the frames that play with the noun in the right number.
  void damageTextCount_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The text counts frames from 1, while ReadFrame counts from 0.
    QTest::newRow("none") << SetU64(GoodVer11(), 155, 147)
                          << "Frame 1 is damaged (its next-frame offset points back to 147); 0 frames can be played.";
    QTest::newRow("one") << GoodVer11().left(800)
                         << "Frame 2 is damaged (it runs past the end of the file); 1 frame can be played.";
  }
  void damageTextCount() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    Indexed r;
    Index(bytes, 2, r);
    QCOMPARE(r.reader->DamageText(), text);
  }

  // What a recording left behind by a process that died while writing its last frame holds: whole frames, then a
  // frame header whose packages were cut off in the middle of one. Every whole frame plays, and the reader says
  // where the recording ends.
  void tornTailKeepsTheWholeFrames() {
    QByteArray f = fixture::PublicHeader(1, 1);
    fixture::AppendU32(f, 50);
    fixture::AppendU8(f, 2);
    f += fixture::Ver11Record(kDevA) + fixture::Ver11Record(kDevB);
    QList<QByteArray> whole;
    for (int i = 0; i < 3; ++i) {
      const QByteArray packages = fixture::Package(0, 2, uint8_t(i)) + fixture::Package(5, 8, uint8_t(i));
      whole.append(packages);
      // f.size() is taken before the append, so it is the offset where this frame will start.
      f += fixture::Ver11Frame(uint64_t(f.size()), uint64_t(i), packages);
    }
    // Built whole first, so its header promises an end that the cut file does not reach.
    QByteArray torn = fixture::Ver11Frame(uint64_t(f.size()), 3, fixture::Package(0, 2, 3) + fixture::Package(5, 2, 3));
    // Keeps the frame header, the first package of 1363 bytes and 700 bytes of the second.
    f += torn.left(24 + 1363 + 700);
    QTemporaryDir dir;
    const QString path = dir.filePath("2026-01-02 03-04-05.tmp");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(f), qint64(f.size()));
    out.close();
    TvkVer11File reader;
    QVERIFY(reader.OpenFile(path));
    reader.InitFile();
    QCOMPARE(reader.FrameCount(), 3);
    for (int i = 0; i < 3; ++i) {
      QByteArray frame;
      QCOMPARE(reader.ReadFrame(unsigned(i), frame), 1);
      // Skips the 24-byte frame header; hex makes a mismatch readable in the test output.
      QCOMPARE(frame.mid(24).toHex(), whole[i].toHex());
    }
    QCOMPARE(reader.DamageText(),
             QString("Frame 4 is damaged (it runs past the end of the file); 3 frames can be played."));
  }

  // A frame that can no longer be read completely (the file shrank after indexing) is refused.
  void shortReadRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.tvk");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(GoodVer11());
    f.close();
    TvkVer11File reader;
    QVERIFY(!reader.OpenFile(dir.filePath("missing.tvk")));
    // The same reader opens a good file after a failed attempt.
    QVERIFY(reader.OpenFile(path));
    reader.InitFile();
    QCOMPARE(reader.FrameCount(), 2);
    // The listing still gives frame 1 as 500 bytes from 500, but only 200 of them remain. Frame 0
    // ends at 500 and is unaffected.
    QVERIFY(QFile::resize(path, 700));
    QByteArray data("untouched");
    QCOMPARE(reader.ReadFrame(1, data), -1);
    QCOMPARE(data, QByteArray("untouched"));
    QCOMPARE(reader.ReadFrame(0, data), 1);
    QCOMPARE(data.size(), 353);
  }

  // `devices` and `lengths` list the packages expected at the sink, in frame order; a skipped or
  // cut package appears in neither.
  void splitFrames_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("ver11");
    QTest::addColumn<int>("deviceCount");
    QTest::addColumn<QList<int>>("devices");
    QTest::addColumn<QList<int>>("lengths");
    using fixture::Package;
    const QByteArray three = Package(0, 2, 1) + Package(1, 6, 2) + Package(1, 8, 3);
    QTest::newRow("1.1 by data type") << fixture::Ver11Frame(0, 0, three) << true << 2 << QList<int>{0, 1, 1}
                                      << QList<int>{1363, 43, 679};
    QTest::newRow("1.1 header only") << fixture::Ver11Frame(0, 0, {}) << true << 2 << QList<int>{} << QList<int>{};
    // The skipped package must still be stepped over by its own length, 1319 bytes for type 0;
    // otherwise the package of device 1 behind it would not be found.
    QTest::newRow("1.1 device beyond the count skipped")
        << fixture::Ver11Frame(0, 0, Package(0, 2, 1) + Package(2, 0, 2) + Package(1, 5, 3)) << true << 2
        << QList<int>{0, 1} << QList<int>{1363, 787};
    // Byte 10 holds the data type. 9 has no known length, so the start of the next package cannot
    // be worked out and the sound one behind it is lost too.
    QTest::newRow("1.1 data type 9 ends")
        << fixture::Ver11Frame(0, 0, Package(0, 2, 1) + SetByte(Package(1, 0, 2), 10, 9) + Package(1, 6, 3)) << true
        << 2 << QList<int>{0} << QList<int>{1363};
    QTest::newRow("1.1 package past the end dropped")
        << fixture::Ver11Frame(0, 0, Package(0, 6, 1) + Package(1, 2, 2).left(1000)) << true << 2 << QList<int>{0}
        << QList<int>{43};
    // 18 bytes are one short of the 19 that a device index and packet header take.
    QTest::newRow("1.1 short tail ignored") << fixture::Ver11Frame(0, 0, Package(0, 6, 1) + QByteArray(18, '\0'))
                                            << true << 2 << QList<int>{0} << QList<int>{43};
    QTest::newRow("1.1 shorter than its header") << QByteArray(10, '\0') << true << 2 << QList<int>{} << QList<int>{};
    // Packages in older frames are all 1319 bytes, so a tail of 500 cannot hold another.
    QTest::newRow("older 2 packages and a tail")
        << fixture::OldFrame(0, 2, 1, 500) << false << 2 << QList<int>{1, 1} << QList<int>{1319, 1319};
    QTest::newRow("older device beyond the count")
        << fixture::OldFrame(0, 3, 4) << false << 2 << QList<int>{} << QList<int>{};
    QTest::newRow("older shorter than its header")
        << QByteArray(20, '\0') << false << 2 << QList<int>{} << QList<int>{};
  }
  void splitFrames() {
    QFETCH(QByteArray, frame);
    QFETCH(bool, ver11);
    QFETCH(int, deviceCount);
    QFETCH(QList<int>, devices);
    QFETCH(QList<int>, lengths);
    QList<int> got_devices, got_lengths;
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.constData());
    const tvk_format::PackageSink take = [&](int device, const uint8_t* package, int length) {
      // The sink gets pointers into `frame` itself, not copies. A failed check here leaves only
      // the lambda, but the test is still marked as failed.
      QVERIFY(package >= bytes && package + length <= bytes + frame.size());
      QCOMPARE(static_cast<int>(package[0]), device);
      got_devices << device;
      got_lengths << length;
    };
    const int n = ver11 ? tvk_format::SplitVer11Frame(bytes, static_cast<size_t>(frame.size()), deviceCount, take)
                        : tvk_format::SplitOldFrame(bytes, static_cast<size_t>(frame.size()), deviceCount, take);
    // The return value counts delivered packages, without the skipped ones.
    QCOMPARE(n, devices.size());
    QCOMPARE(got_devices, devices);
    QCOMPARE(got_lengths, lengths);
  }

  // Without a device, indexing must still close with a single -1, so a listener waiting for the
  // end is not left hanging.
  void notOpenRefused() {
    TvkVer10File reader;
    QSignalSpy spy(&reader, &PointCloudFile::MsgInitFilePercent);
    reader.InitFile();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0].at(0).toInt(), -1);
  }
};

QTEST_GUILESS_MAIN(TestRecordingReaders)
#include "test_recording_readers.moc"
