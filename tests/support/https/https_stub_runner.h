#pragma once
// Runs tests/support/https/https_stub.py (the system python) as a child process in a private folder: a local
// HTTPS stand-in whose answers come from a routes file, with a certificate made for this run and trusted only
// by the test. Tests link tvk_test_https and include "support/https/https_stub_runner.h".
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class HttpsStubRunner {
 public:
  struct Launch {
    QString routes;       // the routes file (a python file beside the test)
    QStringList args;     // the routes' own arguments
    QString cert_name = QStringLiteral("stub");
    QString max_tls;      // "1.1": a server that speaks nothing newer
  };

  explicit HttpsStubRunner(const QString& workdir = QString()) {
    workdir_ = workdir.isEmpty() ? own_dir_.path() : workdir;
  }
  ~HttpsStubRunner() { Stop(); }
  HttpsStubRunner(const HttpsStubRunner&) = delete;
  HttpsStubRunner& operator=(const HttpsStubRunner&) = delete;

  // Starts the stub and waits for its port; false when it did not come up.
  bool Start(const Launch& l) {
    QStringList args = {QStringLiteral(TVK_HTTPS_STUB), QStringLiteral("--routes"), l.routes,
                        QStringLiteral("--workdir"), workdir_, QStringLiteral("--cert-name"), l.cert_name,
                        QStringLiteral("--log"), LogPath()};
    if (!l.max_tls.isEmpty()) args << QStringLiteral("--max-tls") << l.max_tls;
    args << l.args;
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(TVK_SYSTEM_PYTHON), args);
    if (!process_.waitForStarted(30000)) return false;
    QByteArray line;
    // Certificate generation and start-up: one line, then the stub serves.
    while (!line.contains('\n')) {
      if (!process_.waitForReadyRead(60000)) return false;
      line += process_.readAll();
    }
    if (!line.startsWith("PORT ")) return false;
    port_ = line.mid(5).trimmed().toInt();
    cert_path_ = workdir_ + QStringLiteral("/") + l.cert_name + QStringLiteral(".pem");
    return port_ > 0;
  }

  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(10000);
  }

  int Port() const { return port_; }
  QString Host() const { return QStringLiteral("localhost:%1").arg(port_); }
  QString CertificatePath() const { return cert_path_; }
  QString WorkDir() const { return workdir_; }
  QString LogPath() const { return workdir_ + QStringLiteral("/requests.log"); }

  // The requests the stub has seen, one JSON object each (method, target, verdict, headers, ...).
  QList<QJsonObject> Requests() const {
    QList<QJsonObject> out;
    QFile log(LogPath());
    if (!log.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : log.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) out.append(QJsonDocument::fromJson(line).object());
    return out;
  }

 private:
  QTemporaryDir own_dir_;
  QString workdir_;
  QProcess process_;
  int port_ = 0;
  QString cert_path_;
};
