// SPDX-License-Identifier: MIT
// tavex-msr read: read a card's three tracks, as characters or raw bytes.
#include <memory>

#include "card_operations.h"
#include "commands.h"
#include "device_calls.h"
#include "device_session.h"
#include "track_format.h"

namespace tavex::tool {

namespace {

struct ReadArguments {
  bool raw = false;
};

void run_read(Report& report, const GlobalOptions& options, const ReadArguments& arguments) {
  DeviceSession session(options);
  const TrackSet set =
      read_card(arguments.raw ? TrackSet::Mode::raw : TrackSet::Mode::characters, swipe_timeout(options));
  report_card(report, set, true);
  require_success_status(set.status, "reading the card");
}

}  // namespace

void add_read_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<ReadArguments>();
  CLI::App* command = app.add_subcommand("read", "Read the three tracks of the next card swiped");
  command->add_flag("--raw", arguments->raw, "Read raw bytes, shown as hex, instead of characters");
  command->footer(
      "Waits --timeout seconds for the swipe; the read is cancelled on the device if none comes.\n"
      "Characters outside printable ASCII are shown as \\xHH (a backslash as \\\\).\n\n"
      "Examples:\n"
      "  tavex-msr --port /dev/ttyUSB0 read\n"
      "  tavex-msr --port /dev/ttyUSB0 --timeout 60 read --raw --json");
  registry.add(command, [&options, arguments](Report& report) { run_read(report, options, *arguments); });
}

}  // namespace tavex::tool
