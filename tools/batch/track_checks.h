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

namespace tavex::batch {

// Why three character tracks cannot go in one write frame as they are, or
// nothing when they can: a NUL (the track's string would end there) or an
// ESC (the device reads it as the next track's marker) in any track, "?"
// followed by FS in track 3 (the device reads it as the end of the tracks),
// a track longer than 255 characters, or more than MSR_MAX_WRITE_CHARACTERS
// together. A framing byte is named with its track and the character it is
// at, and the reason ends with "; " and raw_hint (how the caller's user
// writes bytes as they are, such as "write the bytes as they are with --raw").
std::optional<std::string> character_write_problem(const std::array<std::string_view, 3>& tracks,
                                                   std::string_view raw_hint);

// character_write_problem for a batch row or a station form (the hint names
// raw mode), and besides: three empty tracks, which leave nothing to write.
std::optional<std::string> write_problem(const Tracks& tracks);

// "track 3 not written: left as it was" for each empty track, joined by "; ";
// empty when all three are written.
std::string unwritten_tracks_note(const Tracks& tracks);

}  // namespace tavex::batch
