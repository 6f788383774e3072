#pragma once
// A disk that stops answering on demand: a FUSE mount (bindfs) of a folder inside the test process's private
// mount namespace (test_support::PrivateMountNamespace of small_disk.h, run first in main() before any thread
// exists), so nobody else sees it. Stall() stops the mount's daemon with SIGSTOP: from then on every write,
// close, stat or rename under the mount blocks until Resume() sends SIGCONT. Root, /dev/fuse and bindfs only
// (scripts/common.sh installs bindfs); Mount() says why not otherwise, for the test's skip.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/wait_until.h"

namespace test_support {

class StalledDisk {
 public:
  StalledDisk() = default;
  StalledDisk(const StalledDisk&) = delete;
  StalledDisk& operator=(const StalledDisk&) = delete;
  // Resumes the daemon, unmounts and ends it.
  ~StalledDisk() {
    if (pid_ <= 0) return;
    Resume();
    ::umount2(mount_point_.constData(), MNT_DETACH);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Mounts the existing folder `backing` on the existing folder `mount_point` (a path without spaces). Empty
  // when mounted; otherwise why not.
  QString Mount(const QString& backing, const QString& mount_point) {
    if (::geteuid() != 0) return "needs root for a FUSE mount in a private mount namespace";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
    const QByteArray from = QFile::encodeName(backing);
    mount_point_ = QFile::encodeName(mount_point);
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      // The daemon goes with the test, even when the test is killed while the daemon is stopped.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, STDOUT_FILENO);
      ::execlp("bindfs", "bindfs", "-f", from.constData(), mount_point_.constData(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until the mount shows, while the daemon lives.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallMs);
    while (!Mounted()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "bindfs is not installed"
                                                               : "bindfs could not mount the folder";
      }
      if (std::chrono::steady_clock::now() > until) return "bindfs did not mount the folder in time";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return QString();
  }

  // Every operation under the mount blocks from now on.
  void Stall() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  // The operations blocked meanwhile go on.
  void Resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

 private:
  bool Mounted() const {
    QFile info("/proc/self/mountinfo");
    if (!info.open(QIODevice::ReadOnly)) return false;
    // Field 5 of each line is the mount point.
    return info.readAll().contains(" " + mount_point_ + " ");
  }

  pid_t pid_ = -1;
  QByteArray mount_point_;
};

// Watches one stretch of the GUI thread while the disk stalls: when it has not ended within its ceiling, the
// disk is resumed (so that a call waiting for it returns and the test can fail with its message) and the
// stretch counts as blocked.
class StallWatchdog {
 public:
  StallWatchdog(StalledDisk& disk, int ceiling_ms) : disk_(disk) {
    thread_ = std::thread([this, ceiling_ms] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!ended_cv_.wait_for(lock, std::chrono::milliseconds(ceiling_ms), [this] { return ended_; })) {
        fired_ = true;
        disk_.Resume();
      }
    });
  }
  ~StallWatchdog() { End(); }
  StallWatchdog(const StallWatchdog&) = delete;
  StallWatchdog& operator=(const StallWatchdog&) = delete;
  // Ends the stretch: true when it ended in time (the disk was not let go for it).
  bool End() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return !fired_;
  }

 private:
  StalledDisk& disk_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace test_support
