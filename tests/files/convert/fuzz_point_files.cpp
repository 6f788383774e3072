// libFuzzer target: the CSV and LAS loaders over whole files, read in small blocks so that lines and records
// span reads (line joining, the line-length bound, the LAS header checks and the seek to the point data),
// under a small display point limit. The loaded records and display points always agree, and a LAS load
// never yields more points than the file's bytes hold.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

#include "files/convert/point_loader.h"
#include "fuzz_support.h"
#include "files/las/las_point_reader.h"
#include "files/point_budget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  fuzz_support::EnsureApplication();
  static QTemporaryDir dir;
  static PointLoaderTaskCsv csv;
  static PointLoaderTaskLas las;
  point_budget::SetLimit(5000);
  const uint8_t control = data[0];
  const QString path = dir.filePath("input");
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
  }
  PointLoaderTask& task = (control & 1) ? static_cast<PointLoaderTask&>(las) : csv;
  task.SetReadBlockSize(64 + (control >> 1) * 7);
  task.MsgLoadFileHandle(path);
  const int result = task.ResultCode();
  if (result != PointLoaderTask::kResultDone && result != PointLoaderTask::kResultBadContent &&
      result != PointLoaderTask::kResultTooManyPoints)
    __builtin_trap();
  if (task.IsBusy()) __builtin_trap();
  QVector<PclPointDetail> records;
  DisplayCloud cloud;
  if (!task.GetLastFrameData(records) || !task.GetLastFramePoint(cloud)) __builtin_trap();
  if (size_t(records.size()) != cloud.size()) __builtin_trap();
  if (cloud.size() > point_budget::Limit()) __builtin_trap();
  if ((control & 1) && size - 1 > uint64_t(las_points::kMinHeaderSize) &&
      cloud.size() > (size - 1 - las_points::kMinHeaderSize) / las_points::kMinRecordLength)
    __builtin_trap();
  return 0;
}
