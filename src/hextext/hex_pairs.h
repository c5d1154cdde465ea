// SPDX-License-Identifier: MIT
// The one grammar of hex text that a user types or a file holds: pairs of
// hex digits, the pairs side by side or separated by runs of spaces and tabs.
// The library exports it (msr_parse_hex); tavex_common links the same code
// (tavexmsr_hextext) for the emulator, the tool and the tests, which do not
// all link the library. The codes are those of MSR_CHECK_CODES in tavexmsr_device.h.
#pragma once

#include <cstddef>

namespace tavex::hextext {

struct PairsRead {
  int code;            // MSR_CHECK_OK or an MSR_HEX_ code
  std::size_t count;   // bytes written
  std::size_t offset;  // of the first character refused; length when none is
};

// Reads text[0, length) into out, at most capacity bytes.
PairsRead read_hex_pairs(const char* text, std::size_t length, unsigned char* out, std::size_t capacity) noexcept;

}  // namespace tavex::hextext
