// Recording writer: files written through PclSaver's public calls, checked byte for byte against the
// layout tables and read back with the version 1.1 reader.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

#include "pcl_saver.h"
#include "pcl_saver_impl.h"
#include "recording_fixture.h"
#include "self_adapt_buffer.h"
#include "tvk_ver11_file.h"
#include "viewer_core.h"

namespace {

// Zeroing the whole record first matters twice: strncpy copies at most 15 characters, so the 16th
// byte of each code stays a terminator, and later checks compare code bytes and whole records,
// including the unused tail. The six floats are derived from base, so base 1.0 gives roll 1.5,
// pitch 2.25 and yaw -2.0, and swapped fields show up as wrong values.
Tvk11DeviceInfo MakeDevice(const char* code, const char* hub, uint8_t index, uint8_t type, float base) {
  Tvk11DeviceInfo d;
  std::memset(&d, 0, sizeof(d));
  std::strncpy(d.broadcast_code, code, 15);
  std::strncpy(d.hub_broadcast_code, hub, 15);
  d.device_index = index;
  d.device_type = type;
  d.extrinsic_enable = 1;
  d.roll = base + 0.5f;
  d.pitch = base + 1.25f;
  d.yaw = base - 3.0f;
  d.x = base + 0.1f;
  d.y = base - 0.2f;
  d.z = base + 1.5f;
  return d;
}

// A file that can't be opened gives the same empty array as an empty file, so callers notice a
// missing file only through the content they compare with.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The saver takes packages from a SelfAdaptBuffer and is expected to leave it empty. QCOMPARE
// returns only from this helper on a mismatch: the failure is recorded, but the calling test
// carries on with its next statement.
void Feed(PclSaver& saver, const QByteArray& bytes) {
  SelfAdaptBuffer buffer;
  buffer.InputData(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint64_t>(bytes.size()));
  saver.AddCurrentFrameData(&buffer);
  QCOMPARE(buffer.Size(), 0ull);
}

// Blocks until the recorder thread has handled every request emitted so far.
void Settle(PclSaver& saver) { saver.TvkFileSize(); }

}  // namespace

// Qt Test runs the private slots as separate test functions. They share only the folder in dir_;
// savers and readers are created afresh inside each test.
class TestRecordingWriter : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function. removeRecursively deletes the folder itself along with its
  // content, so mkpath has to create it again. Leftovers would break later tests: the shut-down
  // test, for example, expects no ".tmp" file at all, while other tests leave theirs behind.
  void init() {
    QVERIFY(dir_.isValid());
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
  }

  void threeFramesTwoDevicesByteExact() {
    PclSaver saver;
    saver.SetTvkSaveFilePath(dir_.path());
    const QList<Tvk11DeviceInfo> devices = {MakeDevice("3GGDJ1234500101", "", 0, 9, 1.0f),
                                            MakeDevice("1HDDH3200104171", "0TFDG3U99101431", 1, 3, -2.0f)};
    saver.SetDeviceIndexList(devices);
    QCOMPARE(saver.InitTvkFile(), 1);
    const QString tmp = saver.GetTvkFileName();
    // The optional underscore and digits allow for a name that had to differ from one already
    // present for that second.
    QVERIFY(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}(_\\d+)?\\.tmp$")
                .match(QFileInfo(tmp).fileName())
                .hasMatch());
    QCOMPARE(QFileInfo(tmp).absolutePath(), QFileInfo(dir_.path()).absoluteFilePath());

    // The empty middle frame checks that a frame without packages is still written, as a bare
    // 24-byte frame header. The last frame mixes devices in the order 1, 0, 1, so any regrouping
    // by device would change its bytes.
    const QList<QByteArray> frames = {fixture::Package(0, 2, 1) + fixture::Package(1, 2, 2), QByteArray(),
                                      fixture::Package(1, 6, 3) + fixture::Package(0, 5, 4) + fixture::Package(1, 8, 5)};
    for (const QByteArray& f : frames) {
      saver.ClearLastFrame();
      Feed(saver, fixture::Package(0, 0, 99));  // cleared again below: the frame holds only what follows
      saver.ClearLastFrame();
      if (!f.isEmpty()) Feed(saver, f);
      saver.SaveTvkFrame();
    }
    // A device list set after the first frame does not change this file's header.
    saver.SetDeviceIndexList({MakeDevice("XXXXXXXXXXXXXXX", "", 7, 1, 0)});
    saver.FinishTvkSaving();
    // Asking for the size waits until the recorder thread has handled the earlier requests, so it
    // has to come before the file is read from disk.
    const qint64 size = saver.TvkFileSize();
    const QByteArray file = ReadAll(tmp);
    QCOMPARE(size, static_cast<qint64>(file.size()));

    // Public header
    QCOMPARE(file.left(16), QByteArray("tavik_tech\0\0\0\0\0\0", 16));
    // The explicit lengths are needed because these literals contain zero bytes, at which a plain
    // string conversion would stop.
    QCOMPARE(file.mid(16, 4), QByteArray("\x01\x01\x00\x00", 4));
    QCOMPARE(file.mid(20, 4), QByteArray("\x67\xA7\x0E\xAC", 4));
    // Private header
    QCOMPARE(fixture::U32At(file, 24), 50u);
    QCOMPARE(static_cast<uint8_t>(file[28]), uint8_t(2));
    // Device records, 59 bytes each, field by field
    for (int i = 0; i < 2; ++i) {
      // The fixed part takes 29 bytes: 24 of public header, 4 of frame duration and 1 of device
      // count. Records therefore start at 29 and 88, and within a record the floats fill bytes 35
      // to 58.
      const int base = 29 + 59 * i;
      const Tvk11DeviceInfo& d = devices[i];
      QCOMPARE(file.mid(base, 16), QByteArray(d.broadcast_code, 16));
      QCOMPARE(file.mid(base + 16, 16), QByteArray(d.hub_broadcast_code, 16));
      QCOMPARE(static_cast<uint8_t>(file[base + 32]), d.device_index);
      QCOMPARE(static_cast<uint8_t>(file[base + 33]), d.device_type);
      QCOMPARE(static_cast<uint8_t>(file[base + 34]), d.extrinsic_enable);
      const float values[6] = {d.roll, d.pitch, d.yaw, d.x, d.y, d.z};  // packed record: copy first
      for (int k = 0; k < 6; ++k) QCOMPARE(fixture::F32At(file, base + 35 + 4 * k), values[k]);
    }
    // Checks the second record against a literal as well, independent of what MakeDevice produced:
    // 15 characters and the terminator.
    QCOMPARE(file.mid(29 + 59, 16), QByteArray("1HDDH3200104171\0", 16));
    // Frames chain from 147 to the file size.
    uint64_t offset = 147;
    // Each frame header holds three 64-bit values: its own offset, the offset of the next frame
    // and the frame index. The first frame starts at 29 + 2 x 59 = 147. The empty frame's next
    // offset is just 24 further on, and the last frame's next offset equals the file size.
    for (int i = 0; i < frames.size(); ++i) {
      QCOMPARE(fixture::U64At(file, static_cast<int>(offset)), offset);
      const uint64_t next = fixture::U64At(file, static_cast<int>(offset) + 8);
      QCOMPARE(next, offset + 24 + frames[i].size());
      QCOMPARE(fixture::U64At(file, static_cast<int>(offset) + 16), static_cast<uint64_t>(i));
      QCOMPARE(file.mid(static_cast<int>(offset) + 24, frames[i].size()), frames[i]);
      offset = next;
    }
    QCOMPARE(offset, static_cast<uint64_t>(file.size()));

    // The reader gets back the same devices and frames.
    TvkVer11File reader;
    QSignalSpy progress(&reader, &PointCloudFile::MsgInitFilePercent);
    QVERIFY(reader.OpenFile(tmp));
    reader.InitFile();
    QCOMPARE(progress.last().at(0).toInt(), 101);
    QCOMPARE(reader.FrameCount(), 3);
    QCOMPARE(reader.FrameDuration(), 50u);
    QCOMPARE(reader.DeviceList().size(), 2);
    // Compares all 59 bytes of the record that has a hub code, so the zero padding must survive
    // the round trip too.
    QCOMPARE(std::memcmp(&reader.DeviceList()[1], &devices[1], 59), 0);
    QByteArray data;
    // ReadFrame returns the 24-byte frame header in front of the packages, hence mid(24) below.
    // Indexes run from 0 to 2 here, so 3 is the first one refused.
    QCOMPARE(reader.ReadFrame(2, data), 1);
    QCOMPARE(data.mid(24), frames[2]);
    QCOMPARE(reader.ReadFrame(3, data), -1);
  }

  void emptyRecordingLeavesNoFile() {
    PclSaver saver;
    saver.SetTvkSaveFilePath(dir_.path());
    QCOMPARE(saver.InitTvkFile(), 1);
    const QString tmp = saver.GetTvkFileName();
    QVERIFY(QFileInfo::exists(tmp));
    saver.FinishTvkSaving();
    // This call also waits for the recorder, so the check that the file is gone can't run ahead of
    // the finish request.
    QCOMPARE(saver.TvkFileSize(), 0);
    QVERIFY(!QFileInfo::exists(tmp));
  }

  void missingFolderKeepsPath() {
    PclSaver saver;
    saver.SetTvkSaveFilePath(dir_.path());
    QCOMPARE(saver.InitTvkFile(), 1);
    const QString before = saver.GetTvkFileName();
    saver.SetTvkSaveFilePath(dir_.path() + "/missing");
    // A folder that doesn't exist and an empty path both give -2, and the failed call must leave
    // the previous file name in place.
    QCOMPARE(saver.InitTvkFile(), -2);
    QCOMPARE(saver.GetTvkFileName(), before);
    saver.SetTvkSaveFilePath(QString());
    QCOMPARE(saver.InitTvkFile(), -2);
  }

  // Recordings started within one second get distinct names; an existing file is never truncated.
  void sameSecondNeverTruncates() {
    PclSaver saver;
    saver.SetTvkSaveFilePath(dir_.path());
    saver.SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0)});
    // Occupy the names of this second and the next one, as an earlier recording would.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList occupied;
    // Two seconds are occupied because the clock may tick between taking the time here and the
    // first InitTvkFile call; either way that call meets a name already in use.
    for (int s = 0; s < 2; ++s) {
      const QString name = dir_.path() + "/" + now.addSecs(s).toString("yyyy-MM-dd hh-mm-ss") + ".tmp";
      QFile f(name);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("earlier recording");
      occupied << name;
    }
    QStringList names;
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(saver.InitTvkFile(), 1);
      Feed(saver, fixture::Package(0, 2, static_cast<uint8_t>(i)));
      saver.SaveTvkFrame();
      saver.FinishTvkSaving();
      Settle(saver);
      names << saver.GetTvkFileName();
    }
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 3);
    for (const QString& n : names) QVERIFY(!occupied.contains(n));
    for (const QString& n : occupied) QCOMPARE(ReadAll(n), QByteArray("earlier recording"));
    // One device record, one frame header and one 1363-byte package make 1475 bytes. A larger file
    // would mean data carried over from the previous recording.
    for (const QString& n : names) QCOMPARE(QFileInfo(n).size(), 29 + 59 + 24 + 1363);
  }

  void renameFlow() {
    PclSaver saver;
    QSignalSpy status(&saver, &PclSaver::MsgRecordStatusChanged);
    saver.SetTvkSaveFilePath(dir_.path());
    saver.SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0)});
    QCOMPARE(saver.InitTvkFile(), 1);
    saver.SetRecordStatus(true);
    const QString tmp = saver.GetTvkFileName();
    saver.SaveTvkFrame();
    saver.FinishTvkSaving();
    // The saved frame holds no packages, yet it counts as a frame: the file is kept with 29 + 59 +
    // 24 = 112 bytes, unlike a recording in which no frame was saved.
    QCOMPARE(saver.TvkFileSize(), 29 + 59 + 24);

    // A name that exists already is refused and the ".tmp" file stays.
    const QString taken = dir_.path() + "/taken.tvk";
    // The temporary QFile creates an empty file and closes it at the end of the statement, which
    // is enough to make the name taken.
    QFile(taken).open(QIODevice::WriteOnly);
    QCOMPARE(saver.RenameTvkFile(taken), -1);
    QVERIFY(QFileInfo::exists(tmp));
    QCOMPARE(saver.GetTvkFileName(), tmp);

    // An empty answer keeps the proposed name: the date-time name with ".tvk".
    const QString proposal = saver.ProposedTvkFileName();
    QCOMPARE(proposal, tmp.left(tmp.size() - 4) + ".tvk");
    QCOMPARE(saver.RenameTvkFile(proposal), 1);
    QVERIFY(!QFileInfo::exists(tmp));
    QCOMPARE(QFileInfo(proposal).size(), 29 + 59 + 24);
    QCOMPARE(saver.GetTvkFileName(), proposal);
    saver.SetRecordStatus(false);
    QCOMPARE(status.size(), 2);
    QCOMPARE(status[0].at(0).toBool(), true);
    QCOMPARE(status[1].at(0).toBool(), false);
  }

  // A producer handing over packages as fast as it can while the recorder writes: nothing is dropped.
  void producerNeverDrops() {
    PclSaver saver;
    saver.SetTvkSaveFilePath(dir_.path());
    saver.SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0), MakeDevice("B", "", 1, 1, 0)});
    QCOMPARE(saver.InitTvkFile(), 1);
    constexpr int kFrames = 400;
    QByteArray expected;
    // The lambda works on saver and expected by reference. Only this thread appends to expected,
    // and the test reads it after wait(), so it needs no lock.
    QThread* producer = QThread::create([&] {
      for (int i = 0; i < kFrames; ++i) {
        saver.ClearLastFrame();
        for (uint8_t dev = 0; dev < 2; ++dev) {
          // The cast wraps i at 256, so package contents repeat over the 400 frames. That does no
          // harm, because the comparison uses the exact bytes appended, in order: four packages
          // per frame, 1600 in all.
          const QByteArray p = fixture::Package(dev, 2, static_cast<uint8_t>(i)) + fixture::Package(dev, 0, static_cast<uint8_t>(i + 1));
          SelfAdaptBuffer b;
          b.InputData(reinterpret_cast<const uint8_t*>(p.constData()), static_cast<uint64_t>(p.size()));
          saver.AddCurrentFrameData(&b);
          expected.append(p);
        }
        saver.SaveTvkFrame();
      }
    });
    producer->start();
    // The producer has to end before FinishTvkSaving is called; otherwise frames could still be
    // handed over after the finish request.
    producer->wait();
    delete producer;
    saver.FinishTvkSaving();
    Settle(saver);
    TvkVer11File reader;
    QVERIFY(reader.OpenFile(saver.GetTvkFileName()));
    reader.InitFile();
    QCOMPARE(reader.FrameCount(), kFrames);
    QByteArray got;
    for (int i = 0; i < kFrames; ++i) {
      QByteArray frame;
      QCOMPARE(reader.ReadFrame(static_cast<unsigned>(i), frame), 1);
      got.append(frame.mid(24));
    }
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
  }

  // The core's shut-down finishes a recording that is still open and keeps its data under a ".tvk" name.
  void shutdownFinishesOpenRecording() {
    QString path;
    {
      ViewerCore core{ViewerCore::Bare{}};
      auto* saver = new PclSaver;
      core.saver_ = saver;
      saver->SetTvkSaveFilePath(dir_.path());
      saver->SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0)});
      QCOMPARE(saver->InitTvkFile(), 1);
      Feed(*saver, fixture::Package(0, 2, 1));
      saver->SaveTvkFrame();
      // No FinishTvkSaving call comes before this, so Shutdown alone has to finish the file and
      // rename it. The saver must outlive the call, since its file name is read afterwards.
      core.Shutdown();
      path = saver->GetTvkFileName();
      QCOMPARE(saver->InitTvkFile(), -1);  // the recorder has stopped
      delete saver;
    }
    QVERIFY(path.endsWith(".tvk"));
    TvkVer11File reader;
    QVERIFY(reader.OpenFile(path));
    reader.InitFile();
    QCOMPARE(reader.FrameCount(), 1);
    QCOMPARE(QDir(dir_.path()).entryList({"*.tmp"}).size(), 0);
  }

  // A write error stops the recording, reports it and leaves the frames written before it readable.
  void writeErrorStopsAndKeepsData() {
    PclSaver saver;
    QSignalSpy failed(&saver, &PclSaver::MsgRecordFailed);
    saver.SetTvkSaveFilePath(dir_.path());
    saver.SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0)});
    QCOMPARE(saver.InitTvkFile(), 1);
    const QString tmp = saver.GetTvkFileName();

    // A file size limit plays the full disk: writes past 10,000 bytes fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without extra privileges.
    small.rlim_cur = 10000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 10; ++i) {
      // ClearLastFrame is not called in this loop, so equal frame sizes depend on SaveTvkFrame
      // leaving the current frame empty for the next round.
      Feed(saver, fixture::Package(0, 2, static_cast<uint8_t>(i)) + fixture::Package(0, 2, static_cast<uint8_t>(i + 1)));
      saver.SaveTvkFrame();
    }
    // The limit applies to the whole process and to writes made by the recorder thread, so those
    // writes must be over before the old limit returns.
    Settle(saver);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);

    // QTRY_COMPARE runs the event loop while it waits, so a signal queued from the recorder thread
    // can arrive. One report is expected, although more frames were handed over after the failing
    // one.
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(!saver.LastRecordError().isEmpty());
    saver.FinishTvkSaving();
    // Header 88 bytes + complete frames of 24 + 2 x 1363 bytes that fit under the limit: 3 frames.
    const qint64 frame = 24 + 2 * 1363;
    // The frames end at 2838, 5588 and 8338 bytes; a fourth would end at 11088, past the limit.
    // The exact size also shows that no part of the fourth frame remains in the file.
    QCOMPARE(saver.TvkFileSize(), 88 + 3 * frame);
    TvkVer11File reader;
    QSignalSpy progress(&reader, &PointCloudFile::MsgInitFilePercent);
    QVERIFY(reader.OpenFile(tmp));
    reader.InitFile();
    QCOMPARE(progress.last().at(0).toInt(), 101);
    QCOMPARE(reader.FrameCount(), 3);
    QVERIFY(reader.LastError().isEmpty());
    // The next recording works again.
    QCOMPARE(saver.InitTvkFile(), 1);
    Feed(saver, fixture::Package(0, 2, 1));
    saver.SaveTvkFrame();
    saver.FinishTvkSaving();
    QCOMPARE(saver.TvkFileSize(), 88 + 24 + 1363);
    QCOMPARE(failed.size(), 1);
  }

  void headerRequestOnlyOnEmptyFile() {
    PclSaver saver;
    saver.SetTvkSaveFilePath(dir_.path());
    saver.SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0)});
    QCOMPARE(saver.InitTvkFile(), 1);
    // Writes the header before any frame exists: 29 bytes plus one 59-byte device record give 88.
    // A second header later would make the final size larger than 112.
    saver.InitTvkSaving();
    QCOMPARE(saver.TvkFileSize(), 88);
    saver.SaveTvkFrame();
    saver.InitTvkSaving();  // ignored: frames follow the header
    saver.FinishTvkSaving();
    QCOMPARE(saver.TvkFileSize(), 88 + 24);
  }

 private:
  // Lives as long as the test object, so all tests use the same path; the folder is deleted when
  // the object is destroyed.
  QTemporaryDir dir_;
};

// Provides a main function with a QCoreApplication, so the event loop works without a display. The
// moc output is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRecordingWriter)
#include "test_recording_writer.moc"
