#pragma once
#include <QWidget>

class QHBoxLayout;
class QPushButton;

// A bell button for a window's menu bar: shows whether notices wait (the count the notification centre
// announces) and asks, click by click, for the centre to be shown (first click) or hidden. It neither reads
// notices nor touches the centre. GUI thread.
class MenubarNotificationWidget : public QWidget {
  Q_OBJECT
 public:
  MenubarNotificationWidget();

  QPushButton* Button() const { return pushButton_notification; }

 signals:
  void MsgNotificationCenterVisibleChanged(bool is_visible);

 public slots:
  void MsgNoticeCountChangedHandle(int count);

 private slots:
  void on_pushButton_notification_clicked();

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Constructor() {}
  void UiInit();

  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* pushButton_notification = nullptr;
  bool center_visible_ = false;
};
