// SPDX-License-Identifier: MIT
#include "port_search.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "device_registry.h"
#include "port_holders.h"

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
  static const std::map<int, std::string> names = {{1, "8250"},    {2, "16450"},   {3, "16550"}, {4, "16550A"},
                                                   {6, "16650"},   {7, "16650V2"}, {8, "16750"}, {9, "startech"},
                                                   {10, "16C950"}, {11, "16654"},  {12, "16850"}};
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

bool is_pty_node(const fs::path& target, const fs::path& dev) {
  const std::string name = target.filename().string();
  std::error_code error;
  return target.parent_path() == fs::weakly_canonical(dev / "pts", error) && !name.empty() &&
         name.find_first_not_of("0123456789") == std::string::npos;
}

std::string pty_description(const fs::path& target, bool described) {
  const std::string servers = described ? describe_processes(pty_servers(target.string())) : std::string();
  return "pseudo-terminal" + (servers.empty() ? std::string() : " served by " + servers);
}

// Whether two paths lead to the same file. (std::filesystem::equivalent
// refuses to compare two device nodes.)
bool same_file(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The running virtual devices of the registry, each with its --link while
// that still points at it (another device may have taken the name since).
void add_registered(std::vector<SerialPort>& ports, const std::string& registry) {
  for (const common::RegisteredDevice& device : common::running_devices(registry)) {
    const std::string server = device.program.empty() ? std::string("a process") : device.program;
    SerialPort port{device.port,
                    SerialPort::Kind::virtual_device,
                    {},
                    {},
                    "virtual reader/encoder served by " + server + " (pid " + std::to_string(device.pid) + ")"};
    port.pid = device.pid;
    if (!device.link.empty() && same_file(device.link, device.port)) port.links.push_back(device.link);
    ports.push_back(std::move(port));
  }
}

// The symbolic links directly in folder, in name order. Links into /proc
// (/dev/stdin, /dev/fd) name whatever a process has open, not a port.
std::vector<fs::path> links_in(const fs::path& folder) {
  std::vector<fs::path> links;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::error_code link_error;
    if (!entry.is_symlink(link_error)) continue;
    const fs::path points_to = fs::read_symlink(entry.path(), link_error);
    if (link_error || points_to.string().rfind("/proc/", 0) == 0) continue;
    links.push_back(entry.path());
  }
  std::sort(links.begin(), links.end());
  return links;
}

// Adds each link to the port it points at. A link to a pseudo-terminal brings
// that port in; a stable name (by-id, by-path) whose node was not listed still
// shows, as a USB port of its own; any other link to something else is left out.
void add_links(std::vector<SerialPort>& ports, const fs::path& folder, const fs::path& dev, bool stable_names,
               bool described) {
  const bool by_id = folder == dev / "serial" / "by-id";
  for (const fs::path& link : links_in(folder)) {
    std::error_code error;
    const fs::path target = fs::canonical(link, error);
    if (error) continue;
    auto port = std::find_if(ports.begin(), ports.end(), [&](const SerialPort& candidate) {
      std::error_code compare_error;
      return fs::weakly_canonical(candidate.path, compare_error) == target;
    });
    if (port == ports.end()) {
      if (is_pty_node(target, dev)) {
        ports.push_back({target.string(), SerialPort::Kind::pty, {}, {}, pty_description(target, described)});
      } else if (stable_names) {
        ports.push_back({link.string(), SerialPort::Kind::usb, {}, {}, "USB serial port"});
        if (by_id) ports.back().by_id.push_back(link.string());
        continue;
      } else {
        continue;
      }
      port = ports.end() - 1;
    }
    if (std::find(port->links.begin(), port->links.end(), link.string()) != port->links.end()) continue;
    port->links.push_back(link.string());
    if (by_id) port->by_id.push_back(link.string());
  }
}

}  // namespace

std::vector<std::string> PortSearch::default_link_dirs() {
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) return {};
  return {temporary.string()};
}

std::string PortSearch::default_registry() { return common::registry_folder(); }

std::vector<SerialPort> list_serial_ports(const PortSearch& search) {
  const fs::path dev(search.dev_root);
  const fs::path tty_class = fs::path(search.sys_root) / "class" / "tty";
  const bool real_root = search.dev_root == "/dev";
  std::vector<SerialPort> ports;
  std::error_code error;

  for (const fs::directory_entry& entry : fs::directory_iterator(dev, error)) {
    const std::string name = entry.path().filename().string();
    if (has_prefix(name, "ttyUSB") || has_prefix(name, "ttyACM")) {
      ports.push_back({entry.path().string(), SerialPort::Kind::usb, {}, {}, usb_description(tty_class / name)});
    } else if (has_prefix(name, "ttyS")) {
      const int type = uart_type(tty_class / name, entry.path(), real_root);
      if (type != 0) {
        ports.push_back({entry.path().string(), SerialPort::Kind::uart, {}, {}, "UART " + uart_name(type)});
      }
    }
  }

  // Before the links, so that a virtual device's pseudo-terminal is listed as
  // the device, with the links that point at it.
  add_registered(ports, search.registry);
  add_links(ports, dev / "serial" / "by-id", dev, true, search.described);
  add_links(ports, dev / "serial" / "by-path", dev, true, search.described);
  add_links(ports, dev, dev, false, search.described);
  for (const std::string& folder : search.link_dirs) add_links(ports, folder, dev, false, search.described);

  std::sort(ports.begin(), ports.end(), natural_less);
  return ports;
}

std::vector<SerialPort> list_serial_ports(bool described) {
  PortSearch search;
  search.described = described;
  return list_serial_ports(search);
}

const char* const example_port = "/dev/ttyUSB0";
const char* const port_examples = "/dev/ttyUSB0, /dev/serial/by-id/...";

}  // namespace tavex::tool
