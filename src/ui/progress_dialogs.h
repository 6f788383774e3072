#pragma once
#include <functional>
// The two modal progress dialogs of the long file operations: indexing a recording (InitTvkFileDialog) and
// loading a point file (LoadPointFileDialog). Neither can be closed while its work runs; each closes itself
// when the work is done and stays open with an error text when it fails.
//
// A dialog that refuses Close must not outlive its worker's last word: when the worker goes away, or no
// report comes for SilenceTimeoutMs(), the dialog says so and lets the user close it.
#include <QDialog>
#include <QPointer>

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QTimer;
class QVBoxLayout;
class PointLoader;
class ZubPlayer;

class ProgressReportDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kDefaultSilenceTimeoutMs = 30000;

  bool IsCloseRefused() const { return refuse_close_; }
  QLabel* Label() const { return label_; }
  QProgressBar* ProgressBar() const { return progress_bar_; }
  // Longest wait without a report before closing is allowed; restarts at every report.
  void SetSilenceTimeoutMs(int ms);
  int SilenceTimeoutMs() const;

 protected:
  ProgressReportDialog(const char* object_name, QWidget* parent);
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Every report restarts the silence timer; a terminal one stops it.
  void NoteReport(bool terminal);
  // The worker fell silent or went away: allow closing.
  void GiveUpWaiting(const QString& text);

  QVBoxLayout* layout_ = nullptr;
  QLabel* label_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  bool refuse_close_ = true;

 private:
  void UiInit(const char* object_name);
  QTimer* silence_timer_ = nullptr;
};

class InitTvkFileDialog : public ProgressReportDialog {
  Q_OBJECT
 public:
  // Shows the progress of `player` (null: the reading has failed).
  explicit InitTvkFileDialog(ZubPlayer* player, QWidget* parent = nullptr);
  void InitFileName();

 private slots:
  void MsgInitTvkFilePercentHandle(int percent);

 private:
  QPointer<ZubPlayer> player_;
};

class LoadPointFileDialog : public ProgressReportDialog {
  Q_OBJECT
 public:
  // Shows the progress of `loader` (null: the loading has failed).
  explicit LoadPointFileDialog(PointLoader* loader, QWidget* parent = nullptr);
  void InitFileName();

 private slots:
  void MsgLoadPointPercentHandle(int percent);

 private:
  void EndWithMessage(int icon, const QString& title, const QString& text);
  // The end of a failed load, or of a load that found no points, told once the dialog has closed: a message
  // box (QMessageBox::Icon `icon`, one Yes button) over the dialog's parent window.
  void Tell(int icon, const QString& title, const QString& text);
  QPointer<PointLoader> loader_;
};
