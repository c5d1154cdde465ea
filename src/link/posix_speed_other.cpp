// SPDX-License-Identifier: MIT
// POSIX systems without termios2 offer only the standard rates.
#include "link/posix_speed.h"

namespace tavex::link::posix {

bool set_custom_speed(int /*fd*/, int /*baud*/) noexcept { return false; }

long applied_rate(int fd) noexcept {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    return -1;
  }
  return rate_of_standard_speed(cfgetospeed(&settings));
}

}  // namespace tavex::link::posix
