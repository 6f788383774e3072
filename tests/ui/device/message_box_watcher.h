#pragma once
// Answers the modal message boxes that the device panel and its rows open, and records what they said.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <functional>

class MessageBoxWatcher : public QObject {
 public:
  struct Box {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
  };

  // Every box is answered with `answer` (falling back to its only button when it lacks that one).
  explicit MessageBoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Yes) : answer_(answer) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this]() { Poll(); });
    timer_.start();
  }

  void SetAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }
  // Runs once while the next box is open, before it is answered: inside the box's own loop, so it only reads
  // and acts and never waits (see support/screen/modal_watch.h).
  void WhileOpen(std::function<void()> action) { while_open_ = std::move(action); }

  QList<Box> boxes;
  QStringList Texts() const {
    QStringList t;
    for (const Box& b : boxes) t << b.text;
    return t;
  }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->property("tvk_answered").toBool()) return;
    box->setProperty("tvk_answered", true);
    boxes.append({box->windowTitle(), box->text(), box->standardButtons(), box->icon()});
    if (while_open_) {
      auto action = std::move(while_open_);
      while_open_ = nullptr;
      action();
    }
    QAbstractButton* button = box->button(answer_);
    if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().first();
    if (button != nullptr) button->click();
  }

  QTimer timer_;
  QMessageBox::StandardButton answer_;
  std::function<void()> while_open_;
};
