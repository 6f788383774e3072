// The firmware-service client through its worker-thread front, against the local HTTPS stand-in of the
// firmware service and its sign-in service (a certificate made for this run and trusted only here): sign-in,
// version list, release descriptions, the versions already on disk, downloads checked against size and MD5,
// refusal of names that would leave the download folder, and the front's one-job-at-a-time rule.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <functional>
#include <memory>
#include <mutex>

#include "firmware/service/firmware_download_task.h"
#include "firmware/service/firmware_file_manager.h"
#include "base/thread_end_handshake.h"
#include "service_stub.h"
#include "support/wait_until.h"

namespace {

const QByteArray kHubBytes = QByteArray("hub firmware ") + QByteArray(3000, '\x5a') + QByteArray("end");
const QByteArray kVeskBytes = QByteArray("vesk firmware") + QByteArray(700, '\x01');

// Everything the process prints through Qt's message handler while a test runs.
std::mutex g_log_lock;
QStringList g_log;
QtMessageHandler g_previous = nullptr;
void CaptureMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  {
    std::lock_guard<std::mutex> lock(g_log_lock);
    g_log << text;
  }
  if (g_previous) g_previous(type, context, text);
}

QStringList Texts(const QSignalSpy& spy) {
  QStringList out;
  for (const QList<QVariant>& args : spy) out << args.at(0).toString();
  return out;
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below `folder`, relative to it.
QStringList FilesBelow(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
  out.sort();
  return out;
}
}  // namespace

class TestFirmwareServiceNetns : public QObject {
  Q_OBJECT
 private:
  ServiceStub stub_;
  QString store_;  // where complete versions are looked for

  // The service's published releases: two with modules, one without, listed out of order.
  void PublishReleases() {
    stub_.ResetState();
    stub_.SetVersions({"08.02.0014", "03.07.0012", "08.01.0002"});
    stub_.SetDescription("08.02.0014",
                         ServiceStub::Description(ServiceStub::Module("m-hub", "08.02.0014", "TAVIK_HUB_FW_08.02.0014.bin", kHubBytes)));
    stub_.SetDescription("03.07.0012",
                         ServiceStub::Description(ServiceStub::Module("m-vesk", "03.07.0012", "vesk_main.bin", kVeskBytes)));
    stub_.SetDescription("08.01.0002", ServiceStub::Description(QByteArray()));
    stub_.SetFile("m-hub", kHubBytes);
    stub_.SetFile("m-vesk", kVeskBytes);
    QVERIFY(stub_.Write());
  }

  // Waits while the job moves on: the client works (the task's thread and Qt's network thread use processor
  // time) or the stand-in sees its requests; each request has the client's own transfer time-out (no bytes
  // for that long fails it and so ends the job). Fails when neither moved, and at the shared ceiling.
  bool WaitForJob(const std::function<bool()>& done) {
    const QString log = stub_.Runner().LogPath();
    const test_support::WaitResult r = test_support::WaitFor(
        QStringLiteral("the firmware-service job's end"), done,
        [&log] {
          const qint64 requests = QFileInfo(log).size();
          const qint64 cpu_ms = test_support::ThreadsCpuNs({QStringLiteral("firmware-service"),
                                                            QStringLiteral("QNetworkAccessManager thread")}) /
                                1000000;
          return test_support::Progress{
              quint64(requests) + quint64(cpu_ms),
              QStringLiteral("%1 bytes of requests logged by the stand-in, the client's threads %2 ms of processor")
                  .arg(requests)
                  .arg(cpu_ms),
              false};
        },
        ServiceStub::kTransferTimeoutMs + test_support::kStallMs);
    if (!r) qWarning("%s", qPrintable(r.message));
    return r.ok;
  }
  // Waits for the job's one end; true when it came once and carries `expected`. The job's last text follows
  // its end: a test that reads the texts waits for it.
  bool Finished(QSignalSpy& spy, bool expected) {
    if (!WaitForJob([&spy] { return spy.count() > 0; })) return false;
    return spy.count() == 1 && spy.first().at(0).toBool() == expected;
  }

  // Runs a check job through `m` and returns its result (false also when none came in time).
  bool Check(FirmwareFileManager& m) {
    QSignalSpy finished(&m, &FirmwareFileManager::MsgGetAllConfigFinsihed);
    m.CheckAllPackVersion();
    return Finished(finished, true);
  }

 private slots:
  void initTestCase() {
    g_previous = qInstallMessageHandler(CaptureMessages);
    QVERIFY(stub_.Start());
    store_ = FirmwareDownloadTask::FirmwareStoreFolder();
    QVERIFY(store_.endsWith("/Doc/firmware/"));
  }
  void init() {
    QDir(store_).removeRecursively();
    PublishReleases();
  }
  void cleanupTestCase() {
    QDir(QCoreApplication::applicationDirPath() + "/Doc").removeRecursively();
    // Nothing the client printed carries the account's password.
    std::lock_guard<std::mutex> lock(g_log_lock);
    for (const QString& line : g_log) QVERIFY2(!line.contains(ServiceStub::kPassword), qPrintable(line));
    qInstallMessageHandler(g_previous);
  }

  void frontBeforeAnyJob() {
    FirmwareFileManager m(stub_.Settings());
    QList<QString> versions{"x"};
    m.GetVersionList(versions);
    QVERIFY(versions.isEmpty());
    QVERIFY(m.GetFirmwareName("08.02.0014").isEmpty());
    QCOMPARE(m.IsFirmwareExist("08.02.0014"), 0);
    QVERIFY(!m.IsDowloading());
    m.RestoreDstVersion("a", "b", "c", "d");
    QCOMPARE(m.GetDstVersion(FirmwareFileManager::FirmwareType(1)), QStringLiteral("a"));
    QCOMPARE(m.GetDstVersion(FirmwareFileManager::FirmwareType(3)), QStringLiteral("c"));
    QCOMPARE(m.GetDstVersion(FirmwareFileManager::FirmwareType(4)), QStringLiteral("d"));
    QVERIFY(m.GetDstVersion(FirmwareFileManager::FirmwareType(0)).isEmpty());
    QVERIFY(m.GetDstVersion(FirmwareFileManager::FirmwareType(5)).isEmpty());
  }

  // Sign-in, the version list, every release description and the versions complete on disk.
  void checkJob() {
    // On disk: all of 03.07.0012, the folder of 08.02.0014 without its file, the folder of the empty release.
    QVERIFY(QDir().mkpath(store_ + "03.07.0012"));
    QFile vesk(store_ + "03.07.0012/vesk_main.bin");
    QVERIFY(vesk.open(QIODevice::WriteOnly));
    vesk.close();
    QVERIFY(QDir().mkpath(store_ + "08.02.0014"));
    QVERIFY(QDir().mkpath(store_ + "08.01.0002"));

    const int before = stub_.Requests().size();
    FirmwareFileManager m(stub_.Settings());
    QSignalSpy texts(&m, &FirmwareFileManager::MsgDisplayInfo);
    QVERIFY(Check(m));
    TVK_WAIT_COMPARE(Texts(texts),
                     QStringList({"Start check firmware version......", "Check firmware version finished!"}));

    QList<QString> versions;
    m.GetVersionList(versions);
    QCOMPARE(QStringList(versions), QStringList({"03.07.0012", "08.01.0002", "08.02.0014"}));
    QCOMPARE(m.GetFirmwareName("08.02.0014"), QStringLiteral("TAVIK_HUB_FW_08.02.0014.bin"));
    QCOMPARE(m.GetFirmwareName("03.07.0012"), QStringLiteral("vesk_main.bin"));
    QVERIFY(m.GetFirmwareName("08.01.0002").isEmpty());
    QVERIFY(m.GetFirmwareName("09.00.0000").isEmpty());
    QCOMPARE(m.IsFirmwareExist("03.07.0012"), 1);
    QCOMPARE(m.IsFirmwareExist("08.01.0002"), 1);
    QCOMPARE(m.IsFirmwareExist("08.02.0014"), 0);

    // What the services saw: every request accepted (signatures checked by the stand-in), sign-in at the
    // sign-in host, the rest at the firmware service, POST bodies as JSON.
    const QList<QJsonObject> seen = stub_.Requests().mid(before);
    QStringList targets;
    for (const QJsonObject& r : seen) {
      targets << r.value("method").toString() + " " + r.value("target").toString();
      QCOMPARE(r.value("verdict").toString(), QStringLiteral("ok"));
      if (r.value("method").toString() == "POST")
        QCOMPARE(r.value("content_type").toString(), QStringLiteral("application/json"));
    }
    QCOMPARE(targets, QStringList({"POST /api/sign_in", "POST /getfile/getallfile",
                                   "POST /getfile/configpath", "GET /config/03.07.0012.xml",
                                   "POST /getfile/configpath", "GET /config/08.01.0002.xml",
                                   "POST /getfile/configpath", "GET /config/08.02.0014.xml"}));
    QVERIFY(seen.first().value("password_matched").toBool());
    const QJsonObject list_body = seen.at(1).value("body").toObject();
    QCOMPARE(list_body.value("language").toString(), QStringLiteral("zh_cn"));
    QCOMPARE(list_body.value("product_id").toString(), QStringLiteral("qm4082"));
    QCOMPARE(list_body.value("token").toString(), QString::fromLatin1(ServiceStub::kToken));
  }

  void signInRefused() {
    FirmwareServiceSettings s = stub_.Settings();
    s.password = "not the password";
    const int before = stub_.Requests().size();
    FirmwareFileManager m(s);
    QSignalSpy texts(&m, &FirmwareFileManager::MsgDisplayInfo);
    QSignalSpy finished(&m, &FirmwareFileManager::MsgGetAllConfigFinsihed);
    m.CheckAllPackVersion();
    QVERIFY(Finished(finished, false));
    QCOMPARE(Texts(texts), QStringList({"Start check firmware version......"}));
    QCOMPARE(stub_.Requests().size(), before + 1);  // the version list is not asked for
    QList<QString> versions;
    m.GetVersionList(versions);
    QVERIFY(versions.isEmpty());
  }

  // Without settings no request is made at all.
  void noServiceConfigured() {
    const int before = stub_.Requests().size();
    FirmwareFileManager m{FirmwareServiceSettings()};
    QSignalSpy finished(&m, &FirmwareFileManager::MsgGetAllConfigFinsihed);
    m.CheckAllPackVersion();
    QVERIFY(Finished(finished, false));
    QCOMPARE(stub_.Requests().size(), before);
  }

  // A missing release description, or a description address that is not HTTPS, fails the check.
  void checkFailsOnADescription_data() {
    QTest::addColumn<QString>("config_url");
    QTest::newRow("no description") << QString();
    QTest::newRow("plain http address") << QStringLiteral("http://localhost:1/config.xml");
  }
  void checkFailsOnADescription() {
    QFETCH(QString, config_url);
    // The last version of the sorted list fails.
    stub_.SetConfigUrl("08.02.0014", config_url.isEmpty() ? stub_.Url("/config/missing.xml") : config_url);
    QVERIFY(stub_.Write());
    FirmwareFileManager m(stub_.Settings());
    QSignalSpy texts(&m, &FirmwareFileManager::MsgDisplayInfo);
    QSignalSpy finished(&m, &FirmwareFileManager::MsgGetAllConfigFinsihed);
    m.CheckAllPackVersion();
    QVERIFY(Finished(finished, false));
    TVK_WAIT_COMPARE(Texts(texts),
                     QStringList({"Start check firmware version......", "Faild! Please check internet connection."}));
    // The versions before the failing one were read.
    QCOMPARE(m.GetFirmwareName("03.07.0012"), QStringLiteral("vesk_main.bin"));
    QVERIFY(m.GetFirmwareName("08.02.0014").isEmpty());
  }

  // The download writes the announced file, checked against its size and MD5, into the download folder,
  // creating the folder first.
  void downloadChecked() {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/new/folder";
    FirmwareFileManager m(stub_.Settings());
    QVERIFY(Check(m));
    QSignalSpy texts(&m, &FirmwareFileManager::MsgDisplayInfo);
    QSignalSpy finished(&m, &FirmwareFileManager::MsgDownloadFinished);
    const int before = stub_.Requests().size();
    QCOMPARE(m.DownloadFirmware("08.02.0014", folder), 1);
    QVERIFY(m.IsDowloading());
    QVERIFY(Finished(finished, true));
    QVERIFY(!m.IsDowloading());
    TVK_WAIT_COMPARE(Texts(texts), QStringList({"Downloading, please wait...", "Download finished!"}));
    QCOMPARE(FilesBelow(dir.path()), QStringList({"new/folder/TAVIK_HUB_FW_08.02.0014.bin"}));
    QCOMPARE(ReadFile(folder + "/TAVIK_HUB_FW_08.02.0014.bin"), kHubBytes);

    // The address request carries the module's own version as the product version; no new sign-in.
    const QList<QJsonObject> seen = stub_.Requests().mid(before);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].value("target").toString(), QStringLiteral("/getfile/downpath"));
    QCOMPARE(seen[0].value("verdict").toString(), QStringLiteral("ok"));
    const QJsonObject body = seen[0].value("body").toObject();
    QCOMPARE(body.value("product_version").toString(), QStringLiteral("08.02.0014"));
    QCOMPARE(body.value("module_id").toString(), QStringLiteral("m-hub"));
    QCOMPARE(body.value("file_name").toString(), QStringLiteral("TAVIK_HUB_FW_08.02.0014.bin"));
    QCOMPARE(seen[1].value("target").toString(), QStringLiteral("/files/m-hub"));
  }

  // A file that differs from the release description is not written; an older good file stays as it was.
  void downloadRefusesAWrongFile_data() {
    QTest::addColumn<QByteArray>("served");
    QByteArray other_bytes = kHubBytes;
    other_bytes[5] = '#';
    QTest::newRow("wrong md5, same size") << other_bytes;
    QTest::newRow("cut short") << kHubBytes.left(kHubBytes.size() - 1);
    QTest::newRow("longer") << kHubBytes + "x";
    QTest::newRow("empty") << QByteArray();
  }
  void downloadRefusesAWrongFile() {
    QFETCH(QByteArray, served);
    QTemporaryDir dir;
    const QString target = dir.path() + "/TAVIK_HUB_FW_08.02.0014.bin";
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier good file");
    old.close();

    FirmwareFileManager m(stub_.Settings());
    QVERIFY(Check(m));
    stub_.SetFile("m-hub", served);
    QVERIFY(stub_.Write());
    QSignalSpy texts(&m, &FirmwareFileManager::MsgDisplayInfo);
    QSignalSpy finished(&m, &FirmwareFileManager::MsgDownloadFinished);
    QCOMPARE(m.DownloadFirmware("08.02.0014", dir.path()), 1);
    QVERIFY(Finished(finished, false));
    TVK_WAIT_COMPARE(Texts(texts),
                     QStringList({"Downloading, please wait...", "Download failed, please check internet connection"}));
    QCOMPARE(ReadFile(target), QByteArray("earlier good file"));
    QCOMPARE(FilesBelow(dir.path()), QStringList({"TAVIK_HUB_FW_08.02.0014.bin"}));
  }

  // Versions and file names that would reach outside their folder are never used: the version is not listed,
  // its description is not asked for, a download of it is refused, and nothing is written anywhere.
  void pathEscapingNamesRefused() {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/downloads";
    QVERIFY(QDir().mkpath(folder));
    const QString escaping = "08.02/../../../escaped";
    stub_.SetVersions({"08.02.0014", escaping, "..", "03.07.0012"});
    stub_.SetDescription(escaping, ServiceStub::Description(ServiceStub::Module("m-esc", "08.09", "x.bin", kHubBytes)));
    // A release whose module names a file outside the version's folder.
    stub_.SetDescription("03.07.0012",
                         ServiceStub::Description(ServiceStub::Module("m-up", "03.07.0012", "../../up.bin", kVeskBytes) +
                                                  ServiceStub::Module("m-vesk", "03.07.0012", "vesk_main.bin", kVeskBytes)));
    stub_.SetFile("m-esc", kHubBytes);
    QVERIFY(stub_.Write());

    const int before = stub_.Requests().size();
    FirmwareFileManager m(stub_.Settings());
    QVERIFY(Check(m));
    QList<QString> versions;
    m.GetVersionList(versions);
    QCOMPARE(QStringList(versions), QStringList({"03.07.0012", "08.02.0014"}));
    QCOMPARE(m.GetFirmwareName("03.07.0012"), QStringLiteral("vesk_main.bin"));
    for (const QJsonObject& r : stub_.Requests().mid(before))
      QVERIFY2(!r.value("body").toObject().value("product_version").toString().contains(".."),
               qPrintable(r.value("target").toString()));

    for (const QString& version : {escaping, QStringLiteral(".."), QStringLiteral("../TAVIK_HUB_FW_08.02.0014")}) {
      QSignalSpy finished(&m, &FirmwareFileManager::MsgDownloadFinished);
      const int requests = stub_.Requests().size();
      QCOMPARE(m.DownloadFirmware(version, folder), 1);
      QVERIFY(Finished(finished, false));
      QCOMPARE(stub_.Requests().size(), requests);  // refused before any request
    }
    QVERIFY(FilesBelow(dir.path()).isEmpty());
  }

  // A download address that is not HTTPS is not fetched.
  void plainHttpDownloadRefused() {
    QTemporaryDir dir;
    stub_.SetDownloadUrl("m-hub", QStringLiteral("http://localhost:%1/files/m-hub").arg(stub_.Runner().Port()));
    QVERIFY(stub_.Write());
    FirmwareFileManager m(stub_.Settings());
    QVERIFY(Check(m));
    QSignalSpy finished(&m, &FirmwareFileManager::MsgDownloadFinished);
    const int before = stub_.Requests("/files/").size();
    QCOMPARE(m.DownloadFirmware("08.02.0014", dir.path()), 1);
    QVERIFY(Finished(finished, false));
    QCOMPARE(stub_.Requests("/files/").size(), before);
    QVERIFY(FilesBelow(dir.path()).isEmpty());
  }

  // A release without modules downloads nothing and succeeds; a version whose file cannot be named, a version
  // no check has listed, and a download without a folder fail.
  void downloadOutcomes_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("with_folder");
    QTest::addColumn<bool>("result");
    QTest::newRow("release without modules") << "08.01.0002" << true << true;
    QTest::newRow("no file name for major 5") << "05.01.0003" << true << false;
    QTest::newRow("never listed") << "08.09.0009" << true << false;
    QTest::newRow("no folder") << "08.02.0014" << false << false;
  }
  void downloadOutcomes() {
    QFETCH(QString, version);
    QFETCH(bool, with_folder);
    QFETCH(bool, result);
    stub_.SetVersions({"08.02.0014", "08.01.0002", "05.01.0003"});
    stub_.SetDescription("05.01.0003",
                         ServiceStub::Description(ServiceStub::Module("m-hub", "05.01.0003", "fennet.bin", kHubBytes)));
    QVERIFY(stub_.Write());
    QTemporaryDir dir;
    FirmwareFileManager m(stub_.Settings());
    QVERIFY(Check(m));
    QSignalSpy finished(&m, &FirmwareFileManager::MsgDownloadFinished);
    QCOMPARE(m.DownloadFirmware(version, with_folder ? dir.path() : QString()), 1);
    QVERIFY(Finished(finished, result));
    QVERIFY(FilesBelow(dir.path()).isEmpty());
  }

  // One job at a time: a second check while one runs is not sent, a download meanwhile is refused, and
  // exactly one end arrives.
  void oneJobAtATime() {
    FirmwareFileManager m(stub_.Settings());
    QSignalSpy finished(&m, &FirmwareFileManager::MsgGetAllConfigFinsihed);
    QSignalSpy downloads(&m, &FirmwareFileManager::MsgDownloadFinished);
    QSignalSpy texts(&m, &FirmwareFileManager::MsgDisplayInfo);
    m.CheckAllPackVersion();
    m.CheckAllPackVersion();
    QCOMPARE(m.DownloadFirmware("08.02.0014", QDir::tempPath()), -1);
    QVERIFY(!m.IsDowloading());
    QVERIFY(Finished(finished, true));
    test_support::QuietWindow(200);  // a second end must not come
    QCOMPARE(finished.count(), 1);
    QCOMPARE(downloads.count(), 0);
    TVK_WAIT_COMPARE(Texts(texts),
                     QStringList({"Start check firmware version......", "Check firmware version finished!"}));
  }

  // The task itself drops a job that arrives while one runs (also one delivered during a request's wait).
  void taskDropsAJobWhileBusy() {
    QThread thread;
    auto* task = new FirmwareDownloadTask(stub_.Settings());
    task->moveToThread(&thread);
    ThreadEndHandshake thread_end;
    thread_end.Attach(&thread, [task]() { delete task; });
    // The ends are received on this thread.
    QList<bool> checks;
    int downloads = 0;
    connect(task, &FirmwareDownloadTask::MsgGetAllConfigFinsihed, this, [&](bool r) { checks << r; });
    connect(task, &FirmwareDownloadTask::MsgDownloadFinished, this, [&](bool) { ++downloads; });
    // All three are queued before the thread runs: the later two wait in the queue behind the first, however
    // slowly this thread gets the processor, and are delivered while the first check waits on its requests.
    QMetaObject::invokeMethod(task, "MsgGetAllConfigHandle", Qt::QueuedConnection);
    QMetaObject::invokeMethod(task, "MsgGetAllConfigHandle", Qt::QueuedConnection);
    QMetaObject::invokeMethod(task, "MsgStartDownloadHandle", Qt::QueuedConnection, Q_ARG(QString, "08.02.0014"));
    thread.start();
    QVERIFY(WaitForJob([&] { return !checks.isEmpty(); }));
    // Both later requests were delivered while the first check waited on its requests, and dropped: once the
    // task's thread has run everything queued before this call, and the ends it sent have come here, nothing
    // else has come.
    QVERIFY(QMetaObject::invokeMethod(task, [] {}, Qt::BlockingQueuedConnection));
    QCoreApplication::processEvents();
    QCOMPARE(checks, QList<bool>({true}));
    QCOMPARE(downloads, 0);
    QVERIFY(!task->IsDownloading());
    thread_end.BeforeQuit();
    thread.quit();
    QVERIFY(thread.wait(test_support::kStallMs));
    QVERIFY(thread_end.WaitEnd(test_support::kStallMs));
  }

  // Destroying the front while a request waits on a silent server ends the job promptly, well before the
  // transfer time-out.
  void destructionDuringADownload() {
    stub_.SetHangFiles(true);
    QVERIFY(stub_.Write());
    auto m = std::make_unique<FirmwareFileManager>(stub_.Settings(120000));
    QVERIFY(Check(*m));
    QTemporaryDir dir;
    const int before = stub_.Requests("/files/").size();
    QCOMPARE(m->DownloadFirmware("08.02.0014", dir.path()), 1);
    QVERIFY(WaitForJob([&] { return stub_.Requests("/files/").size() > before; }));
    QElapsedTimer t;
    t.start();
    m.reset();
    QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(FilesBelow(dir.path()).isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestFirmwareServiceNetns)
#include "test_firmware_service_netns.moc"
