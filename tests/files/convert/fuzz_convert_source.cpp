// libFuzzer target: the conversion's source reader on any bytes, as a version 1.0 and as a version 1.1
// recording: the frame listing (the routine playback lists by), reading every frame in pieces and decoding
// them. Listed frames lie inside the file, pieces hold whole packages, and a piece never decodes into more
// returns than its bytes can hold for their data types.
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

#include "files/convert/convert_source.h"
#include "files/point_budget.h"
#include "files/tvk/frame_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static QTemporaryDir dir;
  const QString path = dir.filePath("source.tvk");
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  // The listing itself, from any start, with both header sizes.
  {
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), int(size));
    buffer.open(QIODevice::ReadOnly);
    for (int header : {24, 32}) {
      const qint64 start = size > 0 ? qint64(data[0]) : 0;
      const tvk_format::FrameListing l = tvk_format::ListFrames(buffer, start, header);
      uint64_t at = uint64_t(start);
      for (const tvk_format::FrameEntry& e : l.frames) {
        if (e.offset != at || e.length < uint64_t(header) || e.offset + e.length > size) __builtin_trap();
        at = e.offset + e.length;
      }
      if (l.damaged_frames > l.frames.size() || (l.damaged_frames > 0 && l.first_damaged < 0)) __builtin_trap();
    }
  }
  for (int version : {1, 2}) {
    ConvertSource source(version);
    if (source.InitSrcFile(path) != 1) continue;
    for (const ConvertSource::FrameDetail& f : source.FrameList())
      if (f.offset + f.length > size) __builtin_trap();
    ConvertSource::Piece piece;
    for (int guard = 0; guard < 10000; ++guard) {
      if (source.NextPiece(&piece) != 1) break;
      uint64_t returns = 0;
      source.DecodePiece(piece, [&](const ConvertSource::Package& p) {
        if (p.count < 0 || p.count > ConvertSource::kMaxReturnsPerPackage) __builtin_trap();
        returns += uint64_t(p.count);
      });
      const uint64_t bound = version == 2 ? point_budget::MaxReturnsVer11(piece.bytes.size())
                                          : point_budget::MaxReturnsOld(piece.bytes.size());
      if (returns > bound) __builtin_trap();
    }
  }
  return 0;
}
