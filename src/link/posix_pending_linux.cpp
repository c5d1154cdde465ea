// SPDX-License-Identifier: MIT
// On Linux one ioctl answers both questions. A hang-up (a USB adapter
// unplugged, a pseudo-terminal whose master closed, a modem line dropped)
// swaps the open file's operations for the kernel's hung-up ones, whose
// ioctl fails every request but one with EIO, FIONREAD among them; a hang-up
// is also the only way a terminal's poll() reports POLLHUP to us (we own the
// descriptor, so POLLNVAL cannot happen, and a terminal never reports
// POLLERR). So a FIONREAD that succeeds means the line is there.
#include <sys/ioctl.h>

#include "link/posix_pending.h"

namespace tavex::link::posix {

long driver_pending(int fd) noexcept {
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0) {
    return -1;
  }
  return waiting;
}

}  // namespace tavex::link::posix
