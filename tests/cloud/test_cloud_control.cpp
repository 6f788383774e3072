// The cloud-control client: the signed request (checked against an independent HMAC), the answer's parsing
// rules, and the whole fetch on its worker thread against the local HTTPS stand-in, which checks the
// signature itself (403 when it is wrong): answered, host not found, 404, refused, untrusted, silent server,
// no service configured; with the notice filter on top.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTest>

#include "base/config_manager.h"
#include "cloud/announcement_answer.h"
#include "cloud/cloud_control_announcement_task.h"
#include "cloud/cloud_control_request.h"
#include "cloud/cloud_control_service_manager.h"
#include "cloud/cloud_control_settings.h"
#include "cloud/http_communicator.h"
#include "cloud/notice_manager.h"
#include "cloud_control_stub.h"
#include "support/wait_until.h"

namespace {
// The same id and key go to the stub's options and to the client's settings, so both ends sign
// alike; a test that wants a mismatch changes the client's copy.
const char* const kSecretId = "AKIDtest0123456789abcdefghijklmnopqr";  // 36 letters and digits
const char* const kSigningKey = "testkey0123456789abcdefghijklmno";    // 32

// Returns one notice as JSON text, not as an object: in an answer each notice is a string that
// holds JSON of its own. Callers wrap the result in QString so that Answer() stores it as such a
// string and escapes its quotes.
QByteArray Notice(const QString& title, const QString& publish, const QString& expire) {
  QJsonObject o{{"title", title}, {"message", "m"}, {"ignore level", 1}, {"source", "s"},
                {"publish time", publish}, {"expiration time", expire}, {"url", "https://example.org/n"}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Builds the answer around a key-to-notice object. A nonzero code makes an answer that is well
// formed but that the parser must turn down.
QByteArray Answer(const QJsonObject& announcements, int code = 0) {
  QJsonObject top{{"result", QJsonObject{{"code", code}, {"message", "ok"}}},
                  {"data", QJsonObject{{"Announcement", announcements}}}};
  return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

// JSON written with single quotes, for readability in the tables.
QByteArray J(const char* text) { return QByteArray(text).replace('\'', '"'); }

// HMAC-SHA256 by the openssl tool, Base64 by Qt: independent of the client's own signing.
QByteArray OpensslHmacBase64(const QByteArray& text, const QByteArray& key) {
  QProcess p;
  // The key is handed over as hex digits because it may hold bytes outside ASCII, such as 0xFC for
  // a Latin-1 u with umlaut, which a command-line argument might not carry unchanged.
  p.start(QStringLiteral(TVK_OPENSSL),
          {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-mac"), QStringLiteral("HMAC"),
           QStringLiteral("-macopt"), QStringLiteral("hexkey:") + QString::fromLatin1(key.toHex()),
           QStringLiteral("-binary")});
  // A tool that does not start, or does not end in time, gives an empty array. That cannot equal a
  // signature of 44 characters, so the calling comparison fails instead of passing by accident.
  if (!p.waitForStarted(30000)) return QByteArray();
  p.write(text);
  // The tool reads its input up to the end, so the channel must be closed; otherwise it would keep
  // waiting and waitForFinished would run into its limit.
  p.closeWriteChannel();
  if (!p.waitForFinished(30000)) return QByteArray();
  return p.readAllStandardOutput().toBase64();
}
}  // namespace

// One stub and one configuration serve the whole run, while managers are made per test and must be
// gone before the next test makes its own, since Instance() is expected to name the current one.
// Tests that count requests therefore take the log's size first, and those that need a certain
// answer set it before they fetch.
class TestCloudControl : public QObject {
  Q_OBJECT

 private:
  // Declared before config_, so the directory is removed only after the configuration that uses it
  // has been destroyed.
  QTemporaryDir root_;
  std::unique_ptr<ConfigManager> config_;
  CloudControlStub stub_;
  // Result codes of ended requests in order of arrival, 0 meaning no network error. The queued
  // connection in Follow() appends them on the test's own thread, so no lock is needed.
  QList<int> comm_codes_;

  // Settings that succeed against the shared stub: its host, its certificate as the trusted one,
  // and the matching key pair. The time-out keeps its default. Failure tests start from these and
  // spoil one thing.
  CloudControlSettings StubSettings() const {
    CloudControlSettings s;
    s.host = stub_.Host();
    s.secret_id = QString::fromLatin1(kSecretId);
    s.signing_key = QString::fromLatin1(kSigningKey);
    s.ca_certificates = stub_.CertificatePath();
    return s;
  }
  // Replaces the answer while the stub is running. Opening with WriteOnly truncates the old text,
  // and the file is flushed and closed when f goes out of scope, so the new answer is complete
  // once this returns. A failed QVERIFY leaves only this helper, not the calling test.
  void SetAnswer(const QByteArray& answer) {
    QFile f(stub_.WorkDir() + QStringLiteral("/answer.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(answer);
  }
  // Follows the worker's communicator: every end of a request comes back here, queued after the task's own
  // report of it, so once it is in, a report (if any) has been delivered too.
  void Follow(CloudControlServiceManager& manager) {
    // Codes of an earlier manager would otherwise satisfy WaitRequestEnded() at once. Call
    // Follow() before Fetch(), or the end of a quick request could be missed.
    comm_codes_.clear();
    connect(manager.Task()->Communicator(), &HttpCommunicator::MsgCommFinished, this,
            [this](int code) { comm_codes_.append(code); }, Qt::QueuedConnection);
  }
  // The count is the total since Follow(), not the number still to come: after a first fetch has
  // ended, the second is awaited with 2.
  bool WaitRequestEnded(int count = 1) {
    return test_support::WaitUntil([&] { return comm_codes_.size() >= count; });
  }
  // A fresh manager for one case (the singleton is the first one alive).
  static void Fetch(CloudControlServiceManager& manager) { manager.InitAnnoucement(); }

 private slots:
  void initTestCase() {
    config_.reset(new ConfigManager(root_.path()));
    CloudControlStub::Options o;
    o.secret_id = QString::fromLatin1(kSecretId);
    o.signing_key = QString::fromLatin1(kSigningKey);
    // A valid answer without notices, in place until a test calls SetAnswer().
    o.answer = Answer({});
    QVERIFY(stub_.Start(o));
  }

  // ---- the signed request ----

  void queryAndSignedText() {
    // The namespaces value is the JSON array ["Announcement"] in percent-encoded form: %5B and %5D
    // are the brackets, %22 the quotes.
    QCOMPARE(cloud_control::Query(),
             QStringLiteral("?app_name=qm4082-tavik-viewer&env=PROD&namespaces=%5B%22Announcement%22%5D"));
    // The signed text is the path and query followed by the four X-Qz headers in alphabetical
    // order. The arguments are nonce, id, timestamp, whereas BuildRequest() takes the timestamp
    // before the nonce; all are strings, so a swap would still compile.
    QCOMPARE(cloud_control::SignedText("01234", "SID", "1700000000"),
             QStringLiteral("/api/cloudcontrol/config?app_name=qm4082-tavik-viewer&env=PROD&namespaces=%5B%22"
                            "Announcement%22%5D&X-Qz-Nonce=01234&X-Qz-SecretId=SID&X-Qz-Signature-Method=HmacSHA256"
                            "&X-Qz-Timestamp=1700000000"));
  }

  void signatureMatchesAnIndependentHmac_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("signed text") << cloud_control::SignedText("48213", QString::fromLatin1(kSecretId), "1712345678")
                                 << QString::fromLatin1(kSigningKey);
    QTest::newRow("short") << QStringLiteral("abc") << QStringLiteral("k");
    // Characters beyond ASCII tell the encodings apart: e with acute is the single byte E9 in
    // Latin-1 but two bytes in UTF-8, so signing the UTF-8 form would give another HMAC.
    QTest::newRow("latin-1") << QStringLiteral("caf\u00e9=%5B") << QStringLiteral("Schl\u00fcssel");
  }
  void signatureMatchesAnIndependentHmac() {
    QFETCH(QString, text);
    QFETCH(QString, key);
    const QByteArray ours = cloud_control::Signature(text, key);
    // An HMAC-SHA256 has 32 bytes, and Base64 writes 4 characters for every 3 bytes begun: 11
    // groups, 44 characters.
    QCOMPARE(ours.size(), 44);
    QCOMPARE(ours, OpensslHmacBase64(text.toLatin1(), key.toLatin1()));
  }

  void freshTimestampAndNonce() {
    const QString stamp = cloud_control::FreshTimestamp();
    QCOMPARE(stamp.size(), 10);
    // The stamp counts seconds since the epoch. Two seconds of slack cover a clock tick between
    // the two readings.
    QVERIFY(qAbs(stamp.toLongLong() - QDateTime::currentSecsSinceEpoch()) <= 2);
    QSet<QString> nonces;
    for (int i = 0; i < 20; ++i) {
      const QString n = cloud_control::FreshNonce();
      QCOMPARE(n.size(), 5);
      QVERIFY(n.toInt() >= 0);
      nonces.insert(n);
    }
    // Random nonces may repeat by chance, so twenty different ones are not demanded, only that the
    // value is not constant.
    QVERIFY(nonces.size() > 1);
  }

  // The host setting may hold a name and, if need be, a port. Each rejected row is empty or would
  // bring its own path, user, query, fragment or scheme into the URL built around it.
  void requestUrlKeepsToAHost_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");
    QTest::newRow("name") << "cloud.example.org" << true;
    QTest::newRow("name and port") << "localhost:8443" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("with path") << "evil.example/x" << false;
    QTest::newRow("with user") << "user@evil.example" << false;
    QTest::newRow("with query") << "evil.example?a=b" << false;
    QTest::newRow("with fragment") << "evil.example#f" << false;
    QTest::newRow("another scheme") << "http://evil.example" << false;
  }
  void requestUrlKeepsToAHost() {
    QFETCH(QString, host);
    QFETCH(bool, valid);
    const QUrl url = cloud_control::RequestUrl(host);
    QCOMPARE(url.isValid(), valid);
    if (valid) {
      QCOMPARE(url.scheme(), QStringLiteral("https"));
      // The encoded form is compared because the signature covers this very text: if the URL class
      // encoded the query again, %5B would go out as %255B and no longer match what was signed.
      QCOMPARE(QString::fromLatin1(url.toEncoded()),
               QStringLiteral("https://%1/api/cloudcontrol/config?app_name=qm4082-tavik-viewer&env=PROD&namespaces="
                              "%5B%22Announcement%22%5D").arg(host));
    }
  }

  void requestHeaders() {
    CloudControlSettings s;
    s.host = QStringLiteral("cloud.example.org");
    s.secret_id = QString::fromLatin1(kSecretId);
    s.signing_key = QString::fromLatin1(kSigningKey);
    QNetworkRequest r;
    QVERIFY(cloud_control::BuildRequest(s, "1712345678", "00042", &r));
    QCOMPARE(r.header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(r.rawHeader("X-Qz-SecretId"), QByteArray(kSecretId));
    QCOMPARE(r.rawHeader("X-Qz-Timestamp"), QByteArray("1712345678"));
    QCOMPARE(r.rawHeader("X-Qz-Nonce"), QByteArray("00042"));
    QCOMPARE(r.rawHeader("X-Qz-Signature-Method"), QByteArray("HmacSHA256"));
    // The expected signature is rebuilt from the same nonce, id and timestamp that the headers
    // carry, as a server would have to do it.
    QCOMPARE(r.rawHeader("X-Qz-Sign"),
             OpensslHmacBase64(cloud_control::SignedText("00042", s.secret_id, "1712345678").toLatin1(), kSigningKey));
    // The signing key never travels.
    for (const QByteArray& name : r.rawHeaderList()) QVERIFY(!r.rawHeader(name).contains(kSigningKey));

    // Goes through the three required fields by pointer to member and blanks one at a time in a
    // fresh copy, so each alone must be enough to make BuildRequest() refuse.
    for (QString CloudControlSettings::*field :
         {&CloudControlSettings::host, &CloudControlSettings::secret_id, &CloudControlSettings::signing_key}) {
      CloudControlSettings missing = s;
      missing.*field = QString();
      QNetworkRequest untouched;
      QVERIFY(!cloud_control::BuildRequest(missing, "1712345678", "00042", &untouched));
      // A refused build must leave the caller's request as it was, not half filled.
      QVERIFY(untouched.url().isEmpty());
    }
  }

  void settingsFile() {
    QTemporaryDir root;
    QCOMPARE(CloudControlSettings::PathUnder(root.path()), root.path() + "/data/config/cloud_control.ini");
    // A file that does not exist is no error: Load() returns settings that report no service.
    QVERIFY(!CloudControlSettings::Load(CloudControlSettings::PathUnder(root.path())).HasService());
    QDir().mkpath(root.path() + "/data/config");
    {
      // The inner block matters: QSettings writes pending values when it is destroyed, so the file
      // is complete before Load() reads it below.
      QSettings ini(CloudControlSettings::PathUnder(root.path()), QSettings::IniFormat);
      ini.setValue("cloud_control/host", "cloud.example.org");
      ini.setValue("cloud_control/secret_id", kSecretId);
      ini.setValue("cloud_control/signing_key", kSigningKey);
    }
    CloudControlSettings s = CloudControlSettings::Load(CloudControlSettings::PathUnder(root.path()));
    QVERIFY(s.HasService());
    QCOMPARE(s.host, QStringLiteral("cloud.example.org"));
    // The file names neither a time-out nor a certificate file, so these are the defaults: 15
    // seconds and an empty path.
    QCOMPARE(s.transfer_timeout_ms, 15000);
    QVERIFY(s.ca_certificates.isEmpty());
  }

  // ---- the answer ----

  void answerParsing_data() {
    // Two levels of failure are told apart. An answer whose frame is wrong gives error 1 and no
    // notices; a notice that cannot be read keeps its key with an empty object, and the answer
    // still counts as read.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("first_title");  // title of the first notice, "" for an empty object
    const QByteArray a = Notice("A", "2020-01-01", "2999-01-01");
    QTest::newRow("two notices, key order") << Answer({{"k2", QString(Notice("B", "x", "y"))}, {"k1", QString(a)}})
                                            << 0 << QStringList{"k1", "k2"} << "A";
    QTest::newRow("empty announcement object") << Answer({}) << 0 << QStringList() << "";
    // Qt's toInt() gives its default, 0, for a value that is not a number, so '7' passes as
    // success. The doubled backslashes survive C++ as one, and J() then turns each \' into \", the
    // escaped quote of a JSON text inside a JSON string.
    QTest::newRow("code as a string reads 0")
        << J("{'result':{'code':'7','message':''},'data':{'Announcement':{'k':'{\\'title\\':\\'T\\'}'}}}") << 0
        << QStringList{"k"} << "T";
    // toInt() also gives its default for a number that is not whole: 1.5 becomes 0, not 1.
    QTest::newRow("fraction reads 0")
        << J("{'result':{'code':1.5,'message':''},'data':{'Announcement':{}}}") << 0 << QStringList() << "";
    QTest::newRow("nonzero code") << Answer({{"k", QString(a)}}, 3) << 1 << QStringList() << "";
    // The message must be present, though it may be empty, as the rows above show.
    QTest::newRow("no message") << J("{'result':{'code':0},'data':{'Announcement':{}}}") << 1
                                << QStringList() << "";
    QTest::newRow("no code") << J("{'result':{'message':''},'data':{'Announcement':{}}}") << 1
                             << QStringList() << "";
    QTest::newRow("no result") << J("{'data':{'Announcement':{}}}") << 1 << QStringList() << "";
    QTest::newRow("no data") << J("{'result':{'code':0,'message':''}}") << 1 << QStringList() << "";
    QTest::newRow("no announcement") << J("{'result':{'code':0,'message':''},'data':{}}") << 1
                                     << QStringList() << "";
    QTest::newRow("array") << J("[{'result':{'code':0,'message':''}}]") << 1 << QStringList() << "";
    QTest::newRow("not json") << QByteArray("<html>502</html>") << 1 << QStringList() << "";
    // The member only has to exist. A string read as an object is an empty object, hence success
    // with no keys, unlike the row where the member is absent.
    QTest::newRow("announcement not an object")
        << J("{'result':{'code':0,'message':''},'data':{'Announcement':'x'}}") << 0 << QStringList() << "";
    QTest::newRow("notice is an object, not a text")
        << J("{'result':{'code':0,'message':''},'data':{'Announcement':{'k':{'title':'T'}}}}") << 0
        << QStringList{"k"} << "";
    // The JSON escape decodes to a zero character inside the notice text. What follows it is
    // dropped before the notice is parsed; with "tail" still attached the text would not be valid
    // JSON and the title would be lost.
    QTest::newRow("notice text up to a zero byte")
        << J("{'result':{'code':0,'message':''},'data':{'Announcement':{'k':'{\\'title\\':\\'Z\\'}\\u0000tail'}}}")
        << 0 << QStringList{"k"} << "Z";
    QTest::newRow("notice text not json")
        << J("{'result':{'code':0,'message':''},'data':{'Announcement':{'k':'oops'}}}") << 0
        << QStringList{"k"} << "";
  }
  void answerParsing() {
    QFETCH(QByteArray, answer);
    QFETCH(int, error);
    QFETCH(QStringList, keys);
    QFETCH(QString, first_title);
    // The entry put in beforehand shows what happens to the caller's map: it must survive an
    // unusable answer and be gone after a usable one, since a good answer replaces the content
    // rather than adding to it.
    NoticeMap map{{"before", QJsonObject{{"title", "kept"}}}};
    QCOMPARE(int(ParseAnnouncementAnswer(answer, map)), error);
    if (error != 0) {
      QCOMPARE(map.keys(), QStringList{"before"});  // an unusable answer leaves the map as it was
      return;
    }
    QCOMPARE(map.keys(), keys);
    // Without keys there is no first element to look at, so the title is checked only when some
    // are expected.
    if (!keys.isEmpty()) QCOMPARE(map.first().value("title").toString(), first_title);
  }

  // ---- the fetch on the worker thread ----

  void answeredFetchIsSignedFreshAndParsed() {
    SetAnswer(Answer({{"n1", QString(Notice("First", "2020-01-01", "2999-01-01"))},
                      {"n2", QString(Notice("Second", "2020-01-01", "2999-01-01"))}}));
    CloudControlServiceManager manager(StubSettings());
    QCOMPARE(CloudControlServiceManager::Instance(), &manager);
    QVERIFY(manager.IsThreadRunning());
    // The task and its communicator must both live on the worker thread; otherwise the network
    // replies would be handled on the caller's thread.
    QVERIFY(manager.Task()->thread() != QThread::currentThread());
    QVERIFY(manager.Task()->Communicator()->thread() == manager.Task()->thread());
    Follow(manager);
    QSignalSpy finished(&manager, &CloudControlServiceManager::MsgInitAnnouncementFinished);
    // The stub is shared, so its log may already hold requests of earlier tests; mid(before) below
    // cuts them off.
    const int before = stub_.Requests().size();
    Fetch(manager);
    TVK_WAIT_VERIFY(finished.count() == 1);
    QCOMPARE(finished.first().at(0).value<WebCommState>(), kWebCommAnswered);
    QCOMPARE(finished.first().at(1).value<AnnouncementError>(), kAnnouncementRead);
    NoticeMap map;
    manager.GetAnnoucementMap(map);
    QCOMPARE(map.keys(), QStringList({"n1", "n2"}));
    QCOMPARE(map.value("n2").value("title").toString(), QStringLiteral("Second"));

    // A second fetch is signed afresh: the stand-in refuses a replayed timestamp and nonce pair.
    QVERIFY(WaitRequestEnded(1));
    Fetch(manager);
    TVK_WAIT_VERIFY(finished.count() == 2);
    // The manager's report arrives ahead of the communicator's queued code, so this wait is needed
    // before comm_codes_ is compared at the end.
    QVERIFY(WaitRequestEnded(2));
    const QList<QJsonObject> requests = stub_.Requests().mid(before);
    QCOMPARE(requests.size(), 2);
    for (const QJsonObject& r : requests) {
      QCOMPARE(r.value("verdict").toString(), QStringLiteral("ok"));
      const QJsonObject h = r.value("headers").toObject();
      // The stand-in's own text and HMAC (Python) match ours, and openssl agrees.
      QCOMPARE(r.value("signed_text").toString(),
               cloud_control::SignedText(h.value("X-Qz-Nonce").toString(), QString::fromLatin1(kSecretId),
                                         h.value("X-Qz-Timestamp").toString()));
      QCOMPARE(h.value("X-Qz-Sign").toString().toLatin1(),
               OpensslHmacBase64(r.value("signed_text").toString().toLatin1(), kSigningKey));
      QCOMPARE(h.value("Content-Type").toString(), QStringLiteral("application/x-www-form-urlencoded"));
    }
    const QJsonObject h1 = requests[0].value("headers").toObject(), h2 = requests[1].value("headers").toObject();
    // One differing value is enough: both fetches may fall into the same second, and nonces may
    // coincide, but the pair must not repeat.
    QVERIFY(h1.value("X-Qz-Nonce") != h2.value("X-Qz-Nonce") || h1.value("X-Qz-Timestamp") != h2.value("X-Qz-Timestamp"));
    QCOMPARE(comm_codes_, QList<int>({0, 0}));
  }

  void failuresEndQuietly_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("wrong signing key") << "wrong key";
    QTest::newRow("404") << "404";
    QTest::newRow("refused connection") << "refused";
    QTest::newRow("certificate not trusted") << "untrusted";
    QTest::newRow("silent server, time-out") << "hang";
  }
  // These failures have one outcome: the request ends with a nonzero code, the manager sends no
  // report, and its map stays empty. A host that is not found is treated differently and has its
  // own test.
  void failuresEndQuietly() {
    QFETCH(QString, what);
    SetAnswer(Answer({{"n1", QString(Notice("First", "2020-01-01", "2999-01-01"))}}));
    CloudControlSettings s = StubSettings();
    std::unique_ptr<CloudControlStub> other;
    if (what == "wrong key") s.signing_key = QStringLiteral("another0123456789abcdefghijklmno");
    // Without the stub's certificate as an extra trusted one, the handshake fails before any
    // request is sent.
    if (what == "untrusted") s.ca_certificates.clear();
    if (what == "refused") {
      // Listening without a port number lets the system pick a free one. Closing the probe again
      // leaves a port number where a connection is refused.
      QTcpServer probe;  // a port nobody listens on once closed
      QVERIFY(probe.listen(QHostAddress::LocalHost));
      s.host = QStringLiteral("localhost:%1").arg(probe.serverPort());
      probe.close();
    }
    // The mode is fixed when a stub starts, so these cases need a second one with its own host and
    // certificate. It is declared before the manager and so outlives it.
    if (what == "404" || what == "hang") {
      other.reset(new CloudControlStub);
      CloudControlStub::Options o;
      o.secret_id = QString::fromLatin1(kSecretId);
      o.signing_key = QString::fromLatin1(kSigningKey);
      o.mode = what;
      QVERIFY(other->Start(o));
      s.host = other->Host();
      s.ca_certificates = other->CertificatePath();
      // A silent server ends only by the client's time-out; one second replaces the default to
      // keep the test short.
      if (what == "hang") s.transfer_timeout_ms = 1000;  // the 404 is answered, however slowly
    }
    CloudControlServiceManager manager(s);
    Follow(manager);
    QSignalSpy finished(&manager, &CloudControlServiceManager::MsgInitAnnouncementFinished);
    Fetch(manager);
    QVERIFY(WaitRequestEnded(1));
    QVERIFY(comm_codes_.first() != 0);
    // This holds without further waiting: a report would have been delivered before the code that
    // WaitRequestEnded() has just seen.
    QCOMPARE(finished.count(), 0);
    // The dummy entry proves that the getter empties the caller's map when there is nothing to
    // hand out, instead of leaving it alone.
    NoticeMap map{{"x", {}}};
    manager.GetAnnoucementMap(map);
    QVERIFY(map.isEmpty());
    if (what == "wrong key") {
      QCOMPARE(comm_codes_.first(), int(QNetworkReply::ContentAccessDenied));  // the stand-in's 403
      // The network code shows only that access was denied; the stub's log confirms that the
      // signature was the reason.
      QCOMPARE(stub_.Requests().last().value("verdict").toString(), QStringLiteral("wrong signature"));
    }
    if (what == "404") QCOMPARE(comm_codes_.first(), int(QNetworkReply::ContentNotFoundError));
    if (what == "refused") QCOMPARE(comm_codes_.first(), int(QNetworkReply::ConnectionRefusedError));
    if (what == "untrusted") QCOMPARE(comm_codes_.first(), int(QNetworkReply::SslHandshakeFailedError));
  }

  // Transport and content are judged apart: the server answered, so the state is "answered", while
  // code 5 inside the answer makes the content unusable. Unlike a failed request, this is
  // reported.
  void unusableAnswerIsReported() {
    SetAnswer(Answer({{"n1", QString(Notice("First", "2020-01-01", "2999-01-01"))}}, 5));
    CloudControlServiceManager manager(StubSettings());
    QSignalSpy finished(&manager, &CloudControlServiceManager::MsgInitAnnouncementFinished);
    Fetch(manager);
    TVK_WAIT_VERIFY(finished.count() == 1);
    QCOMPARE(finished.first().at(0).value<WebCommState>(), kWebCommAnswered);
    QCOMPARE(finished.first().at(1).value<AnnouncementError>(), kAnnouncementUnusable);
    NoticeMap map;
    manager.GetAnnoucementMap(map);
    QVERIFY(map.isEmpty());
  }

  void hostNotFoundIsReported() {
    CloudControlSettings s = StubSettings();
    // The top-level domain .invalid is reserved and never assigned, so the lookup fails without
    // depending on a real name.
    s.host = QStringLiteral("cloud-control.invalid");
    CloudControlServiceManager manager(s);
    QSignalSpy finished(&manager, &CloudControlServiceManager::MsgInitAnnouncementFinished);
    Fetch(manager);
    TVK_WAIT_VERIFY(finished.count() == 1);
    QCOMPARE(finished.first().at(0).value<WebCommState>(), kWebCommHostNotFound);
    NoticeMap map;
    manager.GetAnnoucementMap(map);
    QVERIFY(map.isEmpty());
  }

  void noServiceConfiguredSendsNothing() {
    // The settings file under the configuration's root is absent: no host, no request.
    CloudControlServiceManager manager;
    Follow(manager);
    QSignalSpy finished(&manager, &CloudControlServiceManager::MsgInitAnnouncementFinished);
    const int before = stub_.Requests().size();
    Fetch(manager);
    // The fetch slot has run once a call queued behind it has.
    QMetaObject::invokeMethod(manager.Task(), [] {}, Qt::BlockingQueuedConnection);
    // That nothing happens cannot be awaited, so a fixed 200 ms gives a stray report or request
    // the time to show up before the counts are checked.
    test_support::QuietWindow(200);
    QCOMPARE(finished.count(), 0);
    QVERIFY(comm_codes_.isEmpty());
    QCOMPARE(stub_.Requests().size(), before);
  }

  void managerStopsItsThread() {
    // Created on the heap so that the test decides when the destructor runs and can look at what
    // remains. The QPointer turns null by itself once the task is deleted.
    auto* manager = new CloudControlServiceManager(StubSettings());
    QPointer<CloudControlAnnouncementTask> task = manager->Task();
    QVERIFY(manager->IsThreadRunning());
    delete manager;
    QVERIFY(CloudControlServiceManager::Instance() == nullptr);
    QVERIFY(task.isNull());  // deleted on its thread as it ended, before the destructor returned
  }

  // ---- the notice filter over a real fetch ----

  void noticeFilterMergesFetchedNotices() {
    // Both keys are disabled before the fetch. "gone" matches a fetched key exactly; "CASE"
    // differs from "case" in its letters' case only and must not hide it.
    ConfigManager::Instance()->SetDisabledNotice(QStringLiteral("gone"), 1);
    ConfigManager::Instance()->SetDisabledNotice(QStringLiteral("CASE"), 1);
    SetAnswer(Answer({{"gone", QString(Notice("Ignored before", "2020-01-01", "2999-01-01"))},
                      {"case", QString(Notice("Lower case key", "2020-01-01", "2999-01-01"))},
                      {"new", QString(Notice("New", "2020-01-01", "2999-01-01"))}}));
    // Init() is given no manager, so the manager is created first; as a local declared earlier it
    // is also destroyed after the filter.
    CloudControlServiceManager manager(StubSettings());
    NoticeManager filter;
    filter.Init();
    QSignalSpy updated(&filter, &NoticeManager::MsgUpdateNotice);
    Fetch(manager);
    TVK_WAIT_VERIFY(updated.count() == 1);
    NoticeMap visible{{"stale", {}}};
    filter.GetVisibleNotices(visible);
    // "stale" has been replaced, and "gone" is hidden here but still present in AllNotices():
    // disabling affects what is shown, not what is stored.
    QCOMPARE(visible.keys(), QStringList({"case", "new"}));
    QCOMPARE(filter.AllNotices().keys(), QStringList({"case", "gone", "new"}));

    // A later arrival with a known key changes nothing; an update still follows.
    SetAnswer(Answer({{"new", QString(Notice("Changed", "2020-01-01", "2999-01-01"))}}));
    Fetch(manager);
    TVK_WAIT_VERIFY(updated.count() == 2);
    filter.GetVisibleNotices(visible);
    // The first arrival wins: the second answer carried the title "Changed" under the same key,
    // yet the stored notice keeps "New".
    QCOMPARE(visible.value("new").value("title").toString(), QStringLiteral("New"));
  }
};

// Runs the tests under a QCoreApplication, which supplies the event loop that queued signals need,
// without requiring a display.
QTEST_GUILESS_MAIN(TestCloudControl)
#include "test_cloud_control.moc"
