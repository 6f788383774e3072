#include "csv_saver_impl.h"

#include "base/file_write.h"

#include <QFile>
#include <charconv>
#include <cstring>
#include <vector>

namespace {
constexpr size_t kCsvBufferSize = 1 << 20;

template <typename T>
char* PutInt(char* p, T v) {
  return std::to_chars(p, p + 24, v).ptr;
}

// %g with 6 significant digits, C locale.
char* PutFloat(char* p, float v) {
  return std::to_chars(p, p + 40, static_cast<double>(v), std::chars_format::general, 6).ptr;
}

char* PutTimestamp(char* p, const PclPointDetail& r) {
  const uint8_t* t = r.timestamp;
  if (r.timestamp_type == 3) {
    for (int i = 0; i < 4; ++i) {
      p = PutInt(p, static_cast<unsigned>(t[i]));
      *p++ = '-';
    }
    uint32_t tail;
    std::memcpy(&tail, t + 4, 4);
    return PutInt(p, tail);
  }
  if (r.timestamp_type == 4) {
    int64_t v;
    std::memcpy(&v, t, 8);
    return PutInt(p, v);
  }
  uint64_t v;
  std::memcpy(&v, t, 8);
  return PutInt(p, v);
}
}  // namespace

constexpr char CsvSaverImpl::kHeader[];

CsvSaverImpl::CsvSaverImpl(QObject* parent) : QObject(parent) {}

void CsvSaverImpl::SetCsvFileName(QString name) { file_name_ = name; }

int CsvSaverImpl::FormatLine(const PclPointDetail& r, char* out) {
  static const char kHex[] = "0123456789abcdef";
  char* p = out;
  p = PutInt(p, static_cast<unsigned>(r.version));
  *p++ = ',';
  p = PutInt(p, static_cast<unsigned>(r.slot_id));
  *p++ = ',';
  p = PutInt(p, static_cast<unsigned>(r.sensor_id));
  *p++ = ',';
  p = PutInt(p, static_cast<unsigned>(r.reserved));
  *p++ = ',';
  *p++ = '0';
  *p++ = 'x';
  for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHex[(r.status_code >> shift) & 0xF];
  *p++ = ',';
  p = PutInt(p, static_cast<unsigned>(r.timestamp_type));
  *p++ = ',';
  p = PutInt(p, static_cast<unsigned>(r.data_type));
  *p++ = ',';
  p = PutTimestamp(p, r);
  *p++ = ',';
  p = PutFloat(p, r.x);
  *p++ = ',';
  p = PutFloat(p, r.y);
  *p++ = ',';
  p = PutFloat(p, r.z);
  *p++ = ',';
  p = PutInt(p, static_cast<unsigned>(r.reflectivity));
  *p++ = ',';
  p = PutInt(p, static_cast<unsigned>(r.tag));
  *p++ = ',';
  p = PutInt(p, r.raw_x);
  *p++ = ',';
  p = PutInt(p, r.raw_y);
  *p++ = ',';
  p = PutInt(p, r.raw_z);
  *p++ = ',';
  p = PutInt(p, r.depth);
  *p++ = ',';
  p = PutInt(p, r.theta);
  *p++ = ',';
  p = PutInt(p, r.phi);
  *p++ = '\r';
  *p++ = '\n';
  return static_cast<int>(p - out);
}

int CsvSaverImpl::SaveFrameToCsv(const QVector<PclPointDetail>* records) {
  last_error_.clear();
  open_failed_ = removed_ = false;
  written_ = 0;
  QFile file(file_name_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    last_error_ = QString("cannot open %1: %2").arg(file_name_, file_write::ErrorText(file));
    open_failed_ = true;
    return -1;
  }
  if (!records || records->isEmpty()) {
    file.close();
    last_error_ = "no points to save";
    return -1;
  }
  std::vector<char> buffer(kCsvBufferSize);
  size_t used = 0;
  int lines = 0;         // point lines in the buffer
  qint64 committed = 0;  // bytes known to be in the file
  QString why;
  auto flush = [&]() -> bool {
    if (used == 0) return true;
    const qint64 n = static_cast<qint64>(used);
    if (!file_write::WriteFully(file, buffer.data(), n, &why)) return false;
    committed += n;
    written_ += lines;
    lines = 0;
    used = 0;
    return true;
  };
  const size_t header_len = sizeof(kHeader) - 1;
  std::memcpy(buffer.data(), kHeader, header_len);
  used = header_len;
  bool ok = true;
  for (const PclPointDetail& r : *records) {
    if (used + kMaxLineLength > buffer.size() && !(ok = flush())) break;
    used += static_cast<size_t>(FormatLine(r, buffer.data() + used));
    ++lines;
  }
  if (ok) ok = flush();
  if (!ok) {
    last_error_ = QString("writing %1 failed: %2").arg(file_name_, why);
    if (written_ == 0) {
      removed_ = file_write::RemoveRegularFile(file);  // a header alone (or nothing) would only mislead
      file.close();
    } else {
      file.resize(committed);  // end with the last complete batch of lines
      file.close();
    }
    return -1;
  }
  file.close();
  if (file.error() != QFileDevice::NoError) {
    last_error_ = QString("closing %1 failed: %2").arg(file_name_, file_write::ErrorText(file));
    return -1;
  }
  return 1;
}
