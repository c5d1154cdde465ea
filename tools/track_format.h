// SPDX-License-Identifier: MIT
// How tracks and status bytes look in each output format.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "outcome_words.h"
#include "report.h"

namespace tavex::tool {

using Bytes = std::vector<unsigned char>;

// What a card read brought back: three tracks and the device's status byte.
struct TrackSet {
  enum class Mode { characters, raw };
  Mode mode = Mode::characters;
  std::array<Bytes, 3> tracks;
  std::uint8_t status = 0;
};

// Printable ASCII as it is, a backslash doubled, any other byte as \xHH.
std::string escape_bytes(const Bytes& bytes);

// Upper-case hex pairs separated by spaces ("1B 73"); empty for no bytes.
std::string hex_bytes(const Bytes& bytes);

// Each byte becomes the code point of the same value (ISO 8859-1), UTF-8 encoded,
// so that any track is valid JSON text and can be turned back into its bytes.
std::string latin1_to_utf8(const Bytes& bytes);

// {"value": 48, "hex": "0x30", "ok": true, "meaning": "success"}
Json status_json(std::uint8_t status);

// [{"track": 1, "length": 3, "text": "ABC", "hex": "41 42 43"}, ...]; raw mode
// leaves out "text".
Json tracks_json(const TrackSet& set);

// Human lines: one per track ("Track 1: ..." or "Track 1 (3 bytes): 41 42 43").
// indent goes before each line.
void print_tracks(Report& report, const TrackSet& set, const std::string& indent = {});

// The human line for a status: "Status: 0x30 ("0"): success".
void print_status(Report& report, std::uint8_t status);

// The human line for a card operation's status: on success what was done,
// such as "Written: tracks 1 and 2" (outcome_words.h); else the status line.
void print_outcome(Report& report, std::uint8_t status, batch::CardAction action, const std::vector<int>& tracks);

// The tracks of a set that hold data: [1, 3].
std::vector<int> tracks_with_data(const TrackSet& set);

// What a card read or write brought: in JSON "mode" ("characters" or "raw"),
// "status" and "tracks"; in text the tracks (when show_tracks) and the
// outcome line (print_outcome, with the tracks that hold data).
void report_card(Report& report, const TrackSet& set, bool show_tracks, batch::CardAction action);

}  // namespace tavex::tool
