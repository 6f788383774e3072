#pragma once
// Competing load for the benchmarks: busy processes that each spin one core's worth. They inherit the caller's
// CPU affinity, so they compete on exactly the cores the benchmark may use, and die with the caller.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace bench_load {

// Cores this process may run on (2 when the affinity cannot be read).
inline int AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 2;
}

// Forks `count` busy processes. The children only spin (no allocation, no locks), so this is safe after
// threads exist.
inline std::vector<pid_t> StartBusyProcesses(int count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

inline void StopBusyProcesses(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
}

}  // namespace bench_load
