/*
 * Draws a bell button whose look lives entirely in its style sheet, so a new state is shown by
 * setting a new sheet. A count coming in picks the picture, while a click flips a stored flag and
 * emits it; neither path reads the other's state.
 */
#include "menubar_notification_widget.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace {
QString BellStyle(const char* image, int size, int top_margin) {
  // %1 takes the picture, %2 the side length in all four of its places and %3 the top margin;
  // equal minimum and maximum keep the bell square.
  return QStringLiteral(
             "QPushButton{background:transparent; border:0px; image:url(:/ORQ View Resource/%1);"
             " min-width:%2px; max-width:%2px; min-height:%2px; max-height:%2px; margin-top:%3px}")
      .arg(QString::fromLatin1(image))
      .arg(size)
      .arg(top_margin);
}
}  // namespace

MenubarNotificationWidget::MenubarNotificationWidget() : QWidget(nullptr) {
  Constructor();
  UiInit();
}

void MenubarNotificationWidget::UiInit() {
  setObjectName(QStringLiteral("menubar_notification_widget"));
  setWindowTitle(QStringLiteral("Form"));
  resize(94, 25);
  setMinimumSize(24, 24);
  horizontalLayout = new QHBoxLayout(this);
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setSpacing(0);
  horizontalLayout->setContentsMargins(0, 0, 15, 0);
  pushButton_notification = new QPushButton(this);
  pushButton_notification->setObjectName(QStringLiteral("pushButton_notification"));
  pushButton_notification->setMinimumSize(0, 0);
  pushButton_notification->setText(QString());
  horizontalLayout->addWidget(pushButton_notification);
  // Wires the click slot by its name, so it must come after the button has its object name; a
  // rename of either one leaves the click unconnected.
  QMetaObject::connectSlotsByName(this);
  pushButton_notification->setStyleSheet(BellStyle("ic_notice.png", 24, 0));
}

void MenubarNotificationWidget::MsgNoticeCountChangedHandle(int count) {
  pushButton_notification->setStyleSheet(count > 0 ? BellStyle("ic_notice_active.png", 18, 2)
                                                   : BellStyle("ic_notice.png", 18, 2));
}

void MenubarNotificationWidget::on_pushButton_notification_clicked() {
  center_visible_ = !center_visible_;
  emit MsgNotificationCenterVisibleChanged(center_visible_);
}

void MenubarNotificationWidget::enterEvent(QEvent* event) {
  setCursor(Qt::PointingHandCursor);
  QWidget::enterEvent(event);
}

void MenubarNotificationWidget::leaveEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  QWidget::leaveEvent(event);
}
