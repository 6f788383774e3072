// Feeds arbitrary service answers to every parser of the firmware-service client and checks what they
// give back: names that are safe path components only, sorted versions, HTTPS addresses only.
#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <cstdlib>

#include "firmware/service/firmware_service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const QByteArray answer(reinterpret_cast<const char*>(data), int(size));

  QString token = QStringLiteral("kept");
  if (!firmware_service::ParseSignIn(answer, token) && token != QStringLiteral("kept")) std::abort();

  const QList<QString> versions = firmware_service::ParseVersionList(answer);
  for (int i = 0; i < versions.size(); ++i) {
    if (!firmware_service::IsSafeName(versions[i])) std::abort();
    if (i > 0 && versions[i] < versions[i - 1]) std::abort();
    // A listed version names its download inside the folder, or nothing.
    const QString name = firmware_service::DownloadFileName(versions[i]);
    if (!name.isEmpty() && !firmware_service::IsSafeName(name)) std::abort();
  }

  QString url;
  if (firmware_service::ParseAddress(answer, url) && QUrl(url).scheme() != QStringLiteral("https")) std::abort();

  for (const firmware_service::ModuleRecord& m :
       firmware_service::ParseReleaseDescription(answer, QString::fromLatin1(firmware_service::kProductId))) {
    if (!firmware_service::IsSafeName(m.file_name) || !m.download_url.isEmpty()) std::abort();
    firmware_service::MatchesModule(answer, m);
  }
  return 0;
}
