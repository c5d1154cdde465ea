// SPDX-License-Identifier: MIT
// Why a port cannot be opened. A failed open leaves its cause in the thread's
// error number (errno; Windows: GetLastError()); these are the tool's words
// for it. The port is not opened again to find out.
#pragma once

#include <string>

namespace tavex::tool {

// The error number that the failed msr_open (or the tool's own open of a
// port) just left: read it at once, before any other call.
int failed_open_error();

// A sentence naming the cause of a failed open of path at baud, from its
// error number, and what fixes it: no such device, permission denied (with
// the group that owns the device), in use by another program (with the
// program, when it can be found), not a serial port, or a rate the driver
// rejects. The path is looked up (never opened) where the words depend on
// what it is.
std::string diagnose_open_failure(const std::string& path, int baud, int os_error);

}  // namespace tavex::tool
