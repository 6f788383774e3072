// Converts a hand-made recording (version 1.1, Cartesian and spherical data, two devices, one shifted)
// to LAS and writes the expected points as JSON, for the independent reader check in ../las_check/.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "convert_fixture.h"
#include "files/convert/file_converter_manager.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.las OUT.json\n", argv[0]);
    return 2;
  }
  QVector<cfix::Expect> expect;
  QVector<cfix::Ver11Device> devices(2);
  devices[1].index = 1;
  devices[1].shift = {2.5f, -1.25f, 0.75f};
  QVector<QByteArray> frames(3);
  for (int t : {0, 1, 2, 3, 4, 5, 7, 8}) {
    cfix::Header h;
    h.data_type = uint8_t(t);
    frames[t % 3].append(cfix::Ver11Package(uint8_t(t % 2), h, t * 13, devices[t % 2].shift, &expect));
  }
  QTemporaryDir dir;
  const QString src = dir.filePath("check.tvk");
  if (!cfix::WriteFile(src, cfix::Ver11File(devices, frames))) return 1;
  // The frames hold the packages in the order above within each frame: list the expected points the same way.
  QVector<cfix::Expect> ordered;
  {
    QVector<QVector<cfix::Expect>> per_frame(3);
    int pos = 0;
    for (int t : {0, 1, 2, 3, 4, 5, 7, 8}) {
      static const int kReturns[] = {100, 100, 96, 96, 96, 96, 0, 90, 90};
      per_frame[t % 3] += expect.mid(pos, kReturns[t]);
      pos += kReturns[t];
    }
    for (const auto& f : per_frame) ordered += f;
  }
  ConverterTask task;
  int code = -1;
  QObject::connect(&task, &ConverterTask::MsgConvertError, [&](int c) { code = c; });
  task.MsgStartConvertHandle(kConvertToLas, src, QString::fromLocal8Bit(argv[1]));
  if (code != 0) {
    std::fprintf(stderr, "conversion failed with code %d: %s\n", code, qPrintable(task.LastError()));
    return 1;
  }
  QFile json(QString::fromLocal8Bit(argv[2]));
  if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
  json.write("[\n");
  for (int i = 0; i < ordered.size(); ++i) {
    const cfix::Expect& e = ordered[i];
    char line[160];
    std::snprintf(line, sizeof(line), "[%.9g,%.9g,%.9g,%d,0]%s\n", double(e.x), double(e.y), double(e.z), e.refl,
                  i + 1 < ordered.size() ? "," : "");
    json.write(line);
  }
  json.write("]\n");
  return json.error() == QFileDevice::NoError ? 0 : 1;
}
