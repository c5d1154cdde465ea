// SPDX-License-Identifier: MIT
// The error numbers of a stream's failures on Windows: a stream that failed
// or ended reads as a pipe whose other end has gone, and a time-out as the
// serial transport's own.
#include <windows.h>

#include "link/stream.h"

namespace tavex::link {

const StreamErrors stream_errors = {ERROR_BROKEN_PIPE, ERROR_TIMEOUT};

}  // namespace tavex::link
