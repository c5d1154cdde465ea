// SPDX-License-Identifier: MIT
// The name under which a serial port comes back after it is unplugged and
// plugged in again, so that the station can reopen the same adapter when the
// system gives it another node. How is the platform's: on POSIX the link in
// /dev/serial/by-id that leads to it, named after the adapter; on Windows
// the COM name itself, which Windows keeps for the adapter.
#pragma once

#include <string>

namespace tavex::tool {

// The port's stable name, or empty when it has none but path (a pty, a port
// of the machine's own, a COM name).
std::string stable_port_name(const std::string& path);

}  // namespace tavex::tool
