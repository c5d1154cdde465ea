// SPDX-License-Identifier: MIT
// tavex-msr serve: the encoding station, a page and a JSON API on a loopback
// address, for operators who encode cards in a browser.
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "access_rules.h"
#include "browser_launch.h"
#include "commands.h"
#include "device_watch.h"
#include "event_hub.h"
#include "port_diagnosis.h"
#include "port_listing.h"
#include "station_server.h"
#include "stable_port_name.h"
#include "station_service.h"
#include "stop_requests.h"
#include "tool_error.h"
#include "virtual_port.h"

namespace tavex::tool {

namespace {

// On the virtual device a card is swiped by itself this long after each card
// operation is armed: time to see the page's prompt, and to cancel it.
constexpr std::chrono::milliseconds virtual_swipe_after{1500};

struct ServeArguments {
  std::string listen = "127.0.0.1:8765";
  bool open = false;
};

void run_serve(const GlobalOptions& options, const ServeArguments& arguments) {
  station::ListenAddress address;
  try {
    address = station::parse_listen_address(arguments.listen);
  } catch (const std::invalid_argument& error) {
    throw ToolError(ExitCode::usage, error.what());
  }
  if (options.port.empty()) {
    throw ToolError(ExitCode::usage, "serve needs a device: give its serial port with --port PATH, or --port virtual");
  }
  StopWait stop_wait;
  std::unique_ptr<VirtualPort> virtual_device;
  std::string path = options.port;
  batch::DeviceOpener opener = batch::port_opener(options.port);
  // A real port is reopened by its stable name after a replug, and a failed
  // open is said in the words of the tool's other subcommands.
  station::PortNames names{stable_port_name, [](const std::string& failed, int baud) {
                             return diagnose_open_failure(failed, baud, failed_open_error());
                           }};
  if (options.port == virtual_port_name) {
    // Every frame and reply on standard error with --verbose.
    virtual_device =
        std::make_unique<VirtualPort>(VirtualPortOptions{virtual_swipe_after, options.verbose, options.virtual_card});
    path = virtual_device->location();
    opener = [&virtual_device](int baud, msr_device** device) { return virtual_device->open(baud, device); };
    names = {};
    Report::notice("using the virtual reader/encoder: a card is swiped by itself " +
                   std::to_string(virtual_swipe_after.count()) + " ms after each card operation is armed");
  }
  station::EventHub events;
  station::StationService service(options.port, path, opener, options.baud, events, names);
  // Link tests while idle, and the port reopened when it is back.
  station::DeviceWatch watch(service);
  station::StationServer server(service, events);
  const std::string token = station::make_token();
  int port = 0;
  try {
    port = server.bind(address, token);
  } catch (const std::runtime_error& error) {
    throw ToolError(ExitCode::failure, error.what());
  }
  const std::string url = "http://" + station::url_authority(address.host, port) + "/#token=" + token;
  std::cout << url << std::endl;
  Report::notice("serving the station for " + options.port + "; Ctrl-C stops it");
  // A server that ends by itself (its socket failed) stops the program too.
  std::thread serving([&server, &stop_wait] {
    server.serve();
    stop_wait.end();
  });
  std::optional<BrowserLaunch> launch;
  if (arguments.open) launch.emplace(url);
  stop_wait.wait();
  // The card operation in progress is interrupted, and so cancelled on the
  // device, before the server and the port close.
  service.stop();
  server.stop();
  serving.join();
  Report::notice("stopped");
}

}  // namespace

void add_serve_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<ServeArguments>();
  CLI::App* command = app.add_subcommand("serve", "Serve the encoding station: a page for a browser on this machine");
  command->add_option("--listen", arguments->listen, "Loopback address and port; port 0 picks a free one")
      ->capture_default_str()
      ->type_name("ADDRESS:PORT");
  command->add_flag("--open", arguments->open, "Open the page in the desktop's browser");
  command->footer(
      "Prints the page's address, with a fresh token in its fragment, as the first line of standard output.\n"
      "Only this machine can reach it (loopback only), and only with the token; requests from other pages or\n"
      "under other host names are refused. Ctrl-C cancels any armed operation and stops.\n\n"
      "Examples:\n"
      "  tavex-msr --port " +
      std::string(example_port) +
      " serve --open\n"
      "  tavex-msr --port virtual serve --listen 127.0.0.1:0");
  registry.add(command, [&options, arguments](Report&) { run_serve(options, *arguments); });
}

}  // namespace tavex::tool
