#include "las_saver_impl.h"

#include "base/file_write.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "las_format.h"
#include "files/tvk/recording_format.h"

constexpr int LasSaverImpl::kHeaderSize;
constexpr int LasSaverImpl::kRecordSize;
constexpr int LasSaverImpl::kBufferSize;

LasSaverImpl::LasSaverImpl(QObject* parent) : QObject(parent), buffer_(new uint8_t[kBufferSize]) {}

LasSaverImpl::~LasSaverImpl() { delete[] buffer_; }

void LasSaverImpl::SetLasFileName(QString name) { file_name_ = name; }

void LasSaverImpl::ColorCodingByIntensity(int r, int& red, int& green, int& blue) {
  if (r < 30) {
    red = 0;
    green = r * 255 / 30;
    blue = 255;
  } else if (r < 90) {
    red = 0;
    green = 255;
    blue = (90 - r) * 255 / 60;
  } else if (r < 150) {
    red = (r - 90) * 255 / 60;
    green = 255;
    blue = 0;
  } else {
    red = 255;
    green = (255 - r) * 255 / 106;
    blue = 0;
  }
}

void LasSaverImpl::Bounds::Add(const int32_t v[3]) {
  for (int i = 0; i < 3; ++i) {
    if (empty || v[i] < min[i]) min[i] = v[i];
    if (empty || v[i] > max[i]) max[i] = v[i];
  }
  empty = false;
}

void LasSaverImpl::Bounds::Merge(const Bounds& b) {
  if (b.empty) return;
  Add(b.min);
  Add(b.max);
}

bool LasSaverImpl::BuildRecord(const PclPointDetail& p, uint8_t* out, int32_t xyz[3]) {
  if (!tvk_format::MetresToScaledInt(p.x, 1000.0f, &xyz[0]) || !tvk_format::MetresToScaledInt(p.y, 1000.0f, &xyz[1]) ||
      !tvk_format::MetresToScaledInt(p.z, 1000.0f, &xyz[2])) {
    return false;
  }
  las_format::PutRecordFields(out, xyz, p.reflectivity, p.device_index);
  int red, green, blue;
  ColorCodingByIntensity(p.reflectivity, red, green, blue);
  le::Write<uint16_t>(out + 20, static_cast<uint16_t>(red));
  le::Write<uint16_t>(out + 22, static_cast<uint16_t>(green));
  le::Write<uint16_t>(out + 24, static_cast<uint16_t>(blue));
  return true;
}

void LasSaverImpl::BuildHeader(uint8_t* h, uint32_t count, const Bounds& bounds) const {
  las_format::BuildHeader(h, count, bounds.min, bounds.max, bounds.empty);
}

bool LasSaverImpl::Finish(uint32_t count, const Bounds& bounds) {
  uint8_t header[kHeaderSize];
  BuildHeader(header, count, bounds);
  return file_.seek(0) && file_write::WriteFully(file_, reinterpret_cast<const char*>(header), kHeaderSize, &why_);
}

int LasSaverImpl::SaveFrameToLas(const QVector<PclPointDetail>* records) {
  last_error_.clear();
  written_ = 0;
  open_failed_ = removed_ = false;
  file_.setFileName(file_name_);
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    last_error_ = QString("cannot open %1: %2").arg(file_name_, file_write::ErrorText(file_));
    open_failed_ = true;
    return -1;
  }
  Bounds committed_bounds, batch_bounds;
  uint32_t committed = 0, batch_count = 0;
  size_t used = 0;
  bool ok = true;
  auto flush = [&]() -> bool {
    if (used == 0) return true;
    if (!file_write::WriteFully(file_, reinterpret_cast<const char*>(buffer_), static_cast<qint64>(used), &why_)) {
      return false;
    }
    committed += batch_count;
    committed_bounds.Merge(batch_bounds);
    batch_bounds = Bounds();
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
      if (used + kRecordSize > static_cast<size_t>(kBufferSize - 1) && !(ok = flush())) break;
      int32_t xyz[3];
      if (!BuildRecord(p, buffer_ + used, xyz)) continue;
      batch_bounds.Add(xyz);
      ++batch_count;
      used += kRecordSize;
    }
    if (ok) ok = flush();
  }
  if (ok) ok = Finish(committed, committed_bounds);
  if (!ok) {
    last_error_ = QString("writing %1 failed: %2").arg(file_name_, why_.isEmpty() ? file_write::ErrorText(file_) : why_);
    if (committed == 0) {
      removed_ = file_write::RemoveRegularFile(file_);  // a header of no points would only mislead
      file_.close();
      return -1;
    }
    // Keep a valid file of the records that reached the disk: cut a partial batch, rewrite the header.
    file_.resize(kHeaderSize + static_cast<qint64>(committed) * kRecordSize);
    if (!Finish(committed, committed_bounds)) {
      removed_ = file_write::RemoveRegularFile(file_);  // its header could not be made to match its records
      file_.close();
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
