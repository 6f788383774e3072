#include "status_bar_printer.h"

#include <QMetaMethod>
#include <QWidget>

#include "app_log.h"

void StatusBarPrinterImpl::InitStatusbarWindow(QWidget* window) {
  // The main window is recognised by its class name so that this library does not depend on the UI.
  if (!window || !window->inherits("ViewerMainwindow")) return;
  const QMetaObject* mo = window->metaObject();
  const int slot = mo->indexOfSlot(QMetaObject::normalizedSignature("MsgStatusBarDisplayHandle(int,QString)"));
  if (slot < 0) return;
  const int signal = metaObject()->indexOfSignal(QMetaObject::normalizedSignature("MsgStatusBarLabelDisplay(int,QString)"));
  connect(this, metaObject()->method(signal), window, mo->method(slot),
          Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

void StatusBarPrinterImpl::MsgPrintToLabel1Handle(QString str) { emit MsgStatusBarLabelDisplay(1, str); }
void StatusBarPrinterImpl::MsgPrintToLabel2Handle(QString str) { emit MsgStatusBarLabelDisplay(2, str); }

StatusBarPrinter::StatusBarPrinter() : thread_(QStringLiteral("StatusBarPrinter"), lcApp()) { constructor(); }

StatusBarPrinter::~StatusBarPrinter() { Shutdown(); }

void StatusBarPrinter::constructor() {
  // The worker is deleted on its own thread as the thread ends.
  impl_ = thread_.Adopt(new StatusBarPrinterImpl);
  connect(this, &StatusBarPrinter::MsgWriteToLabel1, impl_, &StatusBarPrinterImpl::MsgPrintToLabel1Handle,
          Qt::QueuedConnection);
  connect(this, &StatusBarPrinter::MsgWriteToLabel2, impl_, &StatusBarPrinterImpl::MsgPrintToLabel2Handle,
          Qt::QueuedConnection);
  // Wait until the thread runs with its event dispatcher in place, so the first text posted to it never meets
  // a half-made dispatcher (and thread checkers see the hand-over).
  thread_.Start(QThread::InheritPriority, true);
}

void StatusBarPrinter::Shutdown() {
  if (!impl_) return;
  impl_ = nullptr;  // deleted on its own thread as the thread ends
  if (!thread_.Stop(3000)) {
    thread_.Thread()->terminate();
    thread_.Thread()->wait(1000);
  }
}

bool StatusBarPrinter::IsRunning() const { return impl_ && thread_.IsRunning(); }

void StatusBarPrinter::InitStatusbarWindow(QWidget* window) {
  if (!impl_) return;
  // The worker lives on another thread; the connection it makes is thread-safe.
  impl_->InitStatusbarWindow(window);
}

void StatusBarPrinter::print_to_statusbar_label1(QString text) { emit MsgWriteToLabel1(text); }
void StatusBarPrinter::print_to_statusbar_label2(QString text) { emit MsgWriteToLabel2(text); }
