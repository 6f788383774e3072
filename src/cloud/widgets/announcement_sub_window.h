#pragma once
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include "ui_announcement_sub_window.h"

// One announcement as a card of the notification centre: the title (a link when the notice's url is an
// https address), the publication date with the expiration date as its tooltip, the message behind Detail,
// a close button (until the next start) and Ignore (for good, through the configuration's disabled notices).
// Texts from the service are shown as text, never interpreted as markup. GUI thread.
class AnnouncementSubWindow : public QWidget {
  Q_OBJECT
 public:
  AnnouncementSubWindow(QString key, QJsonObject notice);
  ~AnnouncementSubWindow() override;
  AnnouncementSubWindow(const AnnouncementSubWindow&) = delete;
  AnnouncementSubWindow& operator=(const AnnouncementSubWindow&) = delete;

  QString Key() const { return key_; }
  // Whether the notice is current: published before today and expiring after it.
  bool IsVisibleNotice() const { return visible_; }
  bool IsDetailShown() const { return detail_shown_; }
  Ui_announcement_sub_window* Form() { return &ui_; }

  void DetailLabelHandle();
  void IgnoreNotice();

  // While true, Ignore asks for confirmation first; "Don't ask me next time" clears it until the process ends.
  static bool is_ignore_warning_;

  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void MsgClose(QString key);

 public slots:
  // Opens an https url in the desktop's browser; other schemes are not opened.
  void MsgLinkActivatedHandle(QString url);

 private slots:
  void on_pushButton_close_clicked();

 private:
  void Constructor();
  void UiInit();
  void CheckVisible();
  void CheckIgnore();

  QString key_;
  QJsonObject notice_;
  QString title_;
  QString message_;
  QString url_;
  QDate publish_date_;
  QDate expiration_date_;
  bool visible_ = true;
  bool detail_shown_ = false;
  Ui_announcement_sub_window ui_;
};
