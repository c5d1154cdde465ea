// SPDX-License-Identifier: MIT
// tavex-msr read: read a card's three tracks, as characters or raw bytes.
#include <memory>

#include "card_operations.h"
#include "commands.h"
#include "device_calls.h"
#include "device_session.h"
#include "decoded_json.h"
#include "port_listing.h"
#include "tool_error.h"
#include "track_format.h"

namespace tavex::tool {

namespace {

struct ReadArguments {
  bool raw = false;
  bool decode = false;
};

// The financial card fields of tracks 1 and 2.
void report_decoded(Report& report, const TrackSet& set) {
  const std::string track1(set.tracks[0].begin(), set.tracks[0].end());
  const std::string track2(set.tracks[1].begin(), set.tracks[1].end());
  if (report.json()) {
    report.doc()["decoded"] = track_decode::decode_card_json(track1, track2);
    return;
  }
  report.line("Track 1 decoded:");
  report.line(track_decode::decoded_text(track_decode::decode_track1(track1), true, "  "));
  report.line("Track 2 decoded:");
  report.line(track_decode::decoded_text(track_decode::decode_track2(track2), false, "  "));
}

void run_read(Report& report, const GlobalOptions& options, const ReadArguments& arguments) {
  if (arguments.raw && arguments.decode) {
    throw ToolError(ExitCode::usage, "--decode reads the tracks as characters; it cannot be used with --raw");
  }
  DeviceSession session(options);
  const TrackSet set = read_card(session.device(), arguments.raw ? TrackSet::Mode::raw : TrackSet::Mode::characters,
                                 swipe_timeout(options));
  report_card(report, set, true, batch::CardAction::read);
  if (arguments.decode) report_decoded(report, set);
  require_card_success(set.status, batch::CardAction::read);
}

}  // namespace

void add_read_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<ReadArguments>();
  CLI::App* command = app.add_subcommand("read", "Read the three tracks of the next card swiped");
  command->add_flag("--raw", arguments->raw, "Read raw bytes, shown as hex, instead of characters");
  command->add_flag("--decode", arguments->decode,
                    "Decode tracks 1 and 2 as a financial card (account number, name, expiry, service code)");
  command->footer(
      "Waits --timeout seconds for the swipe; the read is cancelled on the device if none comes.\n"
      "Characters outside printable ASCII are shown as \\xHH (a backslash as \\\\).\n\n"
      "Examples:\n"
      "  tavex-msr --port " +
      std::string(example_port) +
      " read\n"
      "  tavex-msr --port " +
      std::string(example_port) +
      " read --decode\n"
      "  tavex-msr --port " +
      std::string(example_port) + " --timeout 60 read --raw --json");
  registry.add(command, [&options, arguments](Report& report) { run_read(report, options, *arguments); });
}

}  // namespace tavex::tool
