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
#include <QTest>

#include "cloud_control_stub.h"
#include "support/screen/screen_image.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"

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

// The bell in the status bar's right end: what stands out of the bar's blue (#7d7dff), in the rows of the
// status bar (found from the bottom up by its colour left of the bell); empty while no status bar shows.
QRect Bell(const QImage& window_shot) {
  const auto off_bar = [](QRgb c) {
    return qAbs(qRed(c) - 0x7d) + qAbs(qGreen(c) - 0x7d) + qAbs(qBlue(c) - 0xff) > 90;
  };
  const int probe_x = window_shot.width() - 140;
  int top = window_shot.height() - 1;
  while (top > 0 && probe_x >= 0 && !off_bar(window_shot.pixel(probe_x, top - 1))) --top;
  if (window_shot.height() - top < 10) return QRect();  // no status bar drawn yet
  QRect box;
  for (int y = top; y < window_shot.height(); ++y)
    for (int x = qMax(0, probe_x); x < window_shot.width(); ++x)
      if (off_bar(window_shot.pixel(x, y))) box |= QRect(x, y, 1, 1);
  return box;
}

// The notification centre's white page fills the window's right end below the toolbars.
bool CentreOpen(const QImage& window_shot) {
  const QRect r(window_shot.width() - 60, 200, 40, window_shot.height() - 300);
  int white = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (qGray(window_shot.pixel(x, y)) > 245) ++white;
  return white > r.width() * r.height() * 9 / 10;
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
  CloudControlStub stub_;
  QRect centre_area_;        // where the opened notification centre shows
  QImage no_result_centre_;  // the centre before any result

  screen::ViewerOptions Options(const QString& host, const QString& ca = QString()) {
    screen::ViewerOptions o;
    if (!host.isEmpty()) o.files.insert(QStringLiteral("data/config/cloud_control.ini"), SettingsFile(host, ca));
    return o;
  }
  // Waits while the viewer still works; fails when it has stood still for the rig's stall bound.
  bool Until(const std::function<bool()>& done, int ms = screen::kWaitMs) const {
    return screen_.WaitWhileActive(done, ms);
  }
  QImage Shot(const screen::WindowInfo& w) const { return screen_.Grab(w.geometry); }
  // Only the viewer's own main window and its splash screen were ever mapped.
  // The titles of the viewer's windows mapped after its main window (a message box, a dialog).
  QStringList OtherWindows(qint64 pid, screen::WindowId main) const {
    QStringList others;
    bool after = false;
    for (const screen::WindowInfo& w : screen_.MappedWindows()) {
      if (w.id == main) after = true;
      // The splash screen (the logo, untitled: named after the program) is no window of this concern.
      else if (after && (w.pid == pid || w.pid == 0) && w.title != "tavik-viewer" && !w.title.isEmpty())
        others << QStringLiteral("%1 [%2] %3,%4 %5x%6").arg(w.title, w.class_name).arg(w.geometry.x()).arg(w.geometry.y())
                      .arg(w.geometry.width()).arg(w.geometry.height());
    }
    return others;
  }
  // The main window alone on the screen (the splash screen gone) and drawn down to its status bar's bell.
  // Under load a window can hold still before it is painted, so a settled screenshot alone is not enough.
  QImage Ready(const screen::ViewerProcess& viewer, const screen::WindowInfo& w) {
    Until([&] { return screen_.FindWindows(QString(), viewer.Pid()).size() == 1; });
    screen_.Activate(w.id);
    QImage shot;
    Until([&] {
      shot = Settled(w);
      return !Bell(shot).isEmpty();
    });
    return shot;
  }
  // Screenshots until two in a row agree: the window has drawn what it is about to draw.
  QImage Settled(const screen::WindowInfo& w) {
    QImage last = Shot(w);
    QImage now;
    Until([&] {
      test_support::QuietWindow(100);  // the interval between two screenshots
      now = Shot(w);
      const bool same = screen::Unchanged(last, now, 0);
      last = now;
      return same;
    });
    return last;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(screen_.Start(), qPrintable(screen_.Error()));
    CloudControlStub::Options o;
    o.secret_id = QString::fromLatin1(kSecretId);
    o.signing_key = QString::fromLatin1(kSigningKey);
    o.answer = Answer();
    QVERIFY(stub_.Start(o));
  }

  void cardsIgnoreAndRestart() {
    QMap<QString, QMap<QString, QString>> disabled;
    {
      screen::ViewerProcess viewer;
      QVERIFY2(viewer.StartShown(screen_, Options(stub_.Host(), stub_.CertificatePath())), qPrintable(viewer.Error()));
      const screen::WindowInfo w = viewer.MainWindow();

      // The signed request reached the stand-in and passed its check; the bell turns active.
      QVERIFY(Until([&] {
        for (const QJsonObject& r : stub_.Requests())
          if (r.value("verdict").toString() == "ok") return true;
        return false;
      }));
      QRect dot;
      QVERIFY(Until([&] { return !(dot = RedDot(Shot(w))).isEmpty(); }));

      // The bell opens the notification centre: two cards (the expired notice has none).
      QVERIFY(screen_.Click(w.geometry.topLeft() + Bell(Ready(viewer, w)).center()));
      QVERIFY(Until([&] { return CentreOpen(Shot(w)); }));
      QList<QRect> bars;
      QVERIFY2(Until([&] { return (bars = CardBars(Shot(w))).size() == 2; }),
               qPrintable(QString::number(bars.size()) + " cards on " + screen::Keep(Shot(w), "announcements-open")));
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
      QVERIFY2(viewer.StartShown(screen_, o), qPrintable(viewer.Error()));
      const screen::WindowInfo w = viewer.MainWindow();
      QRect dot;
      QVERIFY(Until([&] { return !(dot = RedDot(Shot(w))).isEmpty(); }));
      QVERIFY(screen_.Click(w.geometry.topLeft() + Bell(Ready(viewer, w)).center()));
      QVERIFY(Until([&] { return CardBars(Shot(w)).size() == 1; }));
      QVERIFY(viewer.Stop());
    }
  }

  // Rows run in this order: the first one records what the opened centre looks like with no answer.
  void quietWithoutAnswers_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("no service configured") << "none";
    QTest::newRow("unresolvable host") << "unresolvable";
    QTest::newRow("404") << "404";
  }
  void quietWithoutAnswers() {
    QFETCH(QString, what);
    std::unique_ptr<CloudControlStub> missing;
    screen::ViewerOptions o;
    if (what == "unresolvable") o = Options("cloud-control.invalid", stub_.CertificatePath());
    if (what == "404") {
      missing.reset(new CloudControlStub);
      CloudControlStub::Options so;
      so.mode = "404";
      QVERIFY(missing->Start(so));
      o = Options(missing->Host(), missing->CertificatePath());
    }
    screen::ViewerProcess viewer;
    QVERIFY2(viewer.StartShown(screen_, o), qPrintable(viewer.Error()));
    const screen::WindowInfo w = viewer.MainWindow();
    if (what == "404") QVERIFY(Until([&] { return !missing->Requests().isEmpty(); }));

    // The bell stays plain; it opens the centre.
    const QImage closed = Ready(viewer, w);
    QVERIFY(RedDot(closed).isEmpty());
    const QRect bell = Bell(closed);
    QVERIFY(!bell.isEmpty());
    QVERIFY(!CentreOpen(closed));
    QVERIFY(screen_.Click(w.geometry.topLeft() + bell.center()));
    QVERIFY2(Until([&] { return CentreOpen(Shot(w)); }), qPrintable(screen::Keep(Shot(w), "announcements-not-open")));
    QImage open = Settled(w);
    // The centre's page, where its state text shows (no OpenGL drawing there).
    centre_area_ = QRect(open.width() - 300, 150, 290, open.height() - 250);
    if (what == "none") {
      // How the centre looks with no result: "No notification".
      no_result_centre_ = open.copy(centre_area_);
    } else {
      QVERIFY(!no_result_centre_.isNull());
      if (what == "unresolvable") {
        // Host not found ends the fetch with a result: "No notifications available".
        QVERIFY2(Until([&] { return screen::Changed(no_result_centre_, Shot(w).copy(centre_area_), 30); }),
                 qPrintable(screen::Keep(Shot(w), "announcements-unresolvable")));
        open = Settled(w);
      } else {
        // A 404 ends it without one: the centre is as with no service at all.
        QVERIFY2(screen::Unchanged(no_result_centre_, open.copy(centre_area_), 0),
                 qPrintable(screen::Keep(open, "announcements-404")));
      }
    }
    screen::Keep(open, "announcements-quiet-" + what);
    QVERIFY(RedDot(open).isEmpty());
    QVERIFY(CardBars(open).isEmpty());
    QVERIFY2(OtherWindows(viewer.Pid(), w.id).isEmpty(), qPrintable(OtherWindows(viewer.Pid(), w.id).join(", ")));

    // Still working: the bell closes the centre again, and the window closes normally.
    QVERIFY(screen_.Click(w.geometry.topLeft() + bell.center()));
    QVERIFY(Until([&] { return !CentreOpen(Shot(w)); }));
    QVERIFY(viewer.Stop());  // closed as a user closes it, and ended by itself
  }
};

QTEST_GUILESS_MAIN(TestAnnouncementsScreen)
#include "test_announcements_screen.moc"
