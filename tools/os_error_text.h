// SPDX-License-Identifier: MIT
// The operating system's words for an error number that the library reports
// (msr_last_os_error: errno on POSIX, GetLastError on Windows).
#pragma once

#include <string>

namespace tavex::tool {

// Such as "Input/output error" or "Access is denied", with the number on
// Windows ("Access is denied (error 5)").
std::string os_error_text(int code);

}  // namespace tavex::tool
