#pragma once
// Small disks for full-disk tests: tmpfs mounts of a few KiB inside a private mount namespace of the test
// process, so they vanish with it and nobody else sees them. Root only; PrivateMountNamespace() must run first
// in main(), before any thread exists (the kernel refuses the namespace to a process with threads).
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace test_support {

// True when this process now has a mount namespace of its own (root only).
inline bool PrivateMountNamespace() {
  return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tmpfs of `size` (mount option text: "256k") on a new folder under /tmp; empty when it cannot be made.
// Unmounted and removed at exit.
inline QByteArray SmallDisk(const char* size) {
  char mount_point[] = "/tmp/tvk-full-XXXXXX";
  if (!::mkdtemp(mount_point)) return {};
  const QByteArray options = QByteArray("size=") + size;
  if (mount("tmpfs", mount_point, "tmpfs", 0, options.constData()) != 0) {
    ::rmdir(mount_point);
    return {};
  }
  static std::vector<QByteArray> mounted;
  if (mounted.empty()) {
    std::atexit([] {
      for (const QByteArray& m : mounted) {
        umount(m.constData());
        ::rmdir(m.constData());
      }
    });
  }
  mounted.push_back(mount_point);
  return mount_point;
}

// Fills the disk holding `folder` up to its last byte with a file of that folder; true when it is full.
inline bool FillDisk(const QByteArray& folder) {
  FILE* f = std::fopen((folder + "/filler").constData(), "wb");
  if (!f) return false;
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::vector<char> block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  while (std::fwrite(block.data(), 1, 1, f) == 1) {
  }
  std::fclose(f);
  return true;
}

}  // namespace test_support
