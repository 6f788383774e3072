// Fuzzes the extrinsic-parameter file reader: any bytes give either a refusal with a reason and nothing read,
// or devices with finite values only; what was read can be written again.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/extrinsic_param_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray content(reinterpret_cast<const char*>(data), int(size));
  QMap<QString, LidarExternalParam> out;
  QString error;
  const int result = extrinsic_file::Parse(content, out, &error);
  if (result != 1) {
    if (result != -1 || !out.isEmpty() || error.isEmpty()) std::abort();
    return 0;
  }
  for (const LidarExternalParam& p : out) {
    float values[extrinsic_file::kValueCount];
    extrinsic_file::ToValues(p, values);
    for (float v : values)
      if (!std::isfinite(v)) std::abort();
  }
  if (extrinsic_file::Document(out).isEmpty()) std::abort();
  return 0;
}
