#pragma once
// The HTTPS stand-in with the cloud-control service's routes (cloud_control_routes.py): the signed
// announcement request checked independently of the viewer's code, the answer written by the test.
#include <QByteArray>
#include <QFile>
#include <QString>

#include "support/https/https_stub_runner.h"

class CloudControlStub : public HttpsStubRunner {
 public:
  struct Options {
    QString secret_id;
    QString signing_key;
    QByteArray answer;                        // body of the announcement route
    QString mode = QStringLiteral("serve");  // serve, 404, hang
    QString cert_name = QStringLiteral("stub");
    QString max_tls;  // "1.1": a server that speaks nothing newer
  };

  using HttpsStubRunner::HttpsStubRunner;

  // Starts the stand-in and waits for its port; false when it did not come up.
  bool Start(const Options& o) {
    QFile answer(WorkDir() + QStringLiteral("/answer.json"));
    if (!answer.open(QIODevice::WriteOnly)) return false;
    answer.write(o.answer);
    answer.close();
    Launch l;
    l.routes = QStringLiteral(TVK_CLOUD_CONTROL_ROUTES);
    l.args = QStringList{QStringLiteral("--answer"), answer.fileName(), QStringLiteral("--mode"), o.mode};
    if (!o.secret_id.isEmpty()) l.args << QStringLiteral("--secret-id") << o.secret_id;
    if (!o.signing_key.isEmpty()) l.args << QStringLiteral("--signing-key") << o.signing_key;
    l.cert_name = o.cert_name;
    l.max_tls = o.max_tls;
    return HttpsStubRunner::Start(l);
  }
};
