#include "bound_process.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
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

qint64 ProcessCpuMs(qint64 pid) {
  if (pid <= 0) return -1;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  const int end = line.lastIndexOf(')');
  if (end < 0) return -1;
  // After the command's closing parenthesis: state (field 3) ... utime, stime, cutime, cstime (fields 14-17).
  const QList<QByteArray> fields = line.mid(end + 2).split(' ');
  if (fields.size() < 15) return -1;
  qint64 ticks = 0;
  for (int i = 11; i <= 14; ++i) ticks += fields.at(i).toLongLong();
  static const long per_second = ::sysconf(_SC_CLK_TCK);
  return per_second > 0 ? ticks * 1000 / per_second : -1;
}

}  // namespace screen
