// SPDX-License-Identifier: MIT
// The count of bytes in a terminal's input queue, and whether the line is
// still there, in as few system calls as the platform allows.
#pragma once

namespace tavex::link::posix {

// The bytes waiting in the driver's input queue of the open terminal fd; -1
// with errno set when the line hung up (EIO) or the query failed.
long driver_pending(int fd) noexcept;

}  // namespace tavex::link::posix
