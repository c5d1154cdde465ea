// SPDX-License-Identifier: MIT
// tavex-msr ports: the serial ports of this machine that could hold an encoder,
// and the running virtual devices.
#include <algorithm>
#include <memory>
#include <optional>

#include "commands.h"
#include "port_listing.h"
#include "port_probe.h"

namespace tavex::tool {

namespace {

struct PortsArguments {
  std::string filter;
  bool probe = false;
  bool names = false;
};

struct ListedPort {
  SerialPort port;
  std::optional<ProbeResult> probe;
};

Json port_json(const ListedPort& listed) {
  const SerialPort& port = listed.port;
  Json json = {{"path", port.path},
               {"kind", kind_name(port.kind)},
               {"by_id", port.by_id},
               {"links", port.links},
               {"description", port.description}};
  if (port.kind == SerialPort::Kind::virtual_device) json["pid"] = port.pid;
  if (listed.probe) json["probe"] = {{"answered", listed.probe->answered}, {"detail", listed.probe->detail}};
  return json;
}

void print_port(Report& report, const ListedPort& listed) {
  const SerialPort& port = listed.port;
  std::string path = port.path;
  if (path.size() < 14) path.resize(14, ' ');
  report.line(path + "  " + port.description);
  for (const std::string& link : port.links) report.line("                " + link);
  if (listed.probe) {
    report.line(std::string("                probe: ") +
                (listed.probe->answered ? "THIS DEVICE ANSWERS HERE (" + listed.probe->detail + ")"
                                        : "not this device: " + listed.probe->detail));
  }
}

// --names: every name that opens a listed port, one a line (of those that
// answered, with --probe), and nothing else, for scripts and the shell's
// completion.
void print_names(Report& report, const std::vector<ListedPort>& listed) {
  for (const ListedPort& port : listed) {
    if (port.probe && !port.probe->answered) continue;
    report.line(port.port.path);
    for (const std::string& link : port.port.links) report.line(link);
  }
}

void run_ports(Report& report, const GlobalOptions& options, const PortsArguments& arguments) {
  std::vector<ListedPort> listed;
  const bool described = report.json() || !arguments.names;
  for (SerialPort& port : filter_ports(list_serial_ports(described), arguments.filter)) {
    listed.push_back({std::move(port), std::nullopt});
  }
  if (arguments.probe) {
    std::vector<std::string> paths;
    for (const ListedPort& port : listed) paths.push_back(port.port.path);
    std::vector<ProbeResult> results = probe_ports(paths, options.baud);
    for (std::size_t index = 0; index < listed.size(); ++index) listed[index].probe = std::move(results[index]);
  }
  if (report.json()) {
    Json list = Json::array();
    for (const ListedPort& port : listed) list.push_back(port_json(port));
    report.doc()["ports"] = std::move(list);
    return;
  }
  if (arguments.names) {
    print_names(report, listed);
    return;
  }
  if (listed.empty()) {
    report.line(arguments.filter.empty()
                    ? "No serial ports found. Is the encoder plugged in? (Without one: tavex-msr --port virtual ...)"
                    : "No serial ports match \"" + arguments.filter + "\".");
    return;
  }
  for (const ListedPort& port : listed) print_port(report, port);
  if (arguments.probe) {
    const auto answered =
        std::count_if(listed.begin(), listed.end(), [](const ListedPort& port) { return port.probe->answered; });
    report.line(std::to_string(answered) + " of " + std::to_string(listed.size()) + " port" +
                (listed.size() == 1 ? "" : "s") + " answered as this device does at " + std::to_string(options.baud) +
                " bit/s.");
  }
}

}  // namespace

void add_ports_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<PortsArguments>();
  CLI::App* command = app.add_subcommand("ports", "List the serial ports of this machine that could hold an encoder");
  command->add_option("filter", arguments->filter,
                      "Show only the ports whose path, links, kind (usb, uart, pty, virtual) or description hold this "
                      "text (case ignored)");
  command->add_flag("--probe", arguments->probe,
                    "Send the link test to each port listed, at --baud, and mark those that answer as this "
                    "device does");
  command->add_flag("--names", arguments->names,
                    "Print only the names that open the ports listed (each port's path, then its links), one a "
                    "line; with --probe, of the ports that answered");
  command->footer(
      "Lists USB serial adapters (ttyUSB*, ttyACM*) with their USB descriptions, the ttyS* ports that have a\n"
      "UART behind them, the pseudo-terminals that a symbolic link points at, and the running virtual devices\n"
      "of tavex-msr-emulator (kind virtual, with or without --link; each registers in $XDG_RUNTIME_DIR/tavex-msr\n"
      "or /tmp/tavex-msr-UID while it runs). Under each port come the symbolic links that point at it, from /dev,\n"
      "/dev/serial/by-id and /dev/serial/by-path (stable names, the better choice for --port, as they survive\n"
      "replugging) and the temporary folder (an emulator's --link).\n"
      "--probe opens every port listed at once (a port in use is left alone) and sends each the link test; a\n"
      "port with nothing behind it answers nothing for about a second.\n\n"
      "Examples:\n"
      "  tavex-msr ports\n"
      "  tavex-msr ports usb --probe\n"
      "  tavex-msr ports virtual --names\n"
      "  tavex-msr --baud 19200 ports --probe --json");
  registry.add(command, [&options, arguments](Report& report) { run_ports(report, options, *arguments); });
}

}  // namespace tavex::tool
