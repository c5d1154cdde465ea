// SPDX-License-Identifier: MIT
// tavex-msr erase: erase some or all tracks of the next card swiped.
#include <memory>
#include <string>
#include <vector>

#include "card_operations.h"
#include "commands.h"
#include "device_calls.h"
#include "device_limits.h"
#include "device_session.h"
#include "port_listing.h"
#include "track_format.h"

namespace tavex::tool {

namespace {

struct EraseArguments {
  std::vector<int> tracks;
};

// The device's selection value: one bit per track, track 1 in bit 0.
int erase_selection(const std::vector<int>& tracks) {
  int selection = 0;
  for (const int track : tracks) selection |= 1 << (track - 1);
  return selection;
}

void run_erase(Report& report, const GlobalOptions& options, const EraseArguments& arguments) {
  const std::vector<int> tracks = arguments.tracks.empty() ? std::vector<int>{1, 2, 3} : arguments.tracks;
  const int selection = erase_selection(tracks);
  DeviceSession session(options);
  const std::uint8_t status = erase_card(session.device(), selection, swipe_timeout(options));
  std::vector<int> erased;
  for (int track = 1; track <= 3; ++track) {
    if ((selection & (1 << (track - 1))) != 0) erased.push_back(track);
  }
  if (report.json()) {
    report.doc()["tracks"] = erased;
    report.doc()["selection"] = selection;
    report.doc()["status"] = status_json(status);
  } else {
    print_outcome(report, status, batch::CardAction::erase, erased);
  }
  require_card_success(status, batch::CardAction::erase);
}

}  // namespace

void add_erase_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<EraseArguments>();
  CLI::App* command = app.add_subcommand("erase", "Erase tracks of the next card swiped");
  command->add_option("--tracks", arguments->tracks, "Tracks to erase, such as 1,3 (default: all three)")
      ->delimiter(',')
      ->check(CLI::Range(batch::first_track, batch::last_track));
  command->footer(
      "Waits --timeout seconds for the swipe; the erase is cancelled on the device if none comes.\n\n"
      "Examples:\n"
      "  tavex-msr --port " +
      std::string(example_port) +
      " erase\n"
      "  tavex-msr --port " +
      std::string(example_port) + " erase --tracks 1,3");
  registry.add(command, [&options, arguments](Report& report) { run_erase(report, options, *arguments); });
}

}  // namespace tavex::tool
