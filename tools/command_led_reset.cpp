// SPDX-License-Identifier: MIT
// tavex-msr led and tavex-msr reset: the two send-only commands a user gives by hand.
#include <map>
#include <memory>
#include <string>

#include "commands.h"
#include "device_calls.h"
#include "device_session.h"
#include "port_listing.h"
#include "tavexmsr_device.h"

namespace tavex::tool {

namespace {

struct LedArguments {
  std::string state;
};

using SendCommand = int(MSR_CALL*)(msr_device*);

const std::map<std::string, SendCommand>& led_commands() {
  static const std::map<std::string, SendCommand> commands = {
      {"off", msr_all_led_off},      {"on", msr_all_led_on},  {"green", msr_green_led_on},
      {"yellow", msr_yellow_led_on}, {"red", msr_red_led_on},
  };
  return commands;
}

// Both commands are sent without a reply, so success means "written to the port".
void run_send_only(Report& report, const GlobalOptions& options, SendCommand command, const std::string& what,
                   const std::string& done) {
  DeviceSession session(options);
  const int result = command(session.device());
  require_sent(session.device(), result, what);
  if (report.json()) {
    report.doc()["result"] = result;
  } else {
    report.line(done);
  }
}

}  // namespace

void add_led_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<LedArguments>();
  CLI::App* command = app.add_subcommand("led", "Switch the device's LEDs");
  command->add_option("state", arguments->state, "off, on (all three), green, yellow or red")
      ->required()
      ->check(CLI::IsMember({"off", "on", "green", "yellow", "red"}));
  command->footer("Example:\n  tavex-msr --port " + std::string(example_port) + " led green");
  registry.add(command, [&options, arguments](Report& report) {
    if (report.json()) report.doc()["led"] = arguments->state;
    run_send_only(report, options, led_commands().at(arguments->state), "switching the LEDs " + arguments->state,
                  "LEDs: " + arguments->state);
  });
}

void add_reset_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  CLI::App* command = app.add_subcommand("reset", "Reset the device (this also ends an armed card operation)");
  command->footer("Example:\n  tavex-msr --port " + std::string(example_port) + " reset");
  registry.add(command, [&options](Report& report) {
    run_send_only(report, options, msr_reset, "resetting the device", "Reset sent");
  });
}

}  // namespace tavex::tool
