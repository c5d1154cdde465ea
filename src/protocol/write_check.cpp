// SPDX-License-Identifier: MIT
#include "protocol/write_check.h"

#include "protocol/framing.h"
#include "tavexmsr_device.h"

namespace tavex::protocol {

namespace {

// The write frame copies each track's characters as they are between its
// section markers, and the device finds each track's end by the framing
// bytes: ESC begins every section marker, END then FS ends track 3 and the
// block. The library takes each track as a NUL-terminated string.
constexpr char nul_byte = '\0';
constexpr std::size_t block_end_track = TRACK_COUNT - 1;  // track 3, the last in the block
constexpr std::size_t max_track_characters = MSR_TRACK_BUFFER_SIZE - 1;

int framing_refusal(std::string_view track, std::size_t index, std::size_t at) noexcept {
  const auto byte = static_cast<std::uint8_t>(track[at]);
  if (track[at] == nul_byte) return MSR_TRACK_HOLDS_NUL;
  if (byte == ESC) return MSR_TRACK_HOLDS_ESC;
  if (index == block_end_track && byte == END && at + 1 < track.size() &&
      static_cast<std::uint8_t>(track[at + 1]) == FS) {
    return MSR_TRACK_HOLDS_BLOCK_END;
  }
  return MSR_CHECK_OK;
}

}  // namespace

WriteRefusal check_character_write(const std::array<std::string_view, 3>& tracks) noexcept {
  std::size_t total = 0;
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    const std::string_view track = tracks[index];
    const int number = static_cast<int>(index + 1);
    for (std::size_t at = 0; at < track.size(); ++at) {
      if (const int code = framing_refusal(track, index, at); code != MSR_CHECK_OK) return {code, number, at};
    }
    if (track.size() > max_track_characters) return {MSR_TRACK_TOO_LONG, number, max_track_characters};
    total += track.size();
  }
  if (total > MSR_MAX_WRITE_CHARACTERS) return {MSR_TRACKS_TOO_LONG, 0, MSR_MAX_WRITE_CHARACTERS};
  return {MSR_CHECK_OK, 0, 0};
}

}  // namespace tavex::protocol
