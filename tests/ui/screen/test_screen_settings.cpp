// The device settings window as a user meets it on a screen of 1600 x 1000 with a window manager, inside the
// private network namespace with a simulated sensor: the window the toolbar's Settings button opens is titled
// "Settings" as the X server reports it, belongs to the main window, and lies on the screen with its page's
// Confirm and REBOOT buttons inside the screen, where a click reaches them; the widget report names the page by
// its model's class.
#include <QHostAddress>
#include <QTest>

#include "connect_row.h"
#include "sim_network.h"
#include "sim_sdk_sensor.h"
#include "support/screen/screen_image.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"

class TestScreenSettings : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void settingsWindowFitsTheScreen_data();
  void settingsWindowFitsTheScreen();
};

void TestScreenSettings::initTestCase() {
  if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
}

void TestScreenSettings::settingsWindowFitsTheScreen_data() {
  QTest::addColumn<int>("device_type");
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("page_name");
  QTest::addColumn<QString>("page_class");
  QTest::newRow("Belto") << 6 << QStringLiteral("SCREENSET000016") << QStringLiteral("settings_widget_belto")
                         << QStringLiteral("SettingsWidgetBelto");
  QTest::newRow("Dravo") << 2 << QStringLiteral("SCREENSET000012") << QStringLiteral("dravo_settings_widget")
                         << QStringLiteral("SettingsWidgetDravo");
}

void TestScreenSettings::settingsWindowFitsTheScreen() {
  QFETCH(int, device_type);
  QFETCH(QString, code);
  QFETCH(QString, page_name);
  QFETCH(QString, page_class);
  tavik_sim::SimRunner sim;
  tavik_sim::SimSensorConfig c;
  c.code = code;
  c.device_type = int8_t(device_type);
  c.points_per_second = 0;
  sim.Network()->AddSensor(c);
  sim.Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 200);
  QVERIFY(sim.Start());

  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  screen::ViewerProcess viewer;
  QVERIFY2(viewer.StartShown(x), qPrintable(viewer.Error()));
  const screen::WindowInfo main = viewer.MainWindow();
  SCREEN_VERIFY(viewer.WaitForWidget(QStringLiteral("label_device_id"), code).IsValid(), x.Grab(),
                QStringLiteral("settings-no-row"));
  SCREEN_VERIFY(connect_row::ConnectFromRow(x, viewer, code), x.Grab(), QStringLiteral("settings-no-connect"));

  // The toolbar's Settings button opens the window, titled as the X server reports it.
  const screen::WidgetEntry button = viewer.WaitForWidget(QStringLiteral("actionSettings"));
  QVERIFY(button.IsValid());
  QVERIFY(x.Click(button.Center()));
  const screen::WindowInfo window = x.WaitForWindow(QStringLiteral("^Settings$"), viewer.Pid());
  SCREEN_VERIFY(window.IsValid(), x.Grab(), QStringLiteral("settings-no-window"));
  QCOMPARE(window.transient_for, main.id);
  const QRect on_screen(QPoint(0, 0), x.Size());
  QVERIFY2(on_screen.contains(window.geometry), qPrintable(QStringLiteral("window at %1,%2 %3x%4")
                                                               .arg(window.geometry.x())
                                                               .arg(window.geometry.y())
                                                               .arg(window.geometry.width())
                                                               .arg(window.geometry.height())));

  // The page of the sensor shows its state (title with the sensor's code) and, inside the screen, the buttons
  // that write its address and reboot it; a scroll brings them into the window where it cannot show them whole.
  SCREEN_VERIFY(viewer.WaitForWidget(QStringLiteral("groupBox_current_status")).IsValid(), x.Grab(),
                QStringLiteral("settings-no-page"));
  QCOMPARE(viewer.Widgets().First(page_name).class_name, page_class);  // the report names the page's class
  for (const char* name : {"pushButton_set_ip_confirm", "pushButton_reboot"}) {
    const screen::WidgetEntry b = viewer.WaitForWidget(QString::fromLatin1(name));
    SCREEN_VERIFY(b.IsValid(), x.Grab(), QStringLiteral("settings-no-") + QString::fromLatin1(name));
    SCREEN_VERIFY(on_screen.contains(b.geometry), x.Grab(), QStringLiteral("settings-off-screen-") + QString::fromLatin1(name));
  }
  QVERIFY(x.CloseWindow(window.id));
  QVERIFY(x.WaitForGone(window.id));
  QVERIFY(viewer.Stop());
}

QTEST_GUILESS_MAIN(TestScreenSettings)
#include "test_screen_settings.moc"
