// Points saved from two live sensors, inside the private network namespace: the simulator streams two direct
// sensors, discovery hears them, the registry connects them and the live pipeline frames their points; the
// shown window is saved as CSV and LAS as the main window saves it. The CSV's "Slot ID" and "LiDAR Index"
// columns carry the slot and sensor id of each point's own packet header, as the sensor sent them (a directly
// connected sensor of the simulator sends 0 and 0, as a hub's sensor sends its slot and id); the LAS records'
// point source is each sensor's device index, one per sensor. Saved onto a full disk (a tmpfs of a private mount
// namespace, root only), the saver says the system's reason and leaves no file.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstring>

#include "e2e_rig.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "support/small_disk.h"
#include "support/wait_until.h"

namespace {

QByteArray g_full;  // a full disk's mount point, empty when none could be made

constexpr int kPacketsPerSecond = 100;
constexpr int kWindow = 20;  // frames kept: the window still holds points once sampling stops

struct Header {
  int slot;
  int sensor_id;
};

// The pattern index s of a point from its x in metres (x = 10000 * (s + 1) + k mm, k < 100).
int SensorOfX(double x_m) { return int(std::lround(x_m * 1000.0)) / 10000 - 1; }

}  // namespace

class TestLiveExportNetns : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  }
  void savedColumnsTellTheSensors_data();
  void savedColumnsTellTheSensors();
};

void TestLiveExportNetns::savedColumnsTellTheSensors_data() {
  QTest::addColumn<int>("slot0");
  QTest::addColumn<int>("id0");
  QTest::addColumn<int>("slot1");
  QTest::addColumn<int>("id1");
  QTest::newRow("as direct sensors send them") << 0 << 0 << 0 << 0;
  QTest::newRow("other header values") << 3 << 1 << 7 << 2;
}

void TestLiveExportNetns::savedColumnsTellTheSensors() {
  QFETCH(int, slot0);
  QFETCH(int, id0);
  QFETCH(int, slot1);
  QFETCH(int, id1);
  const Header headers[2] = {{slot0, id0}, {slot1, id1}};
  QTemporaryDir dir;
  QVERIFY(dir.isValid());

  e2e::Rig rig;
  const e2e::SensorSetup setups[2] = {{"EXPORTSENSOR010", "192.0.2.10"}, {"EXPORTSENSOR011", "192.0.2.11"}};
  for (int i = 0; i < 2; ++i) {
    tavik_sim::SimSensorConfig c = tavik_sim::PacketStreamSensor(setups[i].code, QHostAddress(setups[i].address),
                                                                 kPacketsPerSecond, uint32_t(i));
    c.slot = uint8_t(headers[i].slot);
    c.sensor_id = uint8_t(headers[i].sensor_id);
    rig.sensors.append(rig.sim->Network()->AddSensor(c));
    rig.connect_codes.append(c.code);
  }
  QVERIFY(rig.Start());
  QString why;
  QVERIFY2(rig.ConnectAll(&why), qPrintable(why));
  QTRY_COMPARE_WITH_TIMEOUT(rig.module->Manager()->ComputerCodes().size(), 2, 15000);
  ComputePclModule* module = rig.module.get();
  module->SetFrameWindowSize(kWindow);
  TVK_WAIT_COMPARE(module->FrameWindowSize(), kWindow);

  // Sample until the shown window holds points of both sensors.
  module->StartSample();
  QList<QString> failed;
  QCOMPARE(rig.devices->SetSampleStatus(true, failed), 1);
  auto both_shown = [module] {
    QVector<PclPointDetail> records;
    module->GetLastWindowData(records);
    bool seen[2] = {false, false};
    for (const PclPointDetail& r : records) {
      const int s = SensorOfX(r.x);
      if (s == 0 || s == 1) seen[s] = true;
    }
    return seen[0] && seen[1];
  };
  PointComputerManager* manager = module->Manager();
  const auto framed = [manager] {
    quint64 n = 0;
    for (const QString& code : manager->ComputerCodes()) n += manager->Computer(code)->Task()->Stats().RecordsAccounted();
    return n;
  };
  QVERIFY(test_support::WaitWhileProgressing(both_shown, framed));
  module->StopSample();
  QCOMPARE(rig.devices->SetSampleStatus(false, failed), 1);

  // Saved as the main window saves the shown points.
  QVERIFY(module->UpdateLastFrameDataToSaver() > 0);
  QVERIFY(rig.saver->CurrentDisplaySize() > 0);
  const QString csv = dir.filePath(QStringLiteral("shown.csv"));
  const QString las = dir.filePath(QStringLiteral("shown.las"));
  rig.saver->SetExportFileName(ExportFormat::kCsv, csv);
  QCOMPARE(rig.saver->SaveFrame(ExportFormat::kCsv), 1);
  rig.saver->SetExportFileName(ExportFormat::kLas, las);
  QCOMPARE(rig.saver->SaveFrame(ExportFormat::kLas), 1);

  // CSV: every line's slot and index are those of its sensor's packets.
  QFile csv_file(csv);
  QVERIFY(csv_file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = csv_file.readAll().split('\n');
  QVERIFY(lines.first().startsWith("Version,Slot ID,LiDAR Index,"));
  int lines_of[2] = {0, 0};
  for (int i = 1; i < lines.size(); ++i) {
    if (lines[i].trimmed().isEmpty()) continue;
    const QList<QByteArray> f = lines[i].trimmed().split(',');
    QCOMPARE(f.size(), 19);
    const int s = SensorOfX(f[8].toDouble());
    QVERIFY2(s == 0 || s == 1, lines[i].constData());
    QCOMPARE(f[1].toInt(), headers[s].slot);
    QCOMPARE(f[2].toInt(), headers[s].sensor_id);
    ++lines_of[s];
  }
  QVERIFY(lines_of[0] > 0 && lines_of[1] > 0);

  // LAS: one point source per sensor, and the two differ.
  QFile las_file(las);
  QVERIFY(las_file.open(QIODevice::ReadOnly));
  const QByteArray bytes = las_file.readAll();
  QVERIFY(bytes.size() > 227);
  QCOMPARE((bytes.size() - 227) % 26, 0);
  int source_of[2] = {-1, -1};
  for (int at = 227; at + 26 <= bytes.size(); at += 26) {
    int32_t x_mm = 0;
    uint16_t source = 0;
    std::memcpy(&x_mm, bytes.constData() + at, 4);
    std::memcpy(&source, bytes.constData() + at + 18, 2);
    const int s = SensorOfX(x_mm / 1000.0);
    QVERIFY(s == 0 || s == 1);
    if (source_of[s] < 0) source_of[s] = source;
    QCOMPARE(int(source), source_of[s]);
  }
  QVERIFY(source_of[0] >= 0 && source_of[1] >= 0);
  QVERIFY(source_of[0] != source_of[1]);

  // The same points onto a full disk.
  if (g_full.isEmpty()) qInfo("no private tmpfs here (needs root): the full-disk part is not run");
  for (ExportFormat format : {ExportFormat::kCsv, ExportFormat::kLas}) {
    if (g_full.isEmpty()) break;
    const QString file = QFile::decodeName(g_full) + "/shown" + ExportFormatInfoOf(format).suffix;
    rig.saver->SetExportFileName(format, file);
    const int r = rig.saver->SaveFrame(format);
    QCOMPARE(r, -1);
    QVERIFY(!rig.saver->LastExportOpenFailed());
    QCOMPARE(rig.saver->LastExportError(),
             QString("Writing %1 failed: No space left on device. Nothing was saved; the file was removed.").arg(file));
    QVERIFY(!QFile::exists(file));
  }

  rig.Stop();
}

int main(int argc, char** argv) {
  // Before any thread exists: a private mount namespace with a small disk, filled up.
  if (test_support::PrivateMountNamespace()) {
    g_full = test_support::SmallDisk("64k");
    if (!g_full.isEmpty() && !test_support::FillDisk(g_full)) g_full.clear();
  }
  QCoreApplication app(argc, argv);
  TestLiveExportNetns test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_live_export_netns.moc"
