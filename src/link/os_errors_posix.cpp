// SPDX-License-Identifier: MIT
// The link's error numbers on POSIX: a stream's failures read as those of a
// serial line that hung up and of a read that timed out; a failed open leaves
// its cause in errno.
#include <cerrno>

#include "link/stream.h"
#include "link/transport.h"

namespace tavex::link {

const StreamErrors stream_errors = {EIO, ETIMEDOUT};

const OpenErrors open_errors = {EINVAL, ENOMEM};

void set_thread_error(int error) noexcept { errno = error; }

}  // namespace tavex::link
