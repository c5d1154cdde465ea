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
// emulator's --link in the temporary folder); registry is the folder where
// running virtual devices register (common/device_registry.h). described false
// leaves out what only a description needs (which process serves a
// pseudo-terminal: a walk through /proc), for a quick list of names.
struct PortSearch {
  std::string dev_root = "/dev";
  std::string sys_root = "/sys";
  std::vector<std::string> link_dirs = default_link_dirs();
  std::string registry = default_registry();
  bool described = true;

  static std::vector<std::string> default_link_dirs();  // the temporary folder
  static std::string default_registry();                // this user's registry folder
};

// USB serial adapters (ttyUSB*, ttyACM*) with their USB descriptions, then the
// ttyS* ports that have a UART behind them (the kernel creates ttyS nodes
// whether or not one is there), then the pseudo-terminals that a symbolic link
// points at, then the running virtual devices registered in registry (whose
// process and pseudo-terminal are still there). Each comes with the symbolic
// links that point at it from /dev, /dev/serial/by-id, /dev/serial/by-path and
// link_dirs, and a virtual device with its own --link.
std::vector<SerialPort> list_serial_ports(const PortSearch& search);

}  // namespace tavex::tool
