// SPDX-License-Identifier: MIT
// Byte strings for tests, written and shown as hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavex::test {

using Bytes = std::vector<std::uint8_t>;

// "1B 61": the bytes separated by single spaces; "(none)" when empty.
std::string hex(const Bytes& bytes);

// Parses "1B 61 3F" (white space optional between pairs); throws on bad text.
Bytes bytes_of_hex(std::string_view text);

// The bytes of a text, without its terminator.
Bytes bytes_of_text(std::string_view text);

// Concatenation, for building frames from parts.
Bytes operator+(Bytes a, const Bytes& b);

}  // namespace tavex::test
