// SPDX-License-Identifier: MIT
// Why a port cannot be opened. The library reports only that opening failed,
// so the tool looks at the path itself afterwards and names the cause.
#pragma once

#include <string>

namespace tavex::tool {

// A sentence naming the cause and what fixes it: no such device, permission
// denied (with the group that owns the device), in use by another program (with
// the program, when it can be found), not a serial port, or a rate the driver
// rejects.
std::string diagnose_open_failure(const std::string& path, int baud);

}  // namespace tavex::tool
