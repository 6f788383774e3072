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
// Only the same user can reach the first instance: the socket's name carries the user id, the socket file is
// accessible to its owner only, and a connection from another user id is dropped. A connection's bytes are
// taken as a path only once the peer has sent everything and closed its end.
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
  QString ServerName() const { return server_name_; }
  bool IsServing() const;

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
