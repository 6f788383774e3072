#pragma once
// Area-pick statistics: the records and points inside a rectangle drawn over the view, and the mean,
// population standard deviation, maximum and minimum of each measured quantity over a set of records.
// Both jobs run on a pool of at most two threads and report back on the module's (GUI) thread.

#include <QMap>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVector>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compute/display_point.h"
#include "compute/pcl_point_detail.h"
#include "compute/point_frame_window.h"

class ThreadMailbox;
class WorkerPool;

namespace analyze_pcl {

enum StatisticItem : int {
  kX = 0,         // "X(m)"
  kY = 1,         // "Y(m)"
  kZ = 2,         // "Z(m)"
  kOriX = 3,      // "Ori X(0.001m)"
  kOriY = 4,      // "Ori Y(0.001m)"
  kOriZ = 5,      // "Ori Z(0.001m)"
  kOriRadius = 6, // "Ori Radius(0.001m)"
  kOriTheta = 7,  // "Ori Theta(0.01deg)"
  kOriPhi = 8,    // "Ori Phi(0.01deg)"
};
constexpr int kStatisticItemCount = 9;
// The point table's label of an item.
const char* StatisticItemLabel(StatisticItem item);

struct StatisticResult {
  double mean = 0;
  double standard_deviation = 0;
  double maximum = 0;
  double minimum = 0;
};

using StatisticMap = QMap<StatisticItem, StatisticResult>;

// All nine items over `records` (zeros for none).
StatisticMap ComputeStatistics(const QVector<PclPointDetail>& records);

}  // namespace analyze_pcl

// Result of a pick: the picked records and their display points (red), in the order of the picked indices.
struct AnalyzeDataSet {
  // How the pick ended: it read its window (whether or not the indices hit points); it was refused because
  // the source was busy (`reason` tells the user why, when the source says); or it was ended before it had
  // read its window (the window changed meanwhile, or AnalyzePclModule::EndPick). Only kPicked holds points.
  enum class Outcome { kPicked, kRefused, kEnded };
  std::shared_ptr<QVector<PclPointDetail>> records;
  std::shared_ptr<DisplayCloud> points;
  Outcome outcome = Outcome::kPicked;
  QString reason;
};

// The picked points as the display hands them over: per picked cloud the indices of its picked points, and
// where that cloud starts among the shown clouds laid end to end, oldest first. A pick of millions of points is
// handed over without a copy; the positions are worked out on the pick's thread.
struct PickedPositions {
  using Lists = std::vector<std::vector<int>>;
  struct Part {
    std::size_t list = 0;  // which of `lists`
    int64_t offset = 0;    // the shown points before its cloud
  };
  std::shared_ptr<const Lists> lists;
  std::vector<Part> parts;  // in the order of the shown clouds

  PickedPositions() {}  // not an aggregate: a braced list of positions means the vector of them
  // Positions given as they are: one list at offset 0.
  static PickedPositions Of(std::vector<int> positions);
  std::size_t Count() const;
  // offset + index for every index of every part, in order.
  std::vector<int> Positions() const;
};

// Where a pick reads the shown window of a play mode. `busy` runs on the GUI thread when the pick is asked for
// (true refuses the pick: the source is still changing, e.g. sampling or playing), and `busy_text` is what the
// user is then told. `fetch` runs on a pool thread: it hands `take` the window's frames in the order the
// display lays them end to end (each frame's points, and its records when `take` asks), taking the source's
// own locks only briefly; it asks `stopped` often and gives up when it returns true. It returns false when it
// gave up or the window changed while it was read (what it handed is then not the window).
struct AnalyzeWindowSource {
  using Stopped = std::function<bool()>;
  std::function<bool()> busy;
  QString busy_text;
  std::function<bool(const TakenFrameSink& take, const Stopped& stopped)> fetch;
  // The count of the changes of the window on display (another recording or none, a new window size, a seek,
  // cleared, played), when the source has one: a pick whose window changed after it was asked for, also once
  // it has read the window, ends with nothing when its result comes (it is not the window shown any more).
  std::function<uint64_t()> changes;
};

class AreaPickedDataProducer : public QObject, public QRunnable {
  Q_OBJECT

 public:
  using Fetch = decltype(AnalyzeWindowSource::fetch);
  // `refused`: the pick yields nothing and says `reason`; `fetch` null: it yields nothing. Everything it needs
  // is copied here (GUI thread).
  AreaPickedDataProducer(PickedPositions picked, Fetch fetch, bool refused, const QString& reason = QString());
  void run() override;
  // Any thread: the pick gives up before the next frame of its window and finishes with nothing (kEnded).
  void Stop() { stop_.store(true); }
  bool StopAsked() const { return stop_.load(); }

  // Module thread, after Finished: moves the picked records out / shares the picked cloud / how it ended.
  std::shared_ptr<QVector<PclPointDetail>> GetPickedData();
  std::shared_ptr<DisplayCloud> GetPickedPoints();
  AnalyzeDataSet::Outcome Outcome();
  QString Reason();

 signals:
  void Finished(QObject* object);

 private:
  std::mutex mutex_;  // hands the fields between the GUI and the pool thread
  // Takes the picked points of the window's next frame.
  void TakeFrame(TakenFrame& frame);

  PickedPositions picked_;  // made into indices_ as the pick starts
  std::vector<int> indices_;
  Fetch fetch_;
  bool refused_ = false;
  QString reason_;
  std::atomic<bool> stop_{false};
  AnalyzeDataSet::Outcome outcome_ = AnalyzeDataSet::Outcome::kPicked;
  QVector<PclPointDetail> picked_records_;
  std::shared_ptr<DisplayCloud> picked_cloud_;
  // The walk over the window's frames: the picked indices in ascending order (places in indices_), the next of
  // them, the window's points before the frame at hand, and whether a frame's records and points disagreed.
  std::vector<int> order_;
  bool ascending_ = true;
  size_t next_ = 0;
  int64_t offset_ = 0;
  bool mismatch_ = false;
  std::vector<int> taken_from_;  // for each picked point, its place in indices_ (when they were not ascending)
};

class AreaPickedDataComputer : public QObject, public QRunnable {
  Q_OBJECT

 public:
  explicit AreaPickedDataComputer(std::shared_ptr<const QVector<PclPointDetail>> records);
  void run() override;
  analyze_pcl::StatisticMap GetComputeResult();

 signals:
  void Finished(QObject* object);

 private:
  std::mutex mutex_;
  std::shared_ptr<const QVector<PclPointDetail>> records_;
  analyze_pcl::StatisticMap result_;
};

class AnalyzePclModule : public QObject {
  Q_OBJECT

 public:
  using StatisticCallback = std::function<void(const analyze_pcl::StatisticMap&)>;
  class Internal;

  static void Initialize();
  static AnalyzePclModule* Instance();
  static void Destroy();

  // Sets where a pick in `play_mode` reads its window (1 live is preset from ComputePclModule; the core sets
  // 2 from the recording player and 3 and 4 from the point-file loader). A mode without a source picks nothing.
  void SetWindowSource(int play_mode, AnalyzeWindowSource source);

  // -1 while a pick runs; otherwise starts one and returns 1. Play mode and source state are read here.
  int PickPoints(const std::vector<int>& indices);
  int PickPoints(PickedPositions picked);
  // Ends a running pick at once: it stops reading its window and finishes with nothing (PickFinished follows,
  // with the outcome kEnded), after which the next pick runs. Nothing happens without a running pick. The
  // module's destruction does it too, so quitting never waits for a pick.
  void EndPick();
  std::shared_ptr<const AnalyzeDataSet> GetPickedData() const;
  bool IsPicking() const;
  void AnalyzePoints(std::shared_ptr<const QVector<PclPointDetail>> records, StatisticCallback callback);

 signals:
  void PickFinished();

 private:
  AnalyzePclModule();
  ~AnalyzePclModule() override;

  Internal* internal_ = nullptr;
  static AnalyzePclModule* instance_;
};

class AnalyzePclModule::Internal : public QObject {
  Q_OBJECT

 public:
  explicit Internal(AnalyzePclModule* owner);
  ~Internal() override;

  AnalyzePclModule* owner;
  // At most two threads run the pick and statistics jobs, and free the picks that are let go.
  std::shared_ptr<WorkerPool> pool;
  ThreadMailbox* mailbox = nullptr;  // pool threads -> module thread
  StatisticCallback callback;
  std::shared_ptr<const AnalyzeDataSet> last_pick;
  bool picking = false;
  AreaPickedDataProducer* running = nullptr;  // the pick whose Finished has not been handled yet
  std::function<uint64_t()> running_changes;  // its source's change count, and the count when it was asked for
  uint64_t running_changes_at = 0;
  QMap<int, AnalyzeWindowSource> sources;

 public slots:
  void OnPickFinished(QObject* object);
  void OnComputeFinished(QObject* object);
};
