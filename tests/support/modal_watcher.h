#pragma once
// Answers the modal windows that the code under test opens in the test's own process (message boxes, and
// dialogs run with exec()) and records them.
//
// A modal window's exec() runs an event loop of its own inside whatever delivered the event that opened it: a
// click the test gives (directly or through X) is delivered by the wait the test runs next, so the window's
// loop runs inside that wait, and the wait (and the test function below it) goes on only once the window has
// closed. No code of the test function can run while the window is open; only callbacks of that inner loop
// run. The rules:
//
//  1. Callbacks of an inner loop (this watcher's tick, timers, event filters, the actions handed to OnNext and
//     WhileOpen) never wait: they record, read and act (one click, one answer, one close) and return. A
//     callback that waits is itself an event loop under which a further modal window may open that nobody
//     answers: a bounded wait becomes an unbounded hang.
//  2. Without a screen (widgets on the offscreen platform) every box gets the chosen answer at once and every
//     other modal window is rejected at once, unless the test marks it "tvk_keep". On an X screen (a test
//     that shows its own windows there, see support/screen) the tick only records a box, looks whether the X
//     server shows it (one look per tick, no wait) and then clicks its button through X; a box the screen
//     does not show within kBoxMs is answered all the same and recorded as not shown, so no box is ever left
//     open. Other modal windows nobody acts on are rejected there after kBoxMs.
//  3. A dialog in which the test has work to do (pages to read, values to write, each with waits) is opened
//     through WithDialog() (on an X screen): the test function gives the click that opens it and waits
//     (bounded) for the act's end. The tick records the dialog once its window is on the screen and queues the
//     act into the dialog's own loop: the act runs at the top of that loop, by itself, never inside an event
//     filter or another callback; its waits are the only waits that run while the dialog is open, and the
//     boxes they meet are answered by rule 2. When the act returns (done or failed) the dialog is closed as a
//     user closes it; one still open after kBoxMs is rejected by the tick. Then the test function's wait ends.
//  4. A window shown without exec() (show(), open()) needs none of this: the test function waits for it and
//     acts on it from its own frame.
//
// Use from the test's own thread; needs a QApplication.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "support/wait_until.h"

// What the watcher needs of the X screen this process shows its windows on (support/screen/x_screen.h makes
// one for an XScreen: screen::ModalScreenOf).
struct ModalScreen {
  std::function<bool(QWidget*)> shown;          // the server shows the window, drawn (one look, no wait)
  std::function<bool(const QPoint&)> click;     // a pointer click at a global position; false when not given
  std::function<void(QWidget*)> close;          // asks the window manager to close the window
};

class ModalWatcher : public QObject {
 public:
  // On a screen: how long the tick gives a box to show, and a dialog to close after its act.
  static constexpr int kBoxMs = 30000;

  // A modal window the code under test opened, as it was when it showed.
  struct Seen {
    QPointer<QWidget> widget;
    QString title;
    QString text;                                                  // message boxes only
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;  // message boxes only
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString class_name;
    bool box = false;        // a message box
    bool on_screen = false;  // on a screen: the X server showed it, drawn, before it was answered
  };

  // Without a screen: every box is answered with `answer` (its first button when it lacks that one).
  explicit ModalWatcher(QMessageBox::StandardButton answer = QMessageBox::Yes) : answer_(answer) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
  }
  // On an X screen (rule 2): boxes are answered with the pointer once the screen shows them.
  explicit ModalWatcher(ModalScreen screen, QMessageBox::StandardButton answer = QMessageBox::Yes)
      : answer_(answer), screen_(std::move(screen)), on_screen_(true) {
    timer_.setInterval(20);  // each tick may look at the screen
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
  }

  void SetAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }
  // Without a screen: runs on the next modal window (instead of answering it); the window is answered or
  // rejected afterwards unless the action returns false.
  void OnNext(std::function<bool(QWidget*)> action) { on_next_ = std::move(action); }
  // Without a screen: runs once while the next modal window is open, before it is answered.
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
  // The message boxes among them.
  QList<Seen> Boxes() const {
    QList<Seen> b;
    for (const Seen& s : seen)
      if (s.box) b << s;
    return b;
  }

  // On a screen: runs `act` on the dialog that `open` opens (a click), while it is open, then closes it (rule
  // 3). `is_it` picks the dialog among the modal windows. False with Error() when `open` failed, the dialog
  // did not come, or did not close again; failures inside `act` are the test's own.
  bool WithDialog(const std::function<bool()>& open, const std::function<bool(QWidget*)>& is_it,
                  const std::function<void(QWidget*)>& act) {
    error_.clear();
    is_it_ = is_it;
    act_ = act;
    dialog_ = nullptr;
    act_queued_ = false;
    act_done_ = false;
    const auto reset = [this] {
      is_it_ = nullptr;
      act_ = nullptr;
    };
    if (!on_screen_) {
      reset();
      error_ = QStringLiteral("a dialog is acted on only on a screen");
      return false;
    }
    if (!open()) {
      reset();
      error_ = QStringLiteral("the input that opens the dialog was not given");
      return false;
    }
    // The dialog's loop runs inside this wait: the act and the close happen there, and the wait sees the end
    // once the dialog's exec() has returned. Its progress is the dialog's road: opened, shown, acted on, closed.
    const test_support::WaitResult r = test_support::WaitFor(
        QStringLiteral("a modal dialog opened, acted on and closed"),
        [this] { return act_done_ && (!dialog_ || !dialog_->isVisible()); },
        [this] {
          test_support::Progress p;
          QWidget* modal = QApplication::activeModalWidget();
          p.count = quint64(seen.size()) + (act_queued_ ? 1 : 0) + (act_done_ ? 1 : 0);
          p.seen = act_done_     ? QStringLiteral("acted on, not closed")
                   : act_queued_ ? QStringLiteral("shown, its act queued")
                   : modal       ? QStringLiteral("a modal window \"%1\" open, not the dialog or not on the screen")
                                       .arg(modal->windowTitle())
                                 : QStringLiteral("no modal window open");
          return p;
        },
        kBoxMs);
    reset();
    if (!r) error_ = r.message;
    return r.ok;
  }
  QString Error() const { return error_; }

 private:
  // Records a modal window the first time it is seen; false when it was seen before.
  bool Record(QWidget* w) {
    if (w->property("tvk_seen").toBool()) return false;
    w->setProperty("tvk_seen", true);
    Seen s;
    s.widget = w;
    s.title = w->windowTitle();
    s.class_name = QString::fromLatin1(w->metaObject()->className());
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      s.text = box->text();
      s.buttons = box->standardButtons();
      s.icon = box->icon();
      s.box = true;
    }
    seen.append(s);
    return true;
  }

  QAbstractButton* AnswerButton(QMessageBox* box) const {
    QAbstractButton* b = box->button(answer_);
    if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
    return b;
  }

  void MarkOnScreen(QWidget* w) {
    for (Seen& s : seen)
      if (s.widget == w) s.on_screen = true;
  }

  void Tick() {
    if (on_screen_)
      TickOnScreen();
    else
      TickDirect();
  }

  // Rule 2 without a screen: answered or rejected at once.
  void TickDirect() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    if (Record(w)) {
      if (on_next_) {
        auto action = std::move(on_next_);
        on_next_ = nullptr;
        if (!action(w)) return;
      }
    } else if (w->property("tvk_keep").toBool()) {
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      if (QAbstractButton* b = AnswerButton(box)) b->click();
    } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
      dialog->done(QDialog::Rejected);
    }
  }

  // Rules 2 and 3 on a screen.
  void TickOnScreen() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible() && Record(modal)) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        box_ = box;
        box_since_.start();
        box_clicked_ = false;
      }
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) AnswerBoxOnScreen(box);

    // The dialog of WithDialog: its act is queued into the dialog's own loop once the screen shows it.
    if (act_ && !act_queued_ && modal && is_it_ && is_it_(modal) && screen_.shown(modal)) {
      dialog_ = modal;
      act_queued_ = true;
      MarkOnScreen(modal);
      QTimer::singleShot(0, this, [this] { RunAct(); });
    }
    // Any other modal window would hold the test in its loop for good: one left open for kBoxMs is rejected,
    // and said (it stays recorded in `seen`).
    if (modal && !qobject_cast<QMessageBox*>(modal) && modal != dialog_.data() && !(is_it_ && is_it_(modal))) {
      if (other_ != modal) {
        other_ = modal;
        other_since_.start();
      } else if (other_since_.elapsed() > kBoxMs) {
        qWarning("the modal window \"%s\" (%s) was left open: rejected", qPrintable(modal->windowTitle()),
                 modal->metaObject()->className());
        if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        modal->hide();
      }
    }
    // Closed after its act as a user closes it; one that did not close is rejected.
    if (act_done_ && dialog_ && dialog_->isVisible() && closing_since_.elapsed() > kBoxMs) {
      qWarning("the dialog \"%s\" did not close on the window manager's request: rejected",
               qPrintable(dialog_->windowTitle()));
      if (auto* d = qobject_cast<QDialog*>(dialog_.data())) d->reject();
      dialog_->hide();
    }
  }

  void AnswerBoxOnScreen(QMessageBox* box) {
    if (box != box_) return;
    QAbstractButton* button = AnswerButton(box);
    if (box_clicked_) {
      // The pointer's click did not reach the box: it is answered without the pointer, so it never stays open.
      if (box_since_.elapsed() > kBoxMs && button != nullptr) {
        qWarning("the box \"%s\" did not take the pointer's click: answered directly", qPrintable(box->text()));
        button->click();
        box_since_.restart();
      }
      return;
    }
    const bool shown = screen_.shown(box);
    if (shown) MarkOnScreen(box);
    if (!shown && box_since_.elapsed() < kBoxMs) return;
    box_clicked_ = true;
    box_since_.restart();
    if (button == nullptr) return;
    if (!shown || !screen_.click(button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2))))
      button->click();
  }

  void RunAct() {
    QWidget* dialog = dialog_;
    std::function<void(QWidget*)> act = std::move(act_);
    act_ = nullptr;
    if (dialog && act) act(dialog);
    act_done_ = true;
    closing_since_.start();
    if (dialog_ && dialog_->isVisible()) screen_.close(dialog_);
  }

  QTimer timer_;
  QMessageBox::StandardButton answer_;
  std::function<bool(QWidget*)> on_next_;
  QString error_;
  // On a screen.
  ModalScreen screen_;
  bool on_screen_ = false;
  // The box being answered: when it was first seen.
  QPointer<QMessageBox> box_;
  QElapsedTimer box_since_;
  bool box_clicked_ = false;
  // The dialog of WithDialog.
  std::function<bool(QWidget*)> is_it_;
  std::function<void(QWidget*)> act_;
  QPointer<QWidget> dialog_;
  bool act_queued_ = false;
  bool act_done_ = false;
  QElapsedTimer closing_since_;
  // A modal window nobody acts on, and since when it is open.
  QPointer<QWidget> other_;
  QElapsedTimer other_since_;
};
