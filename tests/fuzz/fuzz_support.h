#pragma once
// Shared by the fuzz targets: the one Qt application object a target that needs one creates on first use,
// and a read of every byte a target is handed (so that a read past the end is caught).
#include <QCoreApplication>

namespace fuzz_support {

inline void EnsureApplication() {
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

inline void ReadAll(const void* data, long long length) {
  if (!data || length <= 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  volatile unsigned char x = 0;
  for (long long i = 0; i < length; ++i) x ^= p[i];
  (void)x;
}

}  // namespace fuzz_support
