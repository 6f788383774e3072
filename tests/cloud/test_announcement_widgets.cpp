// The announcement widgets: the card's rules (visibility by date, detail, tooltip, close, ignore with its
// confirmation, text shown as text, https-only links), the notification centre's list and count, and the
// menu-bar bell.
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QTest>

#include "base/config_manager.h"
#include "cloud/notice_source.h"
#include "cloud/widgets/announcement_sub_window.h"
#include "cloud/widgets/announcement_window.h"
#include "cloud/widgets/menubar_notification_widget.h"

namespace {
// Gives the local date `offset` days from today in the year-month-day form that the visibility
// rows show to be the readable one; a negative offset lies in the past, so Day(-1) is yesterday.
// Rows built from it keep their meaning whatever day the tests run.
QString Day(int offset) { return QDate::currentDate().addDays(offset).toString("yyyy-MM-dd"); }

// Builds one notice object as the service would send it. The dates come as QVariant so that a test
// can leave one out (an invalid QVariant adds no key) or send one of the wrong type.
QJsonObject Notice(const QString& title, const QVariant& publish, const QVariant& expire,
                   const QString& message = QStringLiteral("The message"),
                   const QString& url = QStringLiteral("https://example.org/notice")) {
  QJsonObject o{{"title", title}, {"url", url}, {"source", "s"}, {"ignore level", 2}};
  // Tests for null, not for empty: QString("") inserts an empty message, while QString() leaves
  // the key out. detailShowsAndHidesTheMessage needs both cases.
  if (!message.isNull()) o.insert("message", message);
  // fromVariant keeps the type, so a string stays a JSON string and an int such as 20991231
  // becomes a JSON number.
  if (publish.isValid()) o.insert("publish time", QJsonValue::fromVariant(publish));
  if (expire.isValid()) o.insert("expiration time", QJsonValue::fromVariant(expire));
  return o;
}

// Plays the part of the fetching side: it registers itself on construction and hands out whatever
// was last published. The tests create it before the AnnouncementWindow that is to hear from it,
// and check the window right after Publish without running an event loop, so they rely on the
// signal being handled synchronously.
class FakeSource : public NoticeSource {
 public:
  FakeSource() { RegisterNoticeSource(); }
  void GetNotices(NoticeMap& notices) override { notices = notices_; }
  // Replaces the whole set instead of merging into it. The map is stored before the signal goes
  // out, because a receiver that calls GetNotices while handling the signal must get the new
  // notices.
  void Publish(const NoticeMap& notices) {
    notices_ = notices;
    emit MsgNoticeUpdate();
  }

 private:
  NoticeMap notices_;
};

// Answers the next confirmation box: clicks `button` ("Continue" or "Cancel", "" closes it), ticking the
// check box first when asked; records what the box showed.
struct BoxAnswer {
  // Answers the next box with the button whose text is `button_text` (closes it without one when none has that
  // text), ticking its check box first when `tick_box`.
  explicit BoxAnswer(QString button_text, bool tick_box = false) : button(std::move(button_text)), tick(tick_box) {}

  QString button;
  bool tick = false;
  // Stays false until a box was really found, so a test can tell an answered box from one that
  // never came.
  bool seen = false;
  QString title, text, check_text;
  QStringList buttons;
  // Starts as true, the opposite of what ignoreAsksFirst expects, so that its check cannot pass on
  // a value that Answer never wrote.
  bool check_initially = true;
  QMessageBox::Icon icon = QMessageBox::NoIcon;

  // Call this before the action that opens the box: a modal box blocks its caller, and the timer
  // then fires inside the box's own event loop. The timer captures `this`, so the object has to
  // outlive the answer.
  void Arm() {
    QTimer::singleShot(0, [this] { Answer(); });
  }
  // Looks for the active modal message box and tries again every 5 ms until there is one, since
  // the first timer may fire before the box is up. Everything is recorded before a button is
  // clicked, because the click ends the box.
  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      QTimer::singleShot(5, [this] { Answer(); });
      return;
    }
    seen = true;
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    for (QAbstractButton* b : box->buttons()) buttons.append(b->text());
    check_text = box->checkBox() ? box->checkBox()->text() : QString();
    // Read before the tick below changes it. A box without a check box also gives false here, and
    // its empty check_text tells the two cases apart.
    check_initially = box->checkBox() && box->checkBox()->isChecked();
    if (tick && box->checkBox()) box->checkBox()->setChecked(true);
    // Compares the exact button text and returns straight after the click, so the box is not
    // touched once it is closing. A text that matches no button, such as "", falls through to
    // reject().
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == button) {
        b->click();
        return;
      }
    }
    box->reject();  // closed without a button
  }
};

// Visible text of a label that holds markup.
QString Rendered(const QLabel* label) {
  // Goes through an HTML document so that escaped characters come back as the reader sees them:
  // "&lt;b&gt;" in the label's text becomes "<b>", while a real tag would vanish from the result.
  QTextDocument doc;
  doc.setHtml(label->text());
  return doc.toPlainText();
}
}  // namespace

// Drives real widgets with synthetic clicks and events and reads the results from their forms,
// their signals and the stored configuration. The ConfigManager and its list of ignored notices
// last for the whole run, so a test that checks the list uses keys of its own, such as
// "closed-key" or "ign-a"; a reused key could already be stored by an earlier test.
class TestAnnouncementWidgets : public QObject {
  Q_OBJECT

 private:
  // Declared before config_ and therefore destroyed after it, so the folder still exists while the
  // ConfigManager is taken down.
  QTemporaryDir root_;
  std::unique_ptr<ConfigManager> config_;
  QStringList opened_;

  // Asks the ConfigManager anew on each call, so a test sees what a card has stored up to that
  // moment.
  QStringList Disabled() const {
    QStringList keys;
    config_->GetDisabledNoticeList(keys);
    return keys;
  }

 public slots:
  // Receives the urls that would otherwise go to the desktop. It is a public slot because Qt Test
  // runs private slots as test functions, and it must stay a slot under this name because
  // setUrlHandler finds it by the string "Opened".
  void Opened(const QUrl& url) { opened_.append(url.toString()); }

 private slots:
  void initTestCase() {
    // Set up once, before the first card exists, since ignoring a card writes to this
    // configuration.
    config_.reset(new ConfigManager(root_.path()));
    // The schemes a card must refuse are caught as well: a wrongly opened link then shows up in
    // opened_ instead of starting a program on the test machine.
    for (const char* scheme : {"https", "http", "file", "javascript", "ftp"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Opened");
  }
  // Runs before each test and each data row. The flag is static and shared by all cards, and some
  // tests switch it off; without this reset a later ignoreAsksFirst would wait for a box that
  // never opens.
  void init() { AnnouncementSubWindow::is_ignore_warning_ = true; }

  // ---- card ----

  void cardVisibility_data() {
    // Both limits are strict: a notice shows only when publication < today < expiration, so one
    // dated today at either end is hidden. The two dates differ when they can't be read: a missing
    // or unreadable publication date sets no lower limit, but a missing or unreadable expiration
    // date hides the notice.
    QTest::addColumn<QVariant>("publish");
    QTest::addColumn<QVariant>("expire");
    QTest::addColumn<bool>("visible");
    QTest::newRow("yesterday to tomorrow") << QVariant(Day(-1)) << QVariant(Day(1)) << true;
    QTest::newRow("published today") << QVariant(Day(0)) << QVariant(Day(5)) << false;
    QTest::newRow("expires today") << QVariant(Day(-5)) << QVariant(Day(0)) << false;
    QTest::newRow("published tomorrow") << QVariant(Day(1)) << QVariant(Day(5)) << false;
    QTest::newRow("expired") << QVariant(Day(-5)) << QVariant(Day(-1)) << false;
    QTest::newRow("no publication date") << QVariant() << QVariant(Day(1)) << true;
    QTest::newRow("unreadable publication date") << QVariant("soon") << QVariant(Day(1)) << true;
    QTest::newRow("no expiration date") << QVariant(Day(-1)) << QVariant() << false;
    // This date and the one with slashes lie three days ahead, so the notice would be visible if
    // the format were accepted; false shows that only the form of Day() counts.
    QTest::newRow("expiration day first")
        << QVariant(Day(-1)) << QVariant(QDate::currentDate().addDays(3).toString("dd-MM-yyyy")) << false;
    QTest::newRow("expiration with slashes")
        << QVariant(Day(-1)) << QVariant(QDate::currentDate().addDays(3).toString("yyyy/MM/dd")) << false;
    QTest::newRow("expiration not a string") << QVariant(Day(-1)) << QVariant(20991231) << false;
  }
  void cardVisibility() {
    QFETCH(QVariant, publish);
    QFETCH(QVariant, expire);
    QFETCH(bool, visible);
    AnnouncementSubWindow card("k", Notice("T", publish, expire));
    QCOMPARE(card.IsVisibleNotice(), visible);
    // The expected label follows the same reading rule: the date text appears if it parses, and
    // "soon" or a missing date leaves the label empty.
    const QDate published = QDate::fromString(publish.toString(), "yyyy-MM-dd");
    QCOMPARE(card.Form()->label_announcement_time->text(), published.isValid() ? publish.toString() : QString());
    // Uses isHidden() because the card itself is never shown, and isVisible() is false for any
    // child of an unshown window.
    QVERIFY(!card.Form()->label_ignore->isHidden());
  }

  void detailShowsAndHidesTheMessage() {
    AnnouncementSubWindow card("k", Notice("T", Day(-1), Day(1), "Line one <b>not bold</b>"));
    // Needed for the isVisible() checks below, which also depend on the parent being shown.
    card.show();
    QLabel* detail = card.Form()->label_detail;
    QLabel* message = card.Form()->label_message;
    QVERIFY(detail->isVisible());
    QVERIFY(!message->isVisible());
    QCOMPARE(message->text(), QStringLiteral("Line one <b>not bold</b>"));
    QCOMPARE(message->textFormat(), Qt::PlainText);
    QTest::mouseClick(detail, Qt::RightButton);
    QVERIFY(!message->isVisible());
    QTest::mouseClick(detail, Qt::LeftButton);
    QVERIFY(message->isVisible());
    QTest::mouseClick(detail, Qt::LeftButton);
    QVERIFY(!message->isVisible());

    // A message that is present but empty and one that is absent must both leave the card without
    // its detail label, as there is nothing to unfold.
    for (const QString& empty : {QString(""), QString()}) {
      AnnouncementSubWindow quiet("q", Notice("T", Day(-1), Day(1), empty));
      quiet.show();
      QVERIFY(!quiet.Form()->label_detail->isVisible());
    }
  }

  void dateTooltipShowsTheExpiration() {
    AnnouncementSubWindow card("k", Notice("T", Day(-1), Day(7)));
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QLabel* time = card.Form()->label_announcement_time;
    // The event goes straight to the label, so the result does not depend on where the real
    // pointer is. The tooltip checks poll because a tooltip may appear and vanish with a delay.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(time, &enter);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Expiration time: ") + Day(7));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(time, &leave);
    QTRY_VERIFY(!QToolTip::isVisible());
  }

  void titleIsTextAndLinksOnlyToHttps_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("link");
    QTest::newRow("https") << "Firmware 2.1 is out" << "https://example.org/fw?a=1&b=2" << true;
    // Besides the tags, "%2 %1" would be altered if the title went through a further
    // QString::arg() after being put into the text.
    QTest::newRow("markup in the title") << "<img src=x> <b>big</b> & %2 %1" << "https://example.org/" << true;
    // The apostrophes would end an attribute written in single quotes, as the style attribute
    // checked below is, so the url has to be escaped to stay one link.
    QTest::newRow("apostrophe in the url") << "T" << "https://example.org/it's?x='1'" << true;
    QTest::newRow("malformed url") << "T" << "https://example.org/\"onmouseover=\"x" << false;
    QTest::newRow("http") << "Plain" << "http://example.org/" << false;
    QTest::newRow("javascript") << "Script" << "javascript:alert(1)" << false;
    QTest::newRow("file") << "File" << "file:///etc/passwd" << false;
    QTest::newRow("no url") << "None" << "" << false;
  }
  void titleIsTextAndLinksOnlyToHttps() {
    QFETCH(QString, title);
    QFETCH(QString, url);
    QFETCH(bool, link);
    AnnouncementSubWindow card("k", Notice(title, Day(-1), Day(1), "m", url));
    QLabel* label = card.Form()->label_announcement_title;
    QCOMPARE(Rendered(label), title);  // shown exactly as the service wrote it
    QCOMPARE(label->text().contains("<a "), link);
    QVERIFY(!label->text().contains("<img") && !label->text().contains("<b>"));
    if (link) QVERIFY(label->text().contains("style='color:black'"));

    // Activating the title's link (or any url) opens https only.
    opened_.clear();
    // Emits the label's own signal, which also tests that it is connected to the card. For the
    // rows without a link the same url is sent anyway and must still open nothing.
    emit label->linkActivated(url);
    QCOMPARE(opened_.size(), link ? 1 : 0);
    for (const QString& other : {QStringLiteral("http://example.org/"), QStringLiteral("file:///etc/passwd"),
                                 QStringLiteral("javascript:alert(1)")})
      card.MsgLinkActivatedHandle(other);
    QCOMPARE(opened_.size(), link ? 1 : 0);
  }

  void closeAsksToGoAndStoresNothing() {
    AnnouncementSubWindow card("closed-key", Notice("T", Day(-1), Day(1)));
    QSignalSpy closed(&card, &AnnouncementSubWindow::MsgClose);
    // The card only reports its key and leaves its removal to whoever holds it, so it is still
    // valid after the click.
    card.Form()->pushButton_close->click();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.first().at(0).toString(), QStringLiteral("closed-key"));
    QVERIFY(!Disabled().contains("closed-key"));
  }

  void ignoreAsksFirst() {
    AnnouncementSubWindow card("ign-a", Notice("T", Day(-1), Day(1)));
    card.show();
    QSignalSpy closed(&card, &AnnouncementSubWindow::MsgClose);

    // Cancel, even with the box ticked: nothing changes, and the next Ignore asks again.
    BoxAnswer cancel{"Cancel", true};
    // Armed before the click, because mouseClick does not return until the box has closed.
    cancel.Arm();
    QTest::mouseClick(card.Form()->label_ignore, Qt::LeftButton);
    QVERIFY(cancel.seen);
    QCOMPARE(cancel.title, QStringLiteral("Attention"));
    QCOMPARE(cancel.text, QStringLiteral("This notice will not be displayed afterwards, do you want to continue?"));
    QCOMPARE(cancel.icon, QMessageBox::Question);
    QCOMPARE(cancel.check_text, QStringLiteral("Don't ask me next time"));
    QVERIFY(!cancel.check_initially);
    QVERIFY(cancel.buttons.contains("Continue") && cancel.buttons.contains("Cancel"));
    QCOMPARE(closed.count(), 0);
    QVERIFY(!Disabled().contains("ign-a"));
    QVERIFY(AnnouncementSubWindow::is_ignore_warning_);

    // Closing the box counts as Cancel.
    BoxAnswer away{""};
    away.Arm();
    // Calls the method that the label's click leads to; the empty button text matches no button,
    // so the box is rejected.
    card.IgnoreNotice();
    QVERIFY(away.seen);
    QCOMPARE(closed.count(), 0);

    // Continue without the tick: stored with value 1, card asks to go; the next Ignore still asks.
    BoxAnswer go_on{"Continue"};
    go_on.Arm();
    QTest::mouseClick(card.Form()->label_ignore, Qt::LeftButton);
    QVERIFY(go_on.seen);
    // The spy has counted since before the first attempt, so exactly one signal also confirms that
    // the two cancelled attempts sent none.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.first().at(0).toString(), QStringLiteral("ign-a"));
    QVERIFY(Disabled().contains("ign-a"));
    QVERIFY(AnnouncementSubWindow::is_ignore_warning_);
  }

  void dontAskAgainHoldsForEveryCard() {
    AnnouncementSubWindow first("ign-b", Notice("T", Day(-1), Day(1)));
    AnnouncementSubWindow second("ign-c", Notice("T", Day(-1), Day(1)));
    // Ticked and continued, unlike the ticked Cancel in ignoreAsksFirst: only this combination is
    // expected to clear the shared flag.
    BoxAnswer go_on{"Continue", true};
    go_on.Arm();
    first.IgnoreNotice();
    QVERIFY(go_on.seen);
    QVERIFY(!AnnouncementSubWindow::is_ignore_warning_);
    QSignalSpy closed(&second, &AnnouncementSubWindow::MsgClose);
    second.IgnoreNotice();  // no box: this would block if one came
    QCOMPARE(closed.count(), 1);
    QVERIFY(Disabled().contains("ign-b") && Disabled().contains("ign-c"));
  }

  // ---- notification centre ----

  void centreBeforeAnyRebuild() {
    AnnouncementWindow centre;
    QCOMPARE(centre.Form()->stackedWidget->currentIndex(), 0);
    QCOMPARE(centre.Form()->label_notice_state->text(), QStringLiteral("No notification"));
    QCOMPARE(centre.Form()->label_notice_count->text(), QStringLiteral("All Notices: 0"));
    QCOMPARE(centre.sizeHint(), QSize(400, 300));
  }

  void centreWithNothingToShow() {
    FakeSource source;
    AnnouncementWindow centre;
    QSignalSpy count(&centre, &AnnouncementWindow::MsgNoticeCountChanged);
    // An empty answer still announces a count of 0 and changes the state text, which tells
    // "nothing available" from the text shown before any answer.
    source.Publish({});
    QCOMPARE(count.count(), 1);
    QCOMPARE(count.last().at(0).toInt(), 0);
    QCOMPARE(centre.Form()->stackedWidget->currentIndex(), 0);
    QCOMPARE(centre.Form()->label_notice_state->text(), QStringLiteral("No notifications available"));

    // Notices that all fail their dates: still page 0 with the first state text, count 0.
    AnnouncementWindow other;
    QSignalSpy other_count(&other, &AnnouncementWindow::MsgNoticeCountChanged);
    // Here the answer has entries but none is current, so the fresh window keeps its first state
    // text. The dates miss on either side: one range ended two days ago, the other starts in two
    // days.
    source.Publish({{"old", Notice("T", Day(-9), Day(-2))}, {"future", Notice("T", Day(2), Day(9))}});
    QCOMPARE(other_count.last().at(0).toInt(), 0);
    QCOMPARE(other.NoticeCount(), 0);
    QCOMPARE(other.Form()->label_notice_state->text(), QStringLiteral("No notification"));
  }

  void centreBuildsCardsInArrivalOrder() {
    FakeSource source;
    AnnouncementWindow centre;
    QSignalSpy count(&centre, &AnnouncementWindow::MsgNoticeCountChanged);
    // Within one answer the cards follow the key order, so k1 ends up above k2 although it is
    // written second here. The expired notice is not counted.
    source.Publish({{"k2", Notice("Two", Day(-1), Day(1))}, {"k1", Notice("One", Day(-1), Day(1))},
                    {"stale", Notice("Old", Day(-9), Day(-1))}});
    QCOMPARE(count.last().at(0).toInt(), 2);
    QCOMPARE(centre.Form()->stackedWidget->currentIndex(), 1);
    QCOMPARE(centre.Form()->label_notice_count->text(), QStringLiteral("All Notices: 2"));
    // A later rebuild adds below, whatever the key order; known keys get no second card.
    source.Publish({{"k0", Notice("Zero", Day(-1), Day(1))}, {"k1", Notice("One", Day(-1), Day(1))},
                    {"k2", Notice("Two", Day(-1), Day(1))}});
    QCOMPARE(count.last().at(0).toInt(), 3);
    QVBoxLayout* layout = centre.CardLayout();
    QCOMPARE(layout->count(), 4);  // three cards and one spacer
    QStringList order;
    for (int i = 0; i < 3; ++i) order.append(static_cast<AnnouncementSubWindow*>(layout->itemAt(i)->widget())->Key());
    QCOMPARE(order, QStringList({"k1", "k2", "k0"}));
    // The spacer has to stay last, below cards added later, and its stretch of 1 takes the spare
    // height so that the cards stay together at the top.
    QVERIFY(layout->itemAt(3)->spacerItem());
    QCOMPARE(layout->stretch(3), 1);
    // An answer that no longer holds k1 and k2 does not take their cards away; a rebuild adds to
    // what is there.
    source.Publish({{"k0", Notice("Zero", Day(-1), Day(1))}});
    QCOMPARE(centre.NoticeCount(), 3);
    QCOMPARE(layout->count(), 4);
  }

  void centreCloseIgnoreAndClear() {
    FakeSource source;
    AnnouncementWindow centre;
    QSignalSpy count(&centre, &AnnouncementWindow::MsgNoticeCountChanged);
    source.Publish({{"a", Notice("A", Day(-1), Day(1))}, {"b", Notice("B", Day(-1), Day(1))},
                    {"c", Notice("C", Day(-1), Day(1))}});
    // A QPointer turns null when its object is deleted. The count drops at once, but the card is
    // deleted later from the event loop, hence the polling check below.
    QPointer<AnnouncementSubWindow> a = centre.Card("a");
    a->Form()->pushButton_close->click();
    QCOMPARE(count.last().at(0).toInt(), 2);
    QCOMPARE(centre.Form()->label_notice_count->text(), QStringLiteral("All Notices: 2"));
    QTRY_VERIFY(a.isNull());  // deleted later

    const int signals_before = count.count();
    centre.MsgSubWindowCloseHandle("a");  // no card: nothing happens
    QCOMPARE(count.count(), signals_before);

    // Turns the question off so that IgnoreNotice runs through without a box; init() restores it
    // for the next test.
    AnnouncementSubWindow::is_ignore_warning_ = false;
    centre.Card("b")->IgnoreNotice();
    QCOMPARE(count.last().at(0).toInt(), 1);
    QVERIFY(Disabled().contains("b"));

    // From three cards, "a" was closed and "b" ignored, so only "c" is left to clear. Like
    // closing, clearing is not remembered, and "c" could be shown again.
    centre.Form()->pushButton_clearall->click();
    QCOMPARE(count.last().at(0).toInt(), 0);
    QCOMPARE(centre.Form()->stackedWidget->currentIndex(), 0);
    QCOMPARE(centre.Form()->label_notice_count->text(), QStringLiteral("All Notices: 0"));
    QVERIFY(!Disabled().contains("c"));  // Clear stores nothing
    const int after_clear = count.count();
    centre.Form()->pushButton_clearall->click();  // with no card: the count is announced again
    QCOMPARE(count.count(), after_clear + 1);
    QCOMPARE(count.last().at(0).toInt(), 0);
  }

  void closingTheLastCardShowsTheStatePage() {
    FakeSource source;
    AnnouncementWindow centre;
    source.Publish({{"only", Notice("A", Day(-1), Day(1))}});
    QCOMPARE(centre.Form()->stackedWidget->currentIndex(), 1);
    // The count reaching 0 by a single close must switch pages too, not only the clear button.
    centre.Card("only")->Form()->pushButton_close->click();
    QCOMPARE(centre.Form()->stackedWidget->currentIndex(), 0);
  }

  // ---- menu-bar bell ----

  void bellAsksToShowThenHide() {
    MenubarNotificationWidget bell;
    QCOMPARE(bell.objectName(), QStringLiteral("menubar_notification_widget"));
    QCOMPARE(bell.minimumSize(), QSize(24, 24));
    QSignalSpy asked(&bell, &MenubarNotificationWidget::MsgNotificationCenterVisibleChanged);
    // The bell keeps its own open or closed state and flips it on each click, starting from
    // closed, so three clicks ask for show, hide, show.
    bell.Button()->click();
    bell.Button()->click();
    bell.Button()->click();
    QCOMPARE(asked.count(), 3);
    QCOMPARE(asked.at(0).at(0).toBool(), true);
    QCOMPARE(asked.at(1).at(0).toBool(), false);
    QCOMPARE(asked.at(2).at(0).toBool(), true);
  }

  void bellShowsTheCount() {
    MenubarNotificationWidget bell;
    const QString initial = bell.Button()->styleSheet();
    QVERIFY(initial.contains("ic_notice.png") && initial.contains("24px"));
    // A negative count is treated as none. The first count also changes the icon's size from the
    // initial 24px to 18px, even when there is nothing to report.
    for (int count : {0, -3}) {
      bell.MsgNoticeCountChangedHandle(count);
      QVERIFY(bell.Button()->styleSheet().contains("ic_notice.png"));
      QVERIFY(bell.Button()->styleSheet().contains("18px"));
    }
    // The two icon checks can't be confused: "ic_notice.png" is not contained in
    // "ic_notice_active.png".
    for (int count : {1, 7}) {
      bell.MsgNoticeCountChangedHandle(count);
      QVERIFY(bell.Button()->styleSheet().contains("ic_notice_active.png"));
    }
  }

  void bellCursor() {
    MenubarNotificationWidget bell;
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&bell, &enter);
    QCOMPARE(bell.cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&bell, &leave);
    QCOMPARE(bell.cursor().shape(), Qt::ArrowCursor);
  }
};

// Creates the QApplication that widgets need before any test runs.
QTEST_MAIN(TestAnnouncementWidgets)
#include "test_announcement_widgets.moc"
