// SPDX-License-Identifier: MIT
// The error numbers of a stream's failures on POSIX: those of a serial line
// that hung up and of a read that timed out.
#include <cerrno>

#include "link/stream.h"

namespace tavex::link {

const StreamErrors stream_errors = {EIO, ETIMEDOUT};

}  // namespace tavex::link
