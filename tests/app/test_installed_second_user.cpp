// A system-wide install as a second user meets it: root installs the viewer (`cmake --install`) into a prefix
// that only root can write, and the viewer installed there runs as another, unprivileged user on an X screen of
// the test's own. That user's settings are their own: "Don't remind me again." in the before-use notice keeps
// the notice away at the next start (the user's ~/.config/tavik-viewer/Config.ini, begun from the install's
// file, which stays as it was), recordings go under the user's home whatever folder the viewer was started
// from, and a save that fails is told in a message box, naming the file and the reason, before the window goes.
// A user's first start does what the install's file says, notes of the administrator's in it or not.
//
// The user is made by second_user_setup.sh when missing; where no other user can be had (not root, no useradd)
// the test skips, saying why.
#include <QTest>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"

namespace {
constexpr int kSkipCode = 77;  // second_user_setup.sh: no other user here

// Runs a command to its end, following its process; its exit code (-1 when it did not end normally) and its
// output.
int Run(const QString& program, const QStringList& args, QByteArray* output) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted(test_support::kStallMs)) {
    *output = p.errorString().toLocal8Bit();
    return -1;
  }
  test_support::ProcessWatch watch(p.processId(), QFileInfo(program).fileName());
  const test_support::WaitResult ended =
      test_support::WaitFor(program + QStringLiteral(" to end"), [&] { return p.state() == QProcess::NotRunning; },
                            [&] { return watch.Look(); });
  *output = p.readAll();
  if (!ended) {
    p.kill();
    p.waitForFinished(test_support::kStallMs);
    *output += "\n" + ended.message.toLocal8Bit();
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool GiveTo(const QString& path, uid_t uid, gid_t gid) {
  return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0 &&
         ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}
}  // namespace

class TestInstalledSecondUser : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void installedChoicesAtFirstStart();
  void settingsAreTheUsers();

 private:
  screen::ViewerOptions Options() const { return Options(home_); }
  screen::ViewerOptions Options(const QString& home) const;
  // Closes the main window as the user does and waits for the viewer's end (a normal exit).
  void StopViewer(screen::ViewerProcess& viewer);
  // Opens Tools > Options, which a box or the notice would block, into `options`, and checks that no window of
  // the viewer titled one of `absent` came meanwhile; `shot` names the screenshots of a failure.
  void OpenOptions(screen::XScreen& x, screen::ViewerProcess& viewer, const QStringList& absent, const QString& shot,
                   screen::WindowInfo* options);

  QString user_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  QTemporaryDir base_{QDir::tempPath() + QStringLiteral("/tvk-system-XXXXXX")};
  QString prefix_;
  QString home_;
  QString start_;  // the folder the viewer is started from: root's, not writable by the user
};

void TestInstalledSecondUser::initTestCase() {
  QByteArray said;
  const int setup = Run(QStringLiteral("/bin/sh"),
                        {qEnvironmentVariable("TVK_SOURCE_DIR") + QStringLiteral("/tests/app/second_user_setup.sh")},
                        &said);
  if (setup == kSkipCode) QSKIP(qPrintable(QStringLiteral("no second user: ") + QString::fromLocal8Bit(said).trimmed()));
  QVERIFY2(setup == 0, said.constData());
  user_ = QString::fromLocal8Bit(said).trimmed();
  const struct passwd* pw = ::getpwnam(user_.toLocal8Bit().constData());
  QVERIFY2(pw && pw->pw_uid != 0, qPrintable(user_));
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;

  // The system-wide install: root's folders, readable by everyone, writable by root alone.
  QVERIFY(base_.isValid());
  QVERIFY(::chmod(QFile::encodeName(base_.path()).constData(), 0755) == 0);
  prefix_ = base_.path() + QStringLiteral("/prefix");
  QByteArray out;
  QCOMPARE(Run(QStringLiteral(TVK_CMAKE_COMMAND),
               {QStringLiteral("--install"), qEnvironmentVariable("TVK_BINARY_DIR"), QStringLiteral("--prefix"), prefix_},
               &out),
           0);
  QVERIFY2(QFileInfo(prefix_ + QStringLiteral("/bin/tavik-viewer")).isExecutable(), out.constData());
  // The administrator's defaults for every user: a grid colour, and the before-use notice left on.
  QFile defaults(prefix_ + QStringLiteral("/data/config/Config.ini"));
  QVERIFY(defaults.open(QIODevice::WriteOnly));
  defaults.write("[grid]\ngrid_r=12\n[site]\nowner=admin\n");
  defaults.close();
  QVERIFY(defaults.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

  // The user's home, fresh at every run; the starting folder is root's.
  home_ = base_.path() + QStringLiteral("/home");
  start_ = base_.path() + QStringLiteral("/start");
  QVERIFY(QDir().mkpath(home_ + QStringLiteral("/runtime")) && QDir().mkpath(start_));
  QVERIFY(GiveTo(home_, uid_, gid_) && GiveTo(home_ + QStringLiteral("/runtime"), uid_, gid_));
}

screen::ViewerOptions TestInstalledSecondUser::Options(const QString& home) const {
  screen::ViewerOptions o;
  o.executable = prefix_ + QStringLiteral("/bin/tavik-viewer");
  o.in_place = true;
  o.user = user_;
  o.working_folder = start_;
  o.environment = {{QStringLiteral("HOME"), home},
                   {QStringLiteral("USER"), user_},
                   {QStringLiteral("LOGNAME"), user_},
                   {QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config")},
                   {QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share")},
                   {QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache")},
                   {QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime")}};
  return o;
}

void TestInstalledSecondUser::OpenOptions(screen::XScreen& x, screen::ViewerProcess& viewer,
                                          const QStringList& absent, const QString& shot,
                                          screen::WindowInfo* options) {
  const screen::WidgetEntry tools = viewer.WaitForWidget(QString(), QStringLiteral("Tools"));
  QVERIFY(tools.IsValid());
  QVERIFY(x.Click(tools.Center()));
  const screen::WidgetEntry entry = viewer.WaitForWidget(QStringLiteral("actionOptions"));
  SCREEN_VERIFY(entry.IsValid(), x.Grab(), shot + QStringLiteral("-no-options-entry"));
  QVERIFY(x.Click(entry.Center()));
  *options = x.WaitForWindow(QStringLiteral("^Options$"), viewer.Pid());
  SCREEN_VERIFY(options->IsValid(), x.Grab(), shot + QStringLiteral("-no-options"));
  for (const screen::WindowInfo& w : x.MappedWindows())
    QVERIFY2(!(w.pid == viewer.Pid() && absent.contains(w.title)),
             qPrintable(QStringLiteral("the window \"%1\" came").arg(w.title)));
}

void TestInstalledSecondUser::StopViewer(screen::ViewerProcess& viewer) {
  const QByteArray out = viewer.Output();
  QVERIFY2(viewer.Stop(), qPrintable(viewer.Error() + QLatin1Char('\n') + QString::fromLocal8Bit(out)));
}

// A user's first start behaves as the install's Config.ini says, also when the administrator wrote notes into
// it: the notice it turns off does not come, nothing is said about the file, and the user's own file begins
// from it at the first close.
void TestInstalledSecondUser::installedChoicesAtFirstStart() {
  const QString install_ini = prefix_ + QStringLiteral("/data/config/Config.ini");
  const auto write = [&install_ini](const QByteArray& text) {
    QFile f(install_ini);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
  };
  // The install's own file is back as it was for the next test, however this one ends.
  struct Restore {
    std::function<bool(const QByteArray&)> write;
    QByteArray kept;
    ~Restore() { write(kept); }
  } restore{write, ReadAll(install_ini)};
  QVERIFY(write("# Defaults of the lab's computers\n[Property]\n# the lab has read the notice\n"
                "before_use_notice_enable=false\n[grid]\ngrid_r=21\n"));
  const QString home = base_.path() + QStringLiteral("/first-home");
  QVERIFY(QDir().mkpath(home + QStringLiteral("/runtime")));
  QVERIFY(GiveTo(home, uid_, gid_) && GiveTo(home + QStringLiteral("/runtime"), uid_, gid_));
  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  {
    screen::ViewerProcess viewer;
    QVERIFY2(viewer.StartShown(x, Options(home)), qPrintable(viewer.Error()));
    // Tools > Options comes up; neither a box nor the notice came.
    screen::WindowInfo options;
    OpenOptions(x, viewer, {QStringLiteral("Attention"), QStringLiteral("Warning!")}, QStringLiteral("first-start"),
                &options);
    if (QTest::currentTestFailed()) return;
    QVERIFY(x.CloseWindow(options.id));
    QVERIFY(x.WaitForGone(options.id));
    StopViewer(viewer);
  }
  const QByteArray own = ReadAll(home + QStringLiteral("/.config/tavik-viewer/Config.ini"));
  QVERIFY2(own.contains("before_use_notice_enable=false") && own.contains("grid_r=21"), own.constData());
}

void TestInstalledSecondUser::settingsAreTheUsers() {
  const QString install_ini = prefix_ + QStringLiteral("/data/config/Config.ini");
  const QByteArray install_text = ReadAll(install_ini);
  const QString own_ini = home_ + QStringLiteral("/.config/tavik-viewer/Config.ini");
  const QString records = home_ + QStringLiteral("/tavik-viewer/record files");
  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));

  // First start: the install's defaults leave the notice on; the user ticks "Don't remind me again.".
  {
    screen::ViewerProcess viewer;
    QVERIFY2(viewer.Start(x, Options()), qPrintable(viewer.Error()));
    const screen::WindowInfo notice = x.WaitForWindow(QStringLiteral("^Attention$"), viewer.Pid());
    SCREEN_VERIFY(notice.IsValid(), x.Grab(), QStringLiteral("second-user-no-notice"));
    const screen::WidgetEntry box = viewer.WaitForWidget(QStringLiteral("checkBox"), QStringLiteral("Don't remind.*"));
    SCREEN_VERIFY(box.IsValid(), x.Grab(), QStringLiteral("second-user-no-check-box"));
    // On its box (the widget reaches past its text, where a click does nothing).
    QVERIFY(x.Click(QPoint(box.geometry.left() + 8, box.geometry.center().y())));
    TVK_WAIT_VERIFY(viewer.Widgets().First(QStringLiteral("checkBox")).checked);
    const screen::WidgetEntry ok = viewer.WaitForWidget(QStringLiteral("pushButton_ok"));
    QVERIFY(ok.IsValid());
    QVERIFY(x.Click(ok.Center()));
    QVERIFY(x.WaitForGone(notice.id));
    QVERIFY2(viewer.WaitForMainWindow().IsValid(), qPrintable(viewer.Error()));
    StopViewer(viewer);
    if (QTest::currentTestFailed()) return;
  }
  // The choice is in the user's own file, owned by the user and begun from the install's; the install's file
  // is as it was, and recordings go under the user's home, not under the starting folder.
  const QByteArray own_text = ReadAll(own_ini);
  QVERIFY2(own_text.contains("before_use_notice_enable=false"), own_text.constData());
  QVERIFY2(own_text.contains("grid_r=12") && own_text.contains("owner=admin"), own_text.constData());
  QCOMPARE(QFileInfo(own_ini).ownerId(), uint(uid_));
  QCOMPARE(ReadAll(install_ini), install_text);
  QVERIFY(QFileInfo(records).isDir());
  QVERIFY(!QFileInfo::exists(start_ + QStringLiteral("/data")));

  // Second start: no notice. Tools > Options, which a notice would block, shows the record folder.
  {
    screen::ViewerProcess viewer;
    QVERIFY2(viewer.StartShown(x, Options()), qPrintable(viewer.Error()));
    screen::WindowInfo options;
    OpenOptions(x, viewer, {QStringLiteral("Attention")}, QStringLiteral("second-user"), &options);
    if (QTest::currentTestFailed()) return;
    const screen::WidgetEntry folder = viewer.WaitForWidget(QStringLiteral("lineEdit_record_file_path"));
    QVERIFY(folder.IsValid());
    QCOMPARE(folder.text, records);
    QVERIFY(x.CloseWindow(options.id));
    QVERIFY(x.WaitForGone(options.id));
    StopViewer(viewer);
    if (QTest::currentTestFailed()) return;
  }

  // Third start with the user's configuration folder made read-only: closing the window tells the user, in
  // a box above it, which file could not be saved and why; the window goes once the box is answered.
  const QString own_folder = QFileInfo(own_ini).path();
  QVERIFY(::chmod(QFile::encodeName(own_folder).constData(), 0500) == 0);
  const QByteArray kept = ReadAll(own_ini);
  {
    screen::ViewerProcess viewer;
    QVERIFY2(viewer.StartShown(x, Options()), qPrintable(viewer.Error()));
    const screen::WindowInfo main = viewer.MainWindow();
    QVERIFY2(viewer.WaitForWidget(QStringLiteral("vtk_widget")).IsValid(), "the viewer reports no 3D view");
    QVERIFY(x.CloseWindow(main.id));
    const screen::WindowInfo box = x.WaitForWindow(QStringLiteral("^Warning!$"), viewer.Pid());
    SCREEN_VERIFY(box.IsValid(), x.Grab(), QStringLiteral("second-user-no-save-warning"));
    QCOMPARE(box.transient_for, main.id);
    const screen::WidgetEntry text = viewer.WaitForWidget(QStringLiteral("qt_msgbox_label"));
    QVERIFY(text.IsValid());
    QVERIFY2(text.text.contains(own_ini) && text.text.contains(QStringLiteral("Permission denied")),
             qPrintable(text.text));
    QVERIFY(viewer.IsRunning());
    QVERIFY(x.Activate(box.id));
    QVERIFY(x.Key(QStringLiteral("Return")));
    QVERIFY(x.WaitForGone(box.id));
    StopViewer(viewer);
  }
  QVERIFY(::chmod(QFile::encodeName(own_folder).constData(), 0700) == 0);
  QCOMPARE(ReadAll(own_ini), kept);
}

QTEST_GUILESS_MAIN(TestInstalledSecondUser)
#include "test_installed_second_user.moc"
