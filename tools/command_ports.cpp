// SPDX-License-Identifier: MIT
// tavex-msr ports: the serial ports of this machine that could hold an encoder.
#include "commands.h"
#include "port_listing.h"

namespace tavex::tool {

namespace {

void run_ports(Report& report) {
  const std::vector<SerialPort> ports = list_serial_ports();
  if (report.json()) {
    Json list = Json::array();
    for (const SerialPort& port : ports) {
      list.push_back({{"path", port.path},
                      {"kind", port.kind == SerialPort::Kind::usb ? "usb" : "uart"},
                      {"by_id", port.by_id},
                      {"description", port.description}});
    }
    report.doc()["ports"] = std::move(list);
    return;
  }
  if (ports.empty()) {
    report.line("No serial ports found. Is the encoder plugged in? (Without one: tavex-msr --port virtual ...)");
    return;
  }
  for (const SerialPort& port : ports) {
    std::string path = port.path;
    if (path.size() < 14) path.resize(14, ' ');
    report.line(path + "  " + port.description);
    for (const std::string& alias : port.by_id) report.line("                " + alias);
  }
}

}  // namespace

void add_ports_command(CLI::App& app, const GlobalOptions&, CommandRegistry& registry) {
  CLI::App* command = app.add_subcommand("ports", "List the serial ports of this machine that could hold an encoder");
  command->footer(
      "Lists USB serial adapters (ttyUSB*, ttyACM*) with their USB descriptions and stable names under\n"
      "/dev/serial/by-id (the better choice for --port, as they survive replugging), and the ttyS* ports\n"
      "that have a UART behind them.\n\n"
      "Example:\n  tavex-msr ports");
  registry.add(command, [](Report& report) { run_ports(report); });
}

}  // namespace tavex::tool
