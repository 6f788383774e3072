// Files at the edges of the file system. A full disk (a 256 KiB tmpfs in a private mount namespace of this
// test, made before any thread starts; root only) makes every writer report the system's reason; an export or
// a conversion leaves either a valid file of the points that fit, said so, or none. Names that are not UTF-8 (folders and
// files) open, play, record, export and convert.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>

#include "app/command_line.h"
#include "app/viewer_core.h"
#include "base/file_names.h"
#include "base/self_adapt_buffer.h"
#include "files/convert/file_converter_manager.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "files/tvk/tvk_ver11_file.h"
#include "support/small_disk.h"
#include "support/stalled_disk.h"
#include "support/wait_until.h"
#include "tvk/recording_fixture.h"

namespace {

QByteArray g_full;    // mount point of the small tmpfs, empty when none could be made
QByteArray g_larger;  // a 1.5 MiB one: an export's first batch of 1 MiB fits, the second does not
bool g_private_mounts = false;  // the test runs in a private mount namespace (a stalled disk can be made)

// How long a call may take before the stalled disk is let go so that the test can end: far above what a call
// that does not wait for the disk takes on a loaded machine. The exit's own bound: PclSaver::kExitWaitMs
// without progress, four times that while a write moves on.
constexpr int kCallCeilingMs = 10000;
constexpr int kExitCeilingMs = 4 * PclSaver::kExitWaitMs + 10000;

const fixture::Device kDev{"3GGDJ1234500101", "", 0, 9, 0, 0, 0, 0, 0, 0, 0};

// A version 1.1 recording of `frames` frames, each holding `packages` packages of data type 2 (96 points).
QByteArray Recording(int frames, int packages) {
  QByteArray f = fixture::PublicHeader(1, 1);
  fixture::AppendU32(f, 50);
  fixture::AppendU8(f, 1);
  f += fixture::Ver11Record(kDev);
  for (int k = 0; k < frames; ++k) {
    QByteArray p;
    for (int i = 0; i < packages; ++i) p += fixture::Package(0, 2, uint8_t(k * 7 + i));
    f += fixture::Ver11Frame(uint64_t(f.size()), uint64_t(k), p);
  }
  return f;
}

// Writes `bytes` to the file whose name has the bytes `name` (no text conversion at all).
bool WriteRaw(const QByteArray& name, const QByteArray& bytes) {
  FILE* f = std::fopen(name.constData(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) == size_t(bytes.size());
  return std::fclose(f) == 0 && ok;
}

bool ExistsRaw(const QByteArray& name) {
  struct stat st {};
  return ::stat(name.constData(), &st) == 0;
}

QList<Tvk11DeviceInfo> Devices() {
  Tvk11DeviceInfo info;
  const QByteArray record = fixture::Ver11Record(kDev);
  std::memcpy(&info, record.constData(), sizeof(info));
  return {info};
}

QVector<PclPointDetail> Records(int n) {
  QVector<PclPointDetail> r(n);
  for (int i = 0; i < n; ++i) {
    r[i].x = float(i) * 0.01f;
    r[i].y = -float(i) * 0.02f;
    r[i].z = 1.5f;
    r[i].reflectivity = uint8_t(i);
  }
  return r;
}

int Convert(int type, const QString& src, const QString& dst, QString* why) {
  ConverterTask task;
  QSignalSpy error(&task, &ConverterTask::MsgConvertError);
  task.MsgStartConvertHandle(type, src, dst);
  *why = task.LastError();
  return error.isEmpty() ? -100 : error.last().at(0).toInt();
}

// Records `frames` frames of two packages each through the recorder; returns the reported failure.
QString Record(PclSaver& saver, int frames) {
  QString failure;
  QObject::connect(&saver, &PclSaver::MsgRecordFailed, [&failure](QString why) { failure = why; });
  for (int i = 0; i < frames; ++i) {
    SelfAdaptBuffer b;
    const QByteArray p = fixture::Package(0, 2, uint8_t(i)) + fixture::Package(0, 2, uint8_t(i + 1));
    b.InputData(reinterpret_cast<const uint8_t*>(p.constData()), uint64_t(p.size()));
    saver.AddCurrentFrameData(&b);
    saver.SaveTvkFrame();
  }
  saver.FinishTvkSaving();
  saver.TvkFileSize();  // runs behind the finish on the recorder thread
  QCoreApplication::processEvents();
  return failure.isEmpty() ? saver.LastRecordError() : failure;
}


// The records a file cut short on a full disk holds: a LAS header counting exactly the 26-byte records after
// it, or whole CSV lines after the header line; -1 when the file is neither.
int KeptRecords(const QByteArray& bytes, bool las) {
  if (las) {
    const int kept = int(fixture::U32At(bytes, 107));
    return bytes.size() == 227 + 26 * kept ? kept : -1;
  }
  return bytes.endsWith("\r\n") ? bytes.count('\n') - 1 : -1;
}
}  // namespace

class TestFileSystemEdges : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    core_.reset(new ViewerCore(ViewerCore::Bare{}));
  }

  // ---- a full disk ----
  void fullDiskReportsTheReason_data() {
    QTest::addColumn<QString>("writer");
    for (const char* w : {"recording", "csv export", "las export", "csv conversion", "las conversion"})
      QTest::newRow(w) << QString(w);
  }
  void fullDiskReportsTheReason() {
    QFETCH(QString, writer);
    if (g_full.isEmpty()) QSKIP("no private tmpfs here (needs root)");
    const QString full = QFile::decodeName(g_full);
    for (const QString& f : QDir(full).entryList(QDir::Files)) QFile::remove(full + "/" + f);
    QString why;
    if (writer == "recording") {
      PclSaver saver;
      saver.SetTvkSaveFilePath(full);
      saver.SetDeviceIndexList(Devices());
      QCOMPARE(saver.InitTvkFile(), 1);
      why = Record(saver, 200);
      // What reached the disk is a readable recording of whole frames.
      TvkVer11File reader;
      QVERIFY(reader.OpenFile(saver.GetTvkFileName()));
      reader.InitFile();
      QVERIFY(reader.FrameCount() > 0);
      QVERIFY(reader.DamageText().isEmpty());
      saver.Shutdown();
    } else if (writer.endsWith("export")) {
      PclSaver saver;
      const QVector<PclPointDetail> records = Records(20000);  // far more than 256 KiB in either format
      const ExportFormat format = writer.startsWith("csv") ? ExportFormat::kCsv : ExportFormat::kLas;
      saver.SetExportFileName(format, full + "/points" + ExportFormatInfoOf(format).suffix);
      const int r = saver.SaveFrame(format, records);
      QCOMPARE(r, -1);
      why = saver.LastExportError();
      saver.Shutdown();
    } else {
      const QString src = dir_.filePath("source.tvk");
      QVERIFY(WriteRaw(QFile::encodeName(src), Recording(60, 2)));  // 11,520 points
      const int type = writer.startsWith("csv") ? kConvertToCsv : kConvertToLas;
      QCOMPARE(Convert(type, src, full + (type == kConvertToCsv ? "/out.csv" : "/out.las"), &why), 2);
    }
    QVERIFY2(why.contains("No space left on device"), qPrintable(why));
    QVERIFY2(!why.contains("Unknown error"), qPrintable(why));
    if (writer.endsWith("export")) {
      // Not one point fitted: no file is left, and the text says so.
      QVERIFY2(why.endsWith("Nothing was saved; the file was removed."), qPrintable(why));
      QVERIFY(QDir(full).entryList(QDir::Files).isEmpty());
    }
  }

  // Some points fitted: the file holds them as a valid file (whole CSV lines; a LAS header counting exactly
  // the records in the file), and the text tells how many.
  void fullDiskKeepsWhatFitted_data() {
    QTest::addColumn<bool>("las");
    QTest::newRow("csv") << false;
    QTest::newRow("las") << true;
  }
  void fullDiskKeepsWhatFitted() {
    QFETCH(bool, las);
    if (g_larger.isEmpty()) QSKIP("no private tmpfs here (needs root)");
    const QString disk = QFile::decodeName(g_larger);
    for (const QString& f : QDir(disk).entryList(QDir::Files)) QFile::remove(disk + "/" + f);
    const QString file = disk + (las ? "/points.las" : "/points.csv");
    const QVector<PclPointDetail> records = Records(100000);
    PclSaver saver;
    const ExportFormat format = las ? ExportFormat::kLas : ExportFormat::kCsv;
    saver.SetExportFileName(format, file);
    const int r = saver.SaveFrame(format, records);
    QCOMPARE(r, -1);
    const QString why = saver.LastExportError();
    QVERIFY2(why.contains("No space left on device"), qPrintable(why));
    QVERIFY(!saver.LastExportOpenFailed());
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const int kept = KeptRecords(f.readAll(), las);
    QVERIFY(kept > 0 && kept < records.size());
    QCOMPARE(why.section(". ", -1), QString("The file holds %1 of the 100000 points.").arg(kept));
    saver.Shutdown();
  }

  // A conversion onto a disk that fills up keeps the whole records that fitted as a valid file (whole CSV
  // lines; a LAS header counting exactly the records in the file) and says how many; a target that took no
  // record is removed. Either way the result is code 2 with the system's reason.
  void fullDiskConversionKeepsWholeRecords_data() {
    QTest::addColumn<bool>("las");
    QTest::addColumn<bool>("filled");  // the disk is full before the conversion starts
    QTest::newRow("csv, some fit") << false << false;
    QTest::newRow("las, some fit") << true << false;
    QTest::newRow("csv, none fit") << false << true;
    QTest::newRow("las, none fit") << true << true;
  }
  void fullDiskConversionKeepsWholeRecords() {
    QFETCH(bool, las);
    QFETCH(bool, filled);
    if (g_full.isEmpty()) QSKIP("no private tmpfs here (needs root)");
    const QString full = QFile::decodeName(g_full);
    for (const QString& f : QDir(full).entryList(QDir::Files)) QFile::remove(full + "/" + f);
    struct Empty {
      QString folder;
      ~Empty() {
        for (const QString& f : QDir(folder).entryList(QDir::Files)) QFile::remove(folder + "/" + f);
      }
    } empty_after{full};
    if (filled) QVERIFY(test_support::FillDisk(g_full));
    const QString src = dir_.filePath("source.tvk");
    QVERIFY(WriteRaw(QFile::encodeName(src), Recording(60, 2)));  // 11,520 points: more than 256 KiB either way
    const QString dst = full + (las ? "/out.las" : "/out.csv");
    QString why;
    QCOMPARE(Convert(las ? kConvertToLas : kConvertToCsv, src, dst, &why), 2);
    QVERIFY2(why.contains("No space left on device"), qPrintable(why));
    if (filled) {
      QVERIFY2(why.endsWith("Nothing was saved; the file was removed."), qPrintable(why));
      QVERIFY(!QFile::exists(dst));
      return;
    }
    QFile f(dst);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    if (!las) QVERIFY(bytes.startsWith("Version,Slot ID,"));
    const int kept = KeptRecords(bytes, las);
    QVERIFY2(kept > 0 && kept < 11520, qPrintable(QString::number(kept)));
    QVERIFY2(why.endsWith(QString("No space left on device. The file holds %1 points.").arg(kept)), qPrintable(why));
  }

  // ---- names that are not UTF-8 ----
  void byteNamesRoundTrip() {
    // Every byte string decodes and encodes back to itself; UTF-8 text decodes as UTF-8.
    QByteArray all;
    for (int b = 1; b < 256; ++b) all += char(b);
    for (const QByteArray& bytes : {all, QByteArray("r\xe9" "c\xff\xfe.tvk"), QByteArray("\xc3\xa9t\xc3\xa9"),
                                    QByteArray("\xed\xa0\x80"), QByteArray("\xf0\x9f\x98\x80\xf0\x9f")}) {
      QCOMPARE(file_names::EncodeBytes(file_names::DecodeBytes(bytes)), bytes);
      QCOMPARE(QFile::encodeName(QFile::decodeName(bytes)), bytes);
    }
    QCOMPARE(QFile::decodeName(QByteArray("\xc3\xa9t\xc3\xa9")), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
    // A decoder fed piece by piece (a text stream) keeps a sequence cut between two pieces.
    std::unique_ptr<QTextDecoder> decoder(QTextCodec::codecForLocale()->makeDecoder());
    const QByteArray text("a\xf0\x9f\x98\x80z\xff");
    QString out;
    for (char c : text) out += decoder->toUnicode(&c, 1);
    QCOMPARE(QFile::encodeName(out), text);
    QCOMPARE(out.left(3), QString::fromUtf8("a\xf0\x9f\x98\x80"));
  }

  void byteNamesOpenPlayRecordExportConvert() {
    const QByteArray folder = QFile::encodeName(dir_.path()) + "/r\xe9" "c\xff";
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    const QByteArray source = folder + "/\xe9t\xe9-\xfe.tvk";
    QVERIFY(WriteRaw(source, Recording(4, 1)));

    // The name as the command line and a folder listing give it.
    QString path;
    const char* argv[] = {"tavik-viewer", source.constData()};
    QVERIFY(RecordingFromCommandLine(2, argv, path));
    QCOMPARE(QDir(QFile::decodeName(folder)).entryList(QDir::Files).value(0), QFile::decodeName("\xe9t\xe9-\xfe.tvk"));

    // Open and play.
    ZubPlayer player;
    QCOMPARE(player.CheckFileType(path), 1);
    QVERIFY(player.OpenFile(path));
    QSignalSpy indexed(&player, &ZubPlayer::MsgInitFilePercent);
    player.InitFileDetail();
    TVK_WAIT_VERIFY(!indexed.isEmpty() && indexed.last().at(0).toInt() == 101);
    QCOMPARE(player.GetTotalFrameCount(), 4);
    player.Shutdown();

    // Record into the folder and name the recording.
    PclSaver saver;
    saver.SetTvkSaveFilePath(QFile::decodeName(folder));
    saver.SetDeviceIndexList(Devices());
    QCOMPARE(saver.InitTvkFile(), 1);
    QVERIFY(Record(saver, 3).isEmpty());
    const QByteArray named = folder + "/\xfc" "ber.tvk";
    QCOMPARE(saver.RenameTvkFile(QFile::decodeName(named)), 1);
    QVERIFY(ExistsRaw(named));

    // Export.
    const QByteArray csv = folder + "/pts\xff.csv", las = folder + "/pts\xff.las";
    saver.SetExportFileName(ExportFormat::kCsv, QFile::decodeName(csv));
    saver.SetExportFileName(ExportFormat::kLas, QFile::decodeName(las));
    QCOMPARE(saver.SaveFrame(ExportFormat::kCsv, Records(10)), 1);
    QCOMPARE(saver.SaveFrame(ExportFormat::kLas, Records(10)), 1);
    QVERIFY(ExistsRaw(csv));
    QVERIFY(ExistsRaw(las));
    saver.Shutdown();

    // Convert from and to such names.
    QString why;
    const QByteArray converted = folder + "/conv\xe9.las";
    QCOMPARE(Convert(kConvertToLas, path, QFile::decodeName(converted), &why), 0);
    QVERIFY(ExistsRaw(converted));
  }

  // ---- a disk that stops answering (a FUSE mount whose daemon is stopped; root, /dev/fuse and bindfs) ----
  // The export request returns at once; its answer comes once the disk answers again, with the whole file.
  void exportOntoAStalledDisk_data() {
    QTest::addColumn<bool>("las");
    QTest::newRow("csv") << false;
    QTest::newRow("las") << true;
  }
  void exportOntoAStalledDisk() {
    QFETCH(bool, las);
    QTemporaryDir dir;
    test_support::StalledDisk disk;
    QString mount_point;
    if (!MountStalledDisk(disk, dir, mount_point)) QSKIP(qPrintable(stalled_why_));
    const ExportFormat format = las ? ExportFormat::kLas : ExportFormat::kCsv;
    const QString suffix = ExportFormatInfoOf(format).suffix;
    const QVector<PclPointDetail> records = Records(100000);  // several batches
    PclSaver saver;
    saver.SetExportFileName(format, dir.filePath("reference" + suffix));
    QCOMPARE(saver.SaveFrame(format, records), 1);
    const QString file = mount_point + "/points" + suffix;
    QList<PclSaver::ExportOutcome> answers;
    disk.Stall();
    {
      test_support::StallWatchdog watch(disk, kCallCeilingMs);
      QVERIFY(saver.RequestExport(format, file, records, [&](PclSaver::ExportOutcome o) { answers << o; }));
      QVERIFY2(watch.End(), "the export request waited for the stalled disk");
    }
    test_support::QuietWindow(200);  // the answer waits for the disk
    QVERIFY(answers.isEmpty());
    QVERIFY(saver.IsExporting());
    disk.Resume();
    TVK_WAIT_VERIFY(!answers.isEmpty());
    QCOMPARE(answers[0].result, 1);
    QVERIFY(answers[0].error.isEmpty());
    QVERIFY(ReadFile(file) == ReadFile(dir.filePath("reference" + suffix)));
    saver.Shutdown();
    QVERIFY(saver.ExportLeftAtExit().isEmpty());
  }

  // The exit during an export onto a stalled disk ends within its bound and says what became of the export;
  // once the disk answers, the export stops after the batch it writes and leaves a valid file of the whole
  // records that reached the disk. A disk that answers again within the bound lets the export end whole.
  void exitDuringAnExport_data() {
    QTest::addColumn<bool>("las");
    QTest::addColumn<bool>("answers");  // the disk answers again during the exit
    QTest::newRow("csv, stalled") << false << false;
    QTest::newRow("las, stalled") << true << false;
    QTest::newRow("las, answers again") << true << true;
  }
  void exitDuringAnExport() {
    QFETCH(bool, las);
    QFETCH(bool, answers);
    QTemporaryDir dir;
    test_support::StalledDisk disk;
    QString mount_point;
    if (!MountStalledDisk(disk, dir, mount_point)) QSKIP(qPrintable(stalled_why_));
    const ExportFormat format = las ? ExportFormat::kLas : ExportFormat::kCsv;
    const QString file = mount_point + "/points" + ExportFormatInfoOf(format).suffix;
    const QVector<PclPointDetail> records = Records(100000);
    auto saver = std::make_unique<PclSaver>();
    int answered = 0;
    disk.Stall();
    QVERIFY(saver->RequestExport(format, file, records, [&](PclSaver::ExportOutcome) { ++answered; }));
    std::thread resume;
    if (answers) {
      resume = std::thread([&disk] {
        std::this_thread::sleep_for(std::chrono::milliseconds(PclSaver::kExitWaitMs / 5));
        disk.Resume();
      });
    }
    {
      test_support::StallWatchdog watch(disk, kExitCeilingMs);
      saver->Shutdown();
      QVERIFY2(watch.End(), "the exit waited for the stalled disk");
    }
    if (resume.joinable()) resume.join();
    if (answers) {
      // Ended whole within the bound: nothing to tell.
      QVERIFY2(saver->ExportLeftAtExit().isEmpty(), qPrintable(saver->ExportLeftAtExit()));
      saver.reset();
      QCOMPARE(KeptRecords(ReadFile(file), las), records.size());
      return;
    }
    QCOMPARE(saver->ExportLeftAtExit(),
             QString("The points could not all be saved to \"%1\": its disk did not answer in time when the viewer "
                     "closed.\n\nThe file may be incomplete: save the points again.")
                 .arg(file));
    disk.Resume();
    saver.reset();  // waits for the export thread, which the disk now lets end
    QCOMPARE(answered, 0);  // the answers of a saver that has shut down are dropped
    const int kept = KeptRecords(ReadFile(file), las);
    QVERIFY2(kept > 0 && kept < records.size(), qPrintable(QString::number(kept)));
    if (las) QCOMPARE(kept, 40329);  // the first batch
  }

 private:
  // Mounts a stalled-disk stand-in over a folder of `dir`; false (with stalled_why_) when it cannot be made.
  bool MountStalledDisk(test_support::StalledDisk& disk, const QTemporaryDir& dir, QString& mount_point) {
    if (!g_private_mounts) {
      stalled_why_ = "needs root for a private mount namespace";
      return false;
    }
    const QString backing = dir.filePath("backing");
    mount_point = dir.filePath("disk");
    if (!QDir().mkpath(backing) || !QDir().mkpath(mount_point)) {
      stalled_why_ = "the folders could not be made";
      return false;
    }
    stalled_why_ = disk.Mount(backing, mount_point);
    return stalled_why_.isEmpty();
  }
  static QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QString stalled_why_;
  QTemporaryDir dir_;
  std::unique_ptr<ViewerCore> core_;
};

int main(int argc, char** argv) {
  // Before any thread exists: a private mount namespace holding small tmpfs disks (needs root).
  if ((g_private_mounts = test_support::PrivateMountNamespace())) {
    g_full = test_support::SmallDisk("256k");
    g_larger = test_support::SmallDisk("1536k");
  }
  file_names::InstallByteSafeLocaleCodec();
  QCoreApplication app(argc, argv);
  TestFileSystemEdges test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_file_system_edges.moc"
