// SPDX-License-Identifier: MIT
// The POSIX port listing with the places it looks at given, so that a test
// can hand in a /dev and /sys of its own.
#pragma once

#include <string>
#include <vector>

#include "port_listing.h"

namespace tavex::tool {

// Where to look. dev_root and sys_root stand for /dev and /sys; link_dirs are
// further folders whose symbolic links to serial ports are listed (an
// emulator's --link in the temporary folder).
struct PortSearch {
  std::string dev_root = "/dev";
  std::string sys_root = "/sys";
  std::vector<std::string> link_dirs = default_link_dirs();

  static std::vector<std::string> default_link_dirs();  // the temporary folder
};

// USB serial adapters (ttyUSB*, ttyACM*) with their USB descriptions, then the
// ttyS* ports that have a UART behind them (the kernel creates ttyS nodes
// whether or not one is there), then the pseudo-terminals that a symbolic link
// points at (a virtual device's port). Each comes with the symbolic links that
// point at it from /dev, /dev/serial/by-id, /dev/serial/by-path and link_dirs.
std::vector<SerialPort> list_serial_ports(const PortSearch& search);

}  // namespace tavex::tool
