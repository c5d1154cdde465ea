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

// The output rate that the driver of fd applies now, in bits per second, read
// back after setting one (a driver may take a rate it cannot make and keep its
// old one); -1 when it cannot be read.
long applied_rate(int fd) noexcept;

// The rate in bits per second of a standard speed constant; -1 for none.
long rate_of_standard_speed(speed_t speed) noexcept;

// True when the applied rate is within 2% of the one asked for: what a UART's
// clock divider makes of a rate, and what the line at the other end tolerates.
bool rate_applied(long applied, int asked) noexcept;

}  // namespace tavex::link::posix
