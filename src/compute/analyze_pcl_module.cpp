/*
 * Runs two kinds of job on a pool, picking the records and points at given window positions and
 * computing statistics over records, and brings the results back to the module's thread. A pick
 * request reads the play mode's source on the calling thread, then a producer walks the window's
 * frames on a pool thread. Its Finished signal becomes a mailbox post, whose handler collects the
 * result, deletes the producer and emits PickFinished. One pick runs at a time; statistics take
 * the same route but end in a callback.
 */
#include "analyze_pcl_module.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "base/core_services.h"
#include "base/soft_check.h"
#include "base/thread_mailbox.h"
#include "base/worker_thread.h"
#include "compute_pcl_module.h"
#include "compute/compute_log.h"

namespace analyze_pcl {

// The labels stand in the order of the enum, which indexes them; a value outside it gives an empty
// string, not null.
const char* StatisticItemLabel(StatisticItem item) {
  static const char* const kLabels[kStatisticItemCount] = {
      "X(m)", "Y(m)", "Z(m)", "Ori X(0.001m)", "Ori Y(0.001m)", "Ori Z(0.001m)", "Ori Radius(0.001m)",
      "Ori Theta(0.01deg)", "Ori Phi(0.01deg)"};
  const int i = int(item);
  return (i >= 0 && i < kStatisticItemCount) ? kLabels[i] : "";
}

namespace {
double AnalyzeValueOf(const PclPointDetail& r, int item) {
  switch (item) {
    case kX: return double(r.x);
    case kY: return double(r.y);
    case kZ: return double(r.z);
    case kOriX: return double(r.raw_x);
    case kOriY: return double(r.raw_y);
    case kOriZ: return double(r.raw_z);
    case kOriRadius: return double(r.depth);
    case kOriTheta: return double(r.theta);
    case kOriPhi: return double(r.phi);
    default: return 0.0;
  }
}
}  // namespace

// Takes two passes, because the deviations need the finished mean. For the values 2 and 4 the mean
// is 3, the squares sum to 2, and the square root of 2 / 2 gives a deviation of 1.
StatisticMap ComputeStatistics(const QVector<PclPointDetail>& records) {
  StatisticMap result;
  StatisticResult s[kStatisticItemCount];
  const int n = records.size();
  if (n > 0) {
    for (int item = 0; item < kStatisticItemCount; ++item) {
      // Starting from the first record rather than from zero keeps a false 0 out of the extremes
      // when all values lie on one side of it.
      s[item].maximum = s[item].minimum = AnalyzeValueOf(records.first(), item);
    }
    for (const PclPointDetail& r : records) {
      for (int item = 0; item < kStatisticItemCount; ++item) {
        const double v = AnalyzeValueOf(r, item);
        s[item].minimum = std::min(v, s[item].minimum);
        s[item].maximum = std::max(v, s[item].maximum);
        // Holds the plain sum until the division after the loop; standard_deviation likewise holds
        // the sum of squares at first.
        s[item].mean += v;
      }
    }
    for (auto& item : s) item.mean /= double(n);
    for (const PclPointDetail& r : records) {
      for (int item = 0; item < kStatisticItemCount; ++item) {
        const double d = AnalyzeValueOf(r, item) - s[item].mean;
        s[item].standard_deviation += d * d;
      }
    }
    for (auto& item : s) item.standard_deviation = std::sqrt(item.standard_deviation / double(n));
  }
  // Runs for an empty input too, so the map has an entry for each item either way.
  for (int item = 0; item < kStatisticItemCount; ++item) result.insert(StatisticItem(item), s[item]);
  return result;
}

}  // namespace analyze_pcl

// ---------------------------------------------------------------------------------------------------------------
// PickedPositions

PickedPositions PickedPositions::Of(std::vector<int> positions) {
  PickedPositions p;
  p.lists = std::make_shared<const Lists>(Lists{std::move(positions)});
  p.parts.push_back(Part{0, 0});
  return p;
}

// Skips parts that name no existing list, by the same rule as Positions(), which reserves its
// space by this count.
std::size_t PickedPositions::Count() const {
  std::size_t n = 0;
  for (const Part& part : parts)
    if (lists && part.list < lists->size()) n += (*lists)[part.list].size();
  return n;
}

// Lists {0, 2} and {1} at offsets 0 and 5 give 0, 2, 6.
std::vector<int> PickedPositions::Positions() const {
  std::vector<int> out;
  out.reserve(Count());
  for (const Part& part : parts) {
    if (!lists || part.list >= lists->size()) continue;
    const int offset = int(part.offset);
    for (int index : (*lists)[part.list]) out.push_back(offset + index);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// AreaPickedDataProducer

AreaPickedDataProducer::AreaPickedDataProducer(PickedPositions picked, Fetch fetch, bool refused,
                                               const QString& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The object has to outlive run(): OnPickFinished still reads the results from it and then
  // deletes it.
  setAutoDelete(false);
  picked_ = std::move(picked);
  fetch_ = std::move(fetch);
  refused_ = refused;
  reason_ = refused ? reason : QString();
  picked_cloud_ = std::make_shared<DisplayCloud>();
}

void AreaPickedDataProducer::run() {
  {
    // Held for the whole read, so the getters wait until the pick is done. Stop() gets through
    // meanwhile because its flag is atomic and needs no lock.
    std::lock_guard<std::mutex> lock(mutex_);
    picked_cloud_->clear();
    picked_records_.clear();
    taken_from_.clear();
    next_ = 0;
    offset_ = 0;
    mismatch_ = false;
    const auto stopped = [this] { return stop_.load(); };
    // A pick that is not refused but has no fetch skips the read below and ends as kPicked with no
    // points.
    outcome_ = refused_ ? AnalyzeDataSet::Outcome::kRefused : AnalyzeDataSet::Outcome::kPicked;
    indices_ = picked_.Positions();
    picked_ = PickedPositions();  // the display's lists go as soon as they are read
    if (!refused_ && fetch_) {
      // The window is read once, frame by frame, oldest first: the picked indices are taken in ascending order,
      // and only the frames that hold one of them have their records decoded.
      order_.resize(indices_.size());
      // order_ holds places in indices_, not the indices themselves: 7, 2, 5 give the order 1, 2,
      // 0. The stable sort keeps equal indices in the order they were given.
      std::iota(order_.begin(), order_.end(), 0);
      ascending_ = std::is_sorted(indices_.begin(), indices_.end());
      if (!ascending_)
        std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) { return indices_[size_t(a)] < indices_[size_t(b)]; });
      while (next_ < order_.size() && indices_[size_t(order_[next_])] < 0) ++next_;  // outside the window
      // Negative indices sort to the front and were stepped over above, so they take no room here.
      // The clamp is there because QVector counts in int.
      picked_records_.reserve(int(std::min<size_t>(indices_.size() - next_, size_t(std::numeric_limits<int>::max()))));
      picked_cloud_->reserve(indices_.size() - next_);
      // The flag is looked at once more after the read, so a stop that came during the last frame
      // still ends the pick.
      if (!fetch_([this](TakenFrame& frame) { TakeFrame(frame); }, stopped) || stopped())
        outcome_ = AnalyzeDataSet::Outcome::kEnded;
    }
    // A mismatch leaves the outcome at kPicked but drops every point taken so far.
    if (outcome_ != AnalyzeDataSet::Outcome::kPicked || mismatch_) {
      picked_records_ = QVector<PclPointDetail>();
      // Swapping with a temporary frees the storage, where clear() would keep the capacity.
      DisplayCloud().swap(*picked_cloud_);
    } else if (!taken_from_.empty()) {
      // The indices came in another order: the picked points go into the order of their indices.
      std::vector<int> by_place(taken_from_.size());
      // For the indices 7, 2, 5 the points were taken as 2, 5, 7 with the places 1, 2, 0. Sorting
      // by those places gives 2, 0, 1, which reads the points back as 7, 2, 5.
      std::iota(by_place.begin(), by_place.end(), 0);
      std::sort(by_place.begin(), by_place.end(), [this](int a, int b) { return taken_from_[size_t(a)] < taken_from_[size_t(b)]; });
      QVector<PclPointDetail> records;
      records.reserve(picked_records_.size());
      DisplayCloud points;
      points.reserve(picked_cloud_->size());
      for (int j : by_place) {
        records.append(picked_records_.at(j));
        points.push_back((*picked_cloud_)[size_t(j)]);
      }
      picked_records_ = std::move(records);
      picked_cloud_->swap(points);
    }
    order_ = std::vector<int>();
    taken_from_ = std::vector<int>();
    indices_ = std::vector<int>();
  }
  // Emitted after the lock is released, since the handler takes the same mutex on another thread
  // and then deletes this object. Use no member after this line.
  emit Finished(this);
}

// Called by the fetch inside run(), with the mutex held, once per frame in window order. The frame
// covers the positions from offset_ up to but not including end: with offset_ 100 and 50 points,
// index 120 is the frame's point 20.
void AreaPickedDataProducer::TakeFrame(TakenFrame& frame) {
  const int64_t n = int64_t(frame.points.size());
  const int64_t end = offset_ + n;
  const auto index_at = [this](size_t j) { return int64_t(indices_[size_t(order_[j])]); };
  // Starts from the displayed point to keep the top byte of its rgba, then takes the position from
  // the record and replaces the colour. The record is given its position in the whole window as
  // its index.
  const auto take = [&](PclPointDetail& record, size_t i, int index) {
    DisplayPoint point = frame.points[i];
    point.x = record.x;
    point.y = record.y;
    point.z = record.z;
    point.rgba = (point.rgba & 0xFF000000u) | DisplayPoint::Pack(255, 0, 0, 0);
    record.index = index;
    picked_cloud_->push_back(point);
  };
  if (!mismatch_ && next_ < order_.size() && index_at(next_) < end) {
    // Record i of a frame describes its point i: a frame whose counts disagree spoils the whole pick.
    if (ascending_ && n > 0 && index_at(next_) == offset_ && next_ + size_t(n) <= order_.size() &&
        index_at(next_ + size_t(n) - 1) == end - 1) {
      // Every point of the frame, in order (a pick of a whole window): its records are decoded straight into
      // the result.
      const int base = picked_records_.size();
      frame.AppendRecordsTo(picked_records_);
      if (picked_records_.size() - base != n) {
        picked_records_.resize(base);
        mismatch_ = true;
      } else {
        // Taken only after the append, which may have moved the vector's storage.
        PclPointDetail* records = picked_records_.data() + base;
        for (int64_t i = 0; i < n; ++i) take(records[i], size_t(i), int(offset_ + i));
        next_ += size_t(n);
      }
    } else {
      const QVector<PclPointDetail>& records = frame.Records();
      if (int64_t(records.size()) != n) {
        mismatch_ = true;
      } else {
        for (; next_ < order_.size() && index_at(next_) < end; ++next_) {
          const int index = int(index_at(next_));
          // A copy, because the frame's records are read-only here and take() writes the index; an
          // index given twice yields two entries.
          PclPointDetail record = records.at(int(index - offset_));
          take(record, size_t(index - offset_), index);
          picked_records_.append(record);
          // Stays empty for ascending indices, which tells run() that no reordering is needed.
          if (!ascending_) taken_from_.push_back(order_[next_]);
        }
      }
    }
  }
  // Advances for frames without a picked point too, or the positions of all later frames would be
  // wrong.
  offset_ = end;
}

// Empties the producer: a second call returns an empty vector.
std::shared_ptr<QVector<PclPointDetail>> AreaPickedDataProducer::GetPickedData() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto out = std::make_shared<QVector<PclPointDetail>>(std::move(picked_records_));
  picked_records_ = QVector<PclPointDetail>();
  return out;
}

std::shared_ptr<DisplayCloud> AreaPickedDataProducer::GetPickedPoints() {
  std::lock_guard<std::mutex> lock(mutex_);
  return picked_cloud_;
}

AnalyzeDataSet::Outcome AreaPickedDataProducer::Outcome() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outcome_;
}

QString AreaPickedDataProducer::Reason() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reason_;
}

// ---------------------------------------------------------------------------------------------------------------
// AreaPickedDataComputer

AreaPickedDataComputer::AreaPickedDataComputer(std::shared_ptr<const QVector<PclPointDetail>> records) {
  std::lock_guard<std::mutex> lock(mutex_);
  setAutoDelete(false);
  records_ = std::move(records);
}

void AreaPickedDataComputer::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null records count as an empty set and give zeros.
    result_ = analyze_pcl::ComputeStatistics(records_ ? *records_ : QVector<PclPointDetail>());
  }
  emit Finished(this);
}

// Moves the result out, so a second call returns an empty map.
analyze_pcl::StatisticMap AreaPickedDataComputer::GetComputeResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  analyze_pcl::StatisticMap out = std::move(result_);
  result_ = analyze_pcl::StatisticMap();
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// AnalyzePclModule

namespace {
// `held`'s contents under a new owner whose last holder has them freed on `pool`: a pick's records and points
// (over 600 MB for a window of 6.48 million points) take the GUI thread, where the table, the overlay and the
// next pick let them go, a tenth of a second and more to free. Freed where they are let go once the pool has
// ended.
template <typename T>
std::shared_ptr<T> FreedOnPool(std::shared_ptr<T> held, const std::shared_ptr<WorkerPool>& pool) {
  if (!held) return held;
  // A weak reference, so that a pick still held somewhere does not keep the pool and its threads
  // alive.
  const std::weak_ptr<WorkerPool> weak = pool;
  // Moves the contents out of `held`, so any other holder of it is left with a moved-from object.
  return std::shared_ptr<T>(new T(std::move(*held)), [weak](T* contents) {
    if (const std::shared_ptr<WorkerPool> alive = weak.lock())
      if (alive->Post([contents] { delete contents; })) return;
    // Reached when the pool is gone or did not accept the job.
    delete contents;
  });
}
}  // namespace

AnalyzePclModule* AnalyzePclModule::instance_ = nullptr;

AnalyzePclModule::Internal::Internal(AnalyzePclModule* o)
    : owner(o), pool(std::make_shared<WorkerPool>("AnalyzePool", 2)), mailbox(new ThreadMailbox(this)) {}

AnalyzePclModule::Internal::~Internal() {
  // A running pick gives up at its next look: the wait is for one frame of its window at most.
  if (running) running->Stop();
  // The jobs use the producer and post to the mailbox, so both must stay until the pool is idle.
  pool->WaitForDone();
  pool.reset();
  mailbox->Close();  // drops the pick's finish, if it was still to be handled
  // OnPickFinished normally deletes the producer; a finish dropped with the mailbox leaves that to
  // this line. It is null when no pick is open.
  delete running;
}

void AnalyzePclModule::Internal::OnPickFinished(QObject* object) {
  if (!object) throw std::runtime_error("Pick Exception");
  auto* producer = dynamic_cast<AreaPickedDataProducer*>(object);
  if (!producer) {
    delete object;
    throw std::runtime_error("Cannot dynamic cast producer from QObject");
  }
  auto data = std::make_shared<AnalyzeDataSet>();
  // The results are taken out before the producer is deleted below.
  data->records = FreedOnPool(producer->GetPickedData(), pool);
  data->points = FreedOnPool(producer->GetPickedPoints(), pool);
  data->outcome = producer->Outcome();
  data->reason = producer->Reason();
  // Compares the source's change count now with the one noted at the request; a source without a
  // count never reports a change.
  const bool window_changed =
      running == producer && running_changes && running_changes() != running_changes_at;
  if ((producer->StopAsked() || window_changed) && data->outcome == AnalyzeDataSet::Outcome::kPicked) {
    // Ended, or its window changed (another recording, window size or clear), after it had read the window but
    // before its finish came here: that window is no longer the one shown, so it finishes with nothing.
    data->outcome = AnalyzeDataSet::Outcome::kEnded;
    // Empty containers rather than null, so readers of an ended pick need no extra check.
    data->records = std::make_shared<QVector<PclPointDetail>>();
    data->points = std::make_shared<DisplayCloud>();
  }
  last_pick = data;
  // The state is settled before PickFinished goes out, so a slot can read the new result or start
  // the next pick right away.
  picking = false;
  if (running == producer) running = nullptr;
  delete producer;
  emit owner->PickFinished();
}

void AnalyzePclModule::Internal::OnComputeFinished(QObject* object) {
  if (!object) throw std::runtime_error("Analyze Exception");
  auto* computer = dynamic_cast<AreaPickedDataComputer*>(object);
  if (!computer) {
    delete object;
    throw std::runtime_error("Cannot dynamic cast computer from QObject");
  }
  if (callback) {
    const analyze_pcl::StatisticMap result = computer->GetComputeResult();
    callback(result);
  }
  delete computer;
}

void AnalyzePclModule::Initialize() {
  if (!instance_) instance_ = new AnalyzePclModule;
}

AnalyzePclModule* AnalyzePclModule::Instance() { return instance_; }

// Blocks until the pool's jobs have ended, because deleting the module destroys its Internal.
// Instance() gives null afterwards, until Initialize() is called again.
void AnalyzePclModule::Destroy() {
  delete instance_;
  instance_ = nullptr;
}

AnalyzePclModule::AnalyzePclModule() : internal_(new Internal(this)) {
  // Live mode reads the live window; refused while sampling (the window is still changing).
  AnalyzeWindowSource live;
  live.busy = [] {
    ComputePclModule* module = ComputePclModule::Instance();
    return module && module->IsSampling();
  };
  live.busy_text = QStringLiteral("No points picked: stop sampling to pick points");
  live.fetch = [](const TakenFrameSink& take, const AnalyzeWindowSource::Stopped& stopped) {
    ComputePclModule* module = ComputePclModule::Instance();
    // Without a compute module this reports success with no frames, so the pick ends as kPicked
    // with no points.
    return !module || module->ReadWindow(take, stopped);
  };
  // No `changes` is set here, so a live pick that has read its window is not dropped later for a
  // changed count.
  internal_->sources.insert(CoreServices::kPlayLive, live);
}

AnalyzePclModule::~AnalyzePclModule() { delete internal_; }

// Replaces an earlier source of the same mode. A pick already running keeps the copies it took
// when it was asked for.
void AnalyzePclModule::SetWindowSource(int play_mode, AnalyzeWindowSource source) {
  internal_->sources.insert(play_mode, std::move(source));
}

int AnalyzePclModule::PickPoints(const std::vector<int>& indices) { return PickPoints(PickedPositions::Of(indices)); }

int AnalyzePclModule::PickPoints(PickedPositions picked) {
  if (TVK_FAIL_IF(internal_->picking, lcCompute, "a pick is still running")) return -1;
  // Everything the pick needs of the GUI side is read here, on the GUI thread.
  const int mode = CoreServices::CurrentPlayMode();
  AreaPickedDataProducer::Fetch fetch;
  // Stays true for a mode without a source, which refuses the pick with an empty reason.
  bool refused = true;
  QString reason;
  auto it = internal_->sources.constFind(mode);
  if (it != internal_->sources.constEnd()) {
    // A source without `busy` is never refused.
    refused = it->busy ? it->busy() : false;
    if (refused) reason = it->busy_text;
    fetch = it->fetch;
  }
  auto* producer = new AreaPickedDataProducer(std::move(picked), fetch, refused, reason);
  // Finished comes from a pool thread; the handler runs on this module's thread.
  Internal* internal = internal_;
  // The direct connection runs the lambda on the emitting pool thread, where it does nothing but
  // post. The post is thus made before run() returns, and the destructor, by waiting for the pool,
  // knows that no further one can reach the mailbox it closes.
  connect(
      producer, &AreaPickedDataProducer::Finished, internal_,
      [internal](QObject* object) { internal->mailbox->Post([internal, object] { internal->OnPickFinished(object); }); },
      Qt::DirectConnection);
  internal_->last_pick.reset();
  internal_->picking = true;
  internal_->running = producer;
  internal_->running_changes = it != internal_->sources.constEnd() ? it->changes : nullptr;
  // Noted before the job is posted, so a change during the read shows up as a different count.
  internal_->running_changes_at = internal_->running_changes ? internal_->running_changes() : 0;
  internal_->pool->Post([producer] { producer->run(); });
  return 1;
}

// Only raises the flag: IsPicking() stays true until the finish has been handled, and a new pick
// is turned down until then.
void AnalyzePclModule::EndPick() {
  if (internal_->running) internal_->running->Stop();
}

// Null before the first pick has finished and while one is running.
std::shared_ptr<const AnalyzeDataSet> AnalyzePclModule::GetPickedData() const { return internal_->last_pick; }

bool AnalyzePclModule::IsPicking() const { return internal_->picking; }

// Shares the records with the job instead of copying them, so they must not be altered while it
// runs. OnComputeFinished deletes the computer.
void AnalyzePclModule::AnalyzePoints(std::shared_ptr<const QVector<PclPointDetail>> records,
                                     StatisticCallback callback) {
  auto* computer = new AreaPickedDataComputer(std::move(records));
  Internal* internal = internal_;
  connect(
      computer, &AreaPickedDataComputer::Finished, internal_,
      [internal](QObject* object) { internal->mailbox->Post([internal, object] { internal->OnComputeFinished(object); }); },
      Qt::DirectConnection);
  internal_->callback = std::move(callback);
  internal_->pool->Post([computer] { computer->run(); });
}
