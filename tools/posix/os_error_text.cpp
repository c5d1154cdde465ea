// SPDX-License-Identifier: MIT
#include "os_error_text.h"

#include <system_error>

namespace tavex::tool {

std::string os_error_text(int code) { return std::system_category().message(code); }

}  // namespace tavex::tool
