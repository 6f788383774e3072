#pragma once
// The real viewer executable on an XScreen, as a user starts it: its own process, its own installation
// folder (a copy of the executable under a temporary root, so its configuration file is the test's own), and
// optionally the commands it needs beside it (a simulator) and a runner around it (the private-network
// namespace runner). The main window is found on the X server by the process id it announces.
#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "bound_process.h"
#include "screen_widgets.h"
#include "x_screen.h"

namespace screen {

struct ViewerOptions {
  // The viewer executable; empty: $TVK_BINARY_DIR/stage/bin/tavik-viewer.
  QString executable;
  QStringList arguments;
  // Written to <root>/data/config/Config.ini before the start: group -> key -> value. The before-use
  // notice is switched off unless the test sets "Property"/"before_use_notice_enable" itself.
  QMap<QString, QMap<QString, QString>> config;
  // Further files written under the root before the start: path relative to the root -> contents (e.g.
  // "data/config/cloud_control.ini"); their folders are made.
  QMap<QString, QByteArray> files;
  // A command the viewer runs inside (its arguments come first), e.g. {"scripts/netns-run"}; the runner must
  // exec the viewer (keep its process id). Empty: the viewer starts directly.
  QStringList wrapper;
  // Commands started inside the same wrapper just before the viewer and ended with it (e.g. the simulator
  // executable with its options): each is a program and its arguments. They end also when the viewer dies.
  QList<QStringList> companions;
  // Variables added to the screen's environment. XDG_CONFIG_HOME is a folder of the viewer's own under its
  // temporary root unless given here.
  QMap<QString, QString> environment;
  // Runs `executable` where it lies (an installed viewer) instead of a copy under the temporary root: its
  // configuration and models are the installation's own, and `config` and `files` are not used.
  bool in_place = false;
  // The user the viewer runs as (a name; the test must run as root); empty: the test's own. The temporary root
  // (the widget report lies there) is handed to that user; set HOME and the XDG folders in `environment`.
  QString user;
  // The viewer's working folder; empty: the temporary root.
  QString working_folder;
};

class ViewerProcess {
 public:
  ViewerProcess() = default;
  ~ViewerProcess();  // closes the viewer (Stop)
  ViewerProcess(const ViewerProcess&) = delete;
  ViewerProcess& operator=(const ViewerProcess&) = delete;

  // Lays out the root folder and starts the viewer on `screen`. False with Error() telling why.
  bool Start(const XScreen& screen, const ViewerOptions& options = ViewerOptions());
  // Waits until the main window ("Tavik Viewer ...") of this process is viewable; its info, or invalid.
  WindowInfo WaitForMainWindow(int wait_ms = kWaitMs);
  // Start, then WaitForMainWindow: true once the main window is viewable (MainWindow()), else false with
  // Error() telling why, followed by what the viewer printed.
  bool StartShown(const XScreen& screen, const ViewerOptions& options = ViewerOptions());
  WindowInfo MainWindow() const { return main_window_; }

  // Closes the main window as a user does and waits for the process to end; ends it by signal when it does
  // not (false then). Safe to call twice.
  bool Stop(int wait_ms = kWaitMs);

  bool IsRunning() const { return process_ && process_->state() != QProcess::NotRunning; }
  qint64 Pid() const { return process_ ? process_->processId() : 0; }
  // Process ids of the companions that have started so far.
  QList<qint64> CompanionPids() const;
  int ExitCode() const { return process_ ? process_->exitCode() : -1; }
  QString Error() const { return error_; }
  // Folder holding bin/, data/ and doc/ of this run; the configuration is data/config/Config.ini.
  QString Root() const { return root_ ? root_->path() : QString(); }
  // Where the viewer's visible widgets lie now (its report, kept at <root>/widgets.txt; see ScreenWidgets).
  ScreenWidgets Widgets() const;
  // Waits until a widget named `name` whose text matches `text` (empty: any) is reported where it is: its
  // window where the X server has it (a report made before the window manager placed the window is not
  // used). It, or invalid.
  WidgetEntry WaitForWidget(const QString& name, const QString& text = QString(), int wait_ms = kWaitMs) const;
  // True when the window holding `e` lies where the X server shows a window of the viewer.
  bool IsPlaced(const ScreenWidgets& widgets, const WidgetEntry& e) const;

  // What the viewer (and its companions) printed so far.
  QByteArray Output();

 private:
  bool Fail(const QString& why);

  const XScreen* screen_ = nullptr;
  std::unique_ptr<QTemporaryDir> root_;
  std::unique_ptr<BoundProcess> process_;
  WindowInfo main_window_;
  qint64 pid_ = 0;  // kept past the end of the process
  QByteArray output_;
  QString error_;
};

}  // namespace screen
