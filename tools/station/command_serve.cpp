// SPDX-License-Identifier: MIT
// tavex-msr serve: the encoding station, a page and a JSON API on a loopback
// address, for operators who encode cards in a browser.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "access_rules.h"
#include "commands.h"
#include "event_hub.h"
#include "station_server.h"
#include "station_service.h"
#include "tool_error.h"
#include "virtual_device.h"

extern char** environ;

namespace tavex::tool {

namespace {

// On the virtual device a card is swiped by itself this long after each card
// operation is armed: time to see the page's prompt, and to cancel it.
constexpr std::chrono::milliseconds virtual_swipe_after{1500};

struct ServeArguments {
  std::string listen = "127.0.0.1:8765";
  bool open = false;
};

// A page that sends the browser on to the station, in a folder only this user
// can read: the browser is started on the file, so that the token never
// appears on a command line, where every user of the machine could read it.
class LaunchPage {
 public:
  explicit LaunchPage(const std::string& url) {
    std::string folder = (std::filesystem::temp_directory_path() / "tavex-msr-serve-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return;  // mkdtemp makes it 0700
    folder_ = folder;
    path_ = folder + "/open.html";
    std::ofstream(path_) << "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url="
                         << url << "\"><title>tavex-msr station</title>\n";
  }
  ~LaunchPage() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  LaunchPage(const LaunchPage&) = delete;
  LaunchPage& operator=(const LaunchPage&) = delete;
  const std::string& path() const noexcept { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

// Starts the desktop's browser on the launch page; a failure is only reported.
void open_browser(const LaunchPage& page) {
  std::string program = "xdg-open";
  std::string target = page.path();
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = 0;
  if (target.empty() || posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    Report::notice("could not start a browser (xdg-open); open the address above yourself");
  }
}

// SIGINT and SIGTERM are blocked in every thread from here on and taken by
// sigwait() in the main thread, so that no server thread is interrupted in
// the middle of an answer.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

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
  const sigset_t signals = block_stop_signals();
  std::unique_ptr<emulator::VirtualDevice> virtual_device;
  std::string path = options.port;
  if (options.port == virtual_port_name) {
    emulator::Options device_options;
    device_options.swipe_after = virtual_swipe_after;
    device_options.card_file = options.virtual_card;
    device_options.trace = options.verbose;  // every frame and reply on standard error
    try {
      virtual_device = std::make_unique<emulator::VirtualDevice>(device_options);
    } catch (const std::exception& error) {
      throw ToolError(ExitCode::failure, std::string("the virtual reader/encoder could not start: ") + error.what());
    }
    path = virtual_device->port_path();
    Report::notice("using the virtual reader/encoder: a card is swiped by itself " +
                   std::to_string(virtual_swipe_after.count()) + " ms after each card operation is armed");
  }
  station::EventHub events;
  station::StationService service(options.port, path, options.baud, events);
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
  std::thread serving([&server] {
    server.serve();
    kill(getpid(), SIGTERM);
  });
  std::optional<LaunchPage> launch;
  if (arguments.open) {
    launch.emplace(url);
    open_browser(*launch);
  }
  int signal_number = 0;
  sigwait(&signals, &signal_number);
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
      "  tavex-msr --port /dev/ttyUSB0 serve --open\n"
      "  tavex-msr --port virtual serve --listen 127.0.0.1:0");
  registry.add(command, [&options, arguments](Report&) { run_serve(options, *arguments); });
}

}  // namespace tavex::tool
