// SPDX-License-Identifier: MIT
// Bit rates on POSIX: the standard rates through termios, and on Linux any
// other rate the driver accepts through termios2, which termios cannot express.
#pragma once

#include <termios.h>

namespace tavex::link::posix {

// The termios speed constant for a standard rate in bits per second, or B0 when
// the rate has none.
speed_t standard_speed(int baud) noexcept;

// Sets a rate that has no standard constant on the open terminal fd, after its
// other settings were applied. False where the platform or driver refuses it.
bool set_custom_speed(int fd, int baud) noexcept;

}  // namespace tavex::link::posix
