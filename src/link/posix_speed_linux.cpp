// SPDX-License-Identifier: MIT
// termios2 lives in the kernel's own headers, which clash with <termios.h>, so
// this file includes only those and keeps the interface to a plain function.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tavex::link::posix {

bool set_custom_speed(int fd, int baud) noexcept {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) {
    return false;
  }
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = static_cast<speed_t>(baud);
  settings.c_ospeed = static_cast<speed_t>(baud);
  return ioctl(fd, TCSETS2, &settings) == 0;
}

// termios2 carries the rate itself, for standard and other rates alike.
long applied_rate(int fd) noexcept {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) {
    return -1;
  }
  return static_cast<long>(settings.c_ospeed);
}

}  // namespace tavex::link::posix
