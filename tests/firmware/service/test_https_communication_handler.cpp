// The blocking HTTPS request handler against the local HTTPS stand-in (a certificate made for this run and
// trusted only here), inside the test's private network.
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QTest>
#include <atomic>

#include "firmware/service/https_communication_handler.h"
#include "support/wait_until.h"
#include "service_stub.h"

namespace {
QNetworkRequest Request(const QString& url) { return QNetworkRequest{QUrl(url)}; }

QString ClosedPortUrl() {
  // A port that was just free: nothing listens there.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return QStringLiteral("https://127.0.0.1:%1/text").arg(port);
}
}  // namespace

class TestHttpsCommunicationHandler : public QObject {
  Q_OBJECT
 private:
  ServiceStub stub_;
  QList<QSslCertificate> trusted_;

  void Trust(HttpsCommunicationHandler& h) { h.Policy().SetTrustedCertificates(trusted_); }
  QJsonObject LastRequest(const QString& route) {
    const QList<QJsonObject> r = stub_.Requests(route);
    return r.isEmpty() ? QJsonObject() : r.last();
  }

 private slots:
  void initTestCase() {
    QVERIFY(stub_.Start());
    trusted_ = QSslCertificate::fromPath(stub_.Runner().CertificatePath(), QSsl::Pem);
    QCOMPARE(trusted_.size(), 1);
  }

  // POST and GET answers land in the result buffer; one manager carries every request; a GET carries the
  // JSON content type.
  void postAndGet() {
    HttpsCommunicationHandler h;
    Trust(h);
    QCOMPARE(h.ResultSize(), 0);
    QVERIFY(h.Manager() == nullptr);
    QNetworkRequest post = Request(stub_.Url("/echo"));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    QCOMPARE(h.PostRequest(&post, "payload"), 1);
    QByteArray out;
    h.GetRequestResult(out);
    QCOMPARE(out, QByteArray("echo:payload"));
    const QNetworkAccessManager* first = h.Manager();
    QVERIFY(first != nullptr);

    QNetworkRequest get = Request(stub_.Url("/text"));
    QCOMPARE(h.GetRequest(&get), 1);
    h.GetRequestResult(out);
    QCOMPARE(out, QByteArray("hello from the stub"));
    QCOMPARE(h.ResultSize(), out.size());
    QCOMPARE(h.Manager(), first);
    QCOMPARE(LastRequest("/text").value("headers").toObject().value("Content-Type").toString(),
             QStringLiteral("application/json"));
    // The TLS policy is carried by the request itself.
    QCOMPARE(get.sslConfiguration().protocol(), QSsl::TlsV1_2OrLater);
    QCOMPARE(get.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
    QCOMPARE(post.sslConfiguration().protocol(), QSsl::TlsV1_2OrLater);
    QVERIFY(get.transferTimeout() > 0);
  }

  void emptyBody() {
    HttpsCommunicationHandler h;
    Trust(h);
    QNetworkRequest get = Request(stub_.Url("/empty"));
    QCOMPARE(h.GetRequest(&get), 1);
    QCOMPARE(h.ResultSize(), 0);
  }

  // A failed POST keeps the body of the last successful one; a failed GET leaves the buffer empty.
  void failuresAndTheResultBuffer() {
    HttpsCommunicationHandler h;
    Trust(h);
    QNetworkRequest ok = Request(stub_.Url("/echo"));
    ok.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    QCOMPARE(h.PostRequest(&ok, "first"), 1);
    QNetworkRequest server_error = Request(stub_.Url("/fail"));
    server_error.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    QCOMPARE(h.PostRequest(&server_error, "second"), -1);  // HTTP 500
    QByteArray out;
    h.GetRequestResult(out);
    QCOMPARE(out, QByteArray("echo:first"));

    QNetworkRequest missing = Request(stub_.Url("/no-such-route"));
    QCOMPARE(h.GetRequest(&missing), -1);  // HTTP 404
    QCOMPARE(h.ResultSize(), 0);

    QCOMPARE(h.PostRequest(&ok, "third"), 1);
    QNetworkRequest closed = Request(ClosedPortUrl());
    QCOMPARE(h.GetRequest(&closed), -1);
    QCOMPARE(h.ResultSize(), 0);
    QNetworkRequest nowhere = Request(QStringLiteral("https://no-such-host.invalid/x"));
    QCOMPARE(h.GetRequest(&nowhere), -1);
  }

  // Only a server whose certificate verifies is spoken to, and only over TLS 1.2 or later.
  void tlsPolicy() {
    HttpsCommunicationHandler untrusting;
    QNetworkRequest get = Request(stub_.Url("/text"));
    QCOMPARE(untrusting.GetRequest(&get), -1);
    QCOMPARE(untrusting.ResultSize(), 0);

    // A certificate of another run is not this server's.
    ServiceStub other;
    QVERIFY(other.Start());
    HttpsCommunicationHandler wrong_ca;
    wrong_ca.Policy().SetTrustedCertificates(QSslCertificate::fromPath(other.Runner().CertificatePath(), QSsl::Pem));
    QCOMPARE(wrong_ca.GetRequest(&get), -1);

    ServiceStub old_tls;
    QVERIFY(old_tls.Start(QStringLiteral("1.1")));
    HttpsCommunicationHandler h;
    h.Policy().SetTrustedCertificates(QSslCertificate::fromPath(old_tls.Runner().CertificatePath(), QSsl::Pem));
    QNetworkRequest old = Request(old_tls.Url("/text"));
    QCOMPARE(h.GetRequest(&old), -1);
    QVERIFY(old_tls.Requests("/text").isEmpty());  // no request got through the handshake

    // Plain HTTP to an HTTPS port is no way around it either.
    HttpsCommunicationHandler plain;
    Trust(plain);
    QNetworkRequest http = Request(QStringLiteral("http://localhost:%1/text").arg(stub_.Runner().Port()));
    QCOMPARE(plain.GetRequest(&http), -1);
  }

  // A server that stops sending ends the wait with a failure once the transfer time-out has passed.
  void transferTimeout() {
    HttpsCommunicationHandler h;
    Trust(h);
    h.Policy().SetTransferTimeout(1500);
    QElapsedTimer t;
    t.start();
    QNetworkRequest hang = Request(stub_.Url("/hang"));
    QCOMPARE(h.GetRequest(&hang), -1);
    QVERIFY2(t.elapsed() >= 1400, qPrintable(QString::number(t.elapsed())));
    // The handler carries the next request as before.
    QNetworkRequest get = Request(stub_.Url("/text"));
    QCOMPARE(h.GetRequest(&get), 1);
  }

  // Events queued to the waiting thread are delivered during the wait; a second request on the same handler
  // meanwhile is refused, and the first ends as usual.
  void reentryDuringTheWait() {
    HttpsCommunicationHandler h;
    Trust(h);
    h.Policy().SetTransferTimeout(2000);
    int nested = 0;
    QTimer::singleShot(0, &h, [&]() {
      QNetworkRequest inner = Request(stub_.Url("/text"));
      nested = h.GetRequest(&inner);
    });
    QNetworkRequest hang = Request(stub_.Url("/hang"));
    QCOMPARE(h.GetRequest(&hang), -1);
    QCOMPARE(nested, -1);
  }

  // The end of the requesting thread ends a request that waits, which then fails.
  void threadEndInterruptsTheWait() {
    QThread thread;
    std::atomic<int> result{0};
    const int before = stub_.Requests("/hang").size();
    auto* h = new HttpsCommunicationHandler;
    Trust(*h);
    h->moveToThread(&thread);
    connect(&thread, &QThread::started, h, [&, h]() {
      QNetworkRequest hang = Request(stub_.Url("/hang"));
      result = h->GetRequest(&hang);
      delete h;
    });
    thread.start();
    // The request has reached the server and waits for its answer.
    QTRY_VERIFY_WITH_TIMEOUT(stub_.Requests("/hang").size() > before, 20000);
    thread.quit();
    QVERIFY(thread.wait(test_support::kStallMs));
    QCOMPARE(result.load(), -1);
  }
};

QTEST_GUILESS_MAIN(TestHttpsCommunicationHandler)
#include "test_https_communication_handler.moc"
