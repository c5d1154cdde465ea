// SPDX-License-Identifier: MIT
// Any bit rate, standard or not, through termios2: the kernel's own headers,
// which clash with <termios.h>, so this file includes only those.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tavex::trace {

bool read_rate(int fd, unsigned& baud) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  baud = settings.c_ospeed;
  return true;
}

bool write_rate(int fd, unsigned baud) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = baud;
  settings.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace tavex::trace
