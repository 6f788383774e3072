// The whole road through the real window, against two simulated sensors on the namespace's adapter: the
// sensors appear in the device panel, their switches connect them, play shows the live cloud (status bar and
// rendered frame), record names a ".tvk" file, and after disconnecting, that file plays back in the same window.
#include <QVTKOpenGLNativeWidget.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/viewer_core.h"
#include "base/config_manager.h"
#include "base/device_defs.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/network_adapter_info_manager.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "support/modal_watcher.h"
#include "scene/orq_scene.h"
#include "sim_network.h"
#include "sim_sdk_sensor.h"
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"
#include "ui/device/device_list_item_device_widget.h"
#include "ui/device/device_manager_window.h"
#include "ui/pcl_play_toolbar.h"
#include "ui/viewer_mainwindow.h"
#include "ui_viewer_mainwindow.h"

namespace {
struct RoadSensor {
  const char* code;
  const char* address;
};
const RoadSensor kRoadSensors[] = {{"ROADSENSOR00010", "192.0.2.10"}, {"ROADSENSOR00011", "192.0.2.11"}};
constexpr double kRoadPacketsPerSecond = 200;  // per sensor: about 19,000 points/s
constexpr int kShownPixels = 2;                // two small patches seen from afar: a few pixels

// "points: N" of status-bar label 1, or -1.
int ShownPointsOf(const QLabel* label) {
  static const QRegularExpression re(QStringLiteral("^points: (\\d+)$"));
  const QRegularExpressionMatch m = re.match(label->text());
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Pixels of `frame` that differ from `empty` (same size) by more than a small tolerance.
int ChangedPixels(const QImage& frame, const QImage& empty) {
  if (frame.isNull() || empty.isNull() || frame.size() != empty.size()) return frame.isNull() ? 0 : -1;
  const QImage a = frame.convertToFormat(QImage::Format_RGB32);
  const QImage b = empty.convertToFormat(QImage::Format_RGB32);
  int changed = 0;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int d = qAbs(qRed(pa[x]) - qRed(pb[x])) + qAbs(qGreen(pa[x]) - qGreen(pb[x])) +
                    qAbs(qBlue(pa[x]) - qBlue(pb[x]));
      if (d > 24) ++changed;
    }
  }
  return changed;
}

QCheckBox* ConnectSwitchOf(DeviceListItemDeviceWidget* row) {
  return row ? row->findChild<QCheckBox*>(QStringLiteral("checkBox_is_connected")) : nullptr;
}

DeviceListItemDeviceWidget* RowOf(DeviceManagerWidget* panel, const QString& code) {
  for (int i = 0; i < panel->RowCount(); ++i) {
    DeviceListItemDeviceWidget* row = panel->RowAt(i);
    if (row && row->DeviceId() == code) return row;
  }
  return nullptr;
}
}  // namespace

class TestWindowRoad : public QObject {
  Q_OBJECT
 private slots:
  void live_record_and_play_back() {
    QTemporaryDir record_dir;
    QVERIFY(record_dir.isValid());

    // The simulator: two SDK sensors broadcasting on the namespace's network.
    tavik_sim::SimRunner sim;
    uint32_t index = 0;
    for (const RoadSensor& s : kRoadSensors)
      sim.Network()->AddSensor(tavik_sim::PacketStreamSensor(QString::fromLatin1(s.code),
                                                             QHostAddress(QString::fromLatin1(s.address)),
                                                             kRoadPacketsPerSecond, index++));
    sim.Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 200);
    QVERIFY(sim.Start());

    // The viewer as its start-up makes it: the core with every manager, then the window.
    ViewerCore core;
    QVERIFY(core.device_manager_ && core.player_ && core.saver_ && core.adapter_manager_);
    // The record folder comes from the configuration when the window starts.
    ConfigManager::Instance()->SetPathConfig(QStringLiteral("record_file_path"), record_dir.path());
    auto window = std::make_unique<ViewerMainwindow>(MainWindowServices::FromCore());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), test_support::kStallMs));
    ModalWatcher watcher;  // answers any box (Yes) so nothing blocks the test

    // The namespace's adapter, chosen from the window's adapter menu.
    QAction* adapter = nullptr;
    for (QAction* a : window->AdapterActions())
      if (a->text().startsWith(QStringLiteral("192.0.2.1 "))) adapter = a;
    QVERIFY2(adapter, "no menu entry for the namespace's adapter");
    // Choosing an adapter empties the probe list; rows shown before it stay until the next probe merge, so
    // the rows are looked for only after one.
    QSignalSpy merged(core.device_manager_->prober_, &DeviceProber::MsgProbeUpdate);
    adapter->trigger();
    QVERIFY(adapter->isChecked());
    TVK_WAIT_VERIFY(merged.count() > 0);

    // Both sensors appear as rows of the device panel.
    auto* panel = window->findChild<DeviceManagerWidget*>();
    QVERIFY(panel);
    for (const RoadSensor& s : kRoadSensors)
      TVK_WAIT_VERIFY(RowOf(panel, QString::fromLatin1(s.code)) != nullptr);

    // Their connect switches connect them. A click that a loaded machine made fail for a moment (the handshake's
    // single tick ran out, or the click fell between two discovery windows that missed a broadcast) is clicked
    // again, as the user would and as the message asks (test_support::Handshake).
    const QStringList transient{QStringLiteral("Failed to connect LiDAR!"),
                                QStringLiteral("Device not exist in the net, please retry!")};
    for (const RoadSensor& s : kRoadSensors) {
      const QString code = QString::fromLatin1(s.code);
      const auto connected = [&] { return RowOf(panel, code) && RowOf(panel, code)->IsConnected(); };
      QVERIFY(ConnectSwitchOf(RowOf(panel, code)));
      QVERIFY(!connected());
      bool expired = false;
      QVERIFY2(test_support::Handshake(
                   [&] {
                     if (!test_support::WaitUntil([&] { return RowOf(panel, code) != nullptr; })) return false;
                     const int before = watcher.seen.size();
                     ConnectSwitchOf(RowOf(panel, code))->click();
                     test_support::WaitUntil([&] { return connected() || watcher.seen.size() > before; });
                     expired = false;
                     while (watcher.seen.size() > before && transient.contains(watcher.seen.last().text)) {
                       watcher.seen.removeLast();
                       expired = true;
                     }
                     return connected();
                   },
                   [&] { return expired; }),
               qPrintable(watcher.Texts().join(" | ")));
    }
    QVERIFY2(watcher.seen.isEmpty(), qPrintable(watcher.Texts().join(" | ")));
    TVK_WAIT_COMPARE(core.PlayMode(), int(ViewerCore::kPlayLive));

    PclPlayToolbar* bar = window->PlayToolbar();
    TVK_WAIT_VERIFY(bar->PlayAction()->isEnabled());

    // Play: the status bar counts points and the rendered frame shows them. The simulated
    // points are two small patches on the x axis, 10 and 20 m out, just below the grid's axis line: the
    // user switches the grid off and looks from the top.
    QVERIFY(window->IsGridShown());
    window->Actions()->actionGrid_map->trigger();
    QVERIFY(!window->IsGridShown());
    window->Actions()->actionTop_view->trigger();
    window->Scene()->render();
    const QImage empty = window->Scene()->grab_frame();
    QVERIFY(!empty.isNull());
    window->StatusLabel1()->clear();
    bar->PlayAction()->trigger();
    QVERIFY(bar->IsPlaying());
    TVK_WAIT_VERIFY(ShownPointsOf(window->StatusLabel1()) > 0);
    window->Actions()->actionTop_view->trigger();        // fits the view to what is shown now
    if (qEnvironmentVariableIsSet("TVK_ROAD_FRAMES")) {  // for a look at the frames
      const QString d = qEnvironmentVariable("TVK_ROAD_FRAMES");
      empty.save(d + "/empty.png");
      window->Scene()->grab_frame().save(d + "/live.png");
      qDebug() << "changed pixels" << ChangedPixels(window->Scene()->grab_frame(), empty);
    }
    TVK_WAIT_VERIFY(ChangedPixels(window->Scene()->grab_frame(), empty) >= kShownPixels);

    // Record for a second into the configured record folder; no folder question comes up.
    bool asked_for_folder = false;
    QString proposal;
    const QString recording = record_dir.filePath(QStringLiteral("road.tvk"));
    {
      ScriptedPrompts prompts;
      prompts.answer = [&](const ScriptedPrompts::Asked& asked) {
        if (asked.text.startsWith(QStringLiteral("Record file path does not exist"))) asked_for_folder = true;
        return QMessageBox::No;
      };
      prompts.choose = [&](const ScriptedPrompts::Asked& asked) {
        proposal = asked.dir;
        return recording;
      };
      TVK_WAIT_VERIFY(bar->RecordAction()->isEnabled());
      bar->RecordAction()->trigger();
      TVK_WAIT_VERIFY(bar->IsRecording());  // once the recorder has created the file
      // Until the status bar counts a second of recording (twenty frames).
      TVK_WAIT_VERIFY(window->StatusLabel2()->text().startsWith(QStringLiteral("  Record time: ")) &&
                      !window->StatusLabel2()->text().endsWith(QStringLiteral("00:00:00")));
      bar->RecordAction()->trigger();
      TVK_WAIT_VERIFY(!bar->IsRecording());  // once the recorder has finished and named it
    }
    QVERIFY2(proposal.endsWith(QStringLiteral(".tvk")), qPrintable(proposal));
    QVERIFY(!asked_for_folder);
    QVERIFY(QFileInfo(proposal).absolutePath() == QFileInfo(recording).absolutePath());
    QVERIFY(QFileInfo::exists(recording));
    QVERIFY(QFileInfo(recording).size() > 0);
    QCOMPARE(core.saver_->LastRecordError(), QString());

    // Stop, disconnect both sensors through their switches.
    bar->PlayAction()->trigger();
    QVERIFY(!bar->IsPlaying());
    for (const RoadSensor& s : kRoadSensors) {
      DeviceListItemDeviceWidget* row = RowOf(panel, QString::fromLatin1(s.code));
      QVERIFY(row);
      ConnectSwitchOf(row)->click();
      TVK_WAIT_VERIFY(!RowOf(panel, QString::fromLatin1(s.code)) ||
                      !RowOf(panel, QString::fromLatin1(s.code))->IsConnected());
    }
    QVERIFY2(watcher.seen.isEmpty(), qPrintable(watcher.Texts().join(" | ")));

    // Open the recording in the same window: indexing reaches 101, play shows points again.
    QSignalSpy percent(core.player_, &ZubPlayer::MsgInitFilePercent);
    watcher.OnNext([](QWidget* w) {  // the indexing dialog closes itself
      w->setProperty("tvk_keep", true);
      return false;
    });
    window->OpenTvkFile(recording);
    auto reached = [&percent] {
      for (const QList<QVariant>& args : percent)
        if (args.value(0).toInt() == 101) return true;
      return false;
    };
    TVK_WAIT_VERIFY(reached());
    watcher.OnNext(nullptr);
    TVK_WAIT_COMPARE(core.PlayMode(), int(ViewerCore::kPlayRecording));
    TVK_WAIT_VERIFY(bar->PlayAction()->isEnabled());
    TVK_WAIT_VERIFY(QApplication::activeModalWidget() == nullptr);
    window->StatusLabel1()->clear();
    bar->PlayAction()->trigger();
    QVERIFY(bar->IsPlaying());
    TVK_WAIT_VERIFY(ShownPointsOf(window->StatusLabel1()) > 0);
    window->Actions()->actionTop_view->trigger();
    TVK_WAIT_VERIFY(ChangedPixels(window->Scene()->grab_frame(), empty) >= kShownPixels);
    if (bar->IsPlaying()) bar->PlayAction()->trigger();

    // The end as the application has it: the window closes, the core stops its managers, the window goes.
    window->close();
    core.Shutdown();
    window.reset();
    sim.Stop();
  }
};

int main(int argc, char** argv) {
  // The 3D view needs its surface format before the application exists.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(resources);  // the icons compiled into the application library, as the start-up does
  TestWindowRoad test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_window_road.moc"
