#include "modal_watch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QRegularExpression>

#include "screen_image.h"

namespace screen {

namespace {
// A window drawn on the screen shows more than its background.
constexpr qint64 kDrawnPixels = 200;
}  // namespace

ModalWatch::ModalWatch(const XScreen* screen) : screen_(screen) {
  timer_.setInterval(20);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_.start();
}

ModalWatch::~ModalWatch() { timer_.stop(); }

QStringList ModalWatch::BoxTexts() const {
  QStringList t;
  for (const Seen& b : boxes) t << b.text;
  return t;
}

WindowId ModalWatch::Shown(QWidget* w) const {
  if (!screen_ || !w || !w->isVisible()) return 0;
  const QList<WindowInfo> windows = screen_->FindWindows(
      QLatin1Char('^') + QRegularExpression::escape(w->windowTitle()) + QLatin1Char('$'),
      QCoreApplication::applicationPid());
  if (windows.isEmpty()) return 0;
  const WindowId id = windows.last().id;
  return NonBlankPixels(screen_->GrabWindow(id)) > kDrawnPixels ? id : 0;
}

void ModalWatch::Tick() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal->isVisible() && !modal->property("tvk_modal_seen").toBool()) {
    modal->setProperty("tvk_modal_seen", true);
    Seen s;
    s.widget = modal;
    s.class_name = QString::fromLatin1(modal->metaObject()->className());
    s.title = modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      s.text = box->text();
      s.icon = box->icon();
      boxes.append(s);
      box_ = box;
      box_since_.start();
      box_clicked_ = false;
    } else {
      dialogs.append(s);
    }
  }
  if (auto* box = qobject_cast<QMessageBox*>(modal)) AnswerBox(box);

  // The dialog of WithDialog: its act is queued into the dialog's own loop once the screen shows it.
  if (act_ && !act_queued_ && modal && is_it_ && is_it_(modal) && Shown(modal)) {
    dialog_ = modal;
    act_queued_ = true;
    for (Seen& d : dialogs)
      if (d.widget == modal) d.on_screen = true;
    QTimer::singleShot(0, this, [this] { RunAct(); });
  }
  // Any other modal window would hold the test in its loop for good: one left open for kBoxMs is rejected,
  // and said (it stays recorded in `dialogs`).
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

void ModalWatch::AnswerBox(QMessageBox* box) {
  if (box != box_) return;
  QAbstractButton* button = box->button(answer_);
  if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().first();
  if (box_clicked_) {
    // The pointer's click did not reach the box: it is answered without the pointer, so it never stays open.
    if (box_since_.elapsed() > kBoxMs && button != nullptr) {
      qWarning("the box \"%s\" did not take the pointer's click: answered directly", qPrintable(box->text()));
      button->click();
      box_since_.restart();
    }
    return;
  }
  const bool shown = Shown(box) != 0;
  if (shown)
    for (Seen& b : boxes)
      if (b.widget == box) b.on_screen = true;
  if (!shown && box_since_.elapsed() < kBoxMs) return;
  box_clicked_ = true;
  box_since_.restart();
  if (button == nullptr) return;
  if (!shown || !screen_->Click(button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2))))
    button->click();
}

void ModalWatch::RunAct() {
  QWidget* dialog = dialog_;
  std::function<void(QWidget*)> act = std::move(act_);
  act_ = nullptr;
  if (dialog && act) act(dialog);
  act_done_ = true;
  closing_since_.start();
  if (dialog_ && dialog_->isVisible()) {
    const QList<WindowInfo> windows = screen_->FindWindows(
        QLatin1Char('^') + QRegularExpression::escape(dialog_->windowTitle()) + QLatin1Char('$'),
        QCoreApplication::applicationPid());
    if (!windows.isEmpty()) screen_->CloseWindow(windows.last().id);
  }
}

bool ModalWatch::WithDialog(const std::function<bool()>& open, const std::function<bool(QWidget*)>& is_it,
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
        p.count = quint64(dialogs.size()) + (act_queued_ ? 1 : 0) + (act_done_ ? 1 : 0);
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

}  // namespace screen
