// tavik-fwgen: writes a firmware file for tests and demonstrations.
//   tavik-fwgen classic MODEL VERSION [SIZE] [FOLDER]   (MODEL 0 hub, 1 Corra, 2 Dravo, 3 Essal)
//   tavik-fwgen sdk MODEL VERSION [SIZE] [FOLDER]       (MODEL 6 Belto, 7 Myrt)
// VERSION as in the file name (03.07.0012); the file is named TAVIK_<word>_FW_<version>.bin; prints its path.
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>

#include "firmware_generator.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 3 || (args[0] != "classic" && args[0] != "sdk")) {
    std::fprintf(stderr, "usage: tavik-fwgen classic|sdk MODEL VERSION [SIZE] [FOLDER]\n");
    return 2;
  }
  const int model = args[1].toInt();
  const QStringList v = args[2].split('.');
  if (v.size() != 3 || v[2].size() != 4 || fwgen::ModelWord(model).isEmpty()) {
    std::fprintf(stderr, "tavik-fwgen: bad model or version\n");
    return 2;
  }
  fwgen::Version version;
  version.major = uint8_t(v[0].toInt());
  version.minor = uint8_t(v[1].toInt());
  version.third = uint8_t(v[2].left(2).toInt());
  version.fourth = uint8_t(v[2].mid(2).toInt());
  const int size = args.size() > 3 ? args[3].toInt() : 65536;
  const QString folder = args.size() > 4 ? args[4] : QDir::currentPath();
  QByteArray bytes;
  if (args[0] == "classic") {
    fwgen::ClassicFirmwareParams s;
    s.version = version;
    s.payload_size = size;
    bytes = fwgen::ClassicFirmware(s);
  } else {
    fwgen::SdkFirmwareParams s;
    s.model = model;
    s.version = version;
    s.payload_size = size;
    bytes = fwgen::SdkFirmware(s);
  }
  const QString path = QDir(folder).filePath(fwgen::FileName(model, version));
  if (!fwgen::WriteFile(path, bytes)) {
    std::fprintf(stderr, "tavik-fwgen: cannot write %s\n", qPrintable(path));
    return 1;
  }
  std::printf("%s\n", qPrintable(path));
  return 0;
}
