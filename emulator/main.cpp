// SPDX-License-Identifier: MIT
// tavex-msr-emulator: serves one virtual reader/encoder on a pseudo-terminal,
// or with --listen on TCP, until SIGINT or SIGTERM (Ctrl+C on Windows, where
// it always listens on TCP). Prints the port's path or URL on standard output,
// so that scripts can read it, and can keep a symlink to a pty at a path of
// your choice.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli11.h"
#include "project_version.h"
#include "listen_address.h"
#include "program_os.h"
#include "tavexmsr.h"
#include "tcp_device.h"

namespace {

using tavex::emulator::Options;
using tavex::emulator::PtyService;
using tavex::emulator::StopRequests;
using tavex::emulator::TcpDevice;

// Exit statuses.
constexpr int exit_stopped = 0;       // stopped by a signal, or --help
constexpr int exit_cannot_start = 1;  // no pty, a malformed card file, a --link that cannot be made,
                                      // an address that cannot be listened on
constexpr int exit_usage = 2;         // a usage error

// An error in the command line: printed, then the program exits with 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the command line says, as typed.
struct CommandLine {
  Options options;
  std::string link;
  std::string listen = tavex::emulator::default_listen_address();
  unsigned swipe_after_ms = 50;
  bool swipe_on_enter = false;
  std::string model = "3";
  std::string fault = "none";
};

// What the program does: the device's options, and what is around it.
struct Settings {
  Options device;
  std::string link;    // empty: no symlink
  std::string listen;  // empty: on a pty
  bool swipe_on_enter = false;
};

std::string version_text() {
  char library[MSR_VERSION_BUFFER_SIZE] = {};
  MSR_GetDLL_Ver(library);
  return std::string("tavex-msr-emulator " TAVEXMSR_PROJECT_VERSION " (library: ") + library + ")";
}

constexpr const char* help_examples =
    "Examples:\n"
    "  tavex-msr-emulator --link /tmp/msr --trace    serve at /tmp/msr, print each frame and reply\n"
    "  tavex-msr --port /tmp/msr read                then read its card from another terminal\n"
    "  tavex-msr-emulator --listen 127.0.0.1:0       serve on TCP; prints tcp://127.0.0.1:PORT\n"
    "  tavex-msr-emulator --swipe-on-enter           swipe the card when Enter is pressed\n"
    "  tavex-msr-emulator --card card.json           keep the card in card.json between runs\n"
    "  tavex-msr-emulator --baud 9600                pace every byte as a real line at 9600 bit/s\n"
    "  tavex-msr-emulator --fault short-reply        cut the last byte off every reply\n"
    "\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when the device cannot start, 2 for a usage error.";

void add_options(CLI::App& app, CommandLine& line) {
  CLI::Option* link =
      app.add_option("--link", line.link, "Create a symlink to the pty at PATH (removed on exit)")->type_name("PATH");
  app.add_option("--listen", line.listen,
                 "Serve on TCP at HOST:PORT instead of a pty (port 0 picks one; one client at a time)")
      ->excludes(link)
      ->type_name("HOST:PORT");
  CLI::Option* swipe_after =
      app.add_option("--swipe-after", line.swipe_after_ms, "Swipe the card this many ms after an operation is armed")
          ->capture_default_str()
          ->type_name("MS");
  app.add_flag("--swipe-on-enter", line.swipe_on_enter,
               "Swipe the card only when Enter is pressed on this terminal (instead of --swipe-after)")
      ->excludes(swipe_after);
  app.add_option("--baud", line.options.pace_baud, "Pace every byte at this bit rate (0: the line's own speed)")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--card", line.options.card_file,
                 "Load the card from FILE (JSON) and save it there on each change; a FILE replaced from outside is "
                 "the card of the next swipe")
      ->type_name("FILE");
  app.add_option("--model", line.model, "The model character the device reports")
      ->capture_default_str()
      ->type_name("C");
  app.add_option("--firmware", line.options.firmware, "The firmware text the device reports (up to 8 characters)")
      ->capture_default_str()
      ->type_name("TEXT");
  app.add_flag("--trace", line.options.trace, "Print each frame received and reply sent on standard error");
  const std::vector<std::string> faults = tavex::emulator::fault_names();
  std::string fault_help = "Misbehave:";
  for (std::size_t i = 0; i < faults.size(); ++i) {
    fault_help += (i == 0 ? " " : i + 1 == faults.size() ? " or " : ", ") + faults[i];
  }
  app.add_option("--fault", line.fault, fault_help)
      ->capture_default_str()
      ->check(CLI::IsMember(faults))
      ->type_name("MODE");
}

// The settings of a parsed command line; throws UsageError for what CLI11
// cannot check itself.
Settings settings_of(CommandLine line) {
  if (line.model.size() != 1) {
    throw UsageError("--model takes exactly one character");
  }
  if (!line.listen.empty() && !line.link.empty()) {
    // Where the program listens by default (Windows), --link has no pty.
    throw UsageError("--link makes a symlink to a pty; with --listen there is none");
  }
  if (!line.listen.empty()) {
    try {
      (void)tavex::emulator::parse_listen_address(line.listen);
    } catch (const std::invalid_argument& e) {
      throw UsageError(std::string("--listen ") + e.what());
    }
  }
  Settings settings{std::move(line.options), std::move(line.link), std::move(line.listen), line.swipe_on_enter};
  settings.device.model = line.model[0];
  settings.device.fault = *tavex::emulator::fault_of_name(line.fault);
  if (line.swipe_on_enter) {
    settings.device.swipe_after.reset();
  } else {
    settings.device.swipe_after = std::chrono::milliseconds(line.swipe_after_ms);
  }
  return settings;
}

// Serves the device until a stop is asked: on TCP with --listen (and by
// default where there are no ptys), on a pty otherwise.
void serve(const Settings& settings, StopRequests& stop) {
  std::optional<TcpDevice> tcp;
  std::optional<PtyService> pty;
  tavex::emulator::ServedDevice* device = nullptr;
  if (!settings.listen.empty()) {
    device = &tcp.emplace(settings.listen, settings.device);
    std::cout << tcp->url() << std::endl;
    if (!tavex::emulator::is_loopback_url(tcp->url())) {
      std::cerr << "tavex-msr-emulator: listening beyond this machine: card data travel in the clear\n";
    }
  } else {
    device = &pty.emplace(settings.device, settings.link).device();
    std::cout << pty->port_path() << std::endl;
  }
  if (settings.swipe_on_enter) {
    std::cerr << "tavex-msr-emulator: press Enter to swipe the card\n";
  }
  stop.wait(*device, settings.swipe_on_enter);
  device->stop();
}

int run(int argc, char** argv) {
  CLI::App app{
      "Serves a virtual magnetic stripe card reader/encoder on a pseudo-terminal, or with\n"
      "--listen on TCP (always on Windows, 127.0.0.1:0 by default there). Prints the port's\n"
      "path or URL (tcp://127.0.0.1:PORT) on standard output; open it with MSR_InitComm.\n"
      "Runs until SIGINT (Ctrl+C) or SIGTERM. The device's behaviour is described in\n"
      "emulator/README.md.",
      "tavex-msr-emulator"};
  app.set_version_flag("-V,--version", version_text());
  app.footer(help_examples);
  CommandLine line;
  add_options(app, line);
  Settings settings;
  try {
    app.parse(argc, argv);
    settings = settings_of(std::move(line));
  } catch (const CLI::ParseError& e) {
    // --help and --version exit with 0; every usage error with 2.
    return app.exit(e) == 0 ? exit_stopped : exit_usage;
  } catch (const UsageError& e) {
    std::cerr << "tavex-msr-emulator: " << e.what() << "\n";
    return exit_usage;
  }
  try {
    StopRequests stop;
    serve(settings, stop);
  } catch (const std::exception& e) {
    std::cerr << "tavex-msr-emulator: " << e.what() << "\n";
    return exit_cannot_start;
  }
  return exit_stopped;
}

}  // namespace

int main(int argc, char** argv) {
  // What escapes run() is a failure before the device could start (no memory
  // for the command line, say): words on standard error, never an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavex-msr-emulator: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tavex-msr-emulator: the program could not start\n");
  }
  return exit_cannot_start;
}
