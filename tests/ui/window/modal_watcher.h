#pragma once
// Answers the modal windows a test opens (message boxes and dialogs run with exec()) and records them.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

class ModalWatcher : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;  // message boxes only
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString class_name;
  };

  ModalWatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }
  // Runs on the next modal window (instead of closing it); the window is closed afterwards unless the
  // action returns false. It runs inside the window's own loop: it only reads and acts, never waits (see
  // support/screen/modal_watch.h).
  void OnNext(std::function<bool(QWidget*)> action) { on_next_ = std::move(action); }

  QList<Seen> seen;
  QStringList Texts() const {
    QStringList t;
    for (const Seen& s : seen) t << s.text;
    return t;
  }

 private:
  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    if (!w->property("tvk_seen").toBool()) {
      w->setProperty("tvk_seen", true);
      Seen s;
      s.title = w->windowTitle();
      s.class_name = QString::fromLatin1(w->metaObject()->className());
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        s.text = box->text();
        s.icon = box->icon();
      }
      seen.append(s);
      if (on_next_) {
        auto action = std::move(on_next_);
        on_next_ = nullptr;
        if (!action(w)) return;
      }
    } else if (w->property("tvk_keep").toBool()) {
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      QAbstractButton* b = box->button(QMessageBox::Yes);
      if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
      if (b) b->click();
    } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
      dialog->done(QDialog::Rejected);
    }
  }

  QTimer timer_;
  std::function<bool(QWidget*)> on_next_;
};
