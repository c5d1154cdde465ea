// SPDX-License-Identifier: MIT
// Whether standard error is a terminal that shows the swipe prompt.
#pragma once

namespace tavex::tool {

// True when standard error is a terminal that takes the prompt's escape
// sequences (on Windows: a console, switched to take them).
bool stderr_is_terminal();

}  // namespace tavex::tool
