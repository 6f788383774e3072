/*
 * Builds one notice card from a JSON object and handles the clicks on it. The constructor reads
 * the texts and dates, fills the form, and decides once whether the notice is current; the owner
 * asks for that result and discards the card if it is not. Clicks on the Detail and Ignore labels
 * and the date's tooltip arrive through eventFilter, since these are plain labels. The card never
 * removes itself: it emits MsgClose with its key and leaves the removal to the receiver.
 */
#include "announcement_sub_window.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolTip>
#include <QUrl>

#include "base/config_manager.h"
#include "base/prompts/plain_text.h"
#include "base/prompts/user_prompts.h"

// Shared by all cards, so an answer given on one card holds for the others.
bool AnnouncementSubWindow::is_ignore_warning_ = true;

namespace {
const char* const kDateFormat = "yyyy-MM-dd";
const char* const kFontFamily = "Microsoft YaHei";

// A missing key and a value that is not a string both give an empty string.
QString ReadString(const QJsonObject& notice, const char* key) {
  const QString name = QString::fromLatin1(key);
  return notice.contains(name) ? notice.value(name).toString() : QString();
}

// The whole text must match the format: a date followed by a time, or written with slashes, gives
// an invalid date.
QDate ReadDate(const QJsonObject& notice, const char* key) {
  return QDate::fromString(ReadString(notice, key), QString::fromLatin1(kDateFormat));
}

// Only https addresses become links and are opened.
bool IsOpenableNoticeUrl(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// The title as a black link to its url, both escaped and filled in one step; without an https url the title
// is plain (escaped) text. Control characters in the title are shown as escapes, as in every outside text.
QString NoticeTitleMarkup(const QString& outside_title, const QString& url) {
  const QString title = plain_text::Shown(outside_title);
  // Strict parsing makes a malformed address invalid, where the tolerant mode would try to repair
  // it.
  const QUrl target(url, QUrl::StrictMode);
  if (!IsOpenableNoticeUrl(target)) return title.toHtmlEscaped();
  // The two-argument arg() fills both places at once. With chained calls, a title containing "%2"
  // would have the address inserted into it.
  return QStringLiteral("<a style='color:black' href=\"%2\">%1</a>")
      .arg(title.toHtmlEscaped(), QString::fromUtf8(target.toEncoded()).toHtmlEscaped());
}

// The selectors use the object names given by the form, so a renamed widget loses its style
// without any error.
const char* const kCardStyle =
    "#announcement_sub_window{background-color:white}"
    "#widget_left_bar{border:0px; background-color:rgba(128,128,128,100)}"
    "#widget_main{border:0px; background:transparent}"
    "QPushButton#pushButton_close{border:0px; background:transparent; image:url(:/ORQ View Resource/ic_close.png);"
    " padding:2px}"
    "QPushButton#pushButton_close:hover{border:1px solid black; background-color:rgba(122,122,122,50)}"
    "QPushButton#pushButton_close:pressed{background-color:rgba(122,122,122,125)}"
    "QLabel#label_detail, QLabel#label_ignore{background-color:white; border:0px; color:rgb(0,27,160)}";
}  // namespace

// The order matters: the fields must be read before UiInit and CheckVisible use them, and the
// labels exist only after setupUi, so the event filters come last.
AnnouncementSubWindow::AnnouncementSubWindow(QString key, QJsonObject notice)
    : QWidget(nullptr), key_(std::move(key)), notice_(std::move(notice)) {
  Constructor();
  UiInit();
  CheckVisible();
  CheckIgnore();
  ui_.label_ignore->installEventFilter(this);
  ui_.label_detail->installEventFilter(this);
}

AnnouncementSubWindow::~AnnouncementSubWindow() = default;

void AnnouncementSubWindow::Constructor() {
  title_ = ReadString(notice_, "title");
  message_ = ReadString(notice_, "message");
  url_ = ReadString(notice_, "url");
  publish_date_ = ReadDate(notice_, "publish time");
  expiration_date_ = ReadDate(notice_, "expiration time");
  // "source" and "ignore level" change nothing on the card.
}

void AnnouncementSubWindow::UiInit() {
  ui_.setupUi(this);
  // Without this attribute a QWidget subclass does not paint the background that its style sheet
  // sets.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QString::fromLatin1(kCardStyle));
  ui_.label_detail->setCursor(Qt::PointingHandCursor);
  ui_.label_ignore->setCursor(Qt::PointingHandCursor);

  // The title is the service's text, escaped; it links only to an https address.
  ui_.label_announcement_title->setTextFormat(Qt::RichText);
  ui_.label_announcement_title->setText(NoticeTitleMarkup(title_, url_));
  // The label then emits linkActivated instead of opening the address itself, so each click passes
  // the https test in MsgLinkActivatedHandle.
  ui_.label_announcement_title->setOpenExternalLinks(false);
  connect(ui_.label_announcement_title, &QLabel::linkActivated, this, &AnnouncementSubWindow::MsgLinkActivatedHandle);

  ui_.label_announcement_time->setTextFormat(Qt::PlainText);
  ui_.label_announcement_time->setText(publish_date_.isValid() ? publish_date_.toString(QString::fromLatin1(kDateFormat))
                                                              : QString());
  ui_.label_announcement_time->installEventFilter(this);

  plain_text::MakePlain(ui_.label_message);
  ui_.label_message->setText(plain_text::ShownLines(message_));
  ui_.label_message->hide();

  ui_.label_detail->setText(QStringLiteral("<u>Detail</u>"));
  ui_.label_detail->setVisible(!message_.isEmpty());
  ui_.label_ignore->setText(QStringLiteral("<u>Ignore</u>"));
}

void AnnouncementSubWindow::CheckVisible() {
  // The result is computed once, at construction; a card that is left open past its expiration
  // date is not hidden by this.
  if (!visible_) return;
  const QDate today = QDate::currentDate();
  // An unreadable publication date holds nothing back; an unreadable expiration date keeps the card hidden.
  const bool published = !publish_date_.isValid() || publish_date_ < today;
  // Both comparisons are strict. On the 10th, a notice published on the 9th and expiring on the
  // 11th is current; one published or expiring on the 10th is not.
  const bool current = expiration_date_.isValid() && today < expiration_date_;
  visible_ = published && current;
}

void AnnouncementSubWindow::CheckIgnore() { ui_.label_ignore->show(); }

void AnnouncementSubWindow::DetailLabelHandle() {
  // The state has its own flag because the label's isVisible() is also false while a parent window
  // is hidden.
  detail_shown_ = !detail_shown_;
  ui_.label_message->setVisible(detail_shown_);
}

void AnnouncementSubWindow::IgnoreNotice() {
  if (is_ignore_warning_) {
    PromptMessage ask;
    ask.window_icon = QIcon(QStringLiteral(":/ORQ View Resource/TAVIK_PC_logo@256px.png"));
    ask.title = QStringLiteral("Attention");
    ask.text = QStringLiteral("This notice will not be displayed afterwards, do you want to continue?");
    ask.icon = QMessageBox::Question;
    ask.buttons = QMessageBox::NoButton;
    ask.own_buttons = QStringList{QStringLiteral("Continue"), QStringLiteral("Cancel")};
    ask.check_text = QStringLiteral("Don't ask me next time");
    ask.own_fonts = true;
    ask.text_font = QFont(QString::fromLatin1(kFontFamily), 12);
    ask.button_font = QFont(QString::fromLatin1(kFontFamily), 9);
    const PromptAnswer answer = UserPrompts::Current()->Ask(ask);
    // The index counts own_buttons, so 0 is Continue and 1 is Cancel.
    if (answer.own_button != 0) return;  // Cancel, or the box closed
    // Reached only after Continue: a tick followed by Cancel is discarded.
    if (answer.checked) is_ignore_warning_ = false;
  }
  // Without a configuration manager the card still closes, but the choice is not stored.
  if (ConfigManager* config = ConfigManager::Instance()) config->SetDisabledNotice(key_, QVariant(int(1)));
  emit MsgClose(key_);
}

// Connected by name through setupUi, so the slot's name must follow the button's object name.
void AnnouncementSubWindow::on_pushButton_close_clicked() { emit MsgClose(key_); }

void AnnouncementSubWindow::MsgLinkActivatedHandle(QString url) {
  // Tested again here because this public slot can be called with an address that did not pass
  // through the title markup.
  const QUrl target(url, QUrl::StrictMode);
  if (IsOpenableNoticeUrl(target)) QDesktopServices::openUrl(target);
}

bool AnnouncementSubWindow::eventFilter(QObject* watched, QEvent* event) {
  // The type is tested first, since only then is the cast to a mouse event valid.
  const bool left_release = event->type() == QEvent::MouseButtonRelease &&
                            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
  if (watched == ui_.label_ignore && left_release) {
    IgnoreNotice();
  } else if (watched == ui_.label_detail && left_release) {
    DetailLabelHandle();
  } else if (watched == ui_.label_announcement_time) {
    if (event->type() == QEvent::Enter) {
      const QString date =
          expiration_date_.isValid() ? expiration_date_.toString(QString::fromLatin1(kDateFormat)) : QString();
      QToolTip::showText(QCursor::pos(), QStringLiteral("Expiration time: ") + date, this);
    } else if (event->type() == QEvent::Leave) {
      // An empty text makes QToolTip hide the tip that is showing.
      QToolTip::showText(QPoint(), QString(), nullptr);
    }
  }
  // The handled events are passed on as well, so the labels still get their normal mouse and hover
  // processing.
  return QWidget::eventFilter(watched, event);
}
