// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <unistd.h>

namespace tavex::tool {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace tavex::tool
