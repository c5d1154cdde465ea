// SPDX-License-Identifier: MIT
// The POSIX stable names with their folder given, so that a test can hand in
// one of its own in place of /dev/serial/by-id.
#pragma once

#include <string>

namespace tavex::tool {

// The first link in folder, in name order, that leads to the same node as
// path; path itself when it is in folder; empty when none leads there.
std::string stable_port_name_in(const std::string& path, const std::string& folder);

}  // namespace tavex::tool
