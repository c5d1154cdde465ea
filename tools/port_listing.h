// SPDX-License-Identifier: MIT
// The serial ports of this machine that could hold an encoder.
#pragma once

#include <string>
#include <vector>

namespace tavex::tool {

struct SerialPort {
  enum class Kind { usb, uart };
  std::string path;                // /dev/ttyUSB0
  Kind kind = Kind::usb;
  std::vector<std::string> by_id;  // its stable names under /dev/serial/by-id
  std::string description;         // "FTDI FT232R USB UART (USB 0403:6001, serial A50285BI)"
};

// USB serial adapters (ttyUSB*, ttyACM*) with their USB descriptions and
// /dev/serial/by-id names, then the ttyS* ports that have a UART behind them
// (the kernel creates ttyS nodes whether or not one is there). dev_root and
// sys_root stand for /dev and /sys, so that a test can hand in a tree of its own.
std::vector<SerialPort> list_serial_ports(const std::string& dev_root = "/dev", const std::string& sys_root = "/sys");

}  // namespace tavex::tool
