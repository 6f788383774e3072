#include "analyze_pcl_module.h"

#include <pthread.h>

#include <cmath>
#include <stdexcept>

#include "base/core_services.h"
#include "base/soft_check.h"
#include "base/thread_mailbox.h"
#include "base/worker_thread.h"
#include "compute_pcl_module.h"
#include "compute/compute_log.h"

namespace analyze_pcl {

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

StatisticMap ComputeStatistics(const QVector<PclPointDetail>& records) {
  StatisticMap result;
  StatisticResult s[kStatisticItemCount];
  const int n = records.size();
  if (n > 0) {
    for (int item = 0; item < kStatisticItemCount; ++item) {
      s[item].maximum = s[item].minimum = AnalyzeValueOf(records.first(), item);
    }
    for (const PclPointDetail& r : records) {
      for (int item = 0; item < kStatisticItemCount; ++item) {
        const double v = AnalyzeValueOf(r, item);
        s[item].minimum = std::min(v, s[item].minimum);
        s[item].maximum = std::max(v, s[item].maximum);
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
  for (int item = 0; item < kStatisticItemCount; ++item) result.insert(StatisticItem(item), s[item]);
  return result;
}

}  // namespace analyze_pcl

// ---------------------------------------------------------------------------------------------------------------
// AreaPickedDataProducer

AreaPickedDataProducer::AreaPickedDataProducer(const std::vector<int>& indices,
                                               std::function<void(QVector<PclPointDetail>&, DisplayCloud&)> fetch,
                                               bool refused) {
  std::lock_guard<std::mutex> lock(mutex_);
  setAutoDelete(false);
  indices_ = indices;
  fetch_ = std::move(fetch);
  refused_ = refused;
  source_cloud_ = std::make_shared<DisplayCloud>();
  picked_cloud_ = std::make_shared<DisplayCloud>();
}

void AreaPickedDataProducer::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source_records_.clear();
    source_cloud_->clear();
    picked_cloud_->clear();
    picked_records_.clear();
    if (!refused_ && fetch_) fetch_(source_records_, *source_cloud_);
    const int n = int(source_cloud_->size());
    if (!refused_ && n > 0 && source_records_.size() == n) {
      for (int index : indices_) {
        if (index < 0 || index >= n) continue;
        PclPointDetail record = source_records_[index];
        DisplayPoint point = (*source_cloud_)[size_t(index)];
        point.x = record.x;
        point.y = record.y;
        point.z = record.z;
        point.rgba = (point.rgba & 0xFF000000u) | DisplayPoint::Pack(255, 0, 0, 0);
        record.index = index;
        picked_cloud_->push_back(point);
        picked_records_.append(record);
      }
    }
  }
  emit Finished(this);
}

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
    result_ = analyze_pcl::ComputeStatistics(records_ ? *records_ : QVector<PclPointDetail>());
  }
  emit Finished(this);
}

analyze_pcl::StatisticMap AreaPickedDataComputer::GetComputeResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  analyze_pcl::StatisticMap out = std::move(result_);
  result_ = analyze_pcl::StatisticMap();
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// AnalyzePclModule

AnalyzePclModule* AnalyzePclModule::instance_ = nullptr;

AnalyzePclModule::Internal::Internal(AnalyzePclModule* o)
    : owner(o), pool(new WorkerPool("AnalyzePool", 2)), mailbox(new ThreadMailbox(this)) {}

AnalyzePclModule::Internal::~Internal() {
  pool->WaitForDone();
  delete pool;
  mailbox->Close();
}

void AnalyzePclModule::Internal::OnPickFinished(QObject* object) {
  if (!object) throw std::runtime_error("Pick Exception");
  auto* producer = dynamic_cast<AreaPickedDataProducer*>(object);
  if (!producer) {
    delete object;
    throw std::runtime_error("Cannot dynamic cast producer from QObject");
  }
  auto data = std::make_shared<AnalyzeDataSet>();
  data->records = producer->GetPickedData();
  data->points = producer->GetPickedPoints();
  last_pick = data;
  picking = false;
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
  live.fetch = [](QVector<PclPointDetail>& records, DisplayCloud& points) {
    if (ComputePclModule* module = ComputePclModule::Instance()) {
      module->GetLastWindowData(records);
      module->GetLastWindowPoints(points);
    }
  };
  internal_->sources.insert(CoreServices::kPlayLive, live);
}

AnalyzePclModule::~AnalyzePclModule() { delete internal_; }

void AnalyzePclModule::SetWindowSource(int play_mode, AnalyzeWindowSource source) {
  internal_->sources.insert(play_mode, std::move(source));
}

int AnalyzePclModule::PickPoints(const std::vector<int>& indices) {
  if (TVK_FAIL_IF(internal_->picking, lcCompute, "a pick is still running")) return -1;
  // Everything the pick needs of the GUI side is read here, on the GUI thread.
  const int mode = CoreServices::CurrentPlayMode();
  std::function<void(QVector<PclPointDetail>&, DisplayCloud&)> fetch;
  bool refused = true;
  auto it = internal_->sources.constFind(mode);
  if (it != internal_->sources.constEnd()) {
    refused = it->busy ? it->busy() : false;
    fetch = it->fetch;
  }
  auto* producer = new AreaPickedDataProducer(indices, fetch, refused);
  // Finished comes from a pool thread; the handler runs on this module's thread.
  Internal* internal = internal_;
  connect(
      producer, &AreaPickedDataProducer::Finished, internal_,
      [internal](QObject* object) { internal->mailbox->Post([internal, object] { internal->OnPickFinished(object); }); },
      Qt::DirectConnection);
  internal_->last_pick.reset();
  internal_->picking = true;
  internal_->pool->Post([producer] { producer->run(); });
  return 1;
}

std::shared_ptr<const AnalyzeDataSet> AnalyzePclModule::GetPickedData() const { return internal_->last_pick; }

bool AnalyzePclModule::IsPicking() const { return internal_->picking; }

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
