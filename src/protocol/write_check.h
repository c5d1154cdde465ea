// SPDX-License-Identifier: MIT
// What a character write frame can carry, by the framing's own bytes, and
// what each track's bits per character can record: the rules behind
// msr_check_write, which every front end uses before it sends.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tavex::protocol {

struct WriteRefusal {
  int code;            // MSR_CHECK_OK or an MSR_TRACK_ code (tavexmsr_device.h)
  int track;           // 1 to 3; 0 when the code is for the three together
  std::size_t offset;  // of the character refused, from 0
};

using BitsPerCharacter = std::array<unsigned, 3>;

// True for the settings a track can have: 5 to 8 bits per character.
bool valid_bits_per_character(unsigned bits) noexcept;

// The first reason why the three tracks cannot go in one write frame as they
// are, or cannot be recorded with the bits per character given (nullptr: the
// framing alone), or MSR_CHECK_OK.
WriteRefusal check_character_write(const std::array<std::string_view, 3>& tracks,
                                   const BitsPerCharacter* bits_per_character) noexcept;

}  // namespace tavex::protocol
