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
#include "event_hub.h"
#include "port_listing.h"
#include "serve_encoders.h"
#include "station_batch.h"
#include "station_server.h"
#include "stop_requests.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

struct ServeArguments {
  std::string listen = "127.0.0.1:8765";
  bool open = false;
  station::StationJournal journal;  // the batches' journal, or a shared job
};

void run_serve(const GlobalOptions& options, const ServeArguments& arguments) {
  station::ListenAddress address;
  try {
    address = station::parse_listen_address(arguments.listen);
  } catch (const std::invalid_argument& error) {
    throw ToolError(ExitCode::usage, error.what());
  }
  if (const std::string problem = station::journal_options_problem(arguments.journal); !problem.empty()) {
    throw ToolError(ExitCode::usage, problem);
  }
  StopWait stop_wait;
  station::EventHub events;
  ServeEncoders encoders(options, events);
  // One batch across every encoder, on the first one's StationBatch.
  station::StationBatch& batch = encoders.services().front()->batch();
  batch.use_devices(encoders.services());
  batch.use_journal(arguments.journal);
  station::StationServer server(encoders.services(), events);
  const std::string token = station::make_token();
  int port = 0;
  try {
    port = server.bind(address, token);
  } catch (const std::runtime_error& error) {
    throw ToolError(ExitCode::failure, error.what());
  }
  const std::string url = "http://" + station::url_authority(address.host, port) + "/#token=" + token;
  std::cout << url << std::endl;
  Report::notice("serving the station for " + encoders.described() + "; Ctrl-C stops it");
  // A server that ends by itself (its socket failed) stops the program too.
  std::thread serving([&server, &stop_wait] {
    server.serve();
    stop_wait.end();
  });
  std::optional<BrowserLaunch> launch;
  if (arguments.open) launch.emplace(url);
  stop_wait.wait();
  // The card operations in progress are interrupted, and so cancelled on the
  // devices, before the server and the ports close.
  encoders.stop();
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
  command
      ->add_option("--journal", arguments->journal.journal,
                   "Record every batch in this journal file, to resume it after a crash; or postgresql://... "
                   "with --job to work a job shared by several stations")
      ->type_name("FILE|URL");
  command->add_option("--job", arguments->journal.job, "The job to work, in a journal on PostgreSQL")
      ->type_name("NAME");
  command
      ->add_option("--station", arguments->journal.station,
                   "This station's name in the job's claims (default: the host's name)")
      ->type_name("NAME");
  command->footer(
      "Prints the page's address, with a fresh token in its fragment, as the first line of standard output.\n"
      "Only this machine can reach it (loopback only), and only with the token; requests from other pages or\n"
      "under other host names are refused. Ctrl-C cancels any armed operation and stops.\n\n"
      "Several encoders: --port once for each (numbered 1, 2... in that order), or --port auto for every\n"
      "port that answers as this device. The page shows them all; each API operation names its encoder\n"
      "(\"encoder\": N). A port that cannot be opened is served as not connected and opened once it answers.\n\n"
      "Examples:\n"
      "  tavex-msr --port " +
      std::string(example_port) +
      " serve --open\n"
      "  tavex-msr --port /dev/ttyUSB0 --port /dev/ttyUSB1 serve\n"
      "  tavex-msr --port auto serve\n"
      "  tavex-msr --port virtual serve --listen 127.0.0.1:0");
  registry.add(command, [&options, arguments](Report&) { run_serve(options, *arguments); });
}

}  // namespace tavex::tool
