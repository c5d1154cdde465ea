// SPDX-License-Identifier: MIT
// The serial ports of this machine that could hold an encoder.
#pragma once

#include <string>
#include <vector>

namespace tavex::tool {

struct SerialPort {
  enum class Kind { usb, uart, pty };
  std::string path;                // /dev/ttyUSB0
  Kind kind = Kind::usb;
  std::vector<std::string> by_id;  // its stable names under /dev/serial/by-id
  std::vector<std::string> links;  // every symbolic link found that points at it, by_id included
  std::string description;         // "FTDI FT232R USB UART (USB 0403:6001, serial A50285BI)"
};

// Where to look. dev_root and sys_root stand for /dev and /sys, so that a test
// can hand in a tree of its own; link_dirs are further folders whose symbolic
// links to serial ports are listed (an emulator's --link in the temporary folder).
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
std::vector<SerialPort> list_serial_ports(const PortSearch& search = {});

// "usb", "uart", "pty".
std::string kind_name(SerialPort::Kind kind);

// The ports whose path, links, kind or description hold text, ignoring case;
// all of them for an empty text.
std::vector<SerialPort> filter_ports(std::vector<SerialPort> ports, const std::string& text);

}  // namespace tavex::tool
