// The firmware update as a user does it, judged on the screen: the viewer's own core and main window on a
// private X server with a window manager, a simulated sensor in the private network namespace, input through
// the X server (xdotool) and the results read from X screenshots. The sensor is connected from its row's
// switch (the device panel's own road is tested elsewhere); then the user opens
// Tools > Firmware Upgrade, picks the firmware file in the file dialog, starts, and sees the row say
// "Upgrading succeed." with a full bar; opening the window again shows the new firmware version.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHostAddress>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTimer>
#include <QVTKOpenGLNativeWidget.h>
#include <QTest>
#include <climits>
#include <memory>

#include "app/viewer_core.h"
#include "device/device_base.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/network_adapter_info_manager.h"
#include "firmware/update_firmware_list_item_widget.h"
#include "firmware/update_firmware_module.h"
#include "firmware/update_firmware_window.h"
#include "firmware_generator.h"
#include "support/modal_watcher.h"
#include "sim_network.h"
#include "support/screen/screen_image.h"
#include "support/screen/x_screen.h"
#include "ui/device/device_list_item_device_widget.h"
#include "ui/device/device_manager_window.h"
#include "ui/viewer_mainwindow.h"
#include "ui_update_firmware_window.h"
#include "ui_viewer_mainwindow.h"
#include "support/wait_until.h"

namespace {
screen::XScreen* g_screen = nullptr;
const QString kCode = QStringLiteral("SCREENBELTO0010");
constexpr int kStallMs = 30000;  // a wait fails when nothing moved for this long

// The pixels of `img` that stand out of its dominant colour (the text's ink), as a mask.
QImage Ink(const QImage& img) {
  const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
  const QRgb bg = screen::DominantColour(rgb);
  QImage mask(rgb.size(), QImage::Format_Grayscale8);
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = rgb.pixel(x, y);
      const int d = qMax(qAbs(qRed(p) - qRed(bg)), qMax(qAbs(qGreen(p) - qGreen(bg)), qAbs(qBlue(p) - qBlue(bg))));
      mask.setPixel(x, y, d > 96 ? 255 : 0);
    }
  return mask;
}

// Ink pixels that differ between two masks of the same size, and the ink pixels of the reference.
QPair<int, int> InkMismatch(const QImage& shown, const QImage& reference) {
  if (shown.size() != reference.size()) return {INT_MAX, 0};
  int differ = 0;
  int ink = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const bool a = qGray(shown.pixel(x, y)) > 0;
      const bool b = qGray(reference.pixel(x, y)) > 0;
      ink += b ? 1 : 0;
      differ += a != b ? 1 : 0;
    }
  return {differ, ink};
}

// How `label` would look with `text`: a fresh label of its font, size and alignment, rendered off the screen.
QImage ReferenceText(const QLabel* label, const QString& text) {
  QLabel ref;
  ref.setFont(label->font());
  ref.setAlignment(label->alignment());
  ref.setText(text);
  ref.resize(label->size());
  return ref.grab().toImage();
}

// The screen where `w` lies.
QImage Shown(const QWidget* w) { return g_screen->Grab(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())); }

// True when the screen shows `text` where `label` is.
bool ScreenShowsText(const QLabel* label, const QString& text, QString* why) {
  const QImage shown = Shown(label);
  const QPair<int, int> m = InkMismatch(Ink(shown), Ink(ReferenceText(label, text)));
  // Text pixels can differ at their anti-aliased edges: a few percent of the ink.
  const bool ok = m.second > 20 && m.first <= qMax(6, m.second / 20);
  if (!ok && why) *why = QString("%1 of %2 ink pixels differ").arg(m.first).arg(m.second);
  return ok;
}

bool Wait(const std::function<bool()>& done);

// Clicks a point of `w` (its centre by default) once its window lies where Qt believes it is: right after
// a show or a move the window manager may still be placing it.
bool ClickOn(const QWidget* w, QPoint at = QPoint(-1, -1)) {
  if (at.x() < 0) at = w->rect().center();
  const QWidget* top = w->window();
  const bool settled = Wait([top] {
    const screen::WindowInfo info = g_screen->Info(top->winId());
    return info.viewable && info.geometry == QRect(top->mapToGlobal(QPoint(0, 0)), top->size());
  });
  return settled && w->isVisible() && g_screen->Click(w->mapToGlobal(at));
}

bool Wait(const std::function<bool()>& done);

// Waits until the screen shows `text` where `label` is; on failure `why` tells what differs and where the
// screen was kept.
bool WaitForText(const QLabel* label, const QString& text, QString* why) {
  if (Wait([&] { return ScreenShowsText(label, text, why); })) return true;
  *why += "; screen kept at " + screen::Keep(g_screen->Grab(), "firmware-" + QString(text).remove('.'));
  return false;
}

// Runs the event loop until `done`; fails when `progress` (any number that moves while the work goes on)
// has not changed for kStallMs, and at the shared ceiling.
bool WaitFollowing(const std::function<bool()>& done, const std::function<int()>& progress) {
  return test_support::WaitWhileProgressing(done, [&progress] { return quint64(quint32(progress())); }, kStallMs);
}

bool Wait(const std::function<bool()>& done) {
  return WaitFollowing(done, [] { return 0; });
}

// Answers the next file dialog by typing `path` into it, as a user does.
class FileDialogAnswer : public QObject {
 public:
  explicit FileDialogAnswer(const QString& path) : path_(path) {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      if (answered_) {
        // A dialog the typed path did not close would hold the test in its loop: it is cancelled.
        if (since_.elapsed() > 20000) dialog->reject();
        return;
      }
      const screen::WindowInfo info = g_screen->Info(dialog->winId());
      if (!info.viewable || info.geometry != QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->size())) return;
      answered_ = true;
      since_.start();
      caption_ = dialog->windowTitle();
      // This tick runs inside the dialog's own loop: it acts without waiting (xdotool itself waits until the
      // window manager has made the dialog active).
      g_screen->Tool("xdotool", {"windowactivate", "--sync", QString::number(dialog->winId())});
      g_screen->Type(path_);
      g_screen->Key("Return");
    });
    timer_.start();
  }
  bool Answered() const { return answered_; }
  QString Caption() const { return caption_; }

 private:
  QTimer timer_;
  QString path_;
  QString caption_;
  bool answered_ = false;
  QElapsedTimer since_;
};

// Opens Tools > Firmware Upgrade from the menu bar.
bool OpenFirmwareWindow(ViewerMainwindow* window) {
  QMenuBar* bar = window->menuBar();
  QMenu* tools = window->Form()->menuTools;
  if (!ClickOn(bar, bar->actionGeometry(tools->menuAction()).center())) return false;
  if (!Wait([&] { return tools->isVisible(); })) return false;
  return ClickOn(tools, tools->actionGeometry(window->Actions()->actionFirmware_Update).center());
}
}  // namespace

class TestFirmwareScreenNetns : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
    QVERIFY(g_screen != nullptr);
  }

  void updateASensorFromTheWindow() {
    QTemporaryDir files;
    fwgen::SdkFirmwareParams params;
    params.model = 6;
    params.version = fwgen::Version{10, 3, 0, 12};
    params.payload_size = 5000;
    const QString path = files.filePath(fwgen::FileName(6, params.version));
    QVERIFY(fwgen::WriteFile(path, fwgen::SdkFirmware(params)));

    tavik_sim::SimRunner sim;
    tavik_sim::SimSensorConfig c;
    c.code = kCode;
    c.address = QHostAddress(QStringLiteral("192.0.2.10"));
    c.device_type = 6;
    c.points_per_second = 0;
    c.update.classic_switch = true;
    c.update.reboot_down_ms = 1000;
    c.update.SetVersionAfter(10, 3, 0, 12);
    sim.Network()->AddSensor(c);
    sim.Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 200);
    QVERIFY(sim.Start());

    // The viewer as its start-up makes it.
    ViewerCore core;
    QVERIFY(core.firmware_module_ != nullptr);
    auto window = std::make_unique<ViewerMainwindow>(MainWindowServices::FromCore());
    window->setWindowTitle(QStringLiteral("Tavik Viewer 0.10.0"));
    // Off the screen's centre, so that a window centred on the main window is told from one centred on the
    // screen or left at its corner.
    window->setGeometry(QRect(0, 0, 1300, 900));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), test_support::kStallMs));
    QVERIFY(g_screen->WaitForWindow("^Tavik Viewer", QCoreApplication::applicationPid()).IsValid());

    // The namespace's adapter; the sensor's row appears and its switch connects it.
    QAction* adapter = nullptr;
    for (QAction* a : window->AdapterActions())
      if (a->text().startsWith(QStringLiteral("192.0.2.1 "))) adapter = a;
    QVERIFY(adapter);
    adapter->trigger();
    auto* panel = window->findChild<DeviceManagerWidget*>();
    QVERIFY(panel);
    DeviceListItemDeviceWidget* row = nullptr;
    QVERIFY(Wait([&] {
      for (int i = 0; i < panel->RowCount(); ++i)
        if (panel->RowAt(i) && panel->RowAt(i)->DeviceId() == kCode) row = panel->RowAt(i);
      return row != nullptr;
    }));
    // A new adapter empties the probe list: the sensor is connectable once discovery lists it again.
    QVERIFY(Wait([&] {
      DeviceProbeDetail d;
      return core.device_manager_->prober_->GetProbeDeviceDetail(kCode, d) == 1;
    }));
    auto* sw = row->findChild<QCheckBox*>(QStringLiteral("checkBox_is_connected"));
    QVERIFY(sw);
    {
      ModalWatcher watcher;  // a box the connect raises is answered and reported, not left blocking
      sw->click();
      QVERIFY2(Wait([&] { return core.device_manager_->GetDevicePtr(kCode) != nullptr || !watcher.seen.isEmpty(); }),
               "the sensor did not connect");
      QVERIFY2(watcher.seen.isEmpty(), qPrintable(watcher.Texts().join(" | ")));
    }

    // Tools > Firmware Upgrade: the window comes up above the main window, one row for the sensor.
    QVERIFY(OpenFirmwareWindow(window.get()));
    const screen::WindowInfo fw = g_screen->WaitForWindow("^Firmware Upgrade$", QCoreApplication::applicationPid());
    QVERIFY(fw.IsValid());
    QVERIFY(g_screen->WaitForAbove(fw.id, window->winId()));
    // Centred on the main window, as the screen shows both (the same window manager frames them alike).
    const auto centre_off = [&] {
      return g_screen->Info(fw.id).geometry.center() - g_screen->Info(window->winId()).geometry.center();
    };
    if (!Wait([&] { return centre_off().manhattanLength() <= 4; }))
      QFAIL(qPrintable(QString("the firmware window is not centred on the main window (off by %1, %2); screen kept at %3")
                           .arg(centre_off().x()).arg(centre_off().y())
                           .arg(screen::Keep(g_screen->Grab(), "firmware-window-place"))));
    UpdateFirmwareWindow* fw_window = window->FirmwareWindow();
    QVERIFY(fw_window->isModal());
    QCOMPARE(fw_window->Rows().size(), 1);
    UpdateFirmwareListItem* item = fw_window->Rows().first();
    QLabel* status = item->Form()->label_update_status;
    QVERIFY(Wait([&] { return fw_window->isActiveWindow(); }));
    QString why;
    QVERIFY2(WaitForText(status, "Ready......", &why), qPrintable(why));

    // The Belto picker: the user types the file's path into the file dialog.
    FileDialogAnswer answer(path);
    QVERIFY(ClickOn(fw_window->Form()->pushButton_brown_belto_fw_path));
    QVERIFY(Wait([&] { return fw_window->Form()->lineEdit_belto_fw_path->text() == path; }));
    QCOMPARE(answer.Caption(), QString("Belto Firmware File"));

    // Start: the row follows the update to its end.
    QVERIFY(ClickOn(fw_window->Form()->pushButton_start_update));
    QVERIFY(Wait([&] { return !fw_window->Form()->pushButton_start_update->isEnabled(); }));
    QProgressBar* bar = item->Form()->progressBar_update_percent;
    QVERIFY(WaitFollowing([&] { return fw_window->UnfinishedCount() == 0; },
                          [&] { return bar->value() + 1000 * status->text().size(); }));

    // The screen shows the success text and the full bar.
    QVERIFY2(WaitForText(status, "Upgrading succeed.", &why), qPrintable(why));
    QVERIFY(!ScreenShowsText(status, "Upgrading failed, please try again.", nullptr));
    QVERIFY(!ScreenShowsText(status, "Ready......", nullptr));
    if (qEnvironmentVariableIsSet("TVK_KEEP_SHOTS")) screen::Keep(g_screen->Grab(), "firmware-succeeded");
    QCOMPARE(bar->value(), 100);
    if (!Wait([&] { return screen::Unchanged(Shown(bar), bar->grab().toImage(), bar->width()); }))
      QFAIL(qPrintable("the bar on the screen is not the full bar; screen kept at " +
                       screen::Keep(g_screen->Grab(), "firmware-bar")));
    QVERIFY(g_screen->WaitForAbove(fw.id, window->winId()));
    QVERIFY(fw_window->Form()->pushButton_start_update->isEnabled());

    // Closing only hides it; opened again, the row shows what the sensor reports now.
    QVERIFY(g_screen->CloseWindow(fw.id));
    QVERIFY(g_screen->WaitForGone(fw.id));
    QVERIFY(Wait([&] {
      DeviceBase* d = core.device_manager_->GetDevicePtr(kCode);
      return d && d->info_.firmware_version == "10.03.0012";
    }));
    QVERIFY(OpenFirmwareWindow(window.get()));
    const screen::WindowInfo again = g_screen->WaitForWindow("^Firmware Upgrade$", QCoreApplication::applicationPid());
    QVERIFY(again.IsValid());
    QLabel* version = fw_window->Rows().first()->Form()->label_current_firmware_version;
    QVERIFY2(WaitForText(version, "10.03.0012", &why), qPrintable(why));

    window->close();
    core.Shutdown();
    window.reset();
    sim.Stop();
  }
};

int main(int argc, char** argv) {
  if (qgetenv("TVK_NETNS_INSIDE") == "1") {
    g_screen = new screen::XScreen;
    if (!g_screen->Start()) {
      qWarning("no X screen: %s", qPrintable(g_screen->Error()));
      return 1;
    }
    g_screen->UseInThisProcess();
  }
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(resources);
  TestFirmwareScreenNetns test;
  const int rc = QTest::qExec(&test, argc, argv);
  delete g_screen;
  return rc;
}

#include "test_firmware_screen_netns.moc"
