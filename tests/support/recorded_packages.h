#pragma once
// Reads a recording back as the player does: every package of every frame, in order.

#include <QByteArray>
#include <QString>

#include "files/tvk/recording_format.h"
#include "files/tvk/tvk_ver11_file.h"

namespace test_support {

// Hands each package of the version 1.1 recording at `path` to `take` (device index, bytes with the device-index
// byte first, length), frame by frame, for devices below `device_count`. Returns what went wrong: empty when the
// file opened, reported no damage and every frame was read.
inline QString ForEachRecordedPackage(const QString& path, const tvk_format::PackageSink& take,
                                      int device_count = 27) {
  TvkVer11File reader;
  if (!reader.OpenFile(path)) return QStringLiteral("the recording %1 does not open").arg(path);
  reader.InitFile();
  if (!reader.DamageText().isEmpty()) return reader.DamageText();
  for (int i = 0; i < reader.FrameCount(); ++i) {
    QByteArray frame;
    if (reader.ReadFrame(unsigned(i), frame) != 1) return QStringLiteral("frame %1 of %2 unread").arg(i).arg(path);
    tvk_format::SplitVer11Frame(reinterpret_cast<const uint8_t*>(frame.constData()), size_t(frame.size()),
                                device_count, take);
  }
  return QString();
}

}  // namespace test_support
