/*
 * Writes whole buffers through Qt or a raw descriptor, looping over partial writes until
 * everything is taken or a write makes no progress. Both loops report the bytes written so far
 * even on failure, so a caller can tell a partial file from an empty one.
 */
#include "file_write.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace file_write {

QString ErrorText(const QFileDevice& file) {
  const QString text = file.errorString();
  if (file.error() != QFileDevice::NoError && !text.isEmpty() && text != QLatin1String("Unknown error")) return text;
  const int code = errno;
  return code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QStringLiteral("the file took fewer bytes");
}

bool RemoveRegularFile(QFile& file) {
  struct stat st {};
  const int fd = file.handle();
  // An open file is examined through its descriptor, a closed one by its name; if either lookup
  // fails, nothing is removed.
  if (fd >= 0 ? ::fstat(fd, &st) != 0 : ::stat(QFile::encodeName(file.fileName()).constData(), &st) != 0) {
    return false;
  }
  return S_ISREG(st.st_mode) && file.remove();
}

bool WriteFully(QFileDevice& file, const char* data, qint64 n, QString* why, qint64* written) {
  qint64 done = 0;
  while (done < n) {
    // ErrorText may fall back on errno, so a stale value from an earlier call must not pass for
    // this write's reason.
    errno = 0;
    const qint64 wrote = file.write(data + done, n - done);
    if (wrote <= 0) {
      if (why) *why = ErrorText(file);
      if (written) *written = done;
      return false;
    }
    done += wrote;
  }
  if (written) *written = done;
  return true;
}

bool WriteFully(int fd, const iovec* blocks, int count, QString* why, uint64_t* written) {
  uint64_t done = 0;
  // A working copy, because partial writes move the block starts; the caller's array stays as it
  // was. A negative count acts as zero.
  std::vector<iovec> left(blocks, blocks + std::max(count, 0));
  size_t first = 0;
  bool ok = true;
  while (first < left.size()) {
    // Skipping empty blocks means each writev asks for at least one byte, so a result of 0 is a
    // real lack of progress.
    if (left[first].iov_len == 0) {
      ++first;
      continue;
    }
    const int n = int(std::min<size_t>(left.size() - first, IOV_MAX));
    const ssize_t wrote = ::writev(fd, left.data() + first, n);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (why) {
        *why = wrote < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("the file took no more bytes");
      }
      ok = false;
      break;
    }
    done += uint64_t(wrote);
    // Step over the blocks written whole, and into the one written in part.
    size_t rest = size_t(wrote);
    while (rest > 0 && rest >= left[first].iov_len) rest -= left[first++].iov_len;
    // With blocks of 4 and 6 bytes and 7 written, the first is passed and the second resumes 3
    // bytes in, with 3 left.
    if (rest > 0) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + rest;
      left[first].iov_len -= rest;
    }
  }
  if (written) *written = done;
  return ok;
}

}  // namespace file_write
