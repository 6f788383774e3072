#pragma once
// What the subsystems need of the application core, without depending on it: the play mode, the shut-down
// steps, the two status-bar texts, the module map and the long-lived managers. The application's core
// (ViewerCore) is the one implementation; it becomes the instance when it is created. Before a core exists
// (and in tests without one) Instance() is null and the static helpers do nothing.
//
//   CoreServices::CurrentPlayMode()                           what feeds the display (PclPlayMode)
//   CoreServices::Instance()->SetPclPlayMode(m)               announced by MsgPclPlayhModeChanged
//   CoreServices::AddShutdownStepIfCore("Name", step)         run in reverse order at exit
//   CoreServices::PrintToLabel1(text) / PrintToLabel2(text)   status-bar texts, from any thread
//   CoreServices::Manager<DeviceManager>()                    a long-lived manager the core holds

#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>

class CoreServices : public QObject {
  Q_OBJECT

 public:
  // What feeds the display.
  enum PclPlayMode { kPlayNothing = 0, kPlayLive = 1, kPlayRecording = 2, kPlayCsv = 3, kPlayLas = 4 };

  // The installed core, or null. Any thread.
  static CoreServices* Instance();

  // --- play mode (set on the GUI thread, read from any thread) ---
  void SetPclPlayMode(int mode);
  int PlayMode() const { return play_mode_.load(); }
  // How many times the play mode has been set: a receiver told of a change late (another receiver ran a dialog
  // inside the notice) can tell whether it has already seen this change.
  quint64 PlayModeChanges() const { return play_mode_changes_.load(); }
  // The installed core's play mode; kPlayNothing without a core.
  static int CurrentPlayMode();

  // --- shut-down steps: registered as managers are created, run in reverse order by Shutdown(), which the
  // application calls when the event loop is about to quit ---
  void AddShutdownStep(const QString& name, std::function<void()> step);
  // Registers the step with the installed core; nothing without a core.
  static void AddShutdownStepIfCore(const QString& name, std::function<void()> step);
  void Shutdown();

  // --- status-bar texts: callable from any thread; nothing without a core or its printer ---
  static void PrintToLabel1(const QString& text);
  static void PrintToLabel2(const QString& text);
  // The main window asks for the texts to be shown on its status bar (its slot
  // MsgStatusBarDisplayHandle(int, QString), reached queued).
  virtual void AttachStatusBarWindow(QObject* window);

  // --- module map: managers reached by name ---
  QObject* GetModulePtr(const QString& name) const;
  void RegisterModule(const QString& name, QObject* module) { module_map_.insert(name, module); }
  QMap<QString, QObject*> module_map_;

  // --- long-lived managers: the installed core's manager of class T (or of a subclass), or null ---
  template <class T>
  static T* Manager() {
    CoreServices* core = Instance();
    return core ? qobject_cast<T*>(core->FindManager(T::staticMetaObject)) : nullptr;
  }

 signals:
  void MsgPclPlayhModeChanged(int mode);

 protected:
  explicit CoreServices(QObject* parent = nullptr);
  ~CoreServices() override;

  // Makes this object the instance unless one is installed; true when it is (or already was) the instance.
  bool Install();
  // Writes `text` to status-bar label 1 or 2. Any thread.
  virtual void ShowStatusText(int label, const QString& text);
  // The held manager whose class is `type` or derives from it.
  virtual QObject* FindManager(const QMetaObject& type) const;

  std::atomic<int> play_mode_{kPlayNothing};
  std::atomic<quint64> play_mode_changes_{0};

 private:
  std::vector<std::pair<QString, std::function<void()>>> shutdown_steps_;
  bool shut_down_ = false;

  static std::atomic<CoreServices*> instance_;
};
