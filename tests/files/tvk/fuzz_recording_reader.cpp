// libFuzzer target: any bytes as a recording, indexed by both readers, every listed frame read back (a damaged
// one empty) and split into its packages.
#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "files/tvk/recording_format.h"
#include "files/tvk/tvk_ver10_file.h"
#include "files/tvk/tvk_ver11_file.h"

namespace {
void Exercise(PointCloudFile& reader, QBuffer& buffer) {
  int last = 0;
  int count = 0;
  QObject::connect(&reader, &PointCloudFile::MsgInitFilePercent, [&](int p) {
    // Reports rise within 1..100 and end with exactly one 101 or -1.
    if (last == 101 || last == -1) __builtin_trap();
    if (p != 101 && p != -1 && (p < 1 || p > 100 || p <= last)) __builtin_trap();
    last = p;
    ++count;
  });
  reader.SetDevice(&buffer);
  reader.InitFile();
  if (count == 0 || (last != 101 && last != -1)) __builtin_trap();
  if (last == -1 && reader.FrameCount() != 0) __builtin_trap();
  const int frames = reader.FrameCount();
  for (int i = 0; i < frames && i < 64; ++i) {
    // A sound frame reads back whole; a frame listed as damaged reads back empty (it plays as an empty frame).
    tvk_format::FrameEntry entry;
    if (!reader.FrameAt(static_cast<unsigned>(i), entry)) __builtin_trap();
    QByteArray data;
    const int read = reader.ReadFrame(static_cast<unsigned>(i), data);
    if (entry.damaged ? (read != 0 || !data.isEmpty()) : (read != 1 || uint64_t(data.size()) != entry.length))
      __builtin_trap();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const size_t length = static_cast<size_t>(data.size());
    const tvk_format::PackageSink take = [&](int, const uint8_t* package, int package_length) {
      if (package < bytes || package + package_length > bytes + length) __builtin_trap();
    };
    if (reader.FormatVersion() == tvk_format::kFormatVer11) {
      tvk_format::SplitVer11Frame(bytes, length, reader.DeviceList().size(), take);
    } else {
      tvk_format::SplitOldFrame(bytes, length, reader.DeviceList().size(), take);
    }
  }
  for (const Tvk11DeviceInfo& d : reader.DeviceList()) {
    if (d.device_index > tvk_format::kMaxDeviceIndex) __builtin_trap();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
  tvk_format::DetectKind(bytes);
  {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TvkVer11File reader;
    Exercise(reader, buffer);
  }
  {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TvkVer10File reader;
    Exercise(reader, buffer);
  }
  return 0;
}
