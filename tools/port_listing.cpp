// SPDX-License-Identifier: MIT
#include "port_listing.h"

#include <algorithm>
#include <cctype>

namespace tavex::tool {

namespace {

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string kind_name(SerialPort::Kind kind) {
  switch (kind) {
    case SerialPort::Kind::usb:
      return "usb";
    case SerialPort::Kind::uart:
      return "uart";
    case SerialPort::Kind::pty:
      return "pty";
    case SerialPort::Kind::virtual_device:
      return "virtual";
    case SerialPort::Kind::other:
      return "other";
  }
  return "other";
}

std::vector<SerialPort> filter_ports(std::vector<SerialPort> ports, const std::string& text) {
  if (text.empty()) return ports;
  const std::string wanted = lower_case(text);
  const auto holds = [&](const std::string& field) { return lower_case(field).find(wanted) != std::string::npos; };
  std::erase_if(ports, [&](const SerialPort& port) {
    const bool in_links = std::any_of(port.links.begin(), port.links.end(), holds);
    return !(holds(port.path) || in_links || holds(kind_name(port.kind)) || holds(port.description));
  });
  return ports;
}

}  // namespace tavex::tool
