// The announcements as a user meets them: the real viewer on an X screen with a window manager, read through
// X screenshots. A local HTTPS stand-in (its certificate made for this run, trusted only through this run's
// settings file) serves the notices; the bell turns active, the notification centre shows one card per
// current notice with its date, Ignore asks and then stores the notice in "disabled_notice", and the next
// start leaves it out. Without a service, with an unresolvable host and with a 404 the viewer stays quiet
// (plain bell, no window of its own) and keeps working.
#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

#include "https_stub_runner.h"
#include "support/screen/screen_image.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"

namespace {
const char* const kSecretId = "AKIDscreen23456789abcdefghijklmnopqr";
const char* const kSigningKey = "screenkey23456789abcdefghijklmno";
const char* const kTitle = "^Tavik Viewer";

QString Day(int offset) { return QDate::currentDate().addDays(offset).toString("yyyy-MM-dd"); }

QString NoticeText(const QString& title, const QString& publish, const QString& expire) {
  QJsonObject o{{"title", title}, {"message", "Details of " + title}, {"ignore level", 1}, {"source", "test"},
                {"expiration time", expire}, {"url", "https://example.org/" + title}};
  if (!publish.isEmpty()) o.insert("publish time", publish);
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QByteArray Answer() {
  QJsonObject notices{{"n-a", NoticeText("Alpha", Day(-2), Day(30))},
                      {"n-b", NoticeText("Bravo", QString(), Day(30))},  // no date on its card
                      {"n-old", NoticeText("Old", Day(-30), Day(-1))}};   // expired: no card
  QJsonObject top{{"result", QJsonObject{{"code", 0}, {"message", "ok"}}},
                  {"data", QJsonObject{{"Announcement", notices}}}};
  return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

QByteArray SettingsFile(const QString& host, const QString& ca) {
  QByteArray ini("[cloud_control]\n");
  ini += "host=" + host.toUtf8() + "\nsecret_id=" + kSecretId + "\nsigning_key=" + kSigningKey + "\n";
  if (!ca.isEmpty()) ini += "ca_certificates=" + ca.toUtf8() + "\n";
  ini += "transfer_timeout_ms=5000\n";
  return ini;
}

bool IsRed(QRgb c) { return qRed(c) > 190 && qGreen(c) < 110 && qBlue(c) < 110; }

// The bell's red dot in the status bar: its bounding box (empty when the bell is plain).
QRect RedDot(const QImage& window_shot) {
  QRect box;
  const int top = qMax(0, window_shot.height() - 40);
  for (int y = top; y < window_shot.height(); ++y)
    for (int x = qMax(0, window_shot.width() - 120); x < window_shot.width(); ++x)
      if (IsRed(window_shot.pixel(x, y))) box |= QRect(x, y, 1, 1);
  return box;
}

// The bell in the status bar's right end: what stands out of the bar's blue (#7d7dff).
QRect Bell(const QImage& window_shot) {
  QRect box;
  const QRgb bar = qRgb(0x7d, 0x7d, 0xff);
  for (int y = qMax(0, window_shot.height() - 30); y < window_shot.height(); ++y)
    for (int x = qMax(0, window_shot.width() - 120); x < window_shot.width(); ++x) {
      const QRgb c = window_shot.pixel(x, y);
      if (qAbs(qRed(c) - qRed(bar)) + qAbs(qGreen(c) - qGreen(bar)) + qAbs(qBlue(c) - qBlue(bar)) > 90)
        box |= QRect(x, y, 1, 1);
    }
  return box;
}

// A card's left bar: 6 px of translucent grey over white, about (205, 205, 205).
bool IsBar(QRgb c) {
  return qAbs(qRed(c) - 205) <= 6 && qAbs(qGreen(c) - 205) <= 6 && qAbs(qBlue(c) - 205) <= 6;
}

// The cards on screen, top to bottom: the rectangle of each card's left bar.
QList<QRect> CardBars(const QImage& shot) {
  QList<QRect> best;
  for (int x = 0; x + 6 < shot.width(); ++x) {
    QList<QRect> bars;
    int start = -1;
    for (int y = 0; y <= shot.height(); ++y) {
      bool bar = y < shot.height();
      for (int dx = 0; bar && dx < 6; ++dx) bar = IsBar(shot.pixel(x + dx, y));
      bar = bar && !IsBar(shot.pixel(x + 6, y)) && (x == 0 || !IsBar(shot.pixel(x - 1, y)));
      if (bar && start < 0) start = y;
      if (!bar && start >= 0) {
        if (y - start >= 40) bars.append(QRect(x, start, 6, y - start));
        start = -1;
      }
    }
    if (bars.size() > best.size()) best = bars;
  }
  return best;
}

// Dark (text) pixels in an area of the screenshot.
int TextPixels(const QImage& shot, const QRect& area) {
  int n = 0;
  const QRect r = area.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (qGray(shot.pixel(x, y)) < 140) ++n;
  return n;
}

// The right edge of the white card area that starts at a card's bar.
int CardRight(const QImage& shot, const QRect& bar) {
  const int y = bar.center().y();
  int x = bar.right() + 1;
  while (x + 1 < shot.width() && qGray(shot.pixel(x + 1, y)) > 235) ++x;
  return x;
}
}  // namespace

class TestAnnouncementsScreen : public QObject {
  Q_OBJECT

 private:
  screen::XScreen screen_;
  HttpsStubRunner stub_;

  screen::ViewerOptions Options(const QString& host, const QString& ca = QString()) {
    screen::ViewerOptions o;
    if (!host.isEmpty()) o.files.insert(QStringLiteral("data/config/cloud_control.ini"), SettingsFile(host, ca));
    return o;
  }
  // Waits while the screen may still change; fails after the rig's bound.
  template <typename F>
  bool Until(F done, int ms = screen::kWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > ms) return false;
      QTest::qWait(20);
    }
    return true;
  }
  QImage Shot(const screen::WindowInfo& w) const { return screen_.Grab(w.geometry); }
  // Only the viewer's own main window and its splash screen were ever mapped.
  bool NothingElseMapped(qint64 pid) const {
    for (const screen::WindowInfo& w : screen_.MappedWindows())
      if (w.pid == pid && !w.title.startsWith("Tavik Viewer") && !w.title.isEmpty()) return false;
    return true;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(screen_.Start(), qPrintable(screen_.Error()));
    HttpsStubRunner::Options o;
    o.secret_id = QString::fromLatin1(kSecretId);
    o.signing_key = QString::fromLatin1(kSigningKey);
    o.answer = Answer();
    QVERIFY(stub_.Start(o));
  }

  void cardsIgnoreAndRestart() {
    QMap<QString, QMap<QString, QString>> disabled;
    {
      screen::ViewerProcess viewer;
      QVERIFY2(viewer.Start(screen_, Options(stub_.Host(), stub_.CertificatePath())), qPrintable(viewer.Error()));
      const screen::WindowInfo w = viewer.WaitForMainWindow();
      QVERIFY(w.IsValid());

      // The signed request reached the stand-in and passed its check; the bell turns active.
      QVERIFY(Until([&] {
        for (const QJsonObject& r : stub_.Requests())
          if (r.value("verdict").toString() == "ok") return true;
        return false;
      }));
      QRect dot;
      QVERIFY(Until([&] { return !(dot = RedDot(Shot(w))).isEmpty(); }));

      // The bell opens the notification centre: two cards (the expired notice has none).
      QVERIFY(screen_.Click(w.geometry.topLeft() + Bell(Shot(w)).center()));
      QList<QRect> bars;
      QVERIFY(Until([&] { return (bars = CardBars(Shot(w))).size() == 2; }));
      QImage shot = Shot(w);
      screen::Keep(shot, "announcements-cards");
      // Alpha (published) shows its date in the bottom row; Bravo has none.
      auto date_area = [](const QRect& bar) { return QRect(bar.right() + 4, bar.bottom() - 26, 90, 24); };
      QVERIFY(TextPixels(shot, date_area(bars[0])) > 20);
      QCOMPARE(TextPixels(shot, date_area(bars[1])), 0);

      // Ignore on the first card asks first; Continue removes the card.
      const int right = CardRight(shot, bars[0]);
      QVERIFY(screen_.Click(w.geometry.topLeft() + QPoint(right - 22, bars[0].bottom() - 13)));
      const screen::WindowInfo box = screen_.WaitForWindow("^Attention$", viewer.Pid());
      QVERIFY(box.IsValid());
      QVERIFY(screen_.Activate(box.id));
      QVERIFY(screen_.Key("Return"));
      QVERIFY(screen_.WaitForGone(box.id));
      QVERIFY(Until([&] { return CardBars(Shot(w)).size() == 1; }));
      QVERIFY(!RedDot(Shot(w)).isEmpty());  // one card left: still active

      // Closing the last card leaves the plain bell.
      shot = Shot(w);
      bars = CardBars(shot);
      QCOMPARE(bars.size(), 1);
      QVERIFY(screen_.Click(w.geometry.topLeft() + QPoint(CardRight(shot, bars[0]) - 12, bars[0].top() + 12)));
      QVERIFY(Until([&] { return CardBars(Shot(w)).isEmpty() && RedDot(Shot(w)).isEmpty(); }));

      // Closing the window writes the configuration, with the ignored notice.
      QVERIFY(viewer.Stop());
      QSettings ini(viewer.Root() + "/data/config/Config.ini", QSettings::IniFormat);
      ini.beginGroup("disabled_notice");
      QCOMPARE(ini.childKeys(), QStringList{"n-a"});
      QCOMPARE(ini.value("n-a").toInt(), 1);
      disabled["disabled_notice"]["n-a"] = "1";
    }
    {
      // Next start: the ignored notice stays away, the closed one comes back.
      screen::ViewerProcess viewer;
      screen::ViewerOptions o = Options(stub_.Host(), stub_.CertificatePath());
      o.config = disabled;
      QVERIFY2(viewer.Start(screen_, o), qPrintable(viewer.Error()));
      const screen::WindowInfo w = viewer.WaitForMainWindow();
      QVERIFY(w.IsValid());
      QRect dot;
      QVERIFY(Until([&] { return !(dot = RedDot(Shot(w))).isEmpty(); }));
      QVERIFY(screen_.Click(w.geometry.topLeft() + Bell(Shot(w)).center()));
      QVERIFY(Until([&] { return CardBars(Shot(w)).size() == 1; }));
      QVERIFY(viewer.Stop());
    }
  }

  void quietWithoutAnswers_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("no service configured") << "none";
    QTest::newRow("unresolvable host") << "unresolvable";
    QTest::newRow("404") << "404";
  }
  void quietWithoutAnswers() {
    QFETCH(QString, what);
    std::unique_ptr<HttpsStubRunner> missing;
    screen::ViewerOptions o;
    if (what == "unresolvable") o = Options("cloud-control.invalid", stub_.CertificatePath());
    if (what == "404") {
      missing.reset(new HttpsStubRunner);
      HttpsStubRunner::Options so;
      so.mode = "404";
      QVERIFY(missing->Start(so));
      o = Options(missing->Host(), missing->CertificatePath());
    }
    screen::ViewerProcess viewer;
    QVERIFY2(viewer.Start(screen_, o), qPrintable(viewer.Error()));
    const screen::WindowInfo w = viewer.WaitForMainWindow();
    QVERIFY(w.IsValid());

    // Open the centre at once, so the outcome of the fetch, if any, shows in it.
    const QImage first = Shot(w);
    QVERIFY(RedDot(first).isEmpty());
    QVERIFY(!Bell(first).isEmpty());
    const QPoint bell = w.geometry.topLeft() + Bell(first).center();
    QVERIFY(screen_.Click(bell));
    QVERIFY(Until([&] { return screen::Changed(first, Shot(w), 2000); }));
    if (what == "404") QVERIFY(Until([&] { return !missing->Requests().isEmpty(); }));
    if (what == "unresolvable") {
      // Host not found ends with the centre's "No notifications available": its state text changes.
      const QImage open = Shot(w);
      QVERIFY(Until([&] { return screen::Changed(open, Shot(w), 30); }));
    }
    const QImage settled = Shot(w);
    screen::Keep(settled, "announcements-quiet-" + what);
    QVERIFY(RedDot(settled).isEmpty());
    QVERIFY(CardBars(settled).isEmpty());
    QVERIFY(NothingElseMapped(viewer.Pid()));

    // Still working: the bell closes the centre again, and the window closes normally.
    QVERIFY(screen_.Click(bell));
    QVERIFY(Until([&] { return screen::Changed(settled, Shot(w), 2000); }));
    QVERIFY(viewer.Stop());
    QCOMPARE(viewer.ExitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(TestAnnouncementsScreen)
#include "test_announcements_screen.moc"
