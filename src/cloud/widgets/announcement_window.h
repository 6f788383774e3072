#pragma once
#include <QMainWindow>
#include <QMap>
#include <QString>

#include "ui_announcement_window.h"

class AnnouncementSubWindow;
class QVBoxLayout;

// The notification centre: the cards of the notices to show, newest arrivals at the bottom, with a count
// line and Clear, or a one-line state text when no card is shown. It rebuilds on the notice source's update
// and reports the number of cards with MsgNoticeCountChanged. GUI thread.
class AnnouncementWindow : public QMainWindow {
  Q_OBJECT
 public:
  AnnouncementWindow();
  ~AnnouncementWindow() override;
  AnnouncementWindow(const AnnouncementWindow&) = delete;
  AnnouncementWindow& operator=(const AnnouncementWindow&) = delete;

  QSize sizeHint() const override { return QSize(400, 300); }

  void UpdateNoticeCount();
  int NoticeCount() const { return sub_windows_.size(); }
  // The card of a notice key, or null.
  AnnouncementSubWindow* Card(const QString& key) const { return sub_windows_.value(key, nullptr); }
  QVBoxLayout* CardLayout() const { return card_layout_; }
  Ui_notification_window* Form() { return &ui_; }

 signals:
  void MsgNoticeCountChanged(int count);

 public slots:
  void MsgUpdateNoticesHandle();
  void MsgSubWindowCloseHandle(QString key);

 private slots:
  void on_pushButton_clearall_clicked();

 private:
  void Constructor();
  void UiInit();
  void TakeCard(AnnouncementSubWindow* card);

  Ui_notification_window ui_;
  QVBoxLayout* card_layout_ = nullptr;
  QMap<QString, AnnouncementSubWindow*> sub_windows_;
};
