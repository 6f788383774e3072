// A broadcast code is shown as the characters it holds: a simulated sensor broadcasting "<h1>XX</h1><b>Y"
// gets a device-panel row whose code, read from the X server, is drawn like the plain code of the same length
// beside it (one line of the row's font, as wide), not as a heading.
#include <QHostAddress>
#include <QRegularExpression>
#include <QTest>

#include "sim_network.h"
#include "sim_sdk_sensor.h"
#include "support/screen/screen_image.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"

namespace {

const char kMarkupCode[] = "<h1>XX</h1><b>Y";
const char kPlainCode[] = "SCREENCODE00001";
static_assert(sizeof(kMarkupCode) == sizeof(kPlainCode), "codes of the same length");

// The smallest rectangle holding what is drawn on the image's background: the text of a label.
QRect Ink(const QImage& image) {
  const QRgb background = screen::DominantColour(image);
  const auto differs = [background](QRgb c) {
    return qAbs(qRed(c) - qRed(background)) > screen::kDefaultTolerance ||
           qAbs(qGreen(c) - qGreen(background)) > screen::kDefaultTolerance ||
           qAbs(qBlue(c) - qBlue(background)) > screen::kDefaultTolerance;
  };
  QRect ink;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (differs(image.pixel(x, y))) ink |= QRect(x, y, 1, 1);
  return ink;
}

}  // namespace

class TestScreenDeviceCodes : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  }

  void markupCodeShowsLiterally() {
    tavik_sim::SimRunner sim;
    const QPair<const char*, const char*> sensors[] = {{kMarkupCode, "192.0.2.10"}, {kPlainCode, "192.0.2.11"}};
    for (const auto& s : sensors) {
      tavik_sim::SimSensorConfig c;
      c.code = QString::fromLatin1(s.first);
      c.address = QHostAddress(QString::fromLatin1(s.second));
      c.points_per_second = 0;
      sim.Network()->AddSensor(c);
    }
    sim.Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 200);
    QVERIFY(sim.Start());

    screen::XScreen x;
    QVERIFY2(x.Start(), qPrintable(x.Error()));
    screen::ViewerProcess viewer;
    QVERIFY2(viewer.StartShown(x), qPrintable(viewer.Error()));
    const screen::WindowInfo main = viewer.MainWindow();

    // Both rows, placed where the X server shows them.
    const QString name = QStringLiteral("label_device_id");
    const QString markup_text = QRegularExpression::escape(QString::fromLatin1(kMarkupCode));
    const QString plain_text = QString::fromLatin1(kPlainCode);
    SCREEN_VERIFY(viewer.WaitForWidget(name, markup_text).IsValid(), x.Grab(), QStringLiteral("codes-no-markup-row"));
    SCREEN_VERIFY(viewer.WaitForWidget(name, plain_text).IsValid(), x.Grab(), QStringLiteral("codes-no-plain-row"));
    // Both rows placed and drawn in one look at the screen: on a busy machine discovery can drop a sensor whose
    // broadcasts came late, and its row comes back with the next one.
    QImage shot;
    QRect markup_ink, plain_ink;
    test_support::ProcessWatch watch(viewer.Pid(), QStringLiteral("the viewer"));
    const test_support::WaitResult drawn = test_support::WaitFor(
        QStringLiteral("both rows placed and drawn"),
        [&] {
          const screen::ScreenWidgets w = viewer.Widgets();
          const screen::WidgetEntry markup = w.First(name, markup_text);
          const screen::WidgetEntry plain = w.First(name, plain_text);
          if (!viewer.IsPlaced(w, markup) || !viewer.IsPlaced(w, plain)) return false;
          shot = x.Grab();
          const screen::ScreenWidgets after = viewer.Widgets();  // still there when the screen was read
          if (after.First(name, markup_text).geometry != markup.geometry ||
              after.First(name, plain_text).geometry != plain.geometry)
            return false;
          markup_ink = Ink(shot.copy(markup.geometry));
          plain_ink = Ink(shot.copy(plain.geometry));
          return !plain_ink.isEmpty() && !markup_ink.isEmpty();
        },
        [&] { return watch.Look(); });
    if (!drawn.ok)
      QVERIFY2(false, qPrintable(drawn.message + QStringLiteral(" (screen: ") +
                                 screen::Keep(shot.isNull() ? x.Grab() : shot, QStringLiteral("codes-no-text")) +
                                 QLatin1Char(')')));
    const QString sizes = QStringLiteral("markup code drawn %1x%2, plain code %3x%4")
                              .arg(markup_ink.width())
                              .arg(markup_ink.height())
                              .arg(plain_ink.width())
                              .arg(plain_ink.height());
    qInfo("%s", qPrintable(sizes));
    // One line of the row's font: a heading would stand about twice as high (and be cut by the row).
    SCREEN_VERIFY(markup_ink.height() <= plain_ink.height() + plain_ink.height() / 3 + 2, shot,
                  QStringLiteral("codes-heading"));
    // All fifteen characters: a heading would show only "XX" and "Y".
    SCREEN_VERIFY(markup_ink.width() * 10 >= plain_ink.width() * 7, shot, QStringLiteral("codes-cut"));
    QVERIFY(viewer.Stop());
  }
};

QTEST_GUILESS_MAIN(TestScreenDeviceCodes)
#include "test_screen_device_codes.moc"
