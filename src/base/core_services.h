#pragma once
// The application core as the subsystems below it see it: the narrow services it provides (the play mode,
// PlayModeState; the shut-down steps, ShutdownRegistry; the status-bar texts, StatusSink), the module map and
// the long-lived managers. The application's core (ViewerCore) is the one implementation; it becomes the
// instance when it is created. Windows and tools are handed the narrow services they use through their
// constructors; the static helpers below serve the managers that the core creates without arguments. Before a
// core exists (and in tests without one) Instance() is null and the static helpers do nothing.
//
//   CoreServices::CurrentPlayMode()                           what feeds the display (PclPlayMode)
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

#include "play_mode_state.h"
#include "shutdown_registry.h"
#include "status_sink.h"

class CoreServices : public PlayModeState, public ShutdownRegistry, public StatusSink {
  Q_OBJECT

 public:
  // The installed core, or null. Any thread.
  static CoreServices* Instance();

  // The installed core's play mode; kPlayNothing without a core.
  static int CurrentPlayMode();

  // --- shut-down steps: registered as managers are created, run in reverse order by Shutdown(), which the
  // application calls when the event loop is about to quit ---
  void AddShutdownStep(const QString& name, std::function<void()> step) override;
  // Registers the step with the installed core; nothing without a core.
  static void AddShutdownStepIfCore(const QString& name, std::function<void()> step);
  void Shutdown();

  // --- status-bar texts: callable from any thread; nothing without a core or its printer ---
  // Writes `text` to status-bar label 1 or 2.
  void ShowStatusText(int label, const QString& text) override;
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

 protected:
  explicit CoreServices(QObject* parent = nullptr);
  ~CoreServices() override;

  // Makes this object the instance unless one is installed; true when it is (or already was) the instance.
  bool Install();
  // The held manager whose class is `type` or derives from it.
  virtual QObject* FindManager(const QMetaObject& type) const;

 private:
  std::vector<std::pair<QString, std::function<void()>>> shutdown_steps_;
  bool shut_down_ = false;

  static std::atomic<CoreServices*> instance_;
};
