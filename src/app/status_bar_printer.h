#pragma once
#include <QObject>
#include <QString>

#include "base/worker_qthread.h"

class QThread;
class QWidget;

// Lives on the printer thread; relays texts to the main window's status-bar slot.
class StatusBarPrinterImpl : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void InitStatusbarWindow(QWidget* window);

 public slots:
  void MsgPrintToLabel1Handle(QString str);
  void MsgPrintToLabel2Handle(QString str);

 signals:
  void MsgStatusBarLabelDisplay(int index, QString str);
};

// Writes texts to the main window's two status-bar labels from any thread.
class StatusBarPrinter : public QObject {
  Q_OBJECT
 public:
  StatusBarPrinter();
  ~StatusBarPrinter() override;

  void InitStatusbarWindow(QWidget* window);
  void print_to_statusbar_label1(QString text);
  void print_to_statusbar_label2(QString text);

  // Quits the printer thread and waits for it (bounded).
  void Shutdown();
  bool IsRunning() const;

 signals:
  void MsgWriteToLabel1(QString str);
  void MsgWriteToLabel2(QString str);

 private:
  void constructor();

  // The printer thread; the worker is deleted on it as it ends, visibly ordered before the printer's own end.
  WorkerQThread thread_;
  StatusBarPrinterImpl* impl_ = nullptr;
};
