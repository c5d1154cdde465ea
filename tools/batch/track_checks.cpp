// SPDX-License-Identifier: MIT
#include "track_checks.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "tavexmsr_device.h"

namespace tavex::batch {

namespace {

std::string track_name(std::size_t index) { return "track " + std::to_string(index + 1); }

// The framing bytes in the words of the tool and the station; what each
// stands for in the frame is the library's rule (msr_check_write).
struct FramingWords {
  int code;
  const char* what;
  const char* why;
};

constexpr FramingWords framing_words[] = {
    {MSR_TRACK_HOLDS_NUL, "a NUL byte", "the track's string would end there"},
    {MSR_TRACK_HOLDS_ESC, "an ESC byte (0x1B)", "the device would take it for the next track's marker"},
    {MSR_TRACK_HOLDS_BLOCK_END, "\"?\" followed by FS (3F 1C)", "the device would take it for the end of the tracks"},
};

std::string framing_problem(const FramingWords& words, int track, int offset, std::string_view raw_hint) {
  std::string text = "track " + std::to_string(track) + " holds ";
  text.append(words.what).append(" at character ").append(std::to_string(offset + 1));
  text.append(", which a character write cannot carry: ").append(words.why);
  return text.append("; ").append(raw_hint);
}

std::size_t total_length(const std::array<std::string_view, 3>& tracks) {
  return tracks[0].size() + tracks[1].size() + tracks[2].size();
}

int length_of(std::string_view track) {
  // A track longer than an int can say is refused by its length all the same.
  return static_cast<int>(std::min<std::size_t>(track.size(), std::numeric_limits<int>::max()));
}

// An empty view may point nowhere; the check takes a pointer in every case.
const char* data_of(std::string_view track) { return track.data() == nullptr ? "" : track.data(); }

// A character as a user sees it: 'j', or its byte for one that prints as
// nothing or as something else.
std::string shown_character(char character) {
  const auto byte = static_cast<unsigned char>(character);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + character + "'";
  if (byte == ' ') return "a space";
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(byte));
  return text;
}

bool set_refusal(int code) {
  switch (code) {
    case MSR_TRACK_NOT_5_BIT:
    case MSR_TRACK_NOT_6_BIT:
    case MSR_TRACK_NOT_7_BIT:
    case MSR_TRACK_NOT_8_BIT:
    case MSR_TRACK_LOWER_CASE:
    case MSR_TRACK_START_SENTINEL:
    case MSR_TRACK_END_SENTINEL:
      return true;
    default:
      return false;
  }
}

}  // namespace

CharacterRules framing_only() {
  CharacterRules rules;
  rules.bits_per_character.reset();
  return rules;
}

std::optional<std::string> character_write_problem(const std::array<std::string_view, 3>& tracks,
                                                   std::string_view raw_hint, const CharacterRules& rules) {
  int track = 0;
  int offset = 0;
  const int* settings = rules.bits_per_character ? rules.bits_per_character->data() : nullptr;
  const int code = msr_check_write(data_of(tracks[0]), length_of(tracks[0]), data_of(tracks[1]), length_of(tracks[1]),
                                   data_of(tracks[2]), length_of(tracks[2]), settings, &track, &offset);
  if (code == MSR_CHECK_OK) return std::nullopt;
  if (set_refusal(code)) {
    const char character = tracks[static_cast<std::size_t>(track - 1)][static_cast<std::size_t>(offset)];
    return track_name(static_cast<std::size_t>(track - 1)) + ": " + shown_character(character) + " at position " +
           std::to_string(offset + 1) + " " + msr_check_text(code) + "; " + rules.force_hint;
  }
  for (const FramingWords& words : framing_words) {
    if (words.code == code) return framing_problem(words, track, offset, raw_hint);
  }
  if (code == MSR_TRACK_TOO_LONG) {
    const std::size_t index = static_cast<std::size_t>(track - 1);
    return track_name(index) + " has " + std::to_string(tracks[index].size()) +
           " characters, more than a track holds (" + std::to_string(MSR_TRACK_BUFFER_SIZE - 1) + ")";
  }
  if (code == MSR_TRACKS_TOO_LONG) {
    return "the three tracks hold " + std::to_string(total_length(tracks)) +
           " characters together, more than one "
           "write frame carries (" +
           std::to_string(MSR_MAX_WRITE_CHARACTERS) + ")";
  }
  // A refusal of a later library, in its own words.
  return "track " + std::to_string(track) + ", character " + std::to_string(offset + 1) + ": " + msr_check_text(code);
}

std::optional<std::string> write_problem(const Tracks& tracks) { return write_problem(tracks, framing_only()); }

std::optional<std::string> write_problem(const Tracks& tracks, const CharacterRules& rules) {
  if (std::optional<std::string> problem =
          character_write_problem({tracks[0], tracks[1], tracks[2]}, "write it in raw mode", rules)) {
    return problem;
  }
  if (tracks[0].empty() && tracks[1].empty() && tracks[2].empty()) {
    return "all three tracks are empty: there is nothing to write";
  }
  return std::nullopt;
}

std::string unwritten_tracks_note(const Tracks& tracks) {
  std::string note;
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    if (!tracks[index].empty()) continue;
    if (!note.empty()) note += "; ";
    note += track_name(index) + " not written: left as it was";
  }
  return note;
}

}  // namespace tavex::batch
