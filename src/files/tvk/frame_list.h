#pragma once
// The one rule by which a recording is listed frame by frame, shared by playback indexing and conversion.
//
// Frames are walked along the chain of next offsets from the first frame. A frame whose extent is known
// (its next offset lies after its header and inside the file) is listed. A frame whose own header
// contradicts the chain (its current offset is not where the chain found it, or it is longer than any real
// frame) is listed as damaged when the chain resumes with a sound frame behind it (or the file ends there):
// it keeps its place in time, its packages are not used, and the frames behind it stay playable. A frame
// whose extent cannot be known (its header is cut, its next offset points back, at itself or past the end of
// the file) ends the listing: the frames behind it cannot be reached.

#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

class QIODevice;

namespace tvk_format {

// Far above any real frame (a full hub sends about 1.5 MB per 50 ms): a longer frame is damage.
constexpr uint64_t kMaxFrameLength = 256ull << 20;

struct FrameEntry {
  uint64_t offset = 0;         // where the chain found the frame header
  uint64_t length = 0;         // frame header included
  uint64_t package_count = 0;  // older layouts: the count stored in the header (listing does not use it)
  bool damaged = false;        // its header contradicts the chain: the frame is played and converted empty
};

struct FrameListing {
  QVector<FrameEntry> frames;
  int damaged_frames = 0;    // listed frames marked damaged
  int first_damaged = -1;    // index of the first damaged frame (listed, or the one that ended the listing)
  bool chain_broken = false;  // the listing ended before the end of the file
  uint64_t broken_at = 0;     // where the frame that ended the listing starts (chain_broken)
  // Frames behind the one that ended the listing, which the chain cannot reach: headers further on in the file
  // that name their own offset and a next offset inside the file (chain_broken).
  int unreachable_frames = 0;
  QString damage;            // what is wrong with the first damaged frame

  bool Damaged() const { return first_damaged >= 0; }
  int Playable() const { return frames.size() - damaged_frames; }
  // "Frame 51 is damaged (...)" (frames counted from 1), empty when undamaged.
  QString FirstDamage() const;
  // "Frame 51 is damaged (...); 152 frames can be played.", empty when undamaged.
  QString Summary() const;
};

// Lists the frames of `device` from `start` (the first frame) with headers of `header_size` bytes (24 in
// version 1.1, 32 in the older layouts). `progress` is called after each listed frame with the position
// reached. The device's position is left anywhere.
FrameListing ListFrames(QIODevice& device, qint64 start, int header_size,
                        const std::function<void(qint64 position)>& progress = {});

}  // namespace tvk_format
