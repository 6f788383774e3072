#pragma once
// Answers the modal windows that the code under test opens in the test's own process (message boxes, and
// dialogs run with exec()) and records them. Boxes get the chosen answer; other modal windows are rejected.
//
// The watcher's tick runs inside the modal window's own event loop, so the actions handed to it only read and
// act, never wait (the rules of support/screen/modal_watch.h, which serves tests that run the viewer in a
// process of its own and act on it through X).
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <functional>

class ModalWatcher : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;                                                  // message boxes only
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;  // message boxes only
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString class_name;
  };

  // Every box is answered with `answer` (its first button when it lacks that one).
  explicit ModalWatcher(QMessageBox::StandardButton answer = QMessageBox::Yes) : answer_(answer) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }

  void SetAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }
  // Runs on the next modal window (instead of answering it); the window is answered or rejected afterwards
  // unless the action returns false.
  void OnNext(std::function<bool(QWidget*)> action) { on_next_ = std::move(action); }
  // Runs once while the next modal window is open, before it is answered.
  void WhileOpen(std::function<void()> action) {
    OnNext([action = std::move(action)](QWidget*) {
      action();
      return true;
    });
  }

  // Every modal window seen, in order (a test may clear the list).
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
        s.buttons = box->standardButtons();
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
      QAbstractButton* b = box->button(answer_);
      if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
      if (b) b->click();
    } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
      dialog->done(QDialog::Rejected);
    }
  }

  QTimer timer_;
  QMessageBox::StandardButton answer_;
  std::function<bool(QWidget*)> on_next_;
};
