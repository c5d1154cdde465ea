// SPDX-License-Identifier: MIT
// Systems without termios2: the trace cannot read or set an exact rate there.
#include <cerrno>

namespace tavex::trace {

bool read_rate(int, unsigned&) {
  errno = ENOTSUP;
  return false;
}

bool write_rate(int, unsigned) {
  errno = ENOTSUP;
  return false;
}

}  // namespace tavex::trace
