// SPDX-License-Identifier: MIT
// How characters become the bits of a magnetic track and back: each character
// as bits_per_character - 1 data bits (least significant first) and an odd
// parity bit, framed by a start sentinel, an end sentinel and a longitudinal
// check character. The bits are kept as a record of bytes, the first bit on
// the stripe in the most significant bit of the first byte, the last byte
// padded with zero bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavex::emulator {

using Bytes = std::vector<std::uint8_t>;

inline constexpr unsigned min_bits_per_character = 5;
inline constexpr unsigned max_bits_per_character = 8;

// The characters a track can hold at a given number of bits per character:
// those from `first` to `last`, each stored as its distance from `base`; the
// sentinels frame the data on the stripe and are never data themselves.
struct CharacterSet {
  char base;
  char first;
  char last;
  char start_sentinel;
  char end_sentinel;
};

// The set for 5 to 8 bits per character; bits_per_character must be in range.
CharacterSet character_set(unsigned bits_per_character) noexcept;

// True when text can be recorded at bits_per_character: every character is in
// the set and none is a sentinel.
bool encodable(std::string_view text, unsigned bits_per_character) noexcept;

// The number of bits that text takes on the stripe: its characters, the two
// sentinels and the check character.
std::size_t encoded_bits(std::size_t characters, unsigned bits_per_character) noexcept;

// The record of text: empty for empty text, nothing when text is not encodable.
std::optional<Bytes> encode_characters(std::string_view text, unsigned bits_per_character);

// The characters of a record, without sentinels and check character: empty
// for a blank record (all bits zero), nothing when the record does not decode
// (no start sentinel where the first bit is set, a parity error, no end
// sentinel, a wrong check character, a character outside the set).
std::optional<std::string> decode_characters(const Bytes& record, unsigned bits_per_character);

}  // namespace tavex::emulator
