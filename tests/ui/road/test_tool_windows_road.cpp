// The tool windows in the real viewer, on an X screen of the test's own with a window manager, against the
// simulator inside the private network namespace, judged from X screenshots: two connected sensors are
// calibrated in the extrinsic tool (dial and typed values move their clouds in the 3D view), applied (the
// simulated sensors receive the values in millimetres), saved to and reloaded from XML and read back from the
// devices; points are area-picked in the view with the mouse and listed with their statistics in the point
// table, then exported to CSV and LAS; the reset dialog finds the simulated devices on the multicast channel
// and resets the ticked ones.
#include <QVTKOpenGLNativeWidget.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDial>
#include <QDockWidget>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSurfaceFormat>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWindow>
#include <QtEndian>
#include <QTest>
#include <cstring>
#include <memory>

#include "app/viewer_core.h"
#include "base/config_manager.h"
#include "base/device_defs.h"
#include "compute/compute_pcl_module.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "lidar_visualizer/lidar_obj_manager.h"
#include "support/modal_watcher.h"
#include "sim_hub.h"
#include "sim_network.h"
#include "sim_sdk_sensor.h"
#include "support/prompts/scripted_prompts.h"
#include "support/screen/screen_image.h"
#include "support/screen/screen_verify.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"
#include "ui/back_grid_property_dialog.h"
#include "ui/device/device_list_item_device_widget.h"
#include "ui/device/device_manager_window.h"
#include "ui/device/tavik_combo_box.h"
#include "ui/external_param_tool_window.h"
#include "ui/pcl_play_toolbar.h"
#include "ui/pcl_property_toolbar.h"
#include "ui/reset_device_dialog.h"
#include "ui/tavik_before_use_dialog.h"
#include "ui/update_point_cloud_handler.h"
#include "ui/viewer_mainwindow.h"
#include "ui/viewer_spreed_sheet_window.h"
#include "ui_viewer_mainwindow.h"

namespace {
struct ToolSensor {
  const char* code;
  const char* address;
};
// Codes that differ in their first 14 characters: two separate sensors for the tool's row linking.
const ToolSensor kSensors[] = {{"0TFDH7600100101", "192.0.2.10"}, {"3GGDJ1000100202", "192.0.2.11"}};
const char* const kHubCode = "13UUG1R00400170";
constexpr double kPacketsPerSecond = 200;

screen::XScreen* g_screen = nullptr;

QRect OnScreen(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }
QImage Shot(const QWidget* w) { return g_screen->Grab(OnScreen(w)); }
// Checks of the screen that keep a screenshot named `name` only when they fail: at once, or once the shared wait
// has seen `cond` not come.
#define SCREEN_CHECK(cond, name) SCREEN_VERIFY(cond, g_screen->Grab(), QStringLiteral(name))
#define SCREEN_WAIT(cond, name) SCREEN_CHECK(test_support::WaitUntil([&] { return bool(cond); }), name)
// The screen shows the widget as Qt draws it (widgets without OpenGL): at most a few pixels differ.
bool ScreenShows(QWidget* w) {
  const QImage drawn = w->grab().toImage();
  return screen::Unchanged(Shot(w), drawn, qint64(drawn.width()) * drawn.height() / 100);
}

// "points: N" of status-bar label 1, or -1.
int ShownPointsOf(const QLabel* label) {
  static const QRegularExpression re(QStringLiteral("^points: (\\d+)$"));
  const QRegularExpressionMatch m = re.match(label->text());
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

DeviceListItemDeviceWidget* RowOf(DeviceManagerWidget* panel, const QString& code) {
  for (int i = 0; i < panel->RowCount(); ++i) {
    DeviceListItemDeviceWidget* row = panel->RowAt(i);
    if (row && row->DeviceId() == code) return row;
  }
  return nullptr;
}

// The extrinsic parameters the sensor-model registry holds for a sensor's model.
LidarExternalParam ModelParam(const QString& code) {
  LidarObjManager* models = LidarObjManager::Instance();
  if (!models) return LidarExternalParam();
  QMap<QString, LidarObjManager::LidarObjInfo> infos;
  models->GetObjInfos(infos);
  return infos.value(models->CodeMap().value(code.left(14))).param;
}

// The six values of an extrinsic write as the device received them: three floats, three millimetres.
struct WireExtrinsic {
  float roll = 0, pitch = 0, yaw = 0;
  qint32 x = 0, y = 0, z = 0;
};
bool ParseWire(const QByteArray& data, WireExtrinsic& out) {
  if (data.size() < 24) return false;
  const uchar* p = reinterpret_cast<const uchar*>(data.constData());
  quint32 bits[3];
  for (int i = 0; i < 3; ++i) bits[i] = qFromLittleEndian<quint32>(p + 4 * i);
  std::memcpy(&out.roll, &bits[0], 4);
  std::memcpy(&out.pitch, &bits[1], 4);
  std::memcpy(&out.yaw, &bits[2], 4);
  out.x = qFromLittleEndian<qint32>(p + 12);
  out.y = qFromLittleEndian<qint32>(p + 16);
  out.z = qFromLittleEndian<qint32>(p + 20);
  return true;
}

QString Cell(QTableWidget* t, int row, int col) {
  QTableWidgetItem* item = t->item(row, col);
  return item ? item->text() : QString();
}

int RowOfCode(QTableWidget* t, const QString& code) {
  for (int r = 0; r < t->rowCount(); ++r)
    if (t->verticalHeaderItem(r) && t->verticalHeaderItem(r)->text() == code) return r;
  return -1;
}
}  // namespace

class TestToolWindowsRoad : public QObject {
  Q_OBJECT
  QString Probed() {
    QVector<QString> list;
    core_->device_manager_->prober_->GetProbeDeviceList(list);
    return QStringList(list.toList()).join(",");
  }

  QTemporaryDir dir_;
  tavik_sim::SimRunner sim_;
  QList<tavik_sim::SimSdkSensor*> sensors_;
  std::unique_ptr<ViewerCore> core_;
  std::unique_ptr<ViewerMainwindow> window_;
  std::unique_ptr<ModalWatcher> watcher_;

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The namespace has no default route, and so no multicast route, as an isolated sensor network: the reset
    // dialog reaches the devices only through the adapter the user selects below.
    QVERIFY(qEnvironmentVariable("TVK_NETNS_INSIDE") == "1");

    uint32_t index = 0;
    for (const ToolSensor& s : kSensors)
      sensors_ << sim_.Network()->AddSensor(tavik_sim::PacketStreamSensor(
          QString::fromLatin1(s.code), QHostAddress(QString::fromLatin1(s.address)), kPacketsPerSecond, index++));
    tavik_sim::SimSensorConfig hub;
    hub.code = QString::fromLatin1(kHubCode);
    hub.address = QHostAddress(QStringLiteral("192.0.2.12"));
    hub.device_type = int8_t(kLidarTypeHub);
    hub.points_per_second = 0;
    tavik_sim::SimHubSlot slot;
    slot.code = QStringLiteral("1HDDH3200100321");
    sim_.Network()->AddHub(hub, {slot});
    sim_.Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 200);
    QVERIFY(sim_.Start());

    core_.reset(new ViewerCore);
    QVERIFY(core_->device_manager_ && core_->compute_module_ && core_->saver_);
    ConfigManager::Instance()->SetPathConfig(QStringLiteral("record_file_path"), dir_.path());
    window_.reset(new ViewerMainwindow(MainWindowServices::FromCore()));
    window_->resize(1500, 900);
    window_->show();
    TVK_WAIT_VERIFY(window_->windowHandle() && window_->windowHandle()->isExposed());
    watcher_.reset(new ModalWatcher);  // answers every box with Yes

    QAction* adapter = nullptr;
    for (QAction* a : window_->AdapterActions())
      if (a->text().startsWith(QStringLiteral("192.0.2.1 "))) adapter = a;
    QVERIFY2(adapter, "no menu entry for the namespace's adapter");
    adapter->trigger();
    // The choice rebinds discovery and empties the probe list: the sensors are connected once probed again.
    for (const ToolSensor& s : kSensors)
      TVK_WAIT_VERIFY(Probed().contains(QString::fromLatin1(s.code)));

    // Both sensors connected from the device panel, sampled for a while, stopped: the last window holds points.
    auto* panel = window_->findChild<DeviceManagerWidget*>();
    QVERIFY(panel);
    // A click that a loaded machine made fail for a moment (the handshake's single tick ran out, or the click
    // fell between two discovery windows) is clicked again, as the user would and as the message asks.
    const QStringList transient{QStringLiteral("Failed to connect LiDAR!"),
                                QStringLiteral("Device not exist in the net, please retry!")};
    for (const ToolSensor& s : kSensors) {
      const QString code = QString::fromLatin1(s.code);
      const auto connected = [&] { return RowOf(panel, code) && RowOf(panel, code)->IsConnected(); };
      bool expired = false;
      QVERIFY2(test_support::Handshake(
                   [&] {
                     if (!test_support::WaitUntil([&] { return RowOf(panel, code) != nullptr; })) return false;
                     auto* sw = RowOf(panel, code)->findChild<QCheckBox*>(QStringLiteral("checkBox_is_connected"));
                     if (!sw) return false;
                     const int before = watcher_->seen.size();
                     sw->click();
                     test_support::WaitUntil([&] { return connected() || watcher_->seen.size() > before; });
                     expired = false;
                     while (watcher_->seen.size() > before && transient.contains(watcher_->seen.last().text)) {
                       watcher_->seen.removeLast();
                       expired = true;
                     }
                     return connected();
                   },
                   [&] { return expired; }),
               qPrintable(code + ": " + watcher_->Texts().join(" | ") + " probed: " + Probed()));
    }
    TVK_WAIT_COMPARE(core_->PlayMode(), int(CoreServices::kPlayLive));
    PclPlayToolbar* bar = window_->PlayToolbar();
    TVK_WAIT_VERIFY(bar->PlayAction()->isEnabled());
    // The points are easier to see without the grid and drawn large.
    window_->Actions()->actionGrid_map->trigger();
    window_->PropertyToolbar()->PointSizeCombo()->setCurrentIndex(4);
    bar->PlayAction()->trigger();
    QVERIFY(bar->IsPlaying());
    TVK_WAIT_VERIFY(ShownPointsOf(window_->StatusLabel1()) > 0);
    // Points of both sensors are in the window before the stop (on a loaded machine the first points shown may
    // all be one sensor's): the calibration below draws one cloud per sensor.
    for (const ToolSensor& s : kSensors) {
      const PointComputer* c = core_->compute_module_->Manager()->Computer(QString::fromLatin1(s.code));
      QVERIFY2(c != nullptr, s.code);
      QVERIFY2(test_support::WaitUntil([c] { return c->Task()->Stats().records_framed > 0; }), s.code);
    }
    window_->Actions()->actionTop_view->trigger();
    bar->PlayAction()->trigger();
    QVERIFY(!bar->IsPlaying());
    TVK_WAIT_VERIFY(!core_->device_manager_->IsSample());
    QVERIFY2(watcher_->seen.isEmpty(), qPrintable(watcher_->Texts().join(" | ")));
  }

  void extrinsic_calibration() {
    Ui::ORQ_view_mainwindow* f = window_->Form();
    ExternalParamWindow* tool = window_->ExternalTool();
    QTableWidget* table = tool->Table();
    window_->Actions()->action_toolbar_external_tool->trigger();
    TVK_WAIT_VERIFY(f->dockWidget_external_tool->isVisible());
    // On the screen: the tool's light panel with its toolbar, note and Apply button beside the dark view.
    SCREEN_WAIT(ScreenShows(tool), "tool-shown");
    SCREEN_CHECK(screen::NonBlankPixels(Shot(table->viewport())) < 20, "tool-empty");

    // Calibration: one row per sensor; the view swaps the live points for one calibration cloud per sensor.
    QWidget* view = window_->VtkWidget();
    QImage before = Shot(view);
    tool->CaliAction()->trigger();
    QVERIFY2(tool->IsCalibrating(), qPrintable(watcher_->Texts().join(" | ")));
    QVERIFY(core_->compute_module_->IsCalibrating());
    QVERIFY(window_->PlayToolbar()->IsCalibrating());
    QCOMPARE(table->rowCount(), 2);
    const int row0 = RowOfCode(table, QString::fromLatin1(kSensors[0].code));
    const int row1 = RowOfCode(table, QString::fromLatin1(kSensors[1].code));
    QVERIFY(row0 >= 0 && row1 >= 0);
    TVK_WAIT_VERIFY(screen::NonBlankPixels(Shot(table->viewport())) > 200);  // two rows of text
    SCREEN_WAIT(screen::Changed(Shot(view), before, 4), "cali-clouds");
    QVERIFY(test_support::WaitUntil([&] {  // the calibration clouds are drawn: the view holds still
      const QImage now = Shot(view);
      const bool still = screen::Unchanged(now, before, 4);
      before = now;
      return still;
    }));

    // The coarse dial on the first sensor's X: 40 notches of 5 cm move its cloud 2 m in the view.
    table->clearSelection();
    table->item(row0, 4)->setSelected(true);
    QVERIFY(tool->CoarseDial()->isEnabled());
    tool->CoarseDial()->setValue(40);
    QCOMPARE(Cell(table, row0, 4), QString("2"));
    SCREEN_WAIT(screen::Changed(Shot(view), before, 4), "tool-moved");
    // The sensor-model view follows the table.
    QCOMPARE(ModelParam(QString::fromLatin1(kSensors[0].code)).x, 2.0f);
    // Typed values: a Y with a tenth of a millimetre (the table keeps millimetres), a yaw and a Z.
    table->clearSelection();
    table->item(row0, 5)->setSelected(true);
    table->item(row0, 5)->setText(QStringLiteral("0.1236"));
    QCOMPARE(Cell(table, row0, 5), QString("0.124"));
    table->clearSelection();
    table->item(row1, 3)->setSelected(true);
    table->item(row1, 3)->setText(QStringLiteral("45"));
    table->clearSelection();
    table->item(row1, 6)->setSelected(true);
    table->item(row1, 6)->setText(QStringLiteral("-0.25"));

    // Apply: Yes to the question; the devices receive the table, the live pipeline takes it.
    for (tavik_sim::SimSdkSensor* s : sensors_) s->ClearReceived();
    const int seen = watcher_->seen.size();
    tool->ApplyButton()->click();
    QStringList texts = watcher_->Texts().mid(seen);
    QCOMPARE(texts, QStringList({"Do you want to write these parameters to device?",
                                 "Write extrinsic parameters successfully!"}));
    WireExtrinsic w0, w1;
    TVK_WAIT_VERIFY(!sensors_[0]->ReceivedFor(1, 1).isEmpty() && !sensors_[1]->ReceivedFor(1, 1).isEmpty());
    QVERIFY(ParseWire(sensors_[0]->ReceivedFor(1, 1).last().data, w0));
    QVERIFY(ParseWire(sensors_[1]->ReceivedFor(1, 1).last().data, w1));
    QCOMPARE(w0.x, 2000);
    QCOMPARE(w0.y, 124);
    QCOMPARE(w0.z, 0);
    QCOMPARE(w0.yaw, 0.0f);
    QCOMPARE(w1.yaw, 45.0f);
    QCOMPARE(w1.z, -250);
    LidarExternalParam live;
    QCOMPARE(core_->compute_module_->GetExtrinsicParam(QString::fromLatin1(kSensors[0].code), live), 1);
    QCOMPARE(live.x, 2.0f);
    QCOMPARE(live.y, 0.124f);
    QCOMPARE(tool->CoarseDial()->value(), 0);

    // Saved to XML, cleared, loaded again.
    const QString xml = dir_.filePath(QStringLiteral("extrinsics"));
    {
      ScriptedPrompts prompts;
      prompts.save_file = xml;
      tool->SaveAction()->trigger();
      QCOMPARE(prompts.Texts().last(), QString("Save extrinsic parameters successfully!"));
    }
    QFile file(xml + ".xml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("<Device roll=\"0\" pitch=\"0\" yaw=\"0\" x=\"2\" y=\"0.124\" z=\"0\">0TFDH7600100101"
                           "</Device>"),
             text.constData());
    QVERIFY2(text.contains("<Device roll=\"0\" pitch=\"0\" yaw=\"45\" x=\"0\" y=\"0\" z=\"-0.25\">3GGDJ1000100202"
                           "</Device>"),
             text.constData());
    tool->ClearAction()->trigger();
    QCOMPARE(Cell(table, row0, 4), QString("0"));
    {
      ScriptedPrompts prompts;
      prompts.open_file = xml + ".xml";
      tool->LoadAction()->trigger();
      QCOMPARE(prompts.Texts().last(), QString("Load extrinsic parameters successfully!"));
    }
    QCOMPARE(Cell(table, row0, 4), QString("2"));
    QCOMPARE(Cell(table, row1, 3), QString("45"));

    // Read back from the devices: what they stored.
    tool->ClearAction()->trigger();
    tool->ReadAction()->trigger();
    QCOMPARE(Cell(table, row0, 4), QString("2"));
    QCOMPARE(Cell(table, row0, 5), QString("0.124"));
    QCOMPARE(Cell(table, row1, 3), QString("45"));
    QCOMPARE(Cell(table, row1, 6), QString("-0.25"));

    // The end of calibration: table empty, the play toolbar free again.
    tool->CaliAction()->trigger();
    QVERIFY(!tool->IsCalibrating());
    QVERIFY(!core_->compute_module_->IsCalibrating());
    QVERIFY(!window_->PlayToolbar()->IsCalibrating());
    QCOMPARE(table->rowCount(), 0);
    TVK_WAIT_VERIFY(screen::NonBlankPixels(Shot(table->viewport())) < 20);
  }

  void area_pick_statistics_and_export() {
    Ui::ORQ_view_mainwindow* f = window_->Form();
    ViewerSpreedSheetWindow* sheet = window_->SpreedSheet();
    // The live points are shown again (with the applied extrinsics); look from the top at them.
    TVK_WAIT_VERIFY(window_->DisplayHandler()->ShownPoints() > 0);
    window_->Actions()->actionTop_view->trigger();
    window_->Actions()->actionSpread_sheet->trigger();
    TVK_WAIT_VERIFY(f->dockWidget_spreed_sheet->isVisible());
    QTableView* table = sheet->TableView();
    SCREEN_WAIT(ScreenShows(sheet), "sheet-shown");
    SCREEN_CHECK(screen::NonBlankPixels(Shot(table->viewport())) < 20, "sheet-empty");
    const QImage empty_mean = Shot(sheet->MeanEdit());

    sheet->AreaPickButton()->click();
    QVERIFY2(sheet->AreaPickButton()->isChecked(), qPrintable(watcher_->Texts().join(" | ")));
    // A rectangle over the whole view, drawn with the mouse.
    QWidget* view = window_->VtkWidget();
    const QRect r = OnScreen(view);
    const QPoint from = r.topLeft() + QPoint(20, 20);
    const QPoint to = r.bottomRight() - QPoint(20, 20);
    auto xdo = [](QStringList args) { return g_screen->Tool(QStringLiteral("xdotool"), args); };
    QVERIFY(xdo({"mousemove", QString::number(from.x()), QString::number(from.y())}));
    QVERIFY(xdo({"mousedown", "1"}));
    for (int i = 1; i <= 4; ++i) {
      const QPoint p = from + (to - from) * i / 4;
      QVERIFY(xdo({"mousemove", QString::number(p.x()), QString::number(p.y())}));
    }
    QVERIFY(xdo({"mouseup", "1"}));
    TVK_WAIT_VERIFY(sheet->Model()->rowCount() > 0);
    QVERIFY(!sheet->AreaPickButton()->isChecked());  // the window leaves picking when the pick is in
    TVK_WAIT_VERIFY(!sheet->MeanEdit()->text().isEmpty());
    QVERIFY(!sheet->StdEdit()->text().isEmpty());
    const int rows = sheet->Model()->rowCount();
    // On the screen: the rows and the statistics.
    TVK_WAIT_VERIFY(screen::NonBlankPixels(Shot(table->viewport())) > 200);
    TVK_WAIT_VERIFY(screen::Changed(Shot(sheet->MeanEdit()), empty_mean, 10));
    // The statistics are those of the listed points.
    double sum = 0;
    for (const PclPointDetail& p : *sheet->Model()->Points()) sum += p.x;
    QCOMPARE(sheet->MeanEdit()->text(), QString::number(sum / rows, 'g', 6));

    // Export: CSV with one line per picked point, LAS with as many point records.
    const QString base = dir_.filePath(QStringLiteral("picked"));
    {
      ScriptedPrompts prompts;
      prompts.save_file = base;
      // Each file is written on the saver's export thread: its box comes when it is done.
      sheet->SaveCsvAction()->trigger();
      TVK_WAIT_COMPARE(prompts.Boxes().size(), 1);
      QCOMPARE(prompts.Texts().last(), QString("Save data successfully!"));
      sheet->SaveLasAction()->trigger();
      TVK_WAIT_COMPARE(prompts.Boxes().size(), 2);
      QCOMPARE(prompts.Texts().last(), QString("Save data successfully!"));
    }
    QFile csv(base + ".csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll().count('\n'), rows + 1);
    QFile las(base + ".las");
    QVERIFY(las.open(QIODevice::ReadOnly));
    const QByteArray header = las.read(227);
    QVERIFY(header.startsWith("LASF"));
    QCOMPARE(int(qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(header.constData()) + 107)), rows);
  }

  void reset_dialog_on_the_multicast_channel() {
    ResetDeviceDialog* dialog = window_->ResetDialog();
    QVERIFY(dialog->HasClient());
    // The dialog is application-modal: the box answerer leaves it to the test.
    watcher_->OnNext([](QWidget* w) {
      w->setProperty("tvk_keep", true);
      return false;
    });
    window_->Actions()->actionReset_Tool->trigger();
    const screen::WindowInfo shown = g_screen->WaitForWindow(QStringLiteral("^Reset$"));
    SCREEN_CHECK(shown.IsValid(), "reset-shown");
    SCREEN_WAIT(ScreenShows(dialog), "reset-shown");
    QVERIFY(g_screen->IsAbove(shown.id, screen::WindowId(window_->winId())));
    QVERIFY(screen::NonBlankPixels(Shot(dialog->UnresetList()->viewport())) < 20);
    dialog->SearchButton()->click();
    // Every simulated device answers; the list fills a second after the search.
    TVK_WAIT_COMPARE(dialog->Candidates().size(), 3);
    QVERIFY(dialog->Candidates().contains(QString::fromLatin1(kHubCode)));
    TVK_WAIT_VERIFY(screen::NonBlankPixels(Shot(dialog->UnresetList()->viewport())) > 100);
    QVERIFY(screen::NonBlankPixels(Shot(dialog->ResetList()->viewport())) < 20);
    dialog->Candidates().value(QString::fromLatin1(kHubCode))->setChecked(true);
    dialog->Candidates().value(QString::fromLatin1(kSensors[1].code))->setChecked(true);
    dialog->ResetButton()->click();
    TVK_WAIT_COMPARE(dialog->ResetList()->count(), 2);
    QStringList moved;
    for (int i = 0; i < dialog->ResetList()->count(); ++i) moved << dialog->ResetList()->item(i)->text();
    moved.sort();
    QCOMPARE(moved, QStringList({QString::fromLatin1(kHubCode) + "  HUB 192.168.1.3",
                                 QString::fromLatin1(kSensors[1].code) + "  BELTO 192.168.1.120"}));
    QCOMPARE(dialog->UnresetList()->count(), 1);
    TVK_WAIT_VERIFY(screen::NonBlankPixels(Shot(dialog->ResetList()->viewport())) > 100);
    dialog->hide();
    QVERIFY(g_screen->WaitForGone(shown.id));
  }

  // The before-use notice, the options, about and grid dialogs come up above the main window, showing what
  // they draw; the notice's choice is kept.
  void dialogs_above_the_window() {
    const screen::WindowId main_id = screen::WindowId(window_->winId());
    struct Case {
      QString title;
      std::function<void()> open;
    };
    ConfigManager::Instance()->SetPropertySetting(QStringLiteral("before_use_notice_enable"), true);
    const QList<Case> cases = {
        {QStringLiteral("Attention"), [this] { window_->InitBeforeUseMessage(); }},
        {QStringLiteral("Options"), [this] { window_->Actions()->actionOptions->trigger(); }},
        {QStringLiteral("Tavik"), [this] { window_->Actions()->actionAbout->trigger(); }},
    };
    for (const Case& c : cases) {
      bool seen = false;
      QString why;
      watcher_->OnNext([&](QWidget* dialog) {
        const screen::WindowInfo info = g_screen->WaitForWindow("^" + c.title + "$");
        if (!info.IsValid()) {
          why = "no window " + c.title;
          return true;
        }
        if (!g_screen->WaitForAbove(info.id, main_id)) why = c.title + " is not above the main window";
        if (!test_support::WaitUntil([&] { return ScreenShows(dialog); }))
          why = c.title + " not shown: " + screen::Keep(g_screen->Grab(), "dialog-" + c.title);
        if (auto* notice = qobject_cast<TavikBeforeUseDialog*>(dialog)) {
          notice->DontRemindBox()->click();
          notice->OkButton()->click();
          seen = true;
          return false;
        }
        seen = true;
        return true;  // closed by the answerer
      });
      c.open();
      QVERIFY2(seen, qPrintable(c.title));
      QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    QVariant enabled;
    QCOMPARE(ConfigManager::Instance()->GetPropertySetting(QStringLiteral("before_use_notice_enable"), enabled), 1);
    QVERIFY(!enabled.toBool());
    // The grid dialog is shown without a modal loop; it too lies above the window.
    window_->Actions()->actionGrid_Property->trigger();
    const screen::WindowInfo grid = g_screen->WaitForWindow(QStringLiteral("^Grid Property$"));
    QVERIFY(grid.IsValid());
    QVERIFY(g_screen->WaitForAbove(grid.id, main_id));
    SCREEN_WAIT(ScreenShows(window_->GridDialog()), "grid-shown");
    window_->GridDialog()->CancelButton()->click();
    QVERIFY(g_screen->WaitForGone(grid.id));
  }

  void cleanupTestCase() {
    if (window_) window_->close();
    if (core_) core_->Shutdown();
    window_.reset();
    watcher_.reset();
    sim_.Stop();
  }
};

int main(int argc, char** argv) {
  // The test's own X screen with a window manager; the viewer's windows show there.
  screen::XScreen x;
  if (!x.Start()) {
    qCritical("no X screen: %s", qPrintable(x.Error()));
    return 1;
  }
  x.UseInThisProcess();
  g_screen = &x;
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(resources);
  TestToolWindowsRoad test;
  const int rc = QTest::qExec(&test, argc, argv);
  g_screen = nullptr;
  return rc;
}

#include "test_tool_windows_road.moc"
