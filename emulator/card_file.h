// SPDX-License-Identifier: MIT
// The virtual card and the file that keeps it between runs: a JSON object with
// the record of each track as hexadecimal byte pairs,
//   {"track1": "D1 8C 3A", "track2": "", "track3": ""}
// where an empty string is a blank track.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavex::emulator {

// The three tracks of the card in the slot, each the record of its bits.
using Card = std::array<std::vector<std::uint8_t>, 3>;

// The most bytes a track record may hold (a raw read answer counts them in one byte).
inline constexpr std::size_t max_record_bytes = 255;

// The card in a card file; a blank card when the file does not exist. Throws
// std::runtime_error naming the file and what is wrong with it when it cannot
// be read, is not a regular file (a folder, a FIFO, a device: refused without
// opening it) or does not hold a card.
Card load_card_file(const std::string& path);

// The card as the text of a card file.
std::string card_file_text(const Card& card);

// Writes the card to the file, replacing it in one step (a temporary file of
// a fresh name, created exclusively in the same folder, flushed, then renamed)
// so that a reader never sees half a card and a link planted beside the file
// leads nowhere. Throws std::runtime_error naming the file and the cause when
// it cannot, or when something other than a regular file is there.
void save_card_file(const std::string& path, const Card& card);

}  // namespace tavex::emulator
