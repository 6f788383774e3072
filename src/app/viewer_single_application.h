#pragma once
#include <QApplication>
#include <QByteArray>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QWidget;

// A QApplication that lets a second start of the viewer hand the recording named on its command line to the
// instance already running, through a local socket. The start-up of the viewer does not use it.
//
// Only the same user's instances meet: the socket lives in the user's runtime folder ($XDG_RUNTIME_DIR when it
// is a private folder of the user, else a private 0700 folder of the user in the temporary folder), where no
// other user can create or reach it; the socket file is accessible to its owner only; a connection from
// another user id is dropped, and a later start hands its path over only to a server that runs under its
// own user id. A connection's bytes are taken as a path only once the peer has sent everything and closed
// its end. The path travels as the file system's bytes of the name.
class ViewerSingleApplication : public QApplication {
  Q_OBJECT
 public:
  ViewerSingleApplication(int& argc, char** argv);
  ~ViewerSingleApplication() override;

  void InitLocalConnection();
  void NewLocalServer();
  void SetMainwindow(QWidget* window) { main_window_ = window; }
  void InitTvkFile();

  bool IsOtherInstance() const { return other_instance_; }
  bool HasRecording() const { return has_recording_; }
  QString RecordingPath() const { return recording_path_; }
  // The socket's full path (empty when no private folder could be had: the instance then runs alone).
  QString ServerName() const { return server_name_; }
  bool IsServing() const;

  // The folder the socket lives in for this user: $XDG_RUNTIME_DIR when it is a folder owned by the user
  // and closed to everyone else, else "<temporary folder>/<name>-runtime-<uid>" made (or kept) as such a folder.
  // Empty, with `why` set, when neither can be had (the fallback is held by another user or is no folder).
  static QString SocketFolder(const QString& name, QString* why = nullptr);
  // Results of HandOver.
  enum HandOverResult { kNoInstance = 0, kHandedOver = 1, kForeignServer = -1 };
  // Connects to the instance listening at `server` (waiting up to 500 ms) and, when it runs under this user id,
  // sends `path` (its file-system bytes; nothing for an empty path). A server of another user gets nothing.
  static HandOverResult HandOver(const QString& server, const QString& path);

  // Largest message accepted from another instance; longer ones are dropped.
  static constexpr int kMaxMessageBytes = 64 * 1024;

 signals:
  // A complete path received from another instance (also handed to the main window's OpenTvkFile).
  void MsgRecordingReceived(QString path);

 private slots:
  void NewLocalConnectionHandle();
  void NewLocalSocketReadyReadHandle();
  void LocalSocketFinishedHandle();

 private:
  void CollectBytes(QLocalSocket* socket);
  void FinishMessage(QLocalSocket* socket);
  void OpenRecordingInMainwindow(const QString& path);

  bool other_instance_ = false;
  bool has_recording_ = false;
  QLocalServer* server_ = nullptr;
  QLocalSocket* connection_ = nullptr;
  QWidget* main_window_ = nullptr;
  QString server_name_;
  QString recording_path_;
};
