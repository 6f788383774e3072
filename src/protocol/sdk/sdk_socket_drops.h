#pragma once
// What the system says of a socket's losses: the datagrams it dropped on the socket since it was opened, because
// its receive buffer was full (the count SO_RXQ_OVFL sends with each datagram).
#include <sys/socket.h>

#include <linux/sock_diag.h>

#include <cstdint>

namespace sdk_socket {

// Datagrams the system has dropped on socket `fd` since it was opened (0 when it cannot be read).
inline uint64_t DropCount(int fd) {
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof(info);
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0 ||
      len <= SK_MEMINFO_DROPS * sizeof(uint32_t))
    return 0;
  return info[SK_MEMINFO_DROPS];
}

}  // namespace sdk_socket
