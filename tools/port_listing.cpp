// SPDX-License-Identifier: MIT
#include "port_listing.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace tavex::tool {

namespace {

namespace fs = std::filesystem;

std::string read_line(const fs::path& file) {
  std::ifstream stream(file);
  std::string line;
  std::getline(stream, line);
  return line;
}

// The USB device above a tty's sysfs node: the first ancestor with idVendor.
fs::path usb_device_of(const fs::path& tty_sysfs) {
  std::error_code error;
  fs::path node = fs::canonical(tty_sysfs / "device", error);
  if (error) return {};
  for (int level = 0; level < 6 && node.has_relative_path(); ++level, node = node.parent_path()) {
    if (fs::exists(node / "idVendor", error)) return node;
  }
  return {};
}

std::string usb_description(const fs::path& tty_sysfs) {
  const fs::path device = usb_device_of(tty_sysfs);
  if (device.empty()) return "USB serial port";
  std::string name = read_line(device / "manufacturer");
  const std::string product = read_line(device / "product");
  if (!product.empty()) name += (name.empty() ? "" : " ") + product;
  std::string details = "USB " + read_line(device / "idVendor") + ":" + read_line(device / "idProduct");
  const std::string serial = read_line(device / "serial");
  if (!serial.empty()) details += ", serial " + serial;
  return name.empty() ? details : name + " (" + details + ")";
}

// The 8250 driver's UART type numbers that are common on PCs; others are named by number.
std::string uart_name(int type) {
  static const std::map<int, std::string> names = {{1, "8250"},   {2, "16450"},   {3, "16550"},  {4, "16550A"},
                                                   {6, "16650"},  {7, "16650V2"}, {8, "16750"}, {9, "startech"},
                                                   {10, "16C950"}, {11, "16654"}, {12, "16850"}};
  const auto found = names.find(type);
  return found == names.end() ? "type " + std::to_string(type) : found->second;
}

// The UART type behind a ttyS port (0 when there is none), from sysfs, or from
// the device itself where sysfs does not say.
int uart_type(const fs::path& tty_sysfs, const fs::path& device_node, bool real_root) {
  const std::string text = read_line(tty_sysfs / "type");
  if (!text.empty()) {
    try {
      return std::stoi(text);
    } catch (const std::exception&) {
      return 0;
    }
  }
  if (!real_root) return 0;
  const int fd = open(device_node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  serial_struct info{};
  const int type = ioctl(fd, TIOCGSERIAL, &info) == 0 ? info.type : 0;
  close(fd);
  return type;
}

bool has_prefix(const std::string& name, const std::string& prefix) {
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

// ttyS2 before ttyS10: by prefix, then by the number that follows it.
bool natural_less(const SerialPort& a, const SerialPort& b) {
  const auto split = [](const std::string& path) {
    const std::size_t digits = path.find_last_not_of("0123456789") + 1;
    const std::string number = path.substr(digits);
    return std::make_pair(path.substr(0, digits), number.empty() ? -1L : std::stol(number));
  };
  return std::make_pair(a.kind, split(a.path)) < std::make_pair(b.kind, split(b.path));
}

}  // namespace

std::vector<SerialPort> list_serial_ports(const std::string& dev_root, const std::string& sys_root) {
  const fs::path dev(dev_root);
  const fs::path tty_class = fs::path(sys_root) / "class" / "tty";
  const bool real_root = dev_root == "/dev";
  std::vector<SerialPort> ports;
  std::error_code error;

  for (const fs::directory_entry& entry : fs::directory_iterator(dev, error)) {
    const std::string name = entry.path().filename().string();
    if (has_prefix(name, "ttyUSB") || has_prefix(name, "ttyACM")) {
      ports.push_back({entry.path().string(), SerialPort::Kind::usb, {}, usb_description(tty_class / name)});
    } else if (has_prefix(name, "ttyS")) {
      const int type = uart_type(tty_class / name, entry.path(), real_root);
      if (type != 0) ports.push_back({entry.path().string(), SerialPort::Kind::uart, {}, "UART " + uart_name(type)});
    }
  }

  // Stable names point at the nodes above; a name whose node was not listed
  // still shows, as a USB port of its own.
  std::vector<fs::directory_entry> aliases;
  for (const fs::directory_entry& entry : fs::directory_iterator(dev / "serial" / "by-id", error)) {
    aliases.push_back(entry);
  }
  std::sort(aliases.begin(), aliases.end());
  for (const fs::directory_entry& alias : aliases) {
    std::error_code link_error;
    const fs::path target = fs::weakly_canonical(alias.path(), link_error);
    const auto port = std::find_if(ports.begin(), ports.end(), [&](const SerialPort& candidate) {
      std::error_code compare_error;
      return fs::weakly_canonical(candidate.path, compare_error) == target;
    });
    if (port != ports.end()) {
      port->by_id.push_back(alias.path().string());
    } else {
      ports.push_back({alias.path().string(), SerialPort::Kind::usb, {}, "USB serial port"});
    }
  }

  std::sort(ports.begin(), ports.end(), natural_less);
  return ports;
}

}  // namespace tavex::tool
