// SPDX-License-Identifier: MIT
// Elsewhere a hung-up terminal may still answer FIONREAD (with 0), so a
// poll() without waiting asks for the hang-up first.
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "link/posix_pending.h"

namespace tavex::link::posix {

long driver_pending(int fd) noexcept {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    return -1;
  }
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    errno = EIO;
    return -1;
  }
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0) {
    return -1;
  }
  return waiting;
}

}  // namespace tavex::link::posix
