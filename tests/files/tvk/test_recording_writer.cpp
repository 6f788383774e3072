// Recording writer: files written through PclSaver's public calls, checked byte for byte against the
// layout tables and read back with the version 1.1 reader.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <thread>

#include "app/viewer_core.h"
#include "base/self_adapt_buffer.h"
#include "files/tvk/frame_list.h"
#include "files/tvk/pcl_saver.h"
#include "files/tvk/pcl_saver_impl.h"
#include "files/tvk/tvk_ver11_file.h"
#include "recording_fixture.h"
#include "support/wait_until.h"

namespace {

// Opens the recording at `path` and indexes it: fine when its indexing reports end at 101 (done).
::testing::AssertionResult OpenAndIndex(TvkVer11File& reader, const QString& path) {
  QSignalSpy progress(&reader, &PointCloudFile::MsgInitFilePercent);
  if (!reader.OpenFile(path)) return ::testing::AssertionFailure() << "cannot open " << path.toStdString();
  reader.InitFile();
  const int last = progress.isEmpty() ? -1 : progress.last().at(0).toInt();
  if (last != 101) return ::testing::AssertionFailure() << "indexing ended at " << last;
  return ::testing::AssertionSuccess();
}

Tvk11DeviceInfo MakeDevice(const char* code, const char* hub, uint8_t index, uint8_t type, float base) {
  Tvk11DeviceInfo d;
  std::memset(&d, 0, sizeof(d));
  qstrncpy(d.broadcast_code, code, sizeof(d.broadcast_code));  // at most 15 characters, NUL-terminated
  qstrncpy(d.hub_broadcast_code, hub, sizeof(d.hub_broadcast_code));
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

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void Feed(PclSaver& saver, const QByteArray& bytes) {
  SelfAdaptBuffer buffer;
  buffer.InputData(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint64_t>(bytes.size()));
  saver.AddCurrentFrameData(&buffer);
  EXPECT_EQ(buffer.Size(), 0u);
}

// Blocks until the recorder thread has handled every request emitted so far.
void Settle(PclSaver& saver) { saver.TvkFileSize(); }

// Finishes the recording and reads back the packages of each of its frames (the frame headers left out).
QVector<QByteArray> FinishAndReadFrames(PclSaver& saver) {
  saver.FinishTvkSaving();
  Settle(saver);
  QVector<QByteArray> packages;
  TvkVer11File reader;
  if (!reader.OpenFile(saver.GetTvkFileName())) return packages;
  reader.InitFile();
  for (int i = 0; i < reader.FrameCount(); ++i) {
    QByteArray frame;
    if (reader.ReadFrame(static_cast<unsigned>(i), frame) != 1) break;
    packages.append(frame.mid(24));
  }
  return packages;
}

}  // namespace

class RecordingWriter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  // Starts a recording of two devices in the test's folder.
  void StartTwoDevices(PclSaver& saver) {
    saver.SetTvkSaveFilePath(dir_.path());
    saver.SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0), MakeDevice("B", "", 1, 1, 0)});
    ASSERT_EQ(saver.InitTvkFile(), 1);
  }
  // Starts a recording of one device in the test's folder (the saver or its implementation).
  template <typename Saver>
  void StartOneDevice(Saver& saver) {
    saver.SetTvkSaveFilePath(dir_.path());
    saver.SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0)});
    ASSERT_EQ(saver.InitTvkFile(), 1);
  }
  QTemporaryDir dir_;
};

TEST_F(RecordingWriter, threeFramesTwoDevicesByteExact) {
  PclSaver saver;
  saver.SetTvkSaveFilePath(dir_.path());
  const QList<Tvk11DeviceInfo> devices = {MakeDevice("3GGDJ1234500101", "", 0, 9, 1.0f),
                                          MakeDevice("1HDDH3200104171", "0TFDG3U99101431", 1, 3, -2.0f)};
  saver.SetDeviceIndexList(devices);
  ASSERT_EQ(saver.InitTvkFile(), 1);
  const QString tmp = saver.GetTvkFileName();
  ASSERT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}(_\\d+)?\\.tmp$")
                  .match(QFileInfo(tmp).fileName())
                  .hasMatch());
  ASSERT_EQ(QFileInfo(tmp).absolutePath(), QFileInfo(dir_.path()).absoluteFilePath());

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
  const qint64 size = saver.TvkFileSize();
  const QByteArray file = ReadAll(tmp);
  ASSERT_EQ(size, static_cast<qint64>(file.size()));

  // Public header
  ASSERT_EQ(file.left(16), QByteArray("tavik_tech\0\0\0\0\0\0", 16));
  ASSERT_EQ(file.mid(16, 4), QByteArray("\x01\x01\x00\x00", 4));
  ASSERT_EQ(file.mid(20, 4), QByteArray("\x67\xA7\x0E\xAC", 4));
  // Private header
  ASSERT_EQ(fixture::U32At(file, 24), 50u);
  ASSERT_EQ(static_cast<uint8_t>(file[28]), uint8_t(2));
  // Device records, 59 bytes each, field by field
  for (int i = 0; i < 2; ++i) {
    const int base = 29 + 59 * i;
    const Tvk11DeviceInfo& d = devices[i];
    ASSERT_EQ(file.mid(base, 16), QByteArray(d.broadcast_code, 16));
    ASSERT_EQ(file.mid(base + 16, 16), QByteArray(d.hub_broadcast_code, 16));
    ASSERT_EQ(static_cast<uint8_t>(file[base + 32]), d.device_index);
    ASSERT_EQ(static_cast<uint8_t>(file[base + 33]), d.device_type);
    ASSERT_EQ(static_cast<uint8_t>(file[base + 34]), d.extrinsic_enable);
    const float values[6] = {d.roll, d.pitch, d.yaw, d.x, d.y, d.z};  // packed record: copy first
    for (int k = 0; k < 6; ++k) ASSERT_EQ(fixture::F32At(file, base + 35 + 4 * k), values[k]);
  }
  ASSERT_EQ(file.mid(29 + 59, 16), QByteArray("1HDDH3200104171\0", 16));
  // Frames chain from 147 to the file size.
  uint64_t offset = 147;
  for (int i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(fixture::U64At(file, static_cast<int>(offset)), offset);
    const uint64_t next = fixture::U64At(file, static_cast<int>(offset) + 8);
    ASSERT_EQ(next, offset + 24 + frames[i].size());
    ASSERT_EQ(fixture::U64At(file, static_cast<int>(offset) + 16), static_cast<uint64_t>(i));
    ASSERT_EQ(file.mid(static_cast<int>(offset) + 24, frames[i].size()), frames[i]);
    offset = next;
  }
  ASSERT_EQ(offset, static_cast<uint64_t>(file.size()));

  // The reader gets back the same devices and frames.
  TvkVer11File reader;
  ASSERT_TRUE(OpenAndIndex(reader, tmp));
  ASSERT_EQ(reader.FrameCount(), 3);
  ASSERT_EQ(reader.FrameDuration(), 50u);
  ASSERT_EQ(reader.DeviceList().size(), 2);
  ASSERT_EQ(std::memcmp(&reader.DeviceList()[1], &devices[1], 59), 0);
  QByteArray data;
  ASSERT_EQ(reader.ReadFrame(2, data), 1);
  ASSERT_EQ(data.mid(24), frames[2]);
  ASSERT_EQ(reader.ReadFrame(3, data), -1);
}

TEST_F(RecordingWriter, emptyRecordingLeavesNoFile) {
  PclSaver saver;
  saver.SetTvkSaveFilePath(dir_.path());
  ASSERT_EQ(saver.InitTvkFile(), 1);
  const QString tmp = saver.GetTvkFileName();
  ASSERT_TRUE(QFileInfo::exists(tmp));
  saver.FinishTvkSaving();
  ASSERT_EQ(saver.TvkFileSize(), 0);
  ASSERT_TRUE(!QFileInfo::exists(tmp));
}

TEST_F(RecordingWriter, missingFolderKeepsPath) {
  PclSaver saver;
  saver.SetTvkSaveFilePath(dir_.path());
  ASSERT_EQ(saver.InitTvkFile(), 1);
  const QString before = saver.GetTvkFileName();
  saver.SetTvkSaveFilePath(dir_.path() + "/missing");
  ASSERT_EQ(saver.InitTvkFile(), -2);
  ASSERT_EQ(saver.GetTvkFileName(), before);
  saver.SetTvkSaveFilePath(QString());
  ASSERT_EQ(saver.InitTvkFile(), -2);
}

// Recordings started within one second get distinct names; an existing file is never truncated.
TEST_F(RecordingWriter, sameSecondNeverTruncates) {
  PclSaver saver;
  saver.SetTvkSaveFilePath(dir_.path());
  saver.SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0)});
  // Occupy the names of this second and the next one, as an earlier recording would.
  const QDateTime now = QDateTime::currentDateTime();
  QStringList occupied;
  for (int s = 0; s < 2; ++s) {
    const QString name = dir_.path() + "/" + now.addSecs(s).toString("yyyy-MM-dd hh-mm-ss") + ".tmp";
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("earlier recording");
    occupied << name;
  }
  QStringList names;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(saver.InitTvkFile(), 1);
    Feed(saver, fixture::Package(0, 2, static_cast<uint8_t>(i)));
    saver.SaveTvkFrame();
    saver.FinishTvkSaving();
    Settle(saver);
    names << saver.GetTvkFileName();
  }
  ASSERT_EQ(QSet<QString>(names.begin(), names.end()).size(), 3);
  for (const QString& n : names) ASSERT_TRUE(!occupied.contains(n));
  for (const QString& n : occupied) ASSERT_EQ(ReadAll(n), QByteArray("earlier recording"));
  for (const QString& n : names) ASSERT_EQ(QFileInfo(n).size(), 29 + 59 + 24 + 1363);
}

TEST_F(RecordingWriter, renameFlow) {
  PclSaver saver;
  QSignalSpy status(&saver, &PclSaver::MsgRecordStatusChanged);
  ASSERT_NO_FATAL_FAILURE(StartOneDevice(saver));
  saver.SetRecordStatus(true);
  const QString tmp = saver.GetTvkFileName();
  saver.SaveTvkFrame();
  saver.FinishTvkSaving();
  ASSERT_EQ(saver.TvkFileSize(), 29 + 59 + 24);

  // A name that exists already is refused and the ".tmp" file stays.
  const QString taken = dir_.path() + "/taken.tvk";
  QFile(taken).open(QIODevice::WriteOnly);
  ASSERT_EQ(saver.RenameTvkFile(taken), -1);
  ASSERT_TRUE(QFileInfo::exists(tmp));
  ASSERT_EQ(saver.GetTvkFileName(), tmp);

  // An empty answer keeps the proposed name: the date-time name with ".tvk".
  const QString proposal = saver.ProposedTvkFileName();
  ASSERT_EQ(proposal, tmp.left(tmp.size() - 4) + ".tvk");
  ASSERT_EQ(saver.RenameTvkFile(proposal), 1);
  ASSERT_TRUE(!QFileInfo::exists(tmp));
  ASSERT_EQ(QFileInfo(proposal).size(), 29 + 59 + 24);
  ASSERT_EQ(saver.GetTvkFileName(), proposal);
  saver.SetRecordStatus(false);
  ASSERT_EQ(status.size(), 2);
  ASSERT_EQ(status[0].at(0).toBool(), true);
  ASSERT_EQ(status[1].at(0).toBool(), false);
}

// The requests of the windows: each returns at once and its answer comes on the asking thread, in the order
// asked, behind the recorder's other work (here a producer's frames); the path and the record folder are read
// and set meanwhile without waiting for the writes. A stopped recorder refuses them.
TEST_F(RecordingWriter, requestsAnswerOnTheAskingThread) {
  int argc = 1;
  char name[] = "test_recording_writer";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  PclSaver saver;
  saver.SetTvkSaveFilePath(dir_.path());
  saver.SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0)});
  QStringList answers;
  bool off_thread = false;
  const auto note = [&](const QString& what) {
    off_thread = off_thread || QThread::currentThread() != app.thread();
    answers << what;
  };
  const QString named = dir_.path() + "/named.tvk";
  ASSERT_TRUE(saver.RequestOpen([&](int result) { note(QString("open %1").arg(result)); }));
  constexpr int kFrames = 200;
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      saver.ClearLastFrame();
      Feed(saver, fixture::Package(0, 2, static_cast<uint8_t>(i)));
      saver.SaveTvkFrame();
    }
  });
  // Read and set while the recorder writes.
  for (int i = 0; i < 100; ++i) {
    saver.GetTvkFileName();
    saver.SetTvkSaveFilePath(dir_.path());
    saver.LastRecordError();
  }
  producer.join();
  saver.FinishTvkSaving();
  ASSERT_TRUE(saver.RequestFinished([&](QString path, qint64 size) {
    note(QString("finished %1").arg(size));
    // Asked from an answer: the rename of the finished file to the name chosen.
    saver.RequestRename(path, named, [&](int result) { note(QString("renamed %1").arg(result)); });
  }));
  ASSERT_TRUE(saver.RequestFolderCheck(dir_.path() + "/missing", [&](bool is_folder) {
    note(QString("folder %1").arg(is_folder));
  }));
  ASSERT_TRUE(test_support::WaitUntil([&] { return answers.size() == 4; })) << answers.join(", ").toStdString();
  const qint64 size = 88 + kFrames * (24 + 1363);
  EXPECT_EQ(answers, QStringList({"open 1", "finished " + QString::number(size), "folder 0", "renamed 1"}));
  EXPECT_FALSE(off_thread);
  EXPECT_EQ(saver.GetTvkFileName(), named);
  EXPECT_EQ(QFileInfo(named).size(), size);
  saver.Shutdown();
  EXPECT_FALSE(saver.RequestOpen([&](int) { note("late"); }));
  EXPECT_TRUE(saver.UnfinishedRecording().isEmpty());
}

// A producer handing over packages as fast as it can while the recorder writes: nothing is dropped.
TEST_F(RecordingWriter, producerNeverDrops) {
  PclSaver saver;
  ASSERT_NO_FATAL_FAILURE(StartTwoDevices(saver));
  constexpr int kFrames = 400;
  QByteArray expected;
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      saver.ClearLastFrame();
      for (uint8_t dev = 0; dev < 2; ++dev) {
        const QByteArray p =
            fixture::Package(dev, 2, static_cast<uint8_t>(i)) + fixture::Package(dev, 0, static_cast<uint8_t>(i + 1));
        SelfAdaptBuffer b;
        b.InputData(reinterpret_cast<const uint8_t*>(p.constData()), static_cast<uint64_t>(p.size()));
        saver.AddCurrentFrameData(&b);
        expected.append(p);
      }
      saver.SaveTvkFrame();
    }
  });
  producer.join();
  const QVector<QByteArray> frames = FinishAndReadFrames(saver);
  ASSERT_EQ(frames.size(), kFrames);
  QByteArray got;
  for (const QByteArray& frame : frames) got.append(frame);
  ASSERT_EQ(got.size(), expected.size());
  ASSERT_TRUE(got == expected);
}

// The live producers keep one buffer per device and refill it after each hand-over, far faster than the
// recorder writes here (tens of MiB ahead): the buffers going round between them must never carry one frame's
// bytes into another, and nothing is dropped while the producer waits for the recorder.
TEST_F(RecordingWriter, reusedProducerBuffersKeepEveryByte) {
  PclSaver saver;
  ASSERT_NO_FATAL_FAILURE(StartTwoDevices(saver));
  constexpr int kFrames = 300;
  SelfAdaptBuffer buffers[2];
  QVector<QByteArray> expected;
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      saver.ClearLastFrame();
      QByteArray frame;
      for (uint8_t dev = 0; dev < 2; ++dev) {
        // 12 to 59 packages (16 to 80 KiB) a device: the buffers' room changes from frame to frame.
        for (int k = 0; k < 12 + (i * 7 + dev * 13) % 48; ++k) {
          const QByteArray p = fixture::Package(dev, (i + k) % 2 ? 2 : 0, static_cast<uint8_t>(i + k));
          buffers[dev].InputData(reinterpret_cast<const uint8_t*>(p.constData()), static_cast<uint64_t>(p.size()));
          frame.append(p);
        }
        saver.AddCurrentFrameData(&buffers[dev]);
        EXPECT_EQ(buffers[dev].Size(), 0u);
      }
      expected.append(frame);
      saver.SaveTvkFrame();
    }
  });
  producer.join();
  const QVector<QByteArray> frames = FinishAndReadFrames(saver);
  ASSERT_EQ(frames.size(), kFrames);
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(frames[i] == expected[i]) << "frame " << i;
}

// A frame longer than the readers accept (one a frame tick that came very late could hand over) is written as
// several frames, split between packages, each of which the readers list undamaged: nothing is lost.
TEST_F(RecordingWriter, overlongFrameIsSplitBetweenPackages) {
  PclSaver saver;
  ASSERT_NO_FATAL_FAILURE(StartOneDevice(saver));
  const QByteArray package = fixture::Package(0, 2, 7);
  const uint64_t count = (tvk_format::kMaxFrameLength + (44ull << 20)) / uint64_t(package.size());  // 300 MiB
  SelfAdaptBuffer buffer;
  buffer.Reserve(count * uint64_t(package.size()));
  for (uint64_t i = 0; i < count; ++i)
    buffer.InputData(reinterpret_cast<const uint8_t*>(package.constData()), uint64_t(package.size()));
  ASSERT_EQ(buffer.Size(), count * uint64_t(package.size()));
  saver.ClearLastFrame();
  saver.AddCurrentFrameData(&buffer);
  saver.SaveTvkFrame();
  saver.FinishTvkSaving();
  Settle(saver);
  QFile file(saver.GetTvkFileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const tvk_format::FrameListing listing = tvk_format::ListFrames(file, 29 + 59, 24);
  ASSERT_FALSE(listing.Damaged()) << listing.FirstDamage().toStdString();
  ASSERT_EQ(listing.frames.size(), 2);
  uint64_t packages = 0;
  for (const tvk_format::FrameEntry& frame : listing.frames) {
    EXPECT_LE(frame.length, tvk_format::kMaxFrameLength);
    EXPECT_EQ((frame.length - 24) % uint64_t(package.size()), 0u);  // whole packages
    packages += (frame.length - 24) / uint64_t(package.size());
  }
  EXPECT_EQ(packages, count);
}

// A recorder that takes nothing for a while (a stalled disk): the producer is held to a short wait per
// frame, first past the small window it may run ahead of a working recorder, then past the larger backlog,
// and goes on sealing frames; once the recorder writes again every frame arrives whole and in order.
TEST_F(RecordingWriter, stalledRecorderKeepsBacklogWhole) {
  PclSaverImpl impl;
  ASSERT_NO_FATAL_FAILURE(StartOneDevice(impl));
  constexpr int kFrames = 20;  // 1 MiB a frame: past both the window and the backlog
  QVector<QByteArray> expected;
  SelfAdaptBuffer buffer;
  for (int i = 0; i < kFrames; ++i) {
    impl.ClearLastFrame();
    QByteArray frame;
    while (frame.size() < (1 << 20)) frame.append(fixture::Package(0, 2, static_cast<uint8_t>(i + frame.size())));
    buffer.InputData(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<uint64_t>(frame.size()));
    ASSERT_EQ(impl.AddCurrentFrameData(&buffer), 1);
    impl.SealFrame();
    expected.append(frame);
  }
  uint64_t total = 0;
  for (const QByteArray& frame : expected) total += static_cast<uint64_t>(frame.size());
  EXPECT_EQ(impl.PendingBytes(), total);
  for (int i = 0; i < kFrames; ++i) impl.MsgSaveTvkHandle();
  EXPECT_EQ(impl.PendingBytes(), 0u);
  impl.MsgFinishTvkSavingHandle();
  TvkVer11File reader;
  ASSERT_TRUE(reader.OpenFile(impl.GetTvkFileName()));
  reader.InitFile();
  ASSERT_EQ(reader.FrameCount(), kFrames);
  for (int i = 0; i < kFrames; ++i) {
    QByteArray frame;
    ASSERT_EQ(reader.ReadFrame(static_cast<unsigned>(i), frame), 1);
    ASSERT_TRUE(frame.mid(24) == expected[i]) << "frame " << i;
  }
}

// The core's shut-down finishes a recording that is still open and keeps its data under a ".tvk" name.
TEST_F(RecordingWriter, shutdownFinishesOpenRecording) {
  QString path;
  {
    ViewerCore core{ViewerCore::Bare{}};
    auto* saver = new PclSaver;
    core.saver_ = saver;
    ASSERT_NO_FATAL_FAILURE(StartOneDevice(*saver));
    Feed(*saver, fixture::Package(0, 2, 1));
    saver->SaveTvkFrame();
    core.Shutdown();
    path = saver->GetTvkFileName();
    ASSERT_EQ(saver->InitTvkFile(), -1);  // the recorder has stopped
    delete saver;
  }
  ASSERT_TRUE(path.endsWith(".tvk"));
  TvkVer11File reader;
  ASSERT_TRUE(reader.OpenFile(path));
  reader.InitFile();
  ASSERT_EQ(reader.FrameCount(), 1);
  ASSERT_EQ(QDir(dir_.path()).entryList({"*.tmp"}).size(), 0);
}

// A write error stops the recording, reports it and leaves the frames written before it readable.
TEST_F(RecordingWriter, writeErrorStopsAndKeepsData) {
  PclSaver saver;
  QSignalSpy failed(&saver, &PclSaver::MsgRecordFailed);
  ASSERT_NO_FATAL_FAILURE(StartOneDevice(saver));
  const QString tmp = saver.GetTvkFileName();

  // A file size limit plays the full disk: writes past 10,000 bytes fail.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 10; ++i) {
    Feed(saver, fixture::Package(0, 2, static_cast<uint8_t>(i)) + fixture::Package(0, 2, static_cast<uint8_t>(i + 1)));
    saver.SaveTvkFrame();
  }
  Settle(saver);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

  ASSERT_EQ(failed.size(), 1);
  ASSERT_TRUE(!saver.LastRecordError().isEmpty());
  saver.FinishTvkSaving();
  // Header 88 bytes + complete frames of 24 + 2 x 1363 bytes that fit under the limit: 3 frames.
  const qint64 frame = 24 + 2 * 1363;
  ASSERT_EQ(saver.TvkFileSize(), 88 + 3 * frame);
  TvkVer11File reader;
  ASSERT_TRUE(OpenAndIndex(reader, tmp));
  ASSERT_EQ(reader.FrameCount(), 3);
  ASSERT_TRUE(reader.LastError().isEmpty());
  // The next recording works again.
  ASSERT_EQ(saver.InitTvkFile(), 1);
  Feed(saver, fixture::Package(0, 2, 1));
  saver.SaveTvkFrame();
  saver.FinishTvkSaving();
  ASSERT_EQ(saver.TvkFileSize(), 88 + 24 + 1363);
  ASSERT_EQ(failed.size(), 1);
}

TEST_F(RecordingWriter, headerRequestOnlyOnEmptyFile) {
  PclSaver saver;
  ASSERT_NO_FATAL_FAILURE(StartOneDevice(saver));
  saver.InitTvkSaving();
  ASSERT_EQ(saver.TvkFileSize(), 88);
  saver.SaveTvkFrame();
  saver.InitTvkSaving();  // ignored: frames follow the header
  saver.FinishTvkSaving();
  ASSERT_EQ(saver.TvkFileSize(), 88 + 24);
}

// The same on a really full file system: a 64 KiB tmpfs in a private mount namespace (needs root; the
// recording runs in a child process so that the mount stays private to it).
TEST_F(RecordingWriter, fullFileSystemStopsAndKeepsData) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
  const QByteArray mount_point = QFile::encodeName(dir_.path());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto fail = [](const char* what) {
      std::fprintf(stderr, "full file system check: %s\n", what);
      _exit(1);
    };
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount("tmpfs", mount_point.constData(), "tmpfs", 0, "size=64k") != 0) _exit(77);
    PclSaver saver;
    QString failure;
    QObject::connect(&saver, &PclSaver::MsgRecordFailed, [&failure](QString why) { failure = why; });
    saver.SetTvkSaveFilePath(dir_.path());
    saver.SetDeviceIndexList({MakeDevice("A", "", 0, 1, 0)});
    if (saver.InitTvkFile() != 1) fail("no recording");
    for (int i = 0; i < 100; ++i) {
      SelfAdaptBuffer b;
      const QByteArray p = fixture::Package(0, 2, static_cast<uint8_t>(i));
      b.InputData(reinterpret_cast<const uint8_t*>(p.constData()), static_cast<uint64_t>(p.size()));
      saver.AddCurrentFrameData(&b);
      saver.SaveTvkFrame();
    }
    saver.FinishTvkSaving();
    const qint64 size = saver.TvkFileSize();
    if (failure.isEmpty()) fail("no failure reported");
    if (!failure.contains("No space left on device")) fail("the failure does not give the system's reason");
    if (size <= 88 || (size - 88) % (24 + 1363) != 0) fail("the file does not end with a whole frame");
    TvkVer11File reader;
    if (!reader.OpenFile(saver.GetTvkFileName())) fail("cannot open the recording");
    reader.InitFile();
    if (reader.FrameCount() != (size - 88) / (24 + 1363) || !reader.LastError().isEmpty()) fail("frames lost");
    saver.Shutdown();
    umount(mount_point.constData());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private tmpfs here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
}
