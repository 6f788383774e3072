#pragma once
// Competing load for the benchmarks: busy processes that each spin one core's worth. They inherit the caller's
// CPU affinity, so they compete on exactly the cores the benchmark may use, and die with the caller.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace bench_load {

// Cores this process may run on (2 when the affinity cannot be read).
inline int AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 2;
}

// Forks `count` busy processes. The children only spin (no allocation, no locks), so this is safe after
// threads exist. With `own_session` they leave this process's session, as processes started from another shell:
// where the scheduler groups tasks by session, they then compete as one group with this process's group instead
// of one task each against its threads. Their session keeps the scheduler standing of this one (its group's nice
// value), read and written before the fork, so a child only makes system calls.
inline std::vector<pid_t> StartBusyProcesses(int count, bool own_session = false) {
  std::vector<pid_t> pids;
  char group_nice[32] = {};
  if (own_session) {
    // "/autogroup-N nice K": the nice value is the last word.
    const int fd = ::open("/proc/self/autogroup", O_RDONLY);
    char line[96] = {};
    const ssize_t n = fd >= 0 ? ::read(fd, line, sizeof(line) - 1) : -1;
    if (fd >= 0) ::close(fd);
    const char* last = nullptr;
    for (ssize_t i = 0; i < n; ++i)
      if (line[i] == ' ') last = line + i + 1;
    for (int i = 0; last != nullptr && last[i] != '\0' && last[i] != '\n' && i < 30; ++i) group_nice[i] = last[i];
  }
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (own_session && ::setsid() > 0 && group_nice[0] != '\0') {
        const int fd = ::open("/proc/self/autogroup", O_WRONLY);
        if (fd >= 0) {
          ssize_t w = ::write(fd, group_nice, strlen(group_nice));
          (void)w;
          ::close(fd);
        }
      }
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
