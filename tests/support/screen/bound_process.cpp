#include "bound_process.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#include "support/wait_until.h"

namespace screen {

BoundProcess::BoundProcess() : parent_(::getpid()) {}

void BoundProcess::setupChildProcess() {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The starting process may have ended between the fork and the line above: then nobody will send the signal.
  if (::getppid() != parent_) ::_exit(127);
}

bool ProcessRunning(qint64 pid) { return test_support::ProcessAlive(pid); }

}  // namespace screen
