// The single-instance application: this process is the first instance; in-process local-socket clients play
// the later starts.
#include <QtTest>
#include <QLocalSocket>

#include <cstring>

#include <sys/socket.h>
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
QString SocketPath(const QString& name) { return QDir::tempPath() + "/" + name; }

// Leaves a socket file behind as a crashed instance would.
void MakeStaleSocket(const QString& path) {
  ::unlink(path.toLocal8Bit().constData());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.toLocal8Bit().constData(), sizeof addr.sun_path - 1);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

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
    const QFileInfo info(SocketPath(app_->ServerName()));
    QVERIFY(info.exists());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(info.permissions() & others, QFile::Permissions());
    QVERIFY(app_->ServerName().endsWith(QStringLiteral("-%1").arg(getuid())));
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
    const QByteArray path = SocketPath(app_->ServerName()).toLocal8Bit();
    const pid_t child = fork();
    if (child == 0) {
      // Only async-signal-safe calls here.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof addr.sun_path - 1));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
      const char evil[] = "/tmp/evil.tvk";
      if (write(fd, evil, sizeof evil - 1) < 0) _exit(2);
      close(fd);
      _exit(0);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 1);  // the socket file refuses another user
    test_support::QuietWindow(100);
    QCOMPARE(received.count(), 0);
    QVERIFY(window_.opened.isEmpty());
  }

 private:
  ViewerSingleApplication* app_;
  ViewerMainwindow window_;
};

int main(int argc, char** argv) {
  // The server name is the executable's name and the user id.
  MakeStaleSocket(SocketPath(QStringLiteral("%1-%2").arg(QFileInfo(argv[0]).fileName()).arg(getuid())));
  int app_argc = 1;
  ViewerSingleApplication app(app_argc, argv);
  TestSingleApplication test(&app);
  return QTest::qExec(&test, argc, argv);
}
#include "test_single_application.moc"
