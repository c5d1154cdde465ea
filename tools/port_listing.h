// SPDX-License-Identifier: MIT
// The serial ports of this machine that could hold an encoder. How they are
// found is the platform's (tools/posix/, tools/windows/); filtering and the
// kinds' names are shared.
#pragma once

#include <string>
#include <vector>

namespace tavex::tool {

struct SerialPort {
  // usb: a USB serial adapter; uart: a port of the machine's own; pty: a
  // pseudo-terminal that a symbolic link points at; virtual_device: the
  // pseudo-terminal of a running virtual reader/encoder, as its program
  // registered it (POSIX only); other: a port whose kind Windows does not say
  // (Bluetooth, a driver of its own).
  enum class Kind { usb, uart, pty, virtual_device, other };
  std::string path;  // /dev/ttyUSB0, COM3
  Kind kind = Kind::usb;
  std::vector<std::string> by_id;  // its stable names under /dev/serial/by-id (none on Windows)
  std::vector<std::string> links;  // every symbolic link found that points at it, by_id included (none on Windows)
  std::string description;         // "FTDI FT232R USB UART (USB 0403:6001, serial A50285BI)"
  long pid = 0;                    // the process that serves a virtual device; 0 for the other kinds
};

// The serial ports of this machine, in the platform's order (on POSIX by
// kind, then by name; on Windows by COM number). described false may leave
// out descriptions that take long to find, where only names are wanted.
std::vector<SerialPort> list_serial_ports(bool described = true);

// "usb", "uart", "pty", "virtual", "other".
std::string kind_name(SerialPort::Kind kind);

// The ports whose path, links, kind or description hold text, ignoring case;
// all of them for an empty text.
std::vector<SerialPort> filter_ports(std::vector<SerialPort> ports, const std::string& text);

// A port name of this platform for the help texts (/dev/ttyUSB0, COM3), and
// the forms a port's name takes ("/dev/ttyUSB0, /dev/serial/by-id/...").
extern const char* const example_port;
extern const char* const port_examples;

}  // namespace tavex::tool
