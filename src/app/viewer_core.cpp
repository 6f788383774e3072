#include "viewer_core.h"

ViewerCore* ViewerCore::instance_ = nullptr;

ViewerCore::ViewerCore(Bare) : QObject(nullptr) {
  if (!instance_) instance_ = this;
}

ViewerCore::~ViewerCore() {
  Shutdown();
  if (instance_ == this) instance_ = nullptr;
}

ViewerCore* ViewerCore::Instance() { return instance_; }

void ViewerCore::SetPclPlayMode(int mode) {
  play_mode_.store(mode);
  emit MsgPclPlayhModeChanged(mode);
}

QObject* ViewerCore::GetModulePtr(const QString& name) const { return module_map_.value(name, nullptr); }

void ViewerCore::AddShutdownStep(const QString& name, std::function<void()> step) {
  shutdown_steps_.emplace_back(name, std::move(step));
}

void ViewerCore::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  for (auto it = shutdown_steps_.rbegin(); it != shutdown_steps_.rend(); ++it) it->second();
  shutdown_steps_.clear();
}
