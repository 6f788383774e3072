#pragma once
// Where the long-lived managers register what must happen when the application quits (threads to end, files
// to finish). The steps run in reverse order of registration.
#include <QString>
#include <functional>

class ShutdownRegistry {
 public:
  virtual ~ShutdownRegistry() = default;
  virtual void AddShutdownStep(const QString& name, std::function<void()> step) = 0;
};
