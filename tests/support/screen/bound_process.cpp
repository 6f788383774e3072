#include "bound_process.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace screen {

BoundProcess::BoundProcess() : parent_(::getpid()) {}

void BoundProcess::setupChildProcess() {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The starting process may have ended between the fork and the line above: then nobody will send the signal.
  if (::getppid() != parent_) ::_exit(127);
}

bool ProcessRunning(qint64 pid) {
  if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const int end = line.lastIndexOf(')');
  return end < 0 || line.mid(end + 2, 1) != "Z";
}

}  // namespace screen
