// SPDX-License-Identifier: MIT
// The card operations shared by the read, write and erase subcommands and the
// demo: arm the operation, wait for the swipe, collect the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tavexmsr_device.h"
#include "track_checks.h"
#include "track_format.h"

namespace tavex::tool {

// Throws ExitCode::usage when bytes are more than one raw track holds (255).
void check_raw_track_size(const Bytes& bytes, std::size_t track);

// Throws ExitCode::usage, saying why and suggesting --raw, for character
// tracks that a write frame cannot carry as they are: a NUL (the string ends
// there), an ESC in any track (the device reads it as the next track's marker),
// "?" followed by FS in track 3 (the device reads it as the block's end), or
// more characters together than one write frame holds; and, with bits per
// character in rules, a character a track does not record at its setting.
// Call it before the port is opened, so that such data costs no swipe.
void check_character_tracks(const TrackSet& tracks, const batch::CharacterRules& rules);

// Throws ExitCode::usage when all three tracks are empty: the device would be
// armed and report success for a write that changes nothing on the card.
void check_something_to_write(const TrackSet& tracks);

// Reads a card in character or raw mode. The returned set holds the device's
// status, whatever it is. Throws ToolError for a link failure, a time-out or an
// interruption (the armed read is cancelled first).
TrackSet read_card(msr_device* device, TrackSet::Mode mode, std::chrono::milliseconds timeout);

// Writes three tracks (character strings or raw bytes) to the next card swiped
// and returns the device's status. Throws ToolError as read_card does, and with
// ExitCode::usage when the tracks do not fit in one write frame or are all
// empty (nothing is sent then); the characters each track records are the
// caller's to check.
std::uint8_t write_card(msr_device* device, const TrackSet& tracks, std::chrono::milliseconds timeout);

// Erases the tracks that selection names on the next card swiped and returns
// the device's status; throws as read_card does.
std::uint8_t erase_card(msr_device* device, int selection, std::chrono::milliseconds timeout);

// Runs the sensor test, which waits for a card to pass the read head, and
// returns the device's status; throws as read_card does.
std::uint8_t sensor_test_card(msr_device* device, std::chrono::milliseconds timeout);

}  // namespace tavex::tool
