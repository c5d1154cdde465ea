// SPDX-License-Identifier: MIT
#include "commands.h"

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>

#include "event_format.h"
#include "proxy.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

struct TraceArguments {
  std::string device;
  std::string link;
  std::string output;
  bool json = false;
  bool show_card_data = false;
  std::string time = "start";
};

// The proxy that a stop signal ends; only stop() is called from the handler.
trace::TraceProxy* running_proxy = nullptr;

extern "C" void stop_tracing(int) {
  if (running_proxy != nullptr) running_proxy->stop();
}

// Catches Ctrl-C, SIGTERM and SIGHUP for as long as it lives.
class StopSignals {
 public:
  explicit StopSignals(trace::TraceProxy& proxy) {
    running_proxy = &proxy;
    struct sigaction action {};
    action.sa_handler = stop_tracing;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(signals_); ++i) sigaction(signals_[i], &action, &previous_[i]);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < std::size(signals_); ++i) sigaction(signals_[i], &previous_[i], nullptr);
    running_proxy = nullptr;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int signals_[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[std::size(signals_)]{};
};

// True when both paths lead to one file (a device and a link to it).
bool same_file(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

void run_trace(const TraceArguments& arguments, const GlobalOptions& options, Report& report) {
  std::ofstream file;
  if (!arguments.output.empty()) {
    file.open(arguments.output, std::ios::out | std::ios::trunc);
    if (!file) throw ToolError(ExitCode::usage, "cannot write the trace to " + arguments.output);
  }
  std::ostream& out = arguments.output.empty() ? std::cout : file;
  // The shared --json prints one document when the run ends, which would
  // follow the lines and spoil them for a reader of JSON lines.
  if (report.json()) {
    throw ToolError(ExitCode::usage, "trace prints one JSON object per line with its own --json: give it after trace");
  }
  if (arguments.show_card_data) {
    // Said even with --quiet: the user must know what the trace holds.
    std::cerr << "tavex-msr: warning: --show-card-data prints the cards' track data in the clear; keep this trace "
                 "as safe as the cards themselves\n"
              << std::flush;
  }
  const bool json = arguments.json;
  const trace::CardDataMask mask;
  const trace::EventFormatter formatter(
      mask, arguments.show_card_data, arguments.time == "wall" ? trace::TimeMode::wall : trace::TimeMode::since_start);
  auto print = [&](const trace::TraceEvent& event) {
    out << (json ? formatter.json_line(event) : formatter.text_line(event)) << '\n' << std::flush;
  };

  if (arguments.link == arguments.device || same_file(arguments.link, arguments.device)) {
    throw ToolError(ExitCode::usage, "--link names the device itself; give it a new path for the application's port");
  }
  trace::ProxyOptions proxy_options;
  proxy_options.device_path = arguments.device;
  proxy_options.link_path = arguments.link;
  proxy_options.initial.baud = static_cast<unsigned>(options.baud);
  std::unique_ptr<trace::TraceProxy> proxy;
  try {
    proxy = std::make_unique<trace::TraceProxy>(proxy_options, print);
  } catch (const trace::PortError& error) {
    throw ToolError(ExitCode::link, error.what());
  }
  Report::notice("the application's port is " + arguments.link + " (-> " + proxy->application_path() +
                 "); Ctrl-C ends the trace");
  const StopSignals signals(*proxy);
  try {
    proxy->run();
  } catch (const trace::PortError& error) {
    throw ToolError(ExitCode::failure, error.what());
  }
}

}  // namespace

void add_trace_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<TraceArguments>();
  CLI::App* command = app.add_subcommand(
      "trace", "Sit between an application and the encoder, and print what they say to each other in words");
  command->add_option("--device", arguments->device, "The encoder's serial port (opened for exclusive use)")
      ->required()
      ->type_name("DEV");
  command
      ->add_option("--link", arguments->link,
                   "Where to put the application's port: a symbolic link to a new pseudo-terminal")
      ->required()
      ->type_name("PATH");
  command->add_flag("--json", arguments->json, "One JSON object per line, with the raw bytes in hex");
  command
      ->add_option("--time", arguments->time,
                   "What each line's time is: start, the milliseconds since the trace began; wall, the local "
                   "time to the millisecond (in --json also \"time\", ISO 8601 with the UTC offset), to match "
                   "an application's log")
      ->check(CLI::IsMember({"start", "wall"}))
      ->capture_default_str()
      ->type_name("MODE");
  command->add_option("--output", arguments->output, "Write the trace to this file instead of standard output")
      ->type_name("FILE");
  command->add_flag("--show-card-data", arguments->show_card_data,
                    "Print the tracks' data (by default only their lengths and a short hash)");
  command->footer(
      "Opens DEV, creates a pseudo-terminal for the application with a symbolic link at PATH, and forwards\n"
      "every byte both ways as it arrives. Each event is one line: the time since the start in ms (with\n"
      "--time wall the local time, 11:35:07.123), the direction (-> to the device, <- to the application,\n"
      "-- the proxy itself), the command and its arguments, the reply decoded, and the time the device\n"
      "took; \"!!\" marks what breaks the protocol.\n"
      "The rate and stop bits that the application sets on PATH are applied to DEV before its next bytes\n"
      "(--baud is where both start). The trace goes on when the application closes and reopens PATH; when\n"
      "DEV goes away the application's port is hung up, and served again once DEV is back. Ctrl-C ends it.\n\n"
      "Examples:\n"
      "  tavex-msr trace --device /dev/ttyUSB0 --link /tmp/msr     then point the application at /tmp/msr\n"
      "  tavex-msr trace --device /dev/ttyUSB0 --link /tmp/msr --time wall --json --output trace.jsonl");
  registry.add(command, [arguments, &options](Report& report) { run_trace(*arguments, options, report); });
}

}  // namespace tavex::tool
