// SPDX-License-Identifier: MIT
#include "track_checks.h"

#include "tavexmsr.h"

namespace tavex::batch {

namespace {

// The bytes the write frame gives a meaning. The frame copies the tracks'
// characters as they are, and the device finds each track's end by these:
// ESC starts each track's marker, "?" then FS ends track 3 and the block,
// and the library takes each track as a NUL-terminated string.
constexpr char nul_byte = '\0';
constexpr char escape_byte = '\x1B';
constexpr std::string_view block_end{"?\x1C", 2};
constexpr std::size_t block_end_track = 2;  // track 3, the last in the block
constexpr std::size_t max_track_characters = MSR_TRACK_BUFFER_SIZE - 1;

std::string track_name(std::size_t index) { return "track " + std::to_string(index + 1); }

std::string framing_problem(std::size_t index, std::string_view what, std::size_t offset, std::string_view why,
                            std::string_view raw_hint) {
  std::string text = track_name(index) + " holds ";
  text.append(what).append(" at character ").append(std::to_string(offset + 1));
  text.append(", which a character write cannot carry: ").append(why);
  return text.append("; ").append(raw_hint);
}

std::optional<std::string> track_problem(std::size_t index, std::string_view track, std::string_view raw_hint) {
  for (std::size_t offset = 0; offset < track.size(); ++offset) {
    if (track[offset] == nul_byte) {
      return framing_problem(index, "a NUL byte", offset, "the track's string would end there", raw_hint);
    }
    if (track[offset] == escape_byte) {
      return framing_problem(index, "an ESC byte (0x1B)", offset,
                             "the device would take it for the next track's marker", raw_hint);
    }
    if (index == block_end_track && track.substr(offset, block_end.size()) == block_end) {
      return framing_problem(index, "\"?\" followed by FS (3F 1C)", offset,
                             "the device would take it for the end of the tracks", raw_hint);
    }
  }
  if (track.size() > max_track_characters) {
    return track_name(index) + " has " + std::to_string(track.size()) + " characters, more than a track holds (" +
           std::to_string(max_track_characters) + ")";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> character_write_problem(const std::array<std::string_view, 3>& tracks,
                                                   std::string_view raw_hint) {
  std::size_t total = 0;
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    if (std::optional<std::string> problem = track_problem(index, tracks[index], raw_hint)) return problem;
    total += tracks[index].size();
  }
  if (total > MSR_MAX_WRITE_CHARACTERS) {
    return "the three tracks hold " + std::to_string(total) + " characters together, more than one write frame "
           "carries (" + std::to_string(MSR_MAX_WRITE_CHARACTERS) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> write_problem(const Tracks& tracks) {
  if (std::optional<std::string> problem =
          character_write_problem({tracks[0], tracks[1], tracks[2]}, "write it in raw mode")) {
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
