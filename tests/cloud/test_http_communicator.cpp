// The HTTP client against the local HTTPS stand-in: the four request forms, one request at a time, the sinks,
// and the TLS policy (certificate verified, TLS 1.2 or later, a transfer time-out).
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTest>

#include "cloud/http_communicator.h"
#include "cloud_control_stub.h"
#include "support/wait_until.h"

class TestHttpCommunicator : public QObject {
  Q_OBJECT

 private:
  CloudControlStub stub_;
  QTemporaryDir dir_;

  QNetworkRequest Request(const QString& target) const {
    return QNetworkRequest(QUrl(QStringLiteral("https://%1%2").arg(stub_.Host(), target)));
  }
  void Trust(HttpCommunicator& comm) const {
    comm.Policy().SetTrustedCertificates(QSslCertificate::fromPath(stub_.CertificatePath(), QSsl::Pem));
  }
  // Waits for the one end of a request.
  static int WaitFinished(QSignalSpy& spy) {
    if (!test_support::WaitUntil([&] { return !spy.isEmpty(); })) return -1000;
    return spy.takeFirst().at(0).toInt();
  }

 private slots:
  void initTestCase() {
    // OpenSSL's own defaults already refuse TLS before 1.2 at security level 1; the client's policy is
    // shown with them lowered for this process, so it alone refuses the old versions.
    const QString conf = dir_.filePath(QStringLiteral("openssl.cnf"));
    QFile f(conf);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = lowered\n"
            "[lowered]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n");
    f.close();
    qputenv("OPENSSL_CONF", conf.toLocal8Bit());
    CloudControlStub::Options o;
    QVERIFY(stub_.Start(o));
  }

  void getIntoByteArrayAppendsAndReportsProgress() {
    HttpCommunicator comm;
    Trust(comm);
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    QSignalSpy progress(&comm, &HttpCommunicator::MsgGetRequestProcessUpdate);
    QByteArray sink("kept:");
    QNetworkRequest r = Request(QStringLiteral("/text"));
    QCOMPARE(comm.GetRequestToByteAarray(&r, &sink), 1);
    QCOMPARE(WaitFinished(finished), int(QNetworkReply::NoError));
    QCOMPARE(sink, QByteArray("kept:hello from the stub"));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(19));
    test_support::QuietWindow(50);
    QCOMPARE(finished.count(), 0);  // exactly one end
  }

  void secondRequestWhileOneRunsIsRefused() {
    HttpCommunicator comm;
    Trust(comm);
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    QByteArray first, second;
    QNetworkRequest r1 = Request(QStringLiteral("/text"));
    QNetworkRequest r2 = Request(QStringLiteral("/text"));
    QCOMPARE(comm.GetRequestToByteAarray(&r1, &first), 1);
    QElapsedTimer t;
    t.start();
    QCOMPARE(comm.GetRequestToByteAarray(&r2, &second), -1);
    QVERIFY(t.elapsed() >= 45);  // it waited for the lock
    QByteArray post_result("x");
    QCOMPARE(comm.PostRequest(&r2, "body", &post_result), -1);  // POST and GET share the lock
    QCOMPARE(post_result, QByteArray("x"));
    QCOMPARE(WaitFinished(finished), 0);
    QCOMPARE(first, QByteArray("hello from the stub"));
    QVERIFY(second.isEmpty());
    // Once ended, the next request may start.
    QCOMPARE(comm.GetRequestToByteAarray(&r2, &second), 1);
    QCOMPARE(WaitFinished(finished), 0);
    QCOMPARE(second, QByteArray("hello from the stub"));
  }

  void refusedStartsSendNothing() {
    HttpCommunicator comm;
    QNetworkRequest r = Request(QStringLiteral("/text"));
    unsigned char buffer[4];
    int length = -7;
    QCOMPARE(comm.GetRequestToByteAarray(&r, nullptr), -1);
    QCOMPARE(comm.GetRequestToBuffer(&r, nullptr, 4, &length), -1);
    QCOMPARE(comm.GetRequestToBuffer(&r, buffer, 0, &length), -1);
    QCOMPARE(comm.PostRequest(&r, "x", nullptr), -1);
    QFile missing(dir_.filePath(QStringLiteral("missing.bin")));
    const int before = stub_.Requests().size();
    QCOMPARE(comm.GetRequestToFile(&r, &missing), -1);
    QVERIFY(!missing.exists());
    test_support::QuietWindow(100);
    QCOMPARE(stub_.Requests().size(), before);
    QCOMPARE(length, -7);
  }

  void getIntoBufferKeepsWholeChunksThatFit() {
    HttpCommunicator comm;
    Trust(comm);
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    // A body that fits: stored whole, length word written by the end.
    unsigned char small[64];
    int length = -1;
    QNetworkRequest r = Request(QStringLiteral("/text"));
    QCOMPARE(comm.GetRequestToBuffer(&r, small, int(sizeof small), &length), 1);
    QCOMPARE(r.header(QNetworkRequest::ContentTypeHeader).toByteArray(), QByteArray("application/json"));
    QCOMPARE(WaitFinished(finished), 0);
    QCOMPARE(length, 19);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(small), length), QByteArray("hello from the stub"));

    // Five chunks of 400 bytes ("AAA...", "BBB...", ...) into 1000: what one read delivers is stored whole
    // when it fits, after the last stored byte, or left out whole; nothing beyond the capacity. The stub sends
    // the chunks apart, but a loaded machine may read several of them at once (one read of all five stores
    // nothing): whatever the reads were, the buffer holds whole chunks in the order sent.
    QByteArray area(1100, char(0x5A));
    length = -1;
    QNetworkRequest big = Request(QStringLiteral("/chunks?count=5&size=400"));
    QCOMPARE(comm.GetRequestToBuffer(&big, reinterpret_cast<unsigned char*>(area.data()), 1000, &length), 1);
    QCOMPARE(WaitFinished(finished), 0);
    QVERIFY2(length >= 0 && length <= 1000 && length % 400 == 0, qPrintable(QString::number(length)));
    QCOMPARE(area.mid(1000), QByteArray(100, char(0x5A)));
    char previous = 0;
    for (int chunk = 0; chunk < length / 400; ++chunk) {
      const char letter = area.at(chunk * 400);
      QVERIFY2(letter >= 'A' && letter <= 'E' && letter > previous, qPrintable(area.left(length)));
      QCOMPARE(area.mid(chunk * 400, 400), QByteArray(400, letter));
      previous = letter;
    }
    QCOMPARE(area.mid(length, 1000 - length), QByteArray(1000 - length, char(0x5A)));
  }

  void getIntoFileWritesTheBody() {
    HttpCommunicator comm;
    Trust(comm);
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    QFile file(dir_.filePath(QStringLiteral("body.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old contents that go");
    file.close();
    QNetworkRequest r = Request(QStringLiteral("/text"));
    QCOMPARE(comm.GetRequestToFile(&r, &file), 1);
    QCOMPARE(WaitFinished(finished), 0);
    QVERIFY(!file.isOpen());  // closed by the time the end is reported
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("hello from the stub"));
  }

  // A request refused because another one is in flight leaves the target file as it was.
  void busyRequestLeavesTheFile() {
    HttpCommunicator comm;
    Trust(comm);
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    QFile file(dir_.filePath(QStringLiteral("kept.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("contents that stay");
    file.close();
    QByteArray first;
    QNetworkRequest r1 = Request(QStringLiteral("/text"));
    QCOMPARE(comm.GetRequestToByteAarray(&r1, &first), 1);
    QNetworkRequest r2 = Request(QStringLiteral("/text"));
    QCOMPARE(comm.GetRequestToFile(&r2, &file), -1);
    QVERIFY(!file.isOpen());
    QCOMPARE(WaitFinished(finished), 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("contents that stay"));
  }

  void postKeepsTheAnswerOnlyOnSuccess() {
    HttpCommunicator comm;
    Trust(comm);
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    QByteArray result("stale");
    QNetworkRequest r = Request(QStringLiteral("/echo"));
    r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    QCOMPARE(comm.PostRequest(&r, "payload", &result), 1);
    QCOMPARE(WaitFinished(finished), 0);
    QCOMPARE(result, QByteArray("echo:payload"));

    QNetworkRequest fail = Request(QStringLiteral("/fail"));
    fail.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    QCOMPARE(comm.PostRequest(&fail, "payload", &result), 1);
    QCOMPARE(WaitFinished(finished), int(QNetworkReply::InternalServerError));
    QVERIFY(result.isEmpty());
  }

  void httpErrorStatusIsReported() {
    HttpCommunicator comm;
    Trust(comm);
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    QByteArray sink;
    QNetworkRequest r = Request(QStringLiteral("/nothing-here"));
    QCOMPARE(comm.GetRequestToByteAarray(&r, &sink), 1);
    QCOMPARE(WaitFinished(finished), int(QNetworkReply::ContentNotFoundError));
  }

  // The TLS policy: what a client must refuse.
  void certificateThatDoesNotVerifyEndsWithTlsError() {
    HttpCommunicator comm;  // trusts only the system's certificates
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    QByteArray sink;
    QNetworkRequest r = Request(QStringLiteral("/text"));
    QCOMPARE(comm.GetRequestToByteAarray(&r, &sink), 1);
    QCOMPARE(WaitFinished(finished), int(QNetworkReply::SslHandshakeFailedError));
    QVERIFY(sink.isEmpty());
  }

  void serverOfferingOnlyOldTlsIsRefused() {
    CloudControlStub old_tls;
    CloudControlStub::Options o;
    o.max_tls = QStringLiteral("1.1");
    QVERIFY(old_tls.Start(o));
    HttpCommunicator comm;
    comm.Policy().SetTrustedCertificates(QSslCertificate::fromPath(old_tls.CertificatePath(), QSsl::Pem));
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    QByteArray sink;
    QNetworkRequest r(QUrl(QStringLiteral("https://%1/text").arg(old_tls.Host())));
    QCOMPARE(comm.GetRequestToByteAarray(&r, &sink), 1);
    const int code = WaitFinished(finished);
    QVERIFY2(code != 0 && code != -1000, qPrintable(QString::number(code)));
    QVERIFY(sink.isEmpty());
  }

  void silentServerHitsTheTransferTimeout() {
    HttpCommunicator comm;
    Trust(comm);
    comm.Policy().SetTransferTimeout(1000);
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    QByteArray sink;
    QNetworkRequest r = Request(QStringLiteral("/hang"));
    QElapsedTimer t;
    t.start();
    QCOMPARE(comm.GetRequestToByteAarray(&r, &sink), 1);
    const int code = WaitFinished(finished);
    QVERIFY2(code != 0 && code != -1000, qPrintable(QString::number(code)));
    QVERIFY(t.elapsed() >= 900);
    // The lock is free again.
    QNetworkRequest next = Request(QStringLiteral("/text"));
    QCOMPARE(comm.GetRequestToByteAarray(&next, &sink), 1);
    QCOMPARE(WaitFinished(finished), 0);
  }

  void refusedConnectionIsReported() {
    QTcpServer probe;  // a port that nobody listens on once closed
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    HttpCommunicator comm;
    QSignalSpy finished(&comm, &HttpCommunicator::MsgCommFinished);
    QByteArray sink;
    QNetworkRequest r(QUrl(QStringLiteral("https://127.0.0.1:%1/text").arg(port)));
    QCOMPARE(comm.GetRequestToByteAarray(&r, &sink), 1);
    QCOMPARE(WaitFinished(finished), int(QNetworkReply::ConnectionRefusedError));
  }
};

QTEST_GUILESS_MAIN(TestHttpCommunicator)
#include "test_http_communicator.moc"
