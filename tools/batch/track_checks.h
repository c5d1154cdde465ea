// SPDX-License-Identifier: MIT
// What a character write can carry, checked before anything is sent, so that
// a row or a form the framing cannot carry is refused with a reason instead
// of reaching the device.
#pragma once

#include <optional>
#include <string>

#include "card_encoder.h"

namespace tavex::batch {

// Why the tracks cannot go in one character write, or nothing when they can:
// a NUL or ESC byte in any track (they end a track in the write frame), "?"
// followed by FS in track 3 (it ends the block), a track longer than 255
// characters, or more than MSR_MAX_WRITE_CHARACTERS together.
std::optional<std::string> write_problem(const Tracks& tracks);

// "track 3 not written: left as it was" for each empty track, joined by "; ";
// empty when all three are written.
std::string unwritten_tracks_note(const Tracks& tracks);

}  // namespace tavex::batch
