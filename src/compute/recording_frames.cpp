#include "recording_frames.h"

#include <algorithm>
#include <new>

#include "base/point_packet_layout.h"

namespace {
// Buffers kept for later hand-overs: as many as the frames in flight take (about the recorder's backlog window),
// none larger than a few frames of a full hub, so a recording at full speed keeps touching the same pages.
constexpr size_t kMaxSpares = 256;
constexpr uint64_t kMaxSpareRoom = 8ull << 20;
constexpr uint64_t kNotRecorded = ~0ull;  // the frame of packets that came before the recording
}  // namespace

int64_t RecordingClock::NowNs() const {
  std::chrono::steady_clock::time_point t;
  {
    std::lock_guard<std::mutex> l(lock_);
    t = now_ ? now_() : std::chrono::steady_clock::now();
  }
  return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

void RecordingClock::Set(Now now) {
  std::lock_guard<std::mutex> l(lock_);
  now_ = std::move(now);
}

RecordingFrames::RecordingFrames(int64_t start_ns) : start_ns_(start_ns), spares_(std::make_shared<Spares>()) {}

int RecordingFrames::SourceLocked(const void* key) {
  for (size_t i = 0; i < sources_.size(); ++i)
    if (sources_[i].key == key) return int(i);
  Source s;
  s.key = key;
  sources_.push_back(s);
  return int(sources_.size() - 1);
}

void RecordingFrames::AppendLocked(uint64_t index, int s, const std::shared_ptr<const SelfAdaptBuffer>& bytes,
                                   uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (index < taken_) index = taken_;
  const uint64_t at = index - taken_;
  while (pending_.size() <= at) pending_.emplace_back();
  Pending& frame = pending_[at];
  if (frame.by_source.size() <= size_t(s)) frame.by_source.resize(size_t(s) + 1);
  std::vector<Slice>& slices = frame.by_source[size_t(s)];
  if (!slices.empty() && slices.back().bytes == bytes && slices.back().offset + slices.back().length == offset)
    slices.back().length += length;
  else
    slices.push_back(Slice{bytes, offset, length});
  frame.bytes += length;
  bytes_held_ += length;
  any_bytes_ = true;
}

bool RecordingFrames::Add(const void* source, SelfAdaptBuffer& bytes, const std::vector<ArrivalSpan>& arrivals,
                          int64_t handed_ns, int64_t covered_ns) {
  const uint64_t size = bytes.Size();
  std::shared_ptr<const SelfAdaptBuffer> kept;
  if (size != 0) {
    // The bytes change buffers: the source goes on with a spare one (with room), the recording keeps the full one
    // until the recorder has written it, when it becomes a spare in turn.
    std::unique_ptr<SelfAdaptBuffer> holder;
    {
      std::lock_guard<std::mutex> l(spares_->lock);
      if (!spares_->buffers.empty()) {
        holder = std::move(spares_->buffers.back());
        spares_->buffers.pop_back();
      }
    }
    if (!holder) holder.reset(new (std::nothrow) SelfAdaptBuffer);
    if (!holder) return false;
    holder->Swap(bytes);
    std::weak_ptr<Spares> spares = spares_;
    kept = std::shared_ptr<const SelfAdaptBuffer>(holder.release(), [spares](const SelfAdaptBuffer* b) {
      std::unique_ptr<SelfAdaptBuffer> buffer(const_cast<SelfAdaptBuffer*>(b));
      std::shared_ptr<Spares> to = spares.lock();
      if (!to || buffer->Capacity() > kMaxSpareRoom) return;
      buffer->Clear();
      std::lock_guard<std::mutex> l(to->lock);
      if (to->buffers.size() < kMaxSpares) to->buffers.push_back(std::move(buffer));
    });
  }
  std::lock_guard<std::mutex> l(lock_);
  const int s = SourceLocked(source);
  if (covered_ns >= 0) sources_[size_t(s)].covered_ns = std::max(sources_[size_t(s)].covered_ns, covered_ns);
  if (!kept) return true;
  const uint8_t* data = kept->Data();
  const auto frame_of = [&](int64_t t) -> uint64_t {
    if (t <= start_ns_) return taken_;
    return std::max<uint64_t>(taken_, uint64_t((t - start_ns_) / kFrameNs));
  };
  size_t span = 0;
  uint64_t span_begin = 0;  // where arrivals[span] begins in `data`
  uint64_t run_begin = 0;   // the entries of one frame go in one stretch
  uint64_t run_frame = 0;
  bool run_open = false;
  for (uint64_t pos = 0; pos < size;) {
    // An entry: the device-index byte and the packet, whose data type gives its length. Bytes that are no whole
    // entry (never handed over by the live pipeline) go with the entry before them.
    uint64_t length = size - pos;
    if (length >= uint64_t(1 + point_packet::kHeaderSize)) {
      const int packet = point_packet::Length(data[pos + 1 + point_packet::kDataTypePos]);
      if (packet > 0 && uint64_t(packet) + 1 <= length) length = uint64_t(packet) + 1;
    }
    // The entry's time is that of its middle byte: the entries of a span arrived one after another through it.
    const uint64_t middle = pos + length / 2;
    while (span < arrivals.size() && span_begin + arrivals[span].bytes <= middle) span_begin += arrivals[span++].bytes;
    int64_t t = handed_ns;
    bool before_start = false;
    if (span < arrivals.size() && arrivals[span].known) {
      const ArrivalSpan& a = arrivals[span];
      const double share = (double(middle - span_begin) + 0.5) / double(a.bytes);
      t = a.from_ns + int64_t(share * double(a.to_ns - a.from_ns));
      // Taken by a pull before the recording began (a frame tick that came late hands it over only now).
      before_start = a.to_ns < start_ns_;
    }
    const uint64_t frame = before_start ? kNotRecorded : frame_of(std::min(t, handed_ns));
    if (!run_open || frame != run_frame) {
      if (run_open && run_frame != kNotRecorded) AppendLocked(run_frame, s, kept, run_begin, pos - run_begin);
      run_open = true;
      run_begin = pos;
      run_frame = frame;
    }
    pos += length;
  }
  if (run_open && run_frame != kNotRecorded) AppendLocked(run_frame, s, kept, run_begin, size - run_begin);
  return true;
}

std::vector<RecordingFrames::Frame> RecordingFrames::TakeLocked(uint64_t end) {
  std::vector<Frame> out;
  if (end <= taken_) return out;
  out.reserve(size_t(end - taken_));
  for (; taken_ < end; ++taken_) {
    Frame frame;
    if (!pending_.empty()) {
      Pending& p = pending_.front();
      for (std::vector<Slice>& slices : p.by_source)
        for (Slice& slice : slices) frame.slices.push_back(std::move(slice));
      bytes_held_ -= std::min(bytes_held_, p.bytes);
      pending_.pop_front();
    }
    out.push_back(std::move(frame));
  }
  return out;
}

std::vector<RecordingFrames::Frame> RecordingFrames::TakeReady(const std::vector<const void*>& present,
                                                               int64_t now_ns) {
  std::lock_guard<std::mutex> l(lock_);
  if (ended_) return {};
  int64_t horizon = now_ns;
  for (const void* key : present) {
    for (const Source& s : sources_)
      if (s.key == key && s.covered_ns >= 0) horizon = std::min(horizon, s.covered_ns);
  }
  const int64_t limit = std::min(now_ns, std::max(horizon, now_ns - kHoldNs));
  if (limit < start_ns_) return {};
  return TakeLocked(uint64_t((limit - start_ns_) / kFrameNs));
}

std::vector<RecordingFrames::Frame> RecordingFrames::TakeAll(int64_t stop_ns) {
  std::lock_guard<std::mutex> l(lock_);
  if (ended_) return {};
  ended_ = true;
  if (!any_bytes_ && taken_ == 0) return {};
  uint64_t end = std::max<uint64_t>(taken_, stop_ns <= start_ns_ ? 1 : uint64_t((stop_ns - start_ns_) / kFrameNs) + 1);
  if (pending_.size() > end - taken_) {
    // Bytes of frames after the stop's (pulled between the stop and the moment their computer set the recording's
    // packets apart) join the last frame.
    if (end == taken_) ++end;
    Pending& last = pending_[size_t(end - taken_ - 1)];
    for (size_t i = size_t(end - taken_); i < pending_.size(); ++i) {
      Pending& later = pending_[i];
      if (last.by_source.size() < later.by_source.size()) last.by_source.resize(later.by_source.size());
      for (size_t s = 0; s < later.by_source.size(); ++s)
        for (Slice& slice : later.by_source[s]) last.by_source[s].push_back(std::move(slice));
      last.bytes += later.bytes;
    }
    pending_.resize(size_t(end - taken_));
  }
  return TakeLocked(end);
}

uint32_t RecordingFrames::FramesTaken() const {
  std::lock_guard<std::mutex> l(lock_);
  return uint32_t(taken_);
}

uint64_t RecordingFrames::FramesToCome(int64_t stop_ns) const {
  std::lock_guard<std::mutex> l(lock_);
  const uint64_t end = stop_ns <= start_ns_ ? 1 : uint64_t((stop_ns - start_ns_) / kFrameNs) + 1;
  return end > taken_ ? end - taken_ : 0;
}

uint64_t RecordingFrames::FramesHeld() const {
  std::lock_guard<std::mutex> l(lock_);
  return pending_.size();
}

uint64_t RecordingFrames::BytesHeld() const {
  std::lock_guard<std::mutex> l(lock_);
  return bytes_held_;
}
