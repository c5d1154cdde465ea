// SPDX-License-Identifier: MIT
// Bytes written and read as hexadecimal pairs, for the emulator, the tool and
// the tests: "1B 61" in traces, hex dumps and card files. The library keeps
// its own exported helpers (src/hextext/) and does not use these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavex::common {

// "1B": one byte as two upper-case digits.
std::string hex_byte(std::uint8_t byte);

// "1B 61": each byte as hex_byte(), separator between them; "" for none.
std::string hex_pairs(std::span<const std::uint8_t> bytes, std::string_view separator = " ");

// "AB\x1B": printable ASCII as it is, any other byte, a double quote or a
// backslash as \xHH, all in double quotes.
std::string quoted_bytes(std::span<const std::uint8_t> bytes);

// The bytes of hex text, by the one grammar of everything a user types or a
// file holds as hex (msr_parse_hex in tavexmsr_device.h: pairs of hex
// digits, side by side or separated by runs of spaces and tabs; the same
// source, src/hextext/hex_pairs.cpp, compiled in here).
struct HexParse {
  std::vector<std::uint8_t> bytes;
  // When the text is refused: the offset of the character refused, and the
  // words, such as "'x' at offset 4 is not a hex digit, a space or a tab".
  std::optional<std::size_t> refused_at;
  std::string problem;
};
HexParse parse_hex_pairs(std::string_view text);

// How a refused character is named in words: 'x' for printable ASCII, U+000A
// for a control character, 'é' (U+00E9) for the UTF-8 of any other, byte
// 0xE9 for a byte that begins no UTF-8 character.
std::string character_at(std::string_view text, std::size_t offset);

}  // namespace tavex::common
