/*
 * Keeps one process-wide core in an atomic pointer, which the static helpers load on each call. A
 * derived core claims the pointer through Install(), and the destructor gives it up. The virtual
 * functions at the end are empty defaults: without an override, label texts go nowhere and
 * Manager<T>() yields null.
 */
#include "core_services.h"

std::atomic<CoreServices*> CoreServices::instance_{nullptr};

CoreServices::CoreServices(QObject* parent) : PlayModeState(parent) {}

CoreServices::~CoreServices() {
  CoreServices* self = this;
  // Clears the pointer only if it still holds this object, so destroying a core that lost
  // Install() leaves the installed one in place.
  instance_.compare_exchange_strong(self, nullptr);
}

bool CoreServices::Install() {
  CoreServices* none = nullptr;
  // A failed exchange loads the current pointer into `none`, so a repeated call on the installed
  // core still returns true.
  return instance_.compare_exchange_strong(none, this) || none == this;
}

CoreServices* CoreServices::Instance() { return instance_.load(); }

int CoreServices::CurrentPlayMode() {
  CoreServices* core = Instance();
  return core ? core->PlayMode() : kPlayNothing;
}

void CoreServices::AddShutdownStep(const QString& name, std::function<void()> step) {
  shutdown_steps_.emplace_back(name, std::move(step));
}

void CoreServices::AddShutdownStepIfCore(const QString& name, std::function<void()> step) {
  if (CoreServices* core = Instance()) core->AddShutdownStep(name, std::move(step));
}

void CoreServices::Shutdown() {
  if (shut_down_) return;
  // Set before the steps run, so a step that calls Shutdown() again returns at once.
  shut_down_ = true;
  for (auto it = shutdown_steps_.rbegin(); it != shutdown_steps_.rend(); ++it) it->second();
  shutdown_steps_.clear();
}

void CoreServices::PrintToLabel1(const QString& text) {
  if (CoreServices* core = Instance()) core->ShowStatusText(1, text);
}

void CoreServices::PrintToLabel2(const QString& text) {
  if (CoreServices* core = Instance()) core->ShowStatusText(2, text);
}

QObject* CoreServices::GetModulePtr(const QString& name) const { return module_map_.value(name, nullptr); }

void CoreServices::AttachStatusBarWindow(QObject*) {}

void CoreServices::ShowStatusText(int, const QString&) {}

QObject* CoreServices::FindManager(const QMetaObject&) const { return nullptr; }
