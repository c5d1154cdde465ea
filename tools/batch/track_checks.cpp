// SPDX-License-Identifier: MIT
#include "track_checks.h"

#include "tavexmsr.h"

namespace tavex::batch {

namespace {

// Bytes the write frame gives a meaning: ESC ends tracks 1 and 2 in the block,
// "?" then FS ends track 3 and the block, and the library takes each track as
// a NUL-terminated string.
constexpr char escape_byte = '\x1B';
constexpr char file_separator = '\x1C';
constexpr char nul_byte = '\0';
constexpr std::size_t max_track_characters = MSR_TRACK_BUFFER_SIZE - 1;

std::string track_name(std::size_t index) { return "track " + std::to_string(index + 1); }

}  // namespace

std::optional<std::string> write_problem(const Tracks& tracks) {
  std::size_t total = 0;
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    const std::string& track = tracks[index];
    total += track.size();
    if (track.find(nul_byte) != std::string::npos) {
      return track_name(index) + " holds a NUL byte, which a character write cannot carry (write it raw)";
    }
    if (track.find(escape_byte) != std::string::npos) {
      return track_name(index) + " holds an ESC byte, which ends a track in the write frame (write it raw)";
    }
    if (index == 2 && track.find(std::string{'?', file_separator}) != std::string::npos) {
      return "track 3 holds \"?\" followed by FS, which ends the write frame (write it raw)";
    }
    if (track.size() > max_track_characters) {
      return track_name(index) + " has " + std::to_string(track.size()) + " characters, more than 255";
    }
  }
  if (total > MSR_MAX_WRITE_CHARACTERS) {
    return "the three tracks hold " + std::to_string(total) + " characters together, more than one write frame "
           "carries (" + std::to_string(MSR_MAX_WRITE_CHARACTERS) + ")";
  }
  if (total == 0) return "all three tracks are empty: there is nothing to write";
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
