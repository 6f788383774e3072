#include "viewer_single_application.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <cerrno>
#include <cstring>

#include "command_line.h"

namespace {
const char* const kMessageProperty = "tvk_message";
const char* const kOverflowProperty = "tvk_overflow";
const char* const kFinishedProperty = "tvk_finished";

// True when the process at the other end of a connected local socket runs under our own user id.
bool PeerIsSameUser(QLocalSocket* socket) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  const int fd = static_cast<int>(socket->socketDescriptor());
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
  return cred.uid == getuid();
}

// True when `path` is a folder (not a link) owned by this user and closed to group and others.
bool IsPrivateFolder(const QByteArray& path, QString* why) {
  struct stat st {};
  if (lstat(path.constData(), &st) != 0) {
    if (why) *why = QStringLiteral("%1 does not exist").arg(QFile::decodeName(path));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (why) *why = QStringLiteral("%1 is not a folder").arg(QFile::decodeName(path));
    return false;
  }
  if (st.st_uid != getuid()) {
    if (why) *why = QStringLiteral("%1 belongs to user %2").arg(QFile::decodeName(path)).arg(st.st_uid);
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    if (why) *why = QStringLiteral("%1 is open to other users").arg(QFile::decodeName(path));
    return false;
  }
  return true;
}
}  // namespace

QString ViewerSingleApplication::SocketFolder(const QString& name, QString* why) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/') && IsPrivateFolder(runtime, nullptr)) {
    return QFile::decodeName(runtime);
  }
  const QString fallback = QDir::tempPath() + QStringLiteral("/%1-runtime-%2").arg(name).arg(getuid());
  const QByteArray bytes = QFile::encodeName(fallback);
  if (mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = QStringLiteral("cannot make %1: %2").arg(fallback, QString::fromLocal8Bit(strerror(errno)));
    return QString();
  }
  struct stat st {};
  // A folder of ours that others may enter is closed; one that is not ours (or not a folder) is not used.
  if (lstat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) != 0)
    chmod(bytes.constData(), 0700);
  return IsPrivateFolder(bytes, why) ? fallback : QString();
}

ViewerSingleApplication::HandOverResult ViewerSingleApplication::HandOver(const QString& server,
                                                                          const QString& path) {
  if (server.isEmpty()) return kNoInstance;
  QLocalSocket socket;
  socket.connectToServer(server, QIODevice::ReadWrite);
  if (!socket.waitForConnected(500)) return kNoInstance;
  if (!PeerIsSameUser(&socket)) {
    socket.abort();  // someone else listens there: the path is not theirs to see
    return kForeignServer;
  }
  if (!path.isEmpty()) {
    socket.write(QFile::encodeName(path));  // the file system's bytes of the name
    socket.waitForBytesWritten(30000);
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
  return kHandedOver;
}

ViewerSingleApplication::ViewerSingleApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // One socket per user, in a folder no other user can reach.
  const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  const QString folder = SocketFolder(name);
  if (!folder.isEmpty()) server_name_ = folder + QLatin1Char('/') + name;
  has_recording_ = RecordingFromCommandLine(argc, argv, recording_path_);
  InitLocalConnection();
}

ViewerSingleApplication::~ViewerSingleApplication() = default;

bool ViewerSingleApplication::IsServing() const { return server_ && server_->isListening(); }

void ViewerSingleApplication::InitLocalConnection() {
  other_instance_ = false;
  if (server_name_.isEmpty()) return;  // no private folder: this instance runs alone
  if (HandOver(server_name_, recording_path_) == kHandedOver) {
    other_instance_ = true;
    return;
  }
  if (!server_) NewLocalServer();
}

void ViewerSingleApplication::NewLocalServer() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &ViewerSingleApplication::NewLocalConnectionHandle);
  if (!server_->listen(server_name_) && server_->serverError() == QAbstractSocket::AddressInUseError) {
    // A socket file left behind by a crashed instance (nobody answered on it): reclaim it.
    QLocalServer::removeServer(server_name_);
    server_->listen(server_name_);
  }
}

void ViewerSingleApplication::NewLocalConnectionHandle() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!PeerIsSameUser(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connection_ = socket;
    socket->setProperty(kMessageProperty, QByteArray());
    connect(socket, &QLocalSocket::readyRead, this, &ViewerSingleApplication::NewLocalSocketReadyReadHandle);
    connect(socket, &QLocalSocket::disconnected, this, &ViewerSingleApplication::LocalSocketFinishedHandle);
    if (main_window_) {
      main_window_->raise();
      main_window_->activateWindow();
      main_window_->setWindowState((main_window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
      main_window_->show();
    }
    // Everything may already have arrived, and the peer be gone, before the connection was taken.
    if (socket->bytesAvailable() > 0) CollectBytes(socket);
    if (socket->state() == QLocalSocket::UnconnectedState) FinishMessage(socket);
  }
}

void ViewerSingleApplication::NewLocalSocketReadyReadHandle() {
  if (auto* socket = qobject_cast<QLocalSocket*>(sender())) CollectBytes(socket);
}

void ViewerSingleApplication::LocalSocketFinishedHandle() {
  if (auto* socket = qobject_cast<QLocalSocket*>(sender())) FinishMessage(socket);
}

void ViewerSingleApplication::CollectBytes(QLocalSocket* socket) {
  // Bytes are gathered per connection; nothing is taken before the peer has finished.
  QByteArray message = socket->property(kMessageProperty).toByteArray();
  message += socket->readAll();
  if (message.size() > kMaxMessageBytes) {
    socket->setProperty(kOverflowProperty, true);
    message.clear();
  }
  socket->setProperty(kMessageProperty, message);
}

void ViewerSingleApplication::FinishMessage(QLocalSocket* socket) {
  if (socket->property(kFinishedProperty).toBool()) return;
  socket->setProperty(kFinishedProperty, true);
  CollectBytes(socket);
  const bool overflow = socket->property(kOverflowProperty).toBool();
  QByteArray message = socket->property(kMessageProperty).toByteArray();
  if (connection_ == socket) connection_ = nullptr;
  socket->deleteLater();
  if (overflow || message.isEmpty()) return;  // an empty message only raises the window
  const int zero = message.indexOf('\0');
  if (zero >= 0) message.truncate(zero);
  recording_path_ = QFile::decodeName(message);
  has_recording_ = !recording_path_.isEmpty();
  emit MsgRecordingReceived(recording_path_);
  OpenRecordingInMainwindow(recording_path_);
}

void ViewerSingleApplication::InitTvkFile() {
  if (has_recording_) OpenRecordingInMainwindow(recording_path_);
}

void ViewerSingleApplication::OpenRecordingInMainwindow(const QString& path) {
  // The main window is recognised by its class name, so this class does not depend on the UI library.
  if (!main_window_ || !main_window_->inherits("ViewerMainwindow")) return;
  QMetaObject::invokeMethod(main_window_, "OpenTvkFile", Qt::DirectConnection, Q_ARG(QString, path));
}
