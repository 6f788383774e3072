#pragma once
// Runs tests/cloud/https_stub.py (the system python) as a child process in a private folder: a local HTTPS
// stand-in for the cloud-control service with a certificate made for this run and trusted only by the test.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class HttpsStubRunner {
 public:
  struct Options {
    QString secret_id;
    QString signing_key;
    QByteArray answer;   // body of the announcement route
    QString mode = QStringLiteral("serve");  // serve, 404, hang
    QString cert_name = QStringLiteral("stub");
    QString max_tls;     // "1.1": a server that speaks nothing newer
  };

  explicit HttpsStubRunner(const QString& workdir = QString()) {
    workdir_ = workdir.isEmpty() ? own_dir_.path() : workdir;
  }
  ~HttpsStubRunner() { Stop(); }
  HttpsStubRunner(const HttpsStubRunner&) = delete;
  HttpsStubRunner& operator=(const HttpsStubRunner&) = delete;

  // Starts the stub and waits for its port; false when it did not come up.
  bool Start(const Options& o) {
    QFile answer(workdir_ + QStringLiteral("/answer.json"));
    if (!answer.open(QIODevice::WriteOnly)) return false;
    answer.write(o.answer);
    answer.close();
    QStringList args = {QStringLiteral(TVK_HTTPS_STUB), QStringLiteral("--workdir"), workdir_,
                        QStringLiteral("--cert-name"), o.cert_name, QStringLiteral("--answer"), answer.fileName(),
                        QStringLiteral("--mode"), o.mode, QStringLiteral("--log"), LogPath()};
    if (!o.secret_id.isEmpty()) args << QStringLiteral("--secret-id") << o.secret_id;
    if (!o.signing_key.isEmpty()) args << QStringLiteral("--signing-key") << o.signing_key;
    if (!o.max_tls.isEmpty()) args << QStringLiteral("--max-tls") << o.max_tls;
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
    cert_path_ = workdir_ + QStringLiteral("/") + o.cert_name + QStringLiteral(".pem");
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

  // The requests the stub has seen, one JSON object each (method, target, verdict, headers, signed_text, ...).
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
