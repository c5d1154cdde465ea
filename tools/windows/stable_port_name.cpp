// SPDX-License-Identifier: MIT
// Stable names on Windows: a USB serial adapter keeps its COM name across
// replugs (Windows records it for the adapter), so the name the user gave is
// already the one it comes back under.
#include "stable_port_name.h"

namespace tavex::tool {

std::string stable_port_name(const std::string&) { return {}; }

}  // namespace tavex::tool
