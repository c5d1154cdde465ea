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

// The bytes of a text of hexadecimal pairs, with white space (space, tab,
// line breaks) allowed between pairs but not inside one.
struct HexParse {
  std::vector<std::uint8_t> bytes;
  // When the text is not such pairs: the offset of the first character of
  // the pair that is not one (a pair with a character that is no digit, or a
  // lone last digit).
  std::optional<std::size_t> bad_pair_at;
};
HexParse parse_hex_pairs(std::string_view text);

}  // namespace tavex::common
