#include "frame_list.h"

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <cerrno>
#include <algorithm>

#include <unistd.h>

#include "base/byte_order.h"
#include "base/count_text.h"

namespace tvk_format {
namespace {

constexpr int kMaxHeaderSize = 32;

bool ReadHeaderAt(QIODevice& device, qint64 pos, uint8_t* header, int size) {
  if (pos < 0) return false;
  // A file open unbuffered for reading only is read where the header lies, without moving its position: one
  // call per frame instead of a seek and a read. (A buffered device is read through its buffer, which a read
  // beside it would leave holding bytes the file may no longer have.)
  auto* file = qobject_cast<QFileDevice*>(&device);
  const QIODevice::OpenMode mode = device.openMode();
  const bool direct = file && (mode & QIODevice::Unbuffered) && !(mode & QIODevice::WriteOnly);
  const int fd = direct ? file->handle() : -1;
  if (fd >= 0) {
    int done = 0;
    while (done < size) {
      const ssize_t got = ::pread(fd, header + done, size_t(size - done), off_t(pos + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += int(got);
    }
    return true;
  }
  if (!device.seek(pos)) return false;
  int done = 0;
  while (done < size) {
    const qint64 got = device.read(reinterpret_cast<char*>(header) + done, size - done);
    if (got <= 0) return false;
    done += int(got);
  }
  return true;
}

}  // namespace

QString FrameListing::FirstDamage() const {
  if (!Damaged()) return QString();
  return QStringLiteral("Frame %1 is damaged (%2)").arg(first_damaged + 1).arg(damage);
}

QString FrameListing::Summary() const {
  if (!Damaged()) return QString();
  return QStringLiteral("%1; %2 can be played.").arg(FirstDamage(), CountText(Playable(), "frame", "frames"));
}

namespace {

// Frame headers from `from` to the end of the file, found byte by byte: 16 bytes naming their own offset
// followed by a next offset that lies behind the header and inside the file.
int CountFrameHeaders(QIODevice& device, qint64 from, int header_size) {
  const qint64 size = device.size();
  constexpr qint64 kBlock = 1 << 20;
  QByteArray block;
  int count = 0;
  for (qint64 at = from; at + header_size <= size; at += kBlock) {
    if (!device.seek(at)) break;
    block = device.read(std::min<qint64>(kBlock + 15, size - at));
    const auto* b = reinterpret_cast<const uint8_t*>(block.constData());
    for (qint64 i = 0; i < kBlock && i + 16 <= block.size(); ++i) {
      const uint64_t here = uint64_t(at + i);
      if (b[i] != uint8_t(here) || le::ReadU64(b + i) != here) continue;
      const uint64_t next = le::ReadU64(b + i + 8);
      if (next >= here + uint64_t(header_size) && next <= uint64_t(size)) ++count;
    }
  }
  return count;
}

}  // namespace

FrameListing ListFrames(QIODevice& device, qint64 start, int header_size,
                        const std::function<void(qint64)>& progress) {
  FrameListing out;
  if (header_size <= 0 || header_size > kMaxHeaderSize) return out;
  const qint64 size = device.size();
  qint64 pos = start;
  const auto note = [&out](const QString& why) {
    if (out.first_damaged < 0) {
      out.first_damaged = out.frames.size();
      out.damage = why;
    }
  };
  const auto broken = [&](const QString& why) {
    note(why);
    out.chain_broken = true;
    out.broken_at = uint64_t(pos);
    out.unreachable_frames = CountFrameHeaders(device, pos + 1, header_size);
  };
  uint8_t header[kMaxHeaderSize];
  while (pos < size) {
    if (!ReadHeaderAt(device, pos, header, header_size)) {
      broken(QStringLiteral("the file ends inside its header"));
      break;
    }
    const uint64_t current = le::ReadU64(header);
    const uint64_t next = le::ReadU64(header + 8);
    const uint64_t here = uint64_t(pos);
    if (next > uint64_t(size)) {
      broken(QStringLiteral("it runs past the end of the file"));
      break;
    }
    if (next < here + uint64_t(header_size)) {
      broken(next <= here ? QStringLiteral("its next-frame offset points back to %1").arg(next)
                          : QStringLiteral("its next-frame offset %1 lies inside its header").arg(next));
      break;
    }
    FrameEntry entry;
    entry.offset = here;
    entry.length = next - here;
    if (header_size >= 32) entry.package_count = le::ReadU64(header + 24);
    QString why;
    if (current != here) {
      why = QStringLiteral("its header names offset %1 as its own, not %2").arg(current).arg(here);
    } else if (entry.length > kMaxFrameLength) {
      why = QStringLiteral("it is %1 bytes long").arg(entry.length);
    }
    if (!why.isEmpty()) {
      // A damaged header is walked over only when a sound frame (or the end of the file) follows it; a header
      // that is garbage throughout would lead the walk into the middle of other data.
      uint8_t behind[kMaxHeaderSize];
      const bool resumes = next == uint64_t(size) ||
                           (ReadHeaderAt(device, qint64(next), behind, header_size) && le::ReadU64(behind) == next);
      if (!resumes) {
        broken(why);
        break;
      }
      note(why);
      entry.damaged = true;
      ++out.damaged_frames;
    }
    // GCC 12 sees the vector's header where its storage begins and warns of a write past it when append is
    // inlined here (a false -Wstringop-overflow).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    out.frames.append(entry);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    pos = qint64(next);
    if (progress) progress(pos);
  }
  return out;
}

}  // namespace tvk_format
