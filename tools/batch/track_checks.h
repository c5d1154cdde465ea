// SPDX-License-Identifier: MIT
// What a character write can carry, checked before anything is sent, so that
// tracks the framing cannot carry are refused with a reason instead of
// reaching the device: the library's rules (msr_check_write), in the words of
// the tool's write, `write --verify`, batches and the station.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "card_encoder.h"
#include "tavexmsr_device.h"

namespace tavex::batch {

// The bits per character the device records tracks 1, 2 and 3 with, which
// decide the characters each track takes (msr_check_write).
using BitsPerCharacter = std::array<int, 3>;
inline constexpr BitsPerCharacter power_on_bits_per_character{MSR_POWER_ON_BPC_TRACK1, MSR_POWER_ON_BPC_TRACK2,
                                                              MSR_POWER_ON_BPC_TRACK3};

// What a character write is checked against: the framing always, and the
// characters each track's bits per character record (the device's power-on
// settings unless told otherwise), unless the user sends it anyway. A
// refusal of the characters ends with "; " and force_hint, how the user
// names other settings or sends anyway.
struct CharacterRules {
  std::optional<BitsPerCharacter> bits_per_character = power_on_bits_per_character;
  std::string force_hint = "name the device's settings with --bpc, or write it anyway with --force";
};

// The rules of a write sent anyway: the framing alone.
CharacterRules framing_only();

// Why three character tracks cannot go in one write frame as they are, or
// nothing when they can: a NUL (the track's string would end there) or an
// ESC (the device reads it as the next track's marker) in any track, "?"
// followed by FS in track 3 (the device reads it as the end of the tracks),
// a track longer than 255 characters, or more than MSR_MAX_WRITE_CHARACTERS
// together. A framing byte is named with its track and the character it is
// at, and the reason ends with "; " and raw_hint (how the caller's user
// writes bytes as they are, such as "write the bytes as they are with --raw").
// With bits per character in rules, a character a track does not record at
// its setting is named with its track and position (from 1), such as
// "track 1: 'j' at position 1 is lower case: 7 bits per character record
// capital letters, digits, spaces and punctuation; " and the force hint.
std::optional<std::string> character_write_problem(const std::array<std::string_view, 3>& tracks,
                                                   std::string_view raw_hint, const CharacterRules& rules);

// character_write_problem for a batch row or a station form (the hint names
// raw mode), and besides: three empty tracks, which leave nothing to write.
std::optional<std::string> write_problem(const Tracks& tracks, const CharacterRules& rules);
// The same by the framing alone.
std::optional<std::string> write_problem(const Tracks& tracks);

// "track 3 not written: left as it was" for each empty track, joined by "; ";
// empty when all three are written.
std::string unwritten_tracks_note(const Tracks& tracks);

}  // namespace tavex::batch
