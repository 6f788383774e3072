#include "viewer_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTextStream>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

#include "bound_process.h"
#include "support/wait_until.h"

namespace screen {

namespace {
const char* const kMainWindowTitle = "^Tavik Viewer";

QString DefaultExecutable() {
  const QString binary = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TVK_BINARY_DIR"));
  return binary.isEmpty() ? QString() : binary + QStringLiteral("/stage/bin/tavik-viewer");
}

QString ShellQuote(const QString& s) {
  QString q = s;
  q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + q + QLatin1Char('\'');
}

bool WriteConfig(const QString& path, QMap<QString, QMap<QString, QString>> config) {
  if (!config.value(QStringLiteral("Property")).contains(QStringLiteral("before_use_notice_enable")))
    config[QStringLiteral("Property")][QStringLiteral("before_use_notice_enable")] = QStringLiteral("false");
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream out(&f);
  for (auto g = config.cbegin(); g != config.cend(); ++g) {
    out << '[' << g.key() << "]\n";
    for (auto k = g.value().cbegin(); k != g.value().cend(); ++k) out << k.key() << '=' << k.value() << '\n';
  }
  return out.status() == QTextStream::Ok;
}

}  // namespace

ViewerProcess::~ViewerProcess() { Stop(); }

bool ViewerProcess::Fail(const QString& why) {
  error_ = why;
  return false;
}

bool ViewerProcess::Start(const XScreen& screen, const ViewerOptions& options) {
  screen_ = &screen;
  const QString source = options.executable.isEmpty() ? DefaultExecutable() : options.executable;
  if (source.isEmpty() || !QFileInfo(source).isExecutable())
    return Fail(QStringLiteral("no viewer executable (") + source + QStringLiteral(")"));

  // The viewer keeps its configuration and finds its models beside its own folder: give it a root of its own.
  root_.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tvk-viewer-XXXXXX")));
  if (!root_->isValid()) return Fail(QStringLiteral("cannot make the viewer's root folder"));
  const QString root = root_->path();
  const QString executable = options.in_place ? source : root + QStringLiteral("/bin/tavik-viewer");
  if (!options.in_place) {
    if (!QDir().mkpath(root + QStringLiteral("/bin")) || !QDir().mkpath(root + QStringLiteral("/data/config")) ||
        !QDir().mkpath(root + QStringLiteral("/doc/user manual")) || !QFile::copy(source, executable))
      return Fail(QStringLiteral("cannot lay out the viewer's root folder"));
    const QDir stage = QFileInfo(source).dir();
    const QString models = QDir::cleanPath(stage.absoluteFilePath(QStringLiteral("../data/model")));
    if (QFileInfo(models).isDir()) QFile::link(models, root + QStringLiteral("/data/model"));
    if (!WriteConfig(root + QStringLiteral("/data/config/Config.ini"), options.config))
      return Fail(QStringLiteral("cannot write the configuration"));
    for (auto f = options.files.cbegin(); f != options.files.cend(); ++f) {
      const QString path = QDir::cleanPath(root + QLatin1Char('/') + f.key());
      QFile file(path);
      if (!path.startsWith(root + QLatin1Char('/')) || !QDir().mkpath(QFileInfo(path).path()) ||
          !file.open(QIODevice::WriteOnly) || file.write(f.value()) != f.value().size())
        return Fail(QStringLiteral("cannot write ") + f.key());
    }
  }

  QString program = executable;
  QStringList args = options.arguments;
  if (!options.companions.isEmpty()) {
    // A shell starts the companions, notes their process ids, and becomes the viewer (same process id). Each
    // companion gets SIGTERM when its parent, the viewer, ends, however it ends; one whose parent has already
    // ended by the time the signal is set up (its parent is no longer the shell) does not start.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) return Fail(QStringLiteral("setpriv is not installed (package util-linux)"));
    const QString bound = QStringLiteral("[ \"$PPID\" = \"$1\" ] || exit 0; shift; exec \"$@\"");
    QString script;
    for (int i = 0; i < options.companions.size(); ++i) {
      QStringList words{ShellQuote(setpriv), QStringLiteral("--pdeathsig"), QStringLiteral("TERM"),
                        QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), ShellQuote(bound),
                        QStringLiteral("sh"), QStringLiteral("$$")};
      for (const QString& w : options.companions.at(i)) words << ShellQuote(w);
      script += words.join(QLatin1Char(' ')) + QStringLiteral(" & echo $! > ") +
                ShellQuote(root + QStringLiteral("/companion-%1.pid").arg(i)) + QLatin1Char('\n');
    }
    script += QStringLiteral("exec \"$@\"\n");
    args = QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"), executable} + options.arguments;
    program = QStringLiteral("/bin/sh");
  }
  if (!options.user.isEmpty()) {
    // setpriv takes the user's ids and execs the viewer (same process id); the parent death signal, which the
    // change of ids clears, is set again.
    const struct passwd* pw = ::getpwnam(options.user.toLocal8Bit().constData());
    if (!pw) return Fail(QStringLiteral("no user ") + options.user);
    if (::chown(QFile::encodeName(root).constData(), pw->pw_uid, pw->pw_gid) != 0)
      return Fail(QStringLiteral("cannot hand the viewer's root folder to ") + options.user);
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) return Fail(QStringLiteral("setpriv is not installed (package util-linux)"));
    args = QStringList{QStringLiteral("--reuid=%1").arg(pw->pw_uid), QStringLiteral("--regid=%1").arg(pw->pw_gid),
                       QStringLiteral("--clear-groups"), QStringLiteral("--pdeathsig"), QStringLiteral("TERM"),
                       QStringLiteral("--"), program} +
           args;
    program = setpriv;
  }
  if (!options.wrapper.isEmpty()) {
    args = options.wrapper.mid(1) + QStringList{program} + args;
    program = options.wrapper.first();
  }

  QProcessEnvironment env = screen.Environment();
  env.insert(QStringLiteral("TVK_WIDGET_REPORT"), root + QStringLiteral("/widgets.txt"));
  // Qt's per-user state (QtProject.conf: the file chooser's remembered folders, places and view) is this
  // viewer's own: what other programs of the user, other tests or an earlier viewer left there (a folder on a
  // disk that stopped answering, say) does not reach it, and nothing it leaves reaches them.
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config-home"));
  for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it) env.insert(it.key(), it.value());
  process_.reset(new BoundProcess);
  process_->setProcessEnvironment(env);
  process_->setWorkingDirectory(options.working_folder.isEmpty() ? root : options.working_folder);
  process_->setProcessChannelMode(QProcess::MergedChannels);
  process_->start(program, args);
  if (!process_->waitForStarted(kWaitMs)) return Fail(QStringLiteral("the viewer did not start: ") + process_->errorString());
  // The viewer's work is the progress of the screen's waits.
  pid_ = Pid();
  screen.Watch(pid_);
  return true;
}

WindowInfo ViewerProcess::WaitForMainWindow(int wait_ms) {
  main_window_ = WindowInfo();
  if (!screen_ || !process_) return main_window_;
  const qint64 pid = Pid();
  screen_->WaitWhileActive(
      [&] {
        if (!IsRunning()) return true;
        const QList<WindowInfo> windows = screen_->FindWindows(QString::fromLatin1(kMainWindowTitle), pid);
        if (windows.isEmpty()) return false;
        main_window_ = windows.last();
        return true;
      },
      wait_ms);
  if (!main_window_.IsValid())
    error_ = IsRunning() ? QStringLiteral("no main window") : QStringLiteral("the viewer ended before its window came");
  return main_window_;
}

bool ViewerProcess::StartShown(const XScreen& screen, const ViewerOptions& options) {
  if (!Start(screen, options)) return false;
  if (WaitForMainWindow().IsValid()) return true;
  return Fail(error_ + QLatin1Char('\n') + QString::fromUtf8(Output()));
}

QList<qint64> ViewerProcess::CompanionPids() const {
  QList<qint64> pids;
  for (int i = 0; root_; ++i) {
    QFile f(root_->path() + QStringLiteral("/companion-%1.pid").arg(i));
    if (!f.open(QIODevice::ReadOnly)) break;
    const qint64 pid = f.readAll().trimmed().toLongLong();
    if (pid > 0) pids.append(pid);
  }
  return pids;
}

ScreenWidgets ViewerProcess::Widgets() const {
  return root_ ? ScreenWidgets::Read(root_->path() + QStringLiteral("/widgets.txt")) : ScreenWidgets();
}

WidgetEntry ViewerProcess::WaitForWidget(const QString& name, const QString& text, int wait_ms) const {
  WidgetEntry found;
  bool placed = false;
  if (!screen_) return found;
  screen_->WaitWhileActive(
      [&] {
        const ScreenWidgets widgets = Widgets();
        found = widgets.First(name, text);
        placed = found.IsValid() && IsPlaced(widgets, found);
        return placed;
      },
      wait_ms);
  return placed ? found : WidgetEntry();
}

bool ViewerProcess::IsPlaced(const ScreenWidgets& widgets, const WidgetEntry& e) const {
  if (!screen_ || !e.IsValid()) return false;
  const QRect window = widgets.Window(e).geometry;
  for (const WindowInfo& w : screen_->FindWindows(QString(), Pid()))
    if (w.geometry == window) return true;
  return false;
}

QByteArray ViewerProcess::Output() {
  if (process_) output_ += process_->readAll();
  return output_;
}

bool ViewerProcess::Stop(int wait_ms) {
  if (!process_) return true;
  bool clean = true;
  if (IsRunning()) {
    WindowInfo window = main_window_;
    if (screen_ && !window.IsValid()) {
      const QList<WindowInfo> windows = screen_->FindWindows(QString::fromLatin1(kMainWindowTitle), Pid());
      if (!windows.isEmpty()) window = windows.last();
    }
    if (screen_ && window.IsValid()) screen_->CloseWindow(window.id);
    // The viewer ends while it still works (saving its configuration, ending its threads). Its end is what
    // the kernel says: QProcess learns of it only when its notice is delivered, which a loaded machine delays
    // past the moment the watch sees the process gone.
    const auto ended = [this] {
      Output();
      return !IsRunning() || !ProcessRunning(pid_);
    };
    if (!(screen_ ? screen_->WaitWhileActive(ended, wait_ms) : test_support::WaitUntil(ended, wait_ms))) {
      clean = false;
      process_->terminate();
      if (!process_->waitForFinished(wait_ms)) {
        process_->kill();
        process_->waitForFinished(wait_ms);
      }
    } else if (IsRunning() && !process_->waitForFinished(test_support::kCeilingMs)) {
      // Ended by itself: only its exit status is still to be collected, which takes no time of the viewer.
      error_ = QStringLiteral("the viewer ended but its exit was not collected");
      clean = false;
    }
  }
  Output();
  if (screen_) screen_->Unwatch(pid_);
  // The companions end with the viewer (their parent death signal); any that has not is ended by its id.
  for (const qint64 pid : CompanionPids()) {
    if (!ProcessRunning(pid)) continue;
    ::kill(pid_t(pid), SIGTERM);
    if (!test_support::WaitUntil([pid] { return !ProcessRunning(pid); }, wait_ms)) ::kill(pid_t(pid), SIGKILL);
  }
  int file = 0;
  while (root_ && QFile::remove(root_->path() + QStringLiteral("/companion-%1.pid").arg(file))) ++file;
  clean = clean && process_->exitStatus() == QProcess::NormalExit;
  process_.reset();
  return clean;
}

}  // namespace screen
