#include "status_bar_printer.h"

#include <QMetaMethod>
#include <QThread>
#include <QWidget>
#include <future>

#include "base/core_services.h"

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

StatusBarPrinter::StatusBarPrinter() { constructor(); }

StatusBarPrinter::~StatusBarPrinter() { Shutdown(); }

void StatusBarPrinter::constructor() {
  thread_ = new QThread;
  thread_->setObjectName("StatusBarPrinter");
  impl_ = new StatusBarPrinterImpl;
  impl_->moveToThread(thread_);
  StatusBarPrinterImpl* impl = impl_;
  thread_end_.Attach(thread_, [impl] { delete impl; });
  connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
  connect(this, &StatusBarPrinter::MsgWriteToLabel1, impl_, &StatusBarPrinterImpl::MsgPrintToLabel1Handle,
          Qt::QueuedConnection);
  connect(this, &StatusBarPrinter::MsgWriteToLabel2, impl_, &StatusBarPrinterImpl::MsgPrintToLabel2Handle,
          Qt::QueuedConnection);
  // Wait until the thread runs with its event dispatcher in place, so the first text posted to it never meets
  // a half-made dispatcher (and thread checkers see the hand-over).
  std::promise<void> ready;
  std::future<void> is_ready = ready.get_future();
  QMetaObject::Connection c = connect(thread_, &QThread::started, thread_, [&ready] { ready.set_value(); },
                                      Qt::DirectConnection);
  thread_->start(QThread::InheritPriority);
  is_ready.wait();
  disconnect(c);
}

void StatusBarPrinter::Shutdown() {
  if (!thread_) return;
  QThread* t = thread_;
  thread_ = nullptr;
  impl_ = nullptr;  // deleted on its own thread as the thread ends (the handshake's last act)
  thread_end_.BeforeQuit();
  t->quit();
  if (t->wait(3000) && thread_end_.WaitEnd(3000)) {
    delete t;
  } else {
    t->terminate();
    t->wait(1000);
  }
}

bool StatusBarPrinter::IsRunning() const { return thread_ && thread_->isRunning(); }

void StatusBarPrinter::InitStatusbarWindow(QWidget* window) {
  if (!impl_) return;
  // The worker lives on another thread; the connection it makes is thread-safe.
  impl_->InitStatusbarWindow(window);
}

void StatusBarPrinter::print_to_statusbar_label1(QString text) { emit MsgWriteToLabel1(text); }
void StatusBarPrinter::print_to_statusbar_label2(QString text) { emit MsgWriteToLabel2(text); }

void StatusBarPrinter::print_to_label1(QString text) { CoreServices::PrintToLabel1(text); }

void StatusBarPrinter::print_to_label2(QString text) { CoreServices::PrintToLabel2(text); }
