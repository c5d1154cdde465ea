// SPDX-License-Identifier: MIT
// tavex-msr demo: a card written and read back on the virtual reader/encoder,
// every step shown with its result.
#include <chrono>
#include <string>

#include "card_operations.h"
#include "commands.h"
#include "device_calls.h"
#include "device_session.h"
#include "tavexmsr_device.h"
#include "tool_error.h"
#include "track_format.h"

namespace tavex::tool {

namespace {

// The virtual card is swiped this long after each operation is armed: the
// demo's six swipes then take about two seconds.
constexpr std::chrono::milliseconds demo_swipe_after{300};
// Generous beside the swipe, in case the machine is busy.
constexpr std::chrono::milliseconds demo_timeout{10000};

// Characters each track takes at the device's default settings: track 1 holds
// letters, digits and punctuation, tracks 2 and 3 digits and = only.
TrackSet sample_tracks() {
  TrackSet set;
  const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  set.tracks = {bytes("TAVEX SAMPLE CARD^0123456789"), bytes("4000123456789010=2912"), bytes("0123456789=42")};
  return set;
}

class Demo {
 public:
  explicit Demo(Report& report) : report_(report) {
    if (report_.json()) report_.doc()["steps"] = Json::array();
  }

  // Shows a step's outcome; throws when it failed, which ends the demo.
  void step(const std::string& name, bool ok, const std::string& detail, const TrackSet* tracks = nullptr) {
    ++number_;
    if (report_.json()) {
      Json entry;
      entry["step"] = number_;
      entry["name"] = name;
      entry["ok"] = ok;
      entry["detail"] = detail;
      if (tracks) {
        entry["status"] = status_json(tracks->status);
        entry["tracks"] = tracks_json(*tracks);
      }
      report_.doc()["steps"].push_back(std::move(entry));
    } else {
      report_.line(std::to_string(number_) + ". " + name + ": " + (ok ? "" : "FAILED: ") + detail);
      if (tracks) print_tracks(report_, *tracks, "     ");
    }
    if (!ok) throw ToolError(ExitCode::failure, "the demo failed at step " + std::to_string(number_) + ": " + name);
  }

  // A card operation's step, in the words of its outcome: "Written: tracks
  // 1, 2 and 3", or the device's refusal.
  void status_step(const std::string& name, std::uint8_t status, batch::CardAction action, const TrackSet& done,
                   const TrackSet* tracks = nullptr) {
    const bool ok = status == MSR_STATUS_OK;
    step(name, ok, ok ? batch::success_words(action, tracks_with_data(done)) : batch::refusal_words(action, status),
         tracks);
  }

 private:
  Report& report_;
  int number_ = 0;
};

std::string comparison(const TrackSet& expected, const TrackSet& actual) {
  for (std::size_t t = 0; t < 3; ++t) {
    if (expected.tracks[t] != actual.tracks[t]) {
      return "track " + std::to_string(t + 1) + " differs: wrote \"" + escape_bytes(expected.tracks[t]) +
             "\", read \"" + escape_bytes(actual.tracks[t]) + "\"";
    }
  }
  return "all three tracks match";
}

void run_demo(Report& report, const GlobalOptions& options) {
  Report::notice("the demo runs on the virtual reader/encoder in this process: no real device is used");
  DeviceSession session = DeviceSession::virtual_device(demo_swipe_after, options.baud, options.verbose);
  Demo demo(report);
  if (report.json()) report.doc()["port"] = session.port_path();
  demo.step("Start the virtual reader/encoder", true, "serving on " + session.port_path());

  msr_device* const device = session.device();
  const int link = msr_comm_test(device);
  demo.step("Link test", link == MSR_CMD_OK,
            link == MSR_CMD_OK ? "the device answered" : explain_device_failure(device, link, CallKind::fixed_reply));

  const TrackSet written = sample_tracks();
  demo.status_step("Write three tracks as characters", write_card(device, written, demo_timeout),
                   batch::CardAction::write, written, &written);

  const TrackSet text = read_card(device, TrackSet::Mode::characters, demo_timeout);
  demo.status_step("Read the card as characters", text.status, batch::CardAction::read, text, &text);
  demo.step("Compare with what was written", text.tracks == written.tracks, comparison(written, text));

  const TrackSet raw = read_card(device, TrackSet::Mode::raw, demo_timeout);
  demo.status_step("Read the card as raw bytes (the bits on the stripe)", raw.status, batch::CardAction::read, raw,
                   &raw);
  demo.step("Check that every track holds a record",
            !raw.tracks[0].empty() && !raw.tracks[1].empty() && !raw.tracks[2].empty(),
            "records of " + std::to_string(raw.tracks[0].size()) + ", " + std::to_string(raw.tracks[1].size()) +
                " and " + std::to_string(raw.tracks[2].size()) + " bytes");

  TrackSet all_tracks;
  all_tracks.tracks = {Bytes{1}, Bytes{1}, Bytes{1}};  // the tracks the erase names
  demo.status_step("Erase all three tracks", erase_card(device, 0x07, demo_timeout), batch::CardAction::erase,
                   all_tracks);

  demo.status_step("Write the raw records back", write_card(device, raw, demo_timeout), batch::CardAction::write, raw);
  const TrackSet raw_again = read_card(device, TrackSet::Mode::raw, demo_timeout);
  demo.status_step("Read the card as raw bytes again", raw_again.status, batch::CardAction::read, raw_again);
  demo.step("Compare with the records written", raw_again.tracks == raw.tracks, comparison(raw, raw_again));

  const TrackSet text_again = read_card(device, TrackSet::Mode::characters, demo_timeout);
  demo.status_step("Read the card as characters again", text_again.status, batch::CardAction::read, text_again);
  demo.step("Compare with the tracks first written", text_again.tracks == written.tracks,
            comparison(written, text_again));
  report.line("The card was written and read back in both modes on the virtual device.");
}

}  // namespace

void add_demo_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  CLI::App* command = app.add_subcommand(
      "demo", "Write a card and read it back in character and raw modes on the virtual reader/encoder");
  command->footer(
      "Needs no device and ignores --port: the virtual reader/encoder runs in this process and swipes the card\n"
      "by itself. Takes a few seconds.\n\n"
      "Examples:\n"
      "  tavex-msr demo\n"
      "  tavex-msr demo --json");
  registry.add(command, [&options](Report& report) { run_demo(report, options); });
}

}  // namespace tavex::tool
