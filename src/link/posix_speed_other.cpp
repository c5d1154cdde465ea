// SPDX-License-Identifier: MIT
// POSIX systems without termios2 offer only the standard rates.
#include "link/posix_speed.h"

namespace tavex::link::posix {

bool set_custom_speed(int /*fd*/, int /*baud*/) noexcept { return false; }

}  // namespace tavex::link::posix
