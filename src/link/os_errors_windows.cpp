// SPDX-License-Identifier: MIT
// The link's error numbers on Windows: a stream that failed or ended reads as
// a pipe whose other end has gone, and a time-out as the serial transport's
// own; a failed open leaves its cause as the thread's last error.
#include <windows.h>

#include "link/stream.h"
#include "link/transport.h"

namespace tavex::link {

const StreamErrors stream_errors = {ERROR_BROKEN_PIPE, ERROR_TIMEOUT};

const OpenErrors open_errors = {ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY};

void set_thread_error(int error) noexcept { SetLastError(static_cast<DWORD>(error)); }

}  // namespace tavex::link
