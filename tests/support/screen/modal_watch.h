#pragma once
// Modal windows of the code under test in a test that runs the application in its own process: what a modal
// window (a QDialog run with exec(), a message box) does to the test's waits, and how the test acts on one.
//
// A modal window's exec() runs an event loop of its own inside whatever delivered the event that opened it:
// a click given through X is delivered by the wait the test runs next, so the window's loop runs inside that
// wait, and the wait (and the test function below it) goes on only once the window has closed. No code of
// the test function can run while the window is open; only callbacks of that inner loop run. The rules:
//
//  1. Callbacks of an inner loop (this watch's tick, timers, event filters) never wait: they record, read and
//     act (one click, one answer, one close) and return. A callback that waits is itself an event loop under
//     which a further modal window may open that nobody answers: a bounded wait becomes an unbounded hang.
//  2. Message boxes are answered by the tick, which only records them, looks whether the X server shows them
//     (one look per tick, no wait) and then clicks their button through X; a box the screen does not show
//     within kBoxMs is answered all the same and recorded as not shown, so no box is ever left open.
//  3. A dialog in which the test has work to do (pages to read, values to write, each with waits) is opened
//     through WithDialog(): the test function gives the click that opens it and waits (bounded) for the act's
//     end. The tick records the dialog once its window is on the screen and queues the act into the dialog's
//     own loop: the act runs at the top of that loop, by itself, never inside an event filter or another
//     callback; its waits are the only waits that run while the dialog is open, and the boxes they meet are
//     answered by rule 2. When the act returns (done or failed) the dialog is closed as a user closes it; one
//     still open after kBoxMs is rejected by the tick, as is any other modal window left open that long.
//     Then the test function's wait ends.
//  4. A window shown without exec() (show(), open()) needs none of this: the test function waits for it with
//     WaitForWindow and acts on it from its own frame.
//
// Use from the test's own thread; needs a QApplication and an XScreen this process shows its windows on.
#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "support/wait_until.h"
#include "x_screen.h"

namespace screen {

class ModalWatch : public QObject {
 public:
  // How long the tick gives a box to show on the screen, and a dialog to close after its act.
  static constexpr int kBoxMs = 30000;

  // A modal window the application opened, as it was when it showed.
  struct Seen {
    QPointer<QWidget> widget;
    QString class_name;
    QString title;
    QString text;  // message boxes only
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool on_screen = false;  // the X server showed it, drawn, before it was answered
  };

  explicit ModalWatch(const XScreen* screen);
  ~ModalWatch() override;

  // The message boxes seen so far, in order (a test may clear the list), and the other modal windows.
  QList<Seen> boxes;
  QList<Seen> dialogs;
  // The texts of the boxes.
  QStringList BoxTexts() const;
  // Message boxes are answered with `button` (their first button when they lack it).
  void SetAnswer(QMessageBox::StandardButton button) { answer_ = button; }

  // Runs `act` on the dialog that `open` opens (a click), while it is open, then closes it: see rule 3 above.
  // `is_it` picks the dialog among the modal windows. False with Error() when `open` failed, the dialog did
  // not come, or did not close again; failures inside `act` are the test's own.
  bool WithDialog(const std::function<bool()>& open, const std::function<bool(QWidget*)>& is_it,
                  const std::function<void(QWidget*)>& act);
  QString Error() const { return error_; }

 private:
  void Tick();
  void AnswerBox(QMessageBox* box);
  void RunAct();
  // The window's X window when the server shows it drawn (one look, no wait); 0 when not.
  WindowId Shown(QWidget* w) const;

  const XScreen* screen_;
  QTimer timer_;
  QMessageBox::StandardButton answer_ = QMessageBox::Yes;
  QString error_;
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

}  // namespace screen
