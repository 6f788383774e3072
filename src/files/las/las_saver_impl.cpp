/*
 * Exports a list of points to a LAS file in batches. SaveFrameToLas writes a zeroed header to hold
 * the place, packs records into a 1 MiB buffer and writes that out whenever the next record would
 * not fit. The count and bounds are known only at the end, so Finish then goes back to the start
 * and writes the real header. After a failure the file is cut back to its last complete batch, or
 * removed if there is none.
 */
#include "las_saver_impl.h"

#include "base/file_write.h"

#include <algorithm>
#include <cstring>

#include "las_format.h"

constexpr int LasSaverImpl::kHeaderSize;
constexpr int LasSaverImpl::kRecordSize;
constexpr int LasSaverImpl::kBufferSize;

LasSaverImpl::LasSaverImpl(QObject* parent) : QObject(parent), buffer_(new uint8_t[kBufferSize]) {}

LasSaverImpl::~LasSaverImpl() { delete[] buffer_; }

void LasSaverImpl::SetLasFileName(QString name) { file_name_ = name; }

void LasSaverImpl::ColorCodingByIntensity(int r, int& red, int& green, int& blue) {
  las_format::ColorRamp(r, red, green, blue);
}

bool LasSaverImpl::BuildRecord(const PclPointDetail& p, uint8_t* out, int32_t xyz[3]) {
  return las_format::PutPointRecord(out, p.x, p.y, p.z, p.reflectivity, p.device_index, xyz);
}

bool LasSaverImpl::Finish(uint32_t count, const las_format::Bounds& bounds) {
  uint8_t header[kHeaderSize];
  las_format::BuildHeader(header, count, bounds);
  return file_.seek(0) && file_write::WriteFully(file_, reinterpret_cast<const char*>(header), kHeaderSize, &why_);
}

int LasSaverImpl::SaveFrameToLas(const QVector<PclPointDetail>* records) {
  written_ = 0;
  if (!OpenTarget(file_)) return -1;
  las_format::Bounds committed_bounds, batch_bounds;
  uint32_t committed = 0, batch_count = 0;
  size_t used = 0;
  bool ok = true;
  bool stopped = false;  // by the batch check
  auto flush = [&]() -> bool {
    if (used == 0) return true;
    if (!file_write::WriteFully(file_, reinterpret_cast<const char*>(buffer_), static_cast<qint64>(used), &why_)) {
      return false;
    }
    // Count and bounds move over only after the whole batch was written, so the committed pair
    // describes exactly the records the header may claim.
    committed += batch_count;
    committed_bounds.Merge(batch_bounds);
    batch_bounds = las_format::Bounds();
    batch_count = 0;
    used = 0;
    return true;
  };

  std::memset(buffer_, 0, kHeaderSize);
  why_.clear();
  ok = file_write::WriteFully(file_, reinterpret_cast<const char*>(buffer_), kHeaderSize, &why_);
  if (ok && records) {
    for (const PclPointDetail& p : *records) {
      if (committed + batch_count == UINT32_MAX) break;  // the header counts points in 32 bits
      // The limit is 1048575 bytes and a record takes 26, so a batch holds 40329 records (1048554
      // bytes); one more would need 1048580. The batch check is asked only after such a flush, so
      // a list that fits one batch is written without asking.
      if (used + kRecordSize > static_cast<size_t>(kBufferSize - 1)) {
        if (!(ok = flush())) break;
        why_ = AskBatchCheck();
        if ((stopped = !why_.isEmpty())) {
          ok = false;
          break;
        }
      }
      int32_t xyz[3];
      // A skipped point leaves used alone, so the next record overwrites its slot and neither
      // count nor bounds include it.
      if (!BuildRecord(p, buffer_ + used, xyz)) continue;
      batch_bounds.Add(xyz);
      ++batch_count;
      used += kRecordSize;
    }
    if (ok) ok = flush();
  }
  if (ok) ok = Finish(committed, committed_bounds);
  if (!ok) {
    SetWriteError(stopped, why_.isEmpty() ? file_write::ErrorText(file_) : why_);
    if (committed == 0) {
      RemoveTarget(file_);  // a header of no points would only mislead
      return -1;
    }
    // Keep a valid file of the records that reached the disk: cut a partial batch, rewrite the header.
    file_.resize(kHeaderSize + static_cast<qint64>(committed) * kRecordSize);
    if (!Finish(committed, committed_bounds)) {
      RemoveTarget(file_);  // its header could not be made to match its records
      return -1;
    }
    file_.close();
    written_ = committed;
    return -1;
  }
  file_.close();
  written_ = committed;
  return 1;
}
