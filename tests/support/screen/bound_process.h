#pragma once
// A child process of the rig that ends with the process that started it: however the test ends (a failed
// check, a crash, the test framework's watchdog, a kill by the test runner's time-out), the X server, the window
// manager and the viewer do not live on without it. The kernel sends the child SIGTERM when the starting thread
// ends (PR_SET_PDEATHSIG); start these processes from the test's main thread, which lives as long as the test.
#include <QProcess>
#include <QtGlobal>
#include <sys/types.h>

namespace screen {

class BoundProcess : public QProcess {
 public:
  BoundProcess();

 protected:
  // Runs in the child between fork and exec.
  void setupChildProcess() override;

 private:
  pid_t parent_;
};

// True while process `pid` runs: one that is gone or only waits to be reaped (a zombie) has ended.
bool ProcessRunning(qint64 pid);

}  // namespace screen
