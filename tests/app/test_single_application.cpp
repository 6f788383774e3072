// The single-instance application: this process is the first instance; in-process local-socket clients play
// the later starts. The socket lives in the user's runtime folder; a listener squatting the name another
// folder would give it, or a server of another user, gets nothing.
#include <QSignalSpy>
#include <QTest>
#include <QLocalSocket>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/viewer_single_application.h"
#include "support/wait_until.h"

// Stands in for the main window: the application recognises it by class name and calls OpenTvkFile.
class ViewerMainwindow : public QWidget {
  Q_OBJECT
 public:
  Q_INVOKABLE void OpenTvkFile(QString path) { opened << path; }
  QStringList opened;
};

namespace {
// A socket bound at `path`; listening when `listen_too` (its descriptor is returned), else closed at once, as a
// crashed instance leaves it behind.
// The address of a local socket file (made before a fork: the child only uses it).
sockaddr_un UnixAddress(const QByteArray& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(size_t(path.size()), sizeof addr.sun_path - 1));
  return addr;
}

int BindSocket(const QString& path, bool listen_too) {
  ::unlink(QFile::encodeName(path).constData());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un addr = UnixAddress(QFile::encodeName(path));
  ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (listen_too && ::listen(fd, 4) == 0) return fd;
  ::close(fd);
  return -1;
}

// Set up by main before the application exists: a private runtime folder and a temporary folder of our own.
QString g_runtime_dir;
QString g_temp_dir;
int g_squatter = -1;  // listening at the name a socket in the temporary folder would have had

void Send(QLocalSocket& socket, const QByteArray& bytes) {
  socket.write(bytes);
  QVERIFY(socket.waitForBytesWritten(5000));
}
}  // namespace

class TestSingleApplication : public QObject {
  Q_OBJECT
 public:
  explicit TestSingleApplication(ViewerSingleApplication* app) : app_(app) {}

 private slots:
  void init() {
    window_.opened.clear();
    window_.hide();
    app_->SetMainwindow(&window_);
  }

  void first_instance_reclaims_stale_socket() {
    QVERIFY(app_->IsServing());
    QVERIFY(!app_->IsOtherInstance());
    QVERIFY(!app_->HasRecording());
  }

  void socket_is_owner_only() {
    const QFileInfo info(app_->ServerName());
    QVERIFY(info.exists());
    QCOMPARE(info.path(), g_runtime_dir);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(info.permissions() & others, QFile::Permissions());
  }

  // A listener that took the name a socket in the shared temporary folder would have had gets no connection.
  void squatted_name_gets_nothing() {
    QVERIFY(g_squatter >= 0);
    pollfd p{g_squatter, POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 0), 0);
    QVERIFY(app_->IsServing());
  }

  // Where the socket lives: the runtime folder only when it is the user's and private, else a private
  // folder of the user that is made (or closed) here; never a folder another user holds.
  void socket_folder_data() {
    QTest::addColumn<QString>("runtime");   // "private", "open", "relative", "none"
    QTest::addColumn<QString>("fallback");  // state of the fallback beforehand: "none", "open", "link", "foreign"
    QTest::addColumn<QString>("expected");  // "runtime", "fallback", "none"
    QTest::newRow("private runtime folder") << "private" << "none" << "runtime";
    QTest::newRow("runtime folder open to others") << "open" << "none" << "fallback";
    QTest::newRow("relative runtime folder") << "relative" << "none" << "fallback";
    QTest::newRow("no runtime folder") << "none" << "none" << "fallback";
    QTest::newRow("fallback open to others is closed") << "none" << "open" << "fallback";
    QTest::newRow("fallback is a link") << "none" << "link" << "none";
    QTest::newRow("fallback held by another user") << "none" << "foreign" << "none";
  }
  void socket_folder() {
    QFETCH(QString, runtime);
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    if (fallback == "foreign" && getuid() != 0) QSKIP("needs root to hand a folder to another user");
    QTemporaryDir scratch;
    const QByteArray old_runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray old_tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    const QString run = scratch.path() + "/run";
    QVERIFY(QDir().mkpath(run));
    QVERIFY(::chmod(QFile::encodeName(run).constData(), runtime == "open" ? 0755 : 0700) == 0);
    if (runtime == "none") qunsetenv("XDG_RUNTIME_DIR");
    else qputenv("XDG_RUNTIME_DIR", runtime == "relative" ? QByteArray("run") : QFile::encodeName(run));
    const QString fb = scratch.path() + QStringLiteral("/tvk-runtime-%1").arg(getuid());
    const QByteArray fbb = QFile::encodeName(fb);
    if (fallback == "open" || fallback == "foreign") {
      QVERIFY(::mkdir(fbb.constData(), 0755) == 0);
      if (fallback == "foreign") QVERIFY(::chown(fbb.constData(), 65534, 65534) == 0);
    } else if (fallback == "link") {
      QVERIFY(::symlink(QFile::encodeName(run).constData(), fbb.constData()) == 0);
    }
    QString why;
    const QString folder = ViewerSingleApplication::SocketFolder("tvk", &why);
    if (old_runtime.isNull()) qunsetenv("XDG_RUNTIME_DIR");
    else qputenv("XDG_RUNTIME_DIR", old_runtime);
    if (old_tmp.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", old_tmp);
    if (expected == "runtime") {
      QCOMPARE(folder, run);
    } else if (expected == "fallback") {
      QCOMPARE(folder, fb);
      struct stat st {};
      QVERIFY(::lstat(fbb.constData(), &st) == 0);
      QVERIFY(S_ISDIR(st.st_mode));
      QCOMPARE(int(st.st_mode & 0777), 0700);
    } else {
      QVERIFY(folder.isEmpty());
      QVERIFY(!why.isEmpty());
    }
  }

  // A later start hands its path only to a server of its own user: one run by another user gets nothing.
  void foreign_server_gets_nothing() {
    if (getuid() != 0) QSKIP("needs root to run a server as another user");
    QTemporaryDir dir(QStringLiteral("/tmp/tvk-squat-XXXXXX"));  // a folder the other user can reach
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
    const QByteArray path = QFile::encodeName(dir.path() + "/squat");
    const sockaddr_un addr = UnixAddress(path);
    int ready[2] = {-1, -1};  // the server says it listens (its socket file exists from the bind on)
    QVERIFY(::pipe2(ready, O_CLOEXEC | O_NONBLOCK) == 0);
    const pid_t child = fork();
    if (child == 0) {
      // Only async-signal-safe calls here. Exit code: the bytes received (at most 100), 200+ on a failure.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(201);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) _exit(202);
      if (write(ready[1], "L", 1) != 1) _exit(204);
      alarm(10);
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) _exit(203);
      char buf[128];
      int total = 0;
      for (;;) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        total += int(n);
      }
      _exit(total > 100 ? 100 : total);
    }
    QVERIFY(child > 0);
    const auto child_failed = [child] {
      int st = 0;
      return waitpid(child, &st, WNOHANG) == child ? WEXITSTATUS(st) : 0;
    };
    ::close(ready[1]);
    int early = 0;
    char listening = 0;
    TVK_WAIT_VERIFY((early = child_failed()) != 0 || ::read(ready[0], &listening, 1) == 1);
    ::close(ready[0]);
    QCOMPARE(early, 0);
    QCOMPARE(ViewerSingleApplication::HandOver(QFile::decodeName(path), "/data/secret.tvk"),
             ViewerSingleApplication::kForeignServer);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
  }

  // A path is taken only once its sender has finished; two senders do not mix their bytes.
  void path_taken_when_complete() {
    QSignalSpy received(app_, &ViewerSingleApplication::MsgRecordingReceived);
    QLocalSocket a, b;
    a.connectToServer(app_->ServerName());
    QVERIFY(a.waitForConnected(1000));
    Send(a, "/data/first.t");
    test_support::QuietWindow(50);  // the path is not taken while its sender may still add to it
    QCOMPARE(received.count(), 0);
    TVK_WAIT_VERIFY(window_.isVisible());  // a connection raises the window

    b.connectToServer(app_->ServerName());
    QVERIFY(b.waitForConnected(1000));
    Send(b, QString::fromUtf8("/data/s\xC3\xA9""cond.tvk").toUtf8());
    b.disconnectFromServer();
    TVK_WAIT_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QString::fromUtf8("/data/s\xC3\xA9""cond.tvk"));

    Send(a, "vk");
    test_support::QuietWindow(50);
    QCOMPARE(received.count(), 1);
    a.disconnectFromServer();
    TVK_WAIT_COMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(0).toString(), QString("/data/first.tvk"));
    QCOMPARE(window_.opened, QStringList({QString::fromUtf8("/data/s\xC3\xA9""cond.tvk"), "/data/first.tvk"}));
    QCOMPARE(app_->RecordingPath(), QString("/data/first.tvk"));
  }

  void message_forms_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("zero byte ends the path") << QByteArray("/r/a.tvk\0junk", 13) << QStringList{"/r/a.tvk"};
    QTest::newRow("nothing sent only raises") << QByteArray() << QStringList{};
    QTest::newRow("oversized message dropped")
        << QByteArray(ViewerSingleApplication::kMaxMessageBytes + 1, 'x') << QStringList{};
  }
  void message_forms() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, opened);
    QLocalSocket client;
    client.connectToServer(app_->ServerName());
    QVERIFY(client.waitForConnected(1000));
    if (!bytes.isEmpty()) Send(client, bytes);
    client.disconnectFromServer();
    TVK_WAIT_VERIFY(window_.isVisible());
    if (opened.isEmpty())
      test_support::QuietWindow(50);  // nothing to open
    else
      TVK_WAIT_COMPARE(window_.opened, opened);
    QCOMPARE(window_.opened, opened);
  }

  // A later start connects, hands over its recording and learns that another instance runs. (This process
  // plays the later start too; the recording it holds is the last one received above.)
  void later_start_hands_over_recording() {
    const QString held = app_->RecordingPath();
    QVERIFY(!held.isEmpty());
    app_->InitLocalConnection();
    QVERIFY(app_->IsOtherInstance());
    TVK_WAIT_COMPARE(window_.opened, QStringList{held});
  }

  // Another user can neither connect nor hand over a path.
  void other_user_is_refused() {
    if (getuid() != 0) QSKIP("needs root to act as another user");
    QSignalSpy received(app_, &ViewerSingleApplication::MsgRecordingReceived);
    const sockaddr_un addr = UnixAddress(QFile::encodeName(app_->ServerName()));
    const pid_t child = fork();
    if (child == 0) {
      // Only async-signal-safe calls here.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
      const char evil[] = "/tmp/evil.tvk";
      if (write(fd, evil, sizeof evil - 1) < 0) _exit(2);
      close(fd);
      _exit(0);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 1);  // the runtime folder and the socket file refuse another user
    test_support::QuietWindow(100);
    QCOMPARE(received.count(), 0);
    QVERIFY(window_.opened.isEmpty());
  }

 private:
  ViewerSingleApplication* app_;
  ViewerMainwindow window_;
};

int main(int argc, char** argv) {
  // A private runtime folder and a temporary folder of this run; the server's socket is named after the
  // executable in the runtime folder, where a crashed instance left one behind.
  QTemporaryDir runtime, temp;
  if (!runtime.isValid() || !temp.isValid()) return 1;
  ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  qputenv("TMPDIR", QFile::encodeName(temp.path()));
  g_runtime_dir = runtime.path();
  g_temp_dir = temp.path();
  const QString exe = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
  BindSocket(runtime.path() + "/" + exe, false);
  g_squatter = BindSocket(QStringLiteral("%1/%2-%3").arg(temp.path(), exe).arg(getuid()), true);
  int app_argc = 1;
  ViewerSingleApplication app(app_argc, argv);
  TestSingleApplication test(&app);
  return QTest::qExec(&test, argc, argv);
}
#include "test_single_application.moc"
