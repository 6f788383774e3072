#include "file_write.h"

#include <QFileDevice>
#include <cerrno>
#include <cstring>

namespace file_write {

QString ErrorText(const QFileDevice& file) {
  const QString text = file.errorString();
  if (file.error() != QFileDevice::NoError && !text.isEmpty() && text != QLatin1String("Unknown error")) return text;
  const int code = errno;
  return code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QStringLiteral("the file took fewer bytes");
}

bool WriteFully(QFileDevice& file, const char* data, qint64 n, QString* why) {
  qint64 done = 0;
  while (done < n) {
    errno = 0;
    const qint64 wrote = file.write(data + done, n - done);
    if (wrote <= 0) {
      if (why) *why = ErrorText(file);
      return false;
    }
    done += wrote;
  }
  return true;
}

}  // namespace file_write
