// SPDX-License-Identifier: MIT
// tavex-msr write: write three tracks, as characters or as raw bytes given in hex.
#include <memory>
#include <string>
#include <vector>

#include "card_operations.h"
#include "character_options.h"
#include "commands.h"
#include "device_calls.h"
#include "device_session.h"
#include "hex_bytes.h"
#include "port_listing.h"
#include "shell_words.h"
#include "tavexmsr.h"
#include "tool_error.h"
#include "track_format.h"
#include "verified_write.h"

namespace tavex::tool {

namespace {

struct WriteArguments {
  bool raw = false;
  bool verify = false;
  batch::CharacterOptions characters;
  std::vector<std::string> tracks;
};

// Hex text ("1B 73 3F", "1b733f") to bytes, by the grammar of all hex text
// (msr_parse_hex); an empty text is no bytes.
Bytes hex_track(const std::string& text, std::size_t track) {
  common::HexParse parsed = common::parse_hex_pairs(text);
  if (parsed.refused_at) {
    throw ToolError(ExitCode::usage, "track " + std::to_string(track) + ": hex text \"" + text +
                                         "\": " + parsed.problem + " (hex is byte pairs such as \"1B 73 3F\")");
  }
  Bytes bytes(parsed.bytes.begin(), parsed.bytes.end());
  check_raw_track_size(bytes, track);
  return bytes;
}

TrackSet tracks_to_write(const WriteArguments& arguments, const batch::CharacterRules& rules) {
  TrackSet set;
  set.mode = arguments.raw ? TrackSet::Mode::raw : TrackSet::Mode::characters;
  for (std::size_t index = 0; index < arguments.tracks.size(); ++index) {
    const std::string& text = arguments.tracks[index];
    set.tracks[index] = arguments.raw ? hex_track(text, index + 1) : Bytes(text.begin(), text.end());
  }
  if (!arguments.raw) check_character_tracks(set, rules);
  check_something_to_write(set);
  return set;
}

// An empty track is sent empty, and the device leaves that track as it was,
// so a card may still hold old data there: the output says so.
void report_unwritten_tracks(Report& report, const TrackSet& set) {
  Json unwritten = Json::array();
  for (std::size_t index = 0; index < set.tracks.size(); ++index) {
    if (!set.tracks[index].empty()) continue;
    unwritten.push_back(index + 1);
    report.line("Track " + std::to_string(index + 1) + " not written: left as it was");
  }
  if (report.json()) report.doc()["left_as_it_was"] = unwritten;
}

void run_write(Report& report, const GlobalOptions& options, const WriteArguments& arguments) {
  // The data is checked before the port is opened, so that a typing error costs no swipe.
  const batch::CharacterRules rules = batch::character_rules(arguments.characters);
  TrackSet set = tracks_to_write(arguments, rules);
  if (arguments.verify) {
    if (arguments.raw) {
      throw ToolError(ExitCode::usage, "--verify compares character tracks; it cannot be used with --raw");
    }
    batch::Tracks tracks;
    std::copy(arguments.tracks.begin(), arguments.tracks.end(), tracks.begin());
    batch::run_verified_write(report, options, tracks, rules);
    return;
  }
  DeviceSession session(options);
  set.status = write_card(session.device(), set, swipe_timeout(options));
  // The tracks are shown as written only when they were.
  report_card(report, set, set.status == MSR_STATUS_OK, batch::CardAction::write);
  if (set.status == MSR_STATUS_OK) report_unwritten_tracks(report, set);
  require_card_success(set.status, batch::CardAction::write);
}

}  // namespace

void add_write_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<WriteArguments>();
  CLI::App* command = app.add_subcommand("write", "Write up to three tracks to the next card swiped");
  command->add_flag("--raw", arguments->raw, "The tracks are hex byte pairs (\"1B 73 3F\"), written as raw bytes");
  command->add_flag("--verify", arguments->verify,
                    "Read the card back on a second swipe and compare the tracks written (exit 4 on a mismatch)");
  batch::add_character_options(command, arguments->characters);
  command
      ->add_option("tracks", arguments->tracks,
                   "T1 [T2 [T3]]: the tracks' data; a track left out or \"\" stays "
                   "empty")
      ->required()
      ->expected(1, 3);
  // The examples' quotes are the platform shell's: 'JOHN SMITH' in sh, "JOHN SMITH" in cmd.exe.
  const std::string on_port = "  tavex-msr --port " + std::string(example_port);
  const std::string name = shell_word("JOHN SMITH");
  const std::string empty = shell_word("");
  command->footer(
      "Character tracks hold at most 500 characters together; raw tracks at most 255 bytes each and 497 together.\n"
      "Each character track is checked against the characters its bits per character record (--bpc, the power-on\n"
      "7,5,5 unless given): 7 bits take capital letters, digits, spaces and punctuation, 5 bits digits and : < = >;\n"
      "the sentinels are the device's own. --force sends what the device may refuse.\n"
      "Waits --timeout seconds for the swipe; the write is cancelled on the device if none comes.\n\n"
      "Examples:\n" +
      on_port + " write " + name + " 1234567890 " + empty + "\n" + on_port + " write --verify " + name +
      " 1234567890\n" + on_port + " write --raw " + shell_word("A1 B2 C3") + " " + empty + " " + shell_word("00 FF"));
  registry.add(command, [&options, arguments](Report& report) { run_write(report, options, *arguments); });
}

}  // namespace tavex::tool
