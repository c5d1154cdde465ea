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

// The characters a track records at a setting: from first to last, less the
// two sentinels, which the device writes around the data by itself. An
// encoder refuses the rest (status 0x39) before it waits for a card.
struct CharacterSet {
  std::uint8_t first;
  std::uint8_t last;
  std::uint8_t start_sentinel;
  int refusal;  // the code for a character outside the set
};

constexpr std::uint8_t end_sentinel = '?';  // at every setting

CharacterSet character_set(unsigned bits_per_character) noexcept {
  switch (bits_per_character) {
    case 5:
      return {0x30, 0x3F, ';', MSR_TRACK_NOT_5_BIT};
    case 6:
      return {0x20, 0x3F, '%', MSR_TRACK_NOT_6_BIT};
    case 7:
      return {0x20, 0x5F, '%', MSR_TRACK_NOT_7_BIT};
    default:
      return {0x20, 0x7E, '%', MSR_TRACK_NOT_8_BIT};
  }
}

int set_refusal(char character, unsigned bits_per_character) noexcept {
  const CharacterSet set = character_set(bits_per_character);
  const auto byte = static_cast<std::uint8_t>(character);
  if (byte == set.start_sentinel) return MSR_TRACK_START_SENTINEL;
  if (byte == end_sentinel) return MSR_TRACK_END_SENTINEL;
  if (byte >= set.first && byte <= set.last) return MSR_CHECK_OK;
  // Lower case on the track of names is the commonest mistake: say it so.
  if (bits_per_character == 7 && byte >= 'a' && byte <= 'z') return MSR_TRACK_LOWER_CASE;
  return set.refusal;
}

}  // namespace

bool valid_bits_per_character(unsigned bits) noexcept { return bits >= 5 && bits <= 8; }

WriteRefusal check_character_write(const std::array<std::string_view, 3>& tracks,
                                   const BitsPerCharacter* bits_per_character) noexcept {
  std::size_t total = 0;
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    const std::string_view track = tracks[index];
    const int number = static_cast<int>(index + 1);
    for (std::size_t at = 0; at < track.size(); ++at) {
      if (const int code = framing_refusal(track, index, at); code != MSR_CHECK_OK) return {code, number, at};
      if (bits_per_character == nullptr) continue;
      if (const int code = set_refusal(track[at], (*bits_per_character)[index]); code != MSR_CHECK_OK) {
        return {code, number, at};
      }
    }
    if (track.size() > max_track_characters) return {MSR_TRACK_TOO_LONG, number, max_track_characters};
    total += track.size();
  }
  if (total > MSR_MAX_WRITE_CHARACTERS) return {MSR_TRACKS_TOO_LONG, 0, MSR_MAX_WRITE_CHARACTERS};
  return {MSR_CHECK_OK, 0, 0};
}

}  // namespace tavex::protocol
