/*
 * Keeps a column of notice cards in step with the notice source. Each update adds cards for
 * current notices that have none yet and leaves the existing ones alone; closing or clearing takes
 * cards out. sub_windows_ and the layout must hold the same cards, with at most one spacer after
 * them. Every change ends in UpdateNoticeCount, which picks the page and reports the count.
 */
#include "announcement_window.h"

#include <QSpacerItem>
#include <QVBoxLayout>

#include "announcement_sub_window.h"
#include "cloud/notice_source.h"

namespace {
const char* const kCentreStyle =
    "QMainWindow#notification_window{background-color:rgb(214,219,233); border:0px;"
    " border-left:1px solid rgb(142,155,188); border-right:1px solid rgb(142,155,188)}"
    "QScrollArea#scrollArea, QWidget#announcement_widget{background-color:white; border:0px}"
    "QLabel#label_notice_count{background:transparent; border:0px; font-family:'Microsoft YaHei'}"
    "QPushButton#pushButton_clearall{border:0px; background:transparent; color:black; font-family:'Microsoft YaHei'}"
    "QPushButton#pushButton_clearall:hover, QPushButton#pushButton_clearall:pressed{background:transparent}"
    "QLabel#label_notice_state{background-color:white; border:0px; font-size:12pt; font-family:'Microsoft YaHei'}";
}  // namespace

AnnouncementWindow::AnnouncementWindow() : QMainWindow(nullptr) {
  Constructor();
  UiInit();
}

AnnouncementWindow::~AnnouncementWindow() = default;

void AnnouncementWindow::Constructor() {
  // Connected only here, so the source must be registered before this window is made; otherwise no
  // update reaches it.
  if (NoticeSource* source = NoticeSource::Instance())
    connect(source, &NoticeSource::MsgNoticeUpdate, this, &AnnouncementWindow::MsgUpdateNoticesHandle);
}

void AnnouncementWindow::UiInit() {
  ui_.setupUi(this);
  setStyleSheet(QString::fromLatin1(kCentreStyle));
  ui_.pushButton_clearall->setCursor(Qt::PointingHandCursor);
  ui_.label_notice_state->setText(QStringLiteral("No notification"));
  ui_.stackedWidget->setCurrentIndex(0);
  card_layout_ = new QVBoxLayout(ui_.announcement_widget);
  card_layout_->setSpacing(6);
  card_layout_->setContentsMargins(0, 0, 0, 0);
  card_layout_->setSizeConstraint(QLayout::SetMinAndMaxSize);
}

void AnnouncementWindow::MsgUpdateNoticesHandle() {
  NoticeMap notices;
  if (NoticeSource* source = NoticeSource::Instance()) source->GetNotices(notices);
  // An empty answer removes no cards. The text becomes visible only if there are none, when
  // UpdateNoticeCount turns to page 0.
  if (notices.isEmpty()) {
    ui_.label_notice_state->setText(QStringLiteral("No notifications available"));
    UpdateNoticeCount();
    return;
  }
  // The trailing spacer goes; the new cards follow the kept ones, then a new spacer packs them at the top.
  for (int i = 0; i < card_layout_->count(); ++i) {
    if (QSpacerItem* spacer = card_layout_->itemAt(i)->spacerItem()) {
      // takeAt() hands the item over, so it must be deleted here. It also shifts the later
      // indices, and as there is at most one spacer the loop can stop.
      delete card_layout_->takeAt(i);
      (void)spacer;
      break;
    }
  }
  for (auto it = notices.constBegin(); it != notices.constEnd(); ++it) {
    // An existing card keeps its state, such as an unfolded message; a changed notice under the
    // same key is not taken over.
    if (sub_windows_.contains(it.key())) continue;
    auto* card = new AnnouncementSubWindow(it.key(), it.value());
    // The card itself works out whether its notice is current. It has no parent or connection yet,
    // so it can be deleted directly.
    if (!card->IsVisibleNotice()) {
      delete card;
      continue;
    }
    card_layout_->addWidget(card, 0);
    sub_windows_.insert(it.key(), card);
    connect(card, &AnnouncementSubWindow::MsgClose, this, &AnnouncementWindow::MsgSubWindowCloseHandle);
  }
  card_layout_->addItem(new QSpacerItem(40, 200, QSizePolicy::Minimum, QSizePolicy::Expanding));
  // The layout holds just the cards and then the spacer, so the card count is the spacer's index:
  // with 3 cards at 0 to 2, the spacer is at 3.
  card_layout_->setStretch(sub_windows_.size(), 1);
  UpdateNoticeCount();
}

void AnnouncementWindow::UpdateNoticeCount() {
  const int count = sub_windows_.size();
  ui_.label_notice_count->setText(QStringLiteral("All Notices: %1").arg(count));
  ui_.stackedWidget->setCurrentIndex(count != 0 ? 1 : 0);
  // Emitted on every call, even when the count has not changed.
  emit MsgNoticeCountChanged(count);
}

// Callers must drop the entry from sub_windows_ themselves. Deletion is deferred because the card
// may still be inside the handler that emitted MsgClose; hiding it makes it vanish at once.
void AnnouncementWindow::TakeCard(AnnouncementSubWindow* card) {
  card_layout_->removeWidget(card);
  card->hide();
  card->deleteLater();
}

void AnnouncementWindow::MsgSubWindowCloseHandle(QString key) {
  auto it = sub_windows_.find(key);
  if (it == sub_windows_.end()) return;
  TakeCard(it.value());
  sub_windows_.erase(it);
  UpdateNoticeCount();
}

void AnnouncementWindow::on_pushButton_clearall_clicked() {
  // The map is cleared after the loop rather than during it, and the count is reported once for
  // all cards.
  for (AnnouncementSubWindow* card : qAsConst(sub_windows_)) TakeCard(card);
  sub_windows_.clear();
  UpdateNoticeCount();
}
